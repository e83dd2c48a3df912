// progress_line_test.cpp - the progress dialog's byte line in each of its
// forms, the bar position for 64-bit counts and for a total the bytes
// pass, and the path lines shortened in the middle.
#include "shell/progress_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr uint64_t GiB = uint64_t{1} << 30;
constexpr uint64_t MiB = uint64_t{1} << 20;

struct BarCase {
  uint64_t written;
  uint64_t total;
  bool known;
  uint32_t position;
};

const BarCase BAR_CASES[] = {
    {2500, 10000, true, 25},
    {0, 10000, true, 0},
    {4096, 0, false, 0},                       // no size stored
    {120, 150, true, 80},
    {1, 3, true, 33},
    {99, 99, true, 100},
    {1500000000u, 3000000000u, true, 50},
    {5 * GiB, 6 * GiB, true, 83},              // past 32 bits
    {5 * GiB, GiB, false, 0},                  // a set over 4 GiB stores the low 32 bits
    {~uint64_t{0} / 2, ~uint64_t{0}, true, 49},  // no overflow at the top
};

TEST(ProgressLine, BarPositionFor64BitCountsAndTotalsThatArePassed) {
  for (const BarCase& c : BAR_CASES) {
    SCOPED_TRACE("written " + std::to_string(c.written) + ", total " + std::to_string(c.total));
    ByteCounts counts = {c.written, c.total, 0};
    EXPECT_EQ(c.known, TotalKnown(counts));
    EXPECT_EQ(c.position, BarPosition(counts));
  }
}

TEST(ProgressLine, CompactSizes) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 bytes"},           {1023, "1023 bytes"},    {1024, "1.00 KiB"},
      {12595, "12.3 KiB"},      {612 * MiB, "612 MiB"},  {1600000000u, "1.49 GiB"},
      {1023 * MiB, "1023 MiB"}, {1024 * MiB - 1, "1.00 GiB"}, {5 * GiB, "5.00 GiB"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(text, CompactSize(bytes)) << bytes;
  }
}

struct FormCase {
  ByteCounts counts;
  int form;
  const char* line;
};

const FormCase FORM_CASES[] = {
    // A second after the start, 100 MiB of 400 MiB: 100 MiB/s, 3 s left.
    {{100 * MiB, 400 * MiB, 1000}, 0, "104857600 / 419430400 bytes, 25%, 100 MiB/s, 0:03 left"},
    {{100 * MiB, 400 * MiB, 1000}, 1, "104857600 / 419430400 bytes, 25%"},
    {{100 * MiB, 400 * MiB, 1000}, 2, "100 MiB / 400 MiB, 25%, 100 MiB/s, 0:03 left"},
    {{100 * MiB, 400 * MiB, 1000}, 3, "100 MiB / 400 MiB, 25%, 100 MiB/s"},
    {{100 * MiB, 400 * MiB, 1000}, 4, "100 MiB / 400 MiB, 25%"},
    {{100 * MiB, 400 * MiB, 1000}, 5, "100 MiB / 400 MiB"},
    // Too soon for a rate: the forms that would show one show the rest.
    {{2500, 10000, 100}, 0, "2500 / 10000 bytes, 25%"},
    {{2500, 10000, 100}, 2, "2.44 KiB / 9.77 KiB, 25%"},
    // No size stored, or one the bytes have passed: no share, no time left.
    {{4096, 0, 2000}, 0, "4096 bytes, 2.00 KiB/s"},
    {{4096, 0, 2000}, 1, "4096 bytes"},
    {{5 * GiB, GiB, 1000}, 3, "5.00 GiB, 5.00 GiB/s"},
    {{5 * GiB, GiB, 1000}, 5, "5.00 GiB"},
    // Hours left.
    {{MiB, 8 * GiB, 1000}, 2, "1.00 MiB / 8.00 GiB, 0%, 1.00 MiB/s, 2:16:31 left"},
    // Done: no time left to tell.
    {{400, 400, 1000}, 0, "400 / 400 bytes, 100%, 400 bytes/s"},
};

TEST(ProgressLine, ByteLineForms) {
  for (const FormCase& c : FORM_CASES) {
    SCOPED_TRACE("written " + std::to_string(c.counts.written) + ", total " +
                 std::to_string(c.counts.total) + ", " + std::to_string(c.counts.elapsed_ms) +
                 " ms, form " + std::to_string(c.form));
    EXPECT_EQ(c.line, FormatByteLine(c.counts, c.form));
  }
}

// A line "fits" when it has at most width characters.
std::wstring Shorten(const std::wstring& prefix, const std::wstring& path, size_t width) {
  return ShortenPathLine(prefix + path, prefix.size(), path.size(),
                         [width](const std::wstring& line) { return line.size() <= width; });
}

TEST(ProgressLine, PathLinesLoseTheirMiddleFoldersFirstAndKeepTheName) {
  const std::wstring prefix = L"処理中:";
  const std::wstring path = L"Z:\\data\\sets\\out\\big.bin.001";
  struct Row {
    size_t width;
    const wchar_t* line;
  };
  const Row rows[] = {
      {100, L"処理中:Z:\\data\\sets\\out\\big.bin.001"},
      {30, L"処理中:Z:\\…\\sets\\out\\big.bin.001"},
      {25, L"処理中:Z:\\…\\out\\big.bin.001"},
      {21, L"処理中:Z:\\…\\big.bin.001"},
      {18, L"処理中:…\\big.bin.001"},
      {5, L"処理中:…\\big.bin.001"},  // the name stays whole, fitting or not
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.width);
    EXPECT_EQ(row.line, Shorten(prefix, path, row.width));
  }
  // POSIX paths, and text after the path, stay as they are around it.
  EXPECT_EQ(L"/…/c/d.bin (x)", ShortenPathLine(L"/a/b/c/d.bin (x)", 0, 10,
                                               [](const std::wstring& l) { return l.size() <= 14; }));
  EXPECT_EQ(L"x:name.bin", Shorten(L"x:", L"name.bin", 3));
}

}  // namespace
