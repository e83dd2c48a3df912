// text_convert_test.cpp - the engine's texts as vadelmik shows them: code
// page 932 templates around UTF-8 paths, and the code page 932 report.
//
// The first string of each pair is an ordinary literal (code page 932 in
// this build), the second a u8 literal of the same text.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli/text_convert.h"

namespace {

std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

std::string Fill(const char* format, const std::string& path) {
  char text[1024];
  std::snprintf(text, sizeof text, format, path.c_str(), 1);
  return text;
}

// Every template the worker fills with a native path, or shows as it is.
// Were any of them also well-formed UTF-8 somewhere, the mixed conversion
// would keep those bytes and garble the message.
TEST(WorkerText, TemplatesAroundUtf8Paths) {
  struct Row {
    const char* cp932;
    const char8_t* utf8;
  };
  const Row rows[] = {
      {"ファイル名が不正です。", u8"ファイル名が不正です。"},
      {"%sが見つかりません。\n", u8"%sが見つかりません。\n"},
      {"メモリを確保できません。", u8"メモリを確保できません。"},
      {"%s:ファイルリードエラー\n", u8"%s:ファイルリードエラー\n"},
      {"%s:ファイルサイズが大きすぎます。\n", u8"%s:ファイルサイズが大きすぎます。\n"},
      {"%sは分割されたファイルではありません。\n", u8"%sは分割されたファイルではありません。\n"},
      {"%s:ファイルサイズが不正です。\n", u8"%s:ファイルサイズが不正です。\n"},
      {"%s:ヘッダのCRCエラーです。\n", u8"%s:ヘッダのCRCエラーです。\n"},
      {"%s:vadelmikフォーマットのバージョンが違います。\n",
       u8"%s:vadelmikフォーマットのバージョンが違います。\n"},
      {"%sは%d番目のファイルではありません。", u8"%sは%d番目のファイルではありません。"},
      {"%sに最初のファイルの印がありません。\n", u8"%sに最初のファイルの印がありません。\n"},
      {"%sは%d番目のファイルですが、最初のファイルの印が付いています。\n",
       u8"%sは%d番目のファイルですが、最初のファイルの印が付いています。\n"},
      {"%sは違う分割ファイルです。。\n", u8"%sは違う分割ファイルです。。\n"},
      {"%s:ヘッダのレコードが不正です。\n", u8"%s:ヘッダのレコードが不正です。\n"},
      {"結合後のファイルのパスが長すぎます。", u8"結合後のファイルのパスが長すぎます。"},
      {"%s:結合後のファイル名を変換できません。\n", u8"%s:結合後のファイル名を変換できません。\n"},
      {"ディスクの空き容量が足りません。1000バイト以上必要です。",
       u8"ディスクの空き容量が足りません。1000バイト以上必要です。"},
      {"%s:CRCエラーです。\n", u8"%s:CRCエラーです。\n"},
      {"最初のファイルに結合後のファイル名の情報がありません。",
       u8"最初のファイルに結合後のファイル名の情報がありません。"},
      {"%sを作成できません。\n", u8"%sを作成できません。\n"},
      {"%s:ファイルライトエラー\n", u8"%s:ファイルライトエラー\n"},
      {"結合:%s", u8"結合:%s"},
      {"処理中:%s", u8"処理中:%s"},
      {"%sを上書きしてよろしいですか？", u8"%sを上書きしてよろしいですか？"},
      {"%s\n未知のヘッダIDを検出しました。このファイルはより高いバージョンのVadelmikで結合すること"
       "が推奨されます。\n続行しますか？",
       u8"%s\n未知のヘッダIDを検出しました。このファイルはより高いバージョンのVadelmikで結合すること"
       u8"が推奨されます。\n続行しますか？"},
  };
  const std::string paths[] = {
      "out/data.bin",
      U8(u8"/home/ユーザー/ダウンロード/データ.000"),
      U8(u8"出力/ｶﾀｶﾅ・漢字表.bin"),
  };
  for (const Row& row : rows) {
    for (const std::string& path : paths) {
      SCOPED_TRACE(U8(row.utf8) + " with " + path);
      EXPECT_EQ(WorkerTextToUtf8(Fill(row.cp932, path).c_str()),
                Fill(reinterpret_cast<const char*>(row.utf8), path));
    }
  }
}

TEST(WorkerText, BytesOfNeitherKind) {
  struct Row {
    const char* in;
    std::string out;
  };
  const Row rows[] = {
      // A path in a legacy encoding is read as code page 932.
      {"\x83\x66\x81\x5B\x83\x5E.000", U8(u8"データ.000")},
      // A lead byte without its trail byte, and a byte of no character.
      {"a\x83", U8(u8"a\uFFFD")},
      {"\xFD" "b", U8(u8"\uFFFDb")},
      // Nothing taken from a part may drive the terminal.
      {"x\x1B[2Jy\x07z\tq\r\n", "x?[2Jy?z\tq\r\n"},
      {"c\xC2\x9B" "1m", "c?1m"},  // C1 CSI in UTF-8
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.out);
    EXPECT_EQ(WorkerTextToUtf8(row.in), row.out);
  }
}

TEST(ReportText, CodePage932Only) {
  // The report's names are code page 932 even where they look like UTF-8.
  EXPECT_EQ(Cp932ToUtf8("Source filename : ｶﾀｶﾅ漢字\r\n"), U8(u8"Source filename : ｶﾀｶﾅ漢字\r\n"));
  EXPECT_EQ(Cp932ToUtf8("\xC2\xB1"), U8(u8"ﾂｱ"));  // ± in UTF-8
  EXPECT_EQ(Cp932ToUtf8("Comment :\r\n\x1B]0;t\x07\r\n"), "Comment :\r\n?]0;t?\r\n");
}

}  // namespace
