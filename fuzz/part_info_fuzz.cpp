// part_info_fuzz.cpp - libFuzzer target: the information report on a file
// of fuzzed bytes, and the date of a fuzzed FILETIME.
//
// The report gets a heap text of exactly INFO_TEXT_SIZE bytes, filled with
// a non-zero byte first, so that a write past it or a text left without
// its NUL is seen.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "format/part_format.h"
#include "fuzz/fuzz_support.h"
#include "join/part_info.h"

namespace {

std::string g_part_path;

// The one use of the report: the bytes become a part file, then it is
// described as a front end would.
void DescribeBytes(const uint8_t* data, size_t size, char* text) {
  FUZZ_CHECK(WriteWhole(g_part_path, data, size), "cannot write the part file");
  DescribePart(g_part_path.c_str(), text);
}

void CheckFileTime(const uint8_t* data, size_t size) {
  if (size < 8) return;
  uint64_t filetime = ReadU64(data);
  char date[16];
  std::memset(date, 'x', sizeof date);
  int ok = FormatFileTime(filetime, date);
  FUZZ_CHECK(ok == (filetime < (uint64_t{1} << 63)), "FormatFileTime refused the wrong values");
  if (ok) FUZZ_CHECK(std::strlen(date) == 14, "a date of another width than YY/MM/DD hh:mm");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_part_path = FuzzScratchDir() + "/part.bin";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(INFO_TEXT_SIZE, '\x7F');
  DescribeBytes(data, size, text.data());
  const void* nul = std::memchr(text.data(), 0, INFO_TEXT_SIZE);
  FUZZ_CHECK(nul != nullptr, "the report has no NUL inside its buffer");
  FUZZ_CHECK(text[0] != 0, "the report is empty");
  CheckFileTime(data, size);
  return 0;
}
