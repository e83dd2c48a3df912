// wide_text_test.cpp - the Win32 boundary's conversions: code page 932
// texts and UTF-8 paths to UTF-16 and back, whatever the system's code
// page, with nothing cut or replaced where a path is concerned.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/wide_text.h"

namespace {

const char* U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

std::wstring Display(const char* text, uint32_t start, uint32_t length) {
  wchar_t* wide = DisplayTextToWide(text, start, length);
  std::wstring result = wide != nullptr ? wide : L"(null)";
  FreeWideText(wide);
  return result;
}

TEST(WideText, SourceLiteralsAreCodePage932AndUtf8) {
  EXPECT_STREQ("ア", "\x83\x41");
  EXPECT_STREQ(U8(u8"ア"), "\xE3\x82\xA2");
}

// A worker text: a code page 932 template around a UTF-8 path.
TEST(WideText, EachPieceOfADisplayTextIsConvertedByItsOwnRule) {
  std::string prefix = "結合:";
  std::string path = U8(u8"Łódź\\サンプル.txt");
  std::string text = prefix + path + "を上書き";
  uint32_t start = static_cast<uint32_t>(prefix.size());
  uint32_t length = static_cast<uint32_t>(path.size());
  EXPECT_EQ(Display(text.c_str(), start, length), L"結合:Łódź\\サンプル.txtを上書き");
  std::string at_end = prefix + path;
  EXPECT_EQ(Display(at_end.c_str(), start, length), L"結合:Łódź\\サンプル.txt");

  // Without its span (or with one outside the text) the path's bytes are
  // read as code page 932 like the rest: they must not pass for the
  // path's characters, and the template around them must stay whole.
  for (uint32_t bad_start : {0u, 500u}) {
    SCOPED_TRACE(bad_start);
    std::wstring got = Display(text.c_str(), bad_start, bad_start == 0 ? 0 : 3);
    EXPECT_EQ(got.substr(0, 3), L"結合:");
    EXPECT_EQ(got.find(L"Łódź"), std::wstring::npos);
    EXPECT_EQ(got.substr(got.size() - 4), L"を上書き");
  }
  EXPECT_EQ(Display("", 0, 0), L"");
  // 表 ends in 0x5C and ｶ is one byte: code page 932, not the system's.
  EXPECT_EQ(Display("表ｶ\\x", 0, 0), L"表ｶ\\x");
}

TEST(WideText, PathsPassWholeOrAreRefused) {
  char out[260];
  std::wstring fits = L"C:\\" + std::wstring(85, L'\u3042');  // 3 + 255 bytes
  EXPECT_EQ(WidePathToUtf8(fits.c_str(), out, sizeof out), PATH_CONVERTED);
  EXPECT_EQ(std::string(out).size(), 258u);
  std::wstring over = fits + L"ab";  // 260 bytes
  EXPECT_EQ(WidePathToUtf8(over.c_str(), out, sizeof out), PATH_TOO_LONG);
  EXPECT_EQ(WidePathToUtf8(L"C:\\x\xD800y", out, sizeof out), PATH_NOT_TEXT);
  ASSERT_EQ(WidePathToUtf8(L"C:\\\x0141\xF3" L"d\x017A", out, sizeof out), PATH_CONVERTED);
  EXPECT_STREQ(out, U8(u8"C:\\Łódź"));

  wchar_t wide[WIDE_PATH_SIZE];
  ASSERT_EQ(Utf8PathToWide(out, wide), 1);
  EXPECT_STREQ(wide, L"C:\\\x0141\xF3" L"d\x017A");
  EXPECT_EQ(Utf8PathToWide("C:\\\xC3(", wide), 0) << "not UTF-8";
  EXPECT_EQ(Utf8PathToWide("C:\\\x95\x5C", wide), 0) << "code page 932 is not UTF-8";
  EXPECT_EQ(Utf8PathToWide(std::string(300, 'a').c_str(), wide), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

// The seam's two path rules that depend on the encoding.
TEST(Win32Paths, TheLastByteSaysWhetherASeparatorIsDue) {
  struct Row {
    const char* dir;
    int needs;
  };
  const Row rows[] = {
      {"", 0},        {"C:", 0},      {"out", 1},
      {"C:\\out", 1}, {"C:\\out\\", 0}, {"C:/out/", 0},
      // あ is E3 81 82; read as code page 932, 0x82 would swallow the
      // backslash after it.
      {"C:\\\xE3\x81\x82\\", 0}, {"C:\\\xE3\x81\x82", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.dir);
    EXPECT_EQ(PlatformDirNeedsSeparator(row.dir), row.needs);
  }
  char name[32];
  ASSERT_EQ(PlatformStoredNameToNative("表.bin", name, sizeof name), 1);  // 表 ends in 0x5C
  EXPECT_STREQ(name, U8(u8"表.bin"));
}

}  // namespace
