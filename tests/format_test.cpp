// format_test.cpp - part layout, reader, CRC-16, masking, record walk, checks.
#include <gtest/gtest.h>

#include "format/part_format.h"
#include "tests/test_support.h"

TEST(Crc16, CheckValueAndTable) {
  BuildCrcTable();
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(Crc16(digits, 9), 0x6F91);
  EXPECT_EQ(crc16_table[1], 0x1189);
}
