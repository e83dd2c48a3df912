// text_convert_test.cpp - the engine's texts as vadelmik shows them: the
// worker's real code page 932 templates around native paths, and the code
// page 932 report. Ordinary literals are code page 932 in this build, u8
// literals UTF-8.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cli/text_convert.h"
#include "join/worker_texts.h"

namespace {

std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Every text of the worker's own table, filled with native paths: the
// template must come out as its code page 932 reading (no U+FFFD: each is
// valid code page 932) and the path exactly as it went in.
TEST(WorkerText, EveryTemplateAroundNativePaths) {
  struct Path {
    std::string native;
    std::string utf8;
  };
  // Native paths are UTF-8 on both platforms.
  const Path paths[] = {
      {"out/data.bin", "out/data.bin"},
      {U8(u8"C:\\ユーザー\\ダウンロード\\データ.000"), U8(u8"C:\\ユーザー\\ダウンロード\\データ.000")},
      {U8(u8"/home/ユーザー/ダウンロード/データ.000"), U8(u8"/home/ユーザー/ダウンロード/データ.000")},
      {U8(u8"出力/ｶﾀｶﾅ・漢字表.bin"), U8(u8"出力/ｶﾀｶﾅ・漢字表.bin")},
      {U8(u8"Łódź\\サンプル.txt"), U8(u8"Łódź\\サンプル.txt")},
  };
  const std::string marker = "<path>";
  for (uint32_t id = 0; id < WORKER_TEXT_COUNT; ++id) {
    if (id == TEXT_STAND_IN) continue;  // two paths: the next test's
    const char* format = WorkerText(static_cast<WorkerTextId>(id));
    ASSERT_NE(format[0], 0) << "text " << id;
    char with_marker[1024];
    TextSpan span;
    FormatWorkerText(with_marker, sizeof with_marker, static_cast<WorkerTextId>(id),
                     marker.c_str(), 7, &span);
    std::string template_text = Cp932ToUtf8(with_marker);
    EXPECT_EQ(template_text.find(U8(u8"\uFFFD")), std::string::npos) << template_text;
    for (const Path& path : paths) {
      SCOPED_TRACE(template_text + " with " + path.utf8);
      char text[1024];
      FormatWorkerText(text, sizeof text, static_cast<WorkerTextId>(id), path.native.c_str(), 7,
                       &span);
      EXPECT_EQ(WorkerTextToUtf8(text, span), Replaced(template_text, marker, path.utf8));
    }
  }
}

// A text with several paths is native throughout: the template's own
// words read as code page 932, each path exactly as it went in, one more
// than the template holds on a line of its own, and one that would not fit
// left out whole.
TEST(WorkerText, SeveralPathsMakeOneNativeText) {
  const char* missing = "C:\\d\\data.002";
  const std::string japanese = U8(u8"C:\\d\\データ（コピー）.bin");
  const char* two[] = {missing, japanese.c_str()};
  char text[1024];
  TextSpan span;
  ASSERT_TRUE(FormatNativeWorkerText(text, sizeof text, TEXT_STAND_IN, two, 2, &span));
  EXPECT_EQ(std::string(missing) + U8(u8"が見つかりません。\n") + japanese +
                U8(u8"にこのファイルの内容があります。このファイルを使いますか？"),
            text);
  EXPECT_EQ(std::strlen(text), span.length);

  const char* three[] = {missing, "C:\\d\\a.bin", japanese.c_str()};
  ASSERT_TRUE(FormatNativeWorkerText(text, sizeof text, TEXT_STAND_INS_AMBIGUOUS, three, 3, &span));
  EXPECT_EQ(std::string(missing) +
                U8(u8"の代わりになるファイルが複数あります。使うファイルをその名前に変えてください。\n") +
                "  C:\\d\\a.bin\n  " + japanese + "\n",
            text);
  std::string full = text;
  // Room for all but the last path: it goes whole.
  ASSERT_TRUE(FormatNativeWorkerText(text, static_cast<uint32_t>(full.size()), TEXT_STAND_INS_AMBIGUOUS,
                                     three, 3, &span));
  EXPECT_EQ(full.substr(0, full.size() - japanese.size() - 3), text);
}

// A few texts worked out by hand, byte for byte as the Windows program
// shows them, the doubled 。 included.
TEST(WorkerText, FilledAsTheWindowsProgramShowsThem) {
  struct Row {
    WorkerTextId id;
    const char* path;
    int64_t number;
    const char* cp932;  // bytes
    TextSpan span;
  };
  const Row rows[] = {
      {TEXT_OTHER_SET, "a.001", 0,
       "a.001\x82\xCD\x88\xE1\x82\xA4\x95\xAA\x8A\x84\x83\x74\x83\x40\x83\x43"
       "\x83\x8B\x82\xC5\x82\xB7\x81\x42\x81\x42\n",
       {0, 5}},
      {TEXT_POSITION, "b.002", -1,
       "b.002\x82\xCD-1\x94\xD4\x96\xDA\x82\xCC\x83\x74\x83\x40\x83\x43\x83\x8B"
       "\x82\xC5\x82\xCD\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42",
       {0, 5}},
      {TEXT_NO_SPACE, nullptr, 4294967295LL,
       "\x83\x66\x83\x42\x83\x58\x83\x4E\x82\xCC\x8B\xF3\x82\xAB\x97\x65\x97\xCA"
       "\x82\xAA\x91\xAB\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42" "4294967295"
       "\x83\x6F\x83\x43\x83\x67\x88\xC8\x8F\xE3\x95\x4B\x97\x76\x82\xC5\x82\xB7"
       "\x81\x42",
       {0, 0}},
      {TEXT_JOINING, "x\\y", 0, "\x8C\x8B\x8D\x87:x\\y", {5, 3}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cp932);
    char text[1024];
    TextSpan span;
    FormatWorkerText(text, sizeof text, row.id, row.path, row.number, &span);
    EXPECT_STREQ(text, row.cp932);
    EXPECT_EQ(span.start, row.span.start);
    EXPECT_EQ(span.length, row.span.length);
  }
}

// A buffer too small for the text cuts it, never overruns it.
TEST(WorkerText, SmallBufferIsCutNotOverrun) {
  char text[8];
  std::memset(text, 'Z', sizeof text);
  TextSpan span;
  FormatWorkerText(text, 6, TEXT_NOT_FOUND, "abcdefgh", 0, &span);
  EXPECT_STREQ(text, "abcde");
  EXPECT_EQ(text[6], 'Z');
  EXPECT_EQ(span.length, 5u);
}

TEST(NativePathText, BytesOfNeitherKind) {
  struct Row {
    const char* in;
    std::string out;
  };
  const Row rows[] = {
      // A path in a legacy encoding is read as code page 932.
      {"\x83\x66\x81\x5B\x83\x5E.000", U8(u8"データ.000")},
      // A lead byte without its trail byte, and a code of no character.
      {"a\x83", U8(u8"a\uFFFD")},
      {"\x85\x40" "b", U8(u8"\uFFFDb")},
      // Nothing in a name may drive the terminal or forge a line.
      {"x\x1B[2Jy\x07z\tq\r\n", "x?[2Jy?z?q??"},
      {"c\xC2\x9B" "1m", "c?1m"},  // C1 CSI in UTF-8
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.out);
    EXPECT_EQ(Utf8OrCp932ToUtf8(row.in, std::strlen(row.in)), row.out);
  }
}

TEST(ReportText, CodePage932Only) {
  // The report's names are code page 932 even where they look like UTF-8.
  EXPECT_EQ(Cp932ToUtf8("Source filename : ｶﾀｶﾅ漢字\r\n"), U8(u8"Source filename : ｶﾀｶﾅ漢字\r\n"));
  EXPECT_EQ(Cp932ToUtf8("\xC2\xB1"), U8(u8"ﾂｱ"));  // ± in UTF-8
  EXPECT_EQ(Cp932ToUtf8("Comment :\r\n\x1B]0;t\x07\r\n"), "Comment :\r\n?]0;t?\r\n");
}

}  // namespace
