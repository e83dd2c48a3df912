// progress_line_test.cpp - the progress dialog's byte line and bar position
// for the counts at the edges of 32-bit arithmetic and of the bar's range.
#include "shell/progress_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct LineCase {
  uint32_t written;
  uint32_t total;
  const char* line;
  int moves_bar;
  uint32_t position;  // when the bar moves
  uint32_t sent;      // what the bar is given
};

const LineCase LINE_CASES[] = {
    {2500, 10000, "2500 / 10000 bytes", 1, 25, 25},
    {0, 10000, "0 / 10000 bytes", 1, 0, 0},
    {4096, 0, "4096 bytes", 0, 0, 0},
    {0, 0, "0 bytes", 0, 0, 0},
    {4294967295u, 0, "4294967295 bytes", 0, 0, 0},
    {4294967295u, 4294967295u, "4294967295 / 4294967295 bytes", 1, 100, 100},
    {1500000000u, 3000000000u, "1500000000 / 3000000000 bytes", 1, 50, 50},
    // Divisor 1: the position is the count itself, shown full.
    {120, 150, "120 / 150 bytes", 1, 120, 100},
    {100, 100, "100 / 100 bytes", 1, 100, 100},
    // A count far past a small total must not wrap to an empty bar.
    {3000000000u, 150, "3000000000 / 150 bytes", 1, 3000000000u, 100},
    // Totals of 1 to 99: the plain percentage, full from the total on.
    {0, 1, "0 / 1 bytes", 1, 0, 0},
    {1, 1, "1 / 1 bytes", 1, 100, 100},
    {1, 3, "1 / 3 bytes", 1, 33, 33},
    {98, 99, "98 / 99 bytes", 1, 98, 98},
    {99, 99, "99 / 99 bytes", 1, 100, 100},
    {4294967295u, 50, "4294967295 / 50 bytes", 1, 100, 100},
};

TEST(ProgressLine, LineAndBarForEdgeCounts) {
  for (const LineCase& c : LINE_CASES) {
    SCOPED_TRACE("written " + std::to_string(c.written) + ", total " + std::to_string(c.total));
    char text[516];
    std::memset(text, 'x', sizeof text);
    uint32_t position = 12345;
    int moves = FormatByteLine(c.written, c.total, text, sizeof text, &position);
    EXPECT_STREQ(c.line, text);
    EXPECT_EQ(c.moves_bar, moves);
    if (c.moves_bar) {
      EXPECT_EQ(c.position, position);
      EXPECT_EQ(c.sent, ClampBarPosition(position));
    } else {
      EXPECT_EQ(12345u, position) << "no total: the position is not touched";
    }
  }
}

TEST(ProgressLine, LongestLineFitsItsStatedSize) {
  char text[32];
  uint32_t position = 0;
  FormatByteLine(4294967295u, 4294967295u, text, sizeof text, &position);
  EXPECT_EQ(29u, std::strlen(text));
}

}  // namespace
