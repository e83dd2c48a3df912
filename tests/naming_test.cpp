// naming_test.cpp - part-name patterns: derivation from the first path, the
// style probe, counter texts, retries, the 259-byte limit and the final
// component of a code page 932 path. Runs natively and under Wine.
//
// String literals are code page 932 bytes (the build's execution charset);
// hand-made bytes are written as hex escapes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "naming/name_pattern.h"
#include "platform/platform.h"
#include "tests/test_support.h"

namespace {

std::string Prefix(const NamePattern& p) { return std::string(p.name_template, p.slot); }
std::string Suffix(const NamePattern& p) { return std::string(p.name_template + p.slot); }

std::string PartName(const NamePattern& p, int32_t index) {
  // Exactly 260 bytes on the heap, so that an overrun is caught under asan.
  std::unique_ptr<char[]> name(new char[NAME_BUFFER_SIZE]);
  FormatPartName(&p, name.get(), index);
  return std::string(name.get());
}

NamePattern MakePattern(const std::string& prefix, const std::string& suffix, int32_t style) {
  NamePattern p;
  std::memset(&p, 0x7E, sizeof p);
  std::string text = prefix + suffix;
  std::memcpy(p.name_template, text.c_str(), text.size() + 1);
  p.slot = static_cast<uint32_t>(prefix.size());
  p.style = style;
  return p;
}

const char* StyleName(int32_t style) {
  switch (style) {
    case COUNTER_DIGITS: return "COUNTER_DIGITS";
    case COUNTER_R_DIGITS: return "COUNTER_R_DIGITS";
    case COUNTER_LETTERS: return "COUNTER_LETTERS";
  }
  return "?";
}

// Runs a test inside a scratch directory, so that the probe's relative names
// meet only the files the test puts there.
class InScratchDir : public ::testing::Test {
 protected:
  ScratchDir dir_;
  InDirectory cd_{dir_.path()};
};

}  // namespace

// ---------------------------------------------------------------- derived patterns

TEST_F(InScratchDir, DerivedPatternsAndTheNamesOfParts0And1) {
  struct Row {
    const char* first_path;
    int result;
    const char* prefix;
    const char* suffix;
    int32_t style;
    const char* part0;
    const char* part1;
  };
  const Row rows[] = {
      {"backup000.000", 1, "backup000.", "", COUNTER_DIGITS, "backup000.000", "backup000.001"},
      {"FILE.R00", 1, "FILE.", "", COUNTER_R_DIGITS, "FILE.r00", "FILE.r01"},
      {"X.AAA", 1, "X.", "", COUNTER_LETTERS, "X.aaa", "X.aab"},
      {"report2000.txt", 1, "report2", ".txt", COUNTER_DIGITS, "report2000.txt", "report2001.txt"},
      {"C:\\aaa\\x.000", 1, "C:\\aaa\\x.", "", COUNTER_DIGITS, "C:\\aaa\\x.000", "C:\\aaa\\x.001"},
      {"C:\\b000\\data.txt", 1, "C:\\b", "\\data.txt", COUNTER_DIGITS, "C:\\b000\\data.txt",
       "C:\\b001\\data.txt"},
      {"file0000", 1, "file0", "", COUNTER_DIGITS, "file0000", "file0001"},
      {"r000", 1, "r", "", COUNTER_DIGITS, "r000", "r001"},
      {"100%.000", 1, "100%.", "", COUNTER_DIGITS, "100%.000", "100%.001"},
      {"backup", 1, "backup.", "", COUNTER_DIGITS, "backup.000", "backup.001"},
      {"backup.001", 1, "backup.001.", "", COUNTER_DIGITS, "backup.001.000", "backup.001.001"},
      {"backup.*", 1, "backup.", "", COUNTER_DIGITS, "backup.000", "backup.001"},
      {"x000.*", 1, "x000.", "", COUNTER_DIGITS, "x000.000", "x000.001"},
      {"*", 1, "", "", COUNTER_DIGITS, "000", "001"},
      {"backup*.*", 0, nullptr, nullptr, 0, nullptr, nullptr},
      // More of the same rules.
      {"a*b*", 0, nullptr, nullptr, 0, nullptr, nullptr},
      {"**", 0, nullptr, nullptr, 0, nullptr, nullptr},
      {"data.aaa\\x.R00.bak", 1, "data.aaa\\x.", ".bak", COUNTER_R_DIGITS, "data.aaa\\x.r00.bak",
       "data.aaa\\x.r01.bak"},
      {"D:\\r00\\name", 1, "D:\\", "\\name", COUNTER_R_DIGITS, "D:\\r00\\name", "D:\\r01\\name"},
      {"x.AaA", 1, "x.", "", COUNTER_LETTERS, "x.aaa", "x.aab"},
      {"50%d.r00", 1, "50%d.", "", COUNTER_R_DIGITS, "50%d.r00", "50%d.r01"},
      {"\x83\x41" "aa.txt", 1, "\x83", ".txt", COUNTER_LETTERS, "\x83" "aaa.txt", "\x83" "aab.txt"},
      // A native (UTF-8) path: あ is E3 81 82, and 0x82 would begin a
      // double-byte character in code page 932; the token right after it
      // must still be found.
      {"\xE3\x81\x82" "000.txt", 1, "\xE3\x81\x82", ".txt", COUNTER_DIGITS,
       "\xE3\x81\x82" "000.txt", "\xE3\x81\x82" "001.txt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("first path \"") + row.first_path + "\"");
    NamePattern p;
    int result = InitNamePattern(&p, row.first_path);
    ASSERT_EQ(result, row.result);
    if (result == 0) continue;
    EXPECT_EQ(Prefix(p), row.prefix);
    EXPECT_EQ(Suffix(p), row.suffix);
    EXPECT_STREQ(StyleName(p.style), StyleName(row.style));
    EXPECT_EQ(PartName(p, 0), row.part0);
    EXPECT_EQ(PartName(p, 1), row.part1);
  }
}

TEST(NamePattern, SourceLiteralsAreCodePage932) {
  // The byte-wise scan above relies on these spellings.
  EXPECT_STREQ("ア", "\x83\x41");
  EXPECT_STREQ("表", "\x95\x5C");
  EXPECT_STREQ("ｶ", "\xB6");
  NamePattern p;
  ASSERT_EQ(InitNamePattern(&p, "アaa.txt"), 1);
  EXPECT_EQ(Prefix(p), "\x83");  // the slot begins at the second byte of ア
  // The counter is lower case, so part 0 is not spelt as the first path.
  EXPECT_EQ(PartName(p, 0), "\x83" "aaa.txt");
}

TEST(NamePattern, NullFirstPathIsRefused) {
  NamePattern p;
  EXPECT_EQ(InitNamePattern(&p, nullptr), 0);
}

// ---------------------------------------------------------------- probe

TEST_F(InScratchDir, ProbeLooksForR00ThenAAA) {
  struct Row {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> dirs;
    int32_t style;
    const char* part0;
    const char* part1;
  };
  const Row rows[] = {
      {"nothing present", {}, {}, COUNTER_DIGITS, "backup.000", "backup.001"},
      {"R00 present", {"backup.R00"}, {}, COUNTER_R_DIGITS, "backup.r00", "backup.r01"},
      {"AAA present", {"backup.AAA"}, {}, COUNTER_LETTERS, "backup.aaa", "backup.aab"},
      {"both present", {"backup.R00", "backup.AAA"}, {}, COUNTER_R_DIGITS, "backup.r00", "backup.r01"},
      {"AAA is a directory", {}, {"backup.AAA"}, COUNTER_LETTERS, "backup.aaa", "backup.aab"},
      {"only 000 present: never probed", {"backup.000"}, {}, COUNTER_DIGITS, "backup.000",
       "backup.001"},
  };
  for (const Row& row : rows) {
    for (const char* first : {"backup", "backup.*"}) {
      SCOPED_TRACE(std::string(row.what) + ", first path \"" + first + "\"");
      ScratchDir here;
      InDirectory cd(here.path());
      for (const std::string& f : row.files) ASSERT_TRUE(WriteFileBytes(f, {1}));
      for (const std::string& d : row.dirs) ASSERT_TRUE(std::filesystem::create_directory(d));
      NamePattern p;
      ASSERT_EQ(InitNamePattern(&p, first), 1);
      EXPECT_STREQ(StyleName(p.style), StyleName(row.style));
      EXPECT_EQ(PartName(p, 0), row.part0);
      EXPECT_EQ(PartName(p, 1), row.part1);
    }
  }
}

TEST_F(InScratchDir, ProbeWithADirectoryAndASuffix) {
  ASSERT_TRUE(std::filesystem::create_directory("sub"));
  std::string base = std::string("sub") + PLATFORM_SEPARATOR + "x";
  ASSERT_TRUE(WriteFileBytes(base + ".AAA.bin", {1}));
  NamePattern p;
  ASSERT_EQ(InitNamePattern(&p, (base + ".*.bin").c_str()), 1);
  EXPECT_EQ(p.style, COUNTER_LETTERS);
  EXPECT_EQ(PartName(p, 1), base + ".aab.bin");
  // A token in the first path means no probe: the AAA file is not looked at.
  ASSERT_EQ(InitNamePattern(&p, (base + ".000.bin").c_str()), 1);
  EXPECT_EQ(p.style, COUNTER_DIGITS);
}

// Windows compares names without regard to case; the POSIX layer does the
// same for the final component, so sets named on Windows are found.
TEST_F(InScratchDir, ProbeIsCaseBlind) {
  ASSERT_TRUE(WriteFileBytes("backup.r00", {1}));
  NamePattern p;
  ASSERT_EQ(InitNamePattern(&p, "backup"), 1);
  EXPECT_EQ(p.style, COUNTER_R_DIGITS);
  EXPECT_EQ(PartName(p, 0), "backup.r00");
}

// ---------------------------------------------------------------- counters

TEST(Counter, TextsOfTheThreeStyles) {
  struct Row {
    int32_t index;
    const char* digits;
    const char* r_digits;
    const char* letters;
  };
  const Row rows[] = {
      {0, "000", "r00", "aaa"},      {1, "001", "r01", "aab"},     {9, "009", "r09", "aaj"},
      {10, "010", "r10", "aak"},     {25, "025", "r25", "aaz"},    {26, "026", "r26", "aba"},
      {99, "099", "r99", "adv"},     {100, "100", "s00", "adw"},   {675, "675", "x75", "azz"},
      {676, "676", "x76", "baa"},    {800, "800", "z00", "beu"},   {900, "900", "{00", "biq"},
      {999, "999", "{99", "bml"},    {1000, "000", "r00", "bmm"},  {17575, "575", "w75", "zzz"},
      {17576, "576", "w76", "aaa"},  {0x7FFFFFFF, "647", "x47", "syx"},
  };
  NamePattern p;
  ASSERT_EQ(InitNamePattern(&p, "n.000.e"), 1);
  for (const Row& row : rows) {
    SCOPED_TRACE("index " + std::to_string(row.index));
    const char* texts[3] = {row.digits, row.r_digits, row.letters};
    for (int32_t style = 0; style < 3; ++style) {
      SCOPED_TRACE(StyleName(style));
      char out[4] = {};
      FormatCounter(style, row.index, out);
      EXPECT_STREQ(out, texts[style]);
      p.style = style;
      EXPECT_EQ(PartName(p, row.index), std::string("n.") + texts[style] + ".e");
    }
  }
}

// The counter's last name is the last distinct one: the next index would
// name part 0 again, which the join must never read as a later part.
TEST(Counter, NamesEndWhereTheCounterWraps) {
  for (int32_t style = 0; style < 3; ++style) {
    SCOPED_TRACE(StyleName(style));
    int32_t names = CounterNames(style);
    char first[4] = {}, last[4] = {}, next[4] = {};
    FormatCounter(style, 0, first);
    FormatCounter(style, names - 1, last);
    FormatCounter(style, names, next);
    EXPECT_STRNE(last, first);
    EXPECT_STREQ(next, first);
  }
  EXPECT_EQ(CounterNames(COUNTER_DIGITS), 1000);
  EXPECT_EQ(CounterNames(COUNTER_R_DIGITS), 1000);
  EXPECT_EQ(CounterNames(COUNTER_LETTERS), 17576);
}

// ---------------------------------------------------------------- retries

TEST(Retry, WorkedRetries) {
  struct Row {
    const char* prefix;
    const char* suffix;
    int32_t style;
    int result;
    const char* new_prefix;
    const char* new_suffix;
    int32_t new_style;
    const char* part0;
    const char* part1;
  };
  const Row rows[] = {
      {"backup000.", "", COUNTER_DIGITS, 1, "backup", ".000", COUNTER_DIGITS, "backup000.000",
       "backup001.000"},
      {"backup", ".000", COUNTER_DIGITS, 0, "backup", ".000", COUNTER_DIGITS, nullptr, nullptr},
      {"file.", "", COUNTER_R_DIGITS, 0, "file.", "", COUNTER_R_DIGITS, nullptr, nullptr},
      {"xr00.", "", COUNTER_DIGITS, 1, "x", ".r00", COUNTER_R_DIGITS, "xr00.r00", "xr01.r00"},
      {"datar", "", COUNTER_DIGITS, 1, "data", "0", COUNTER_R_DIGITS, "datar000", "datar010"},
      {"file0", "", COUNTER_DIGITS, 1, "file", "0", COUNTER_DIGITS, "file0000", "file0010"},
      // More of the same rules.
      {"dataa", ".x", COUNTER_LETTERS, 1, "dat", "aa.x", COUNTER_LETTERS, "dataaaaa.x",
       "dataabaa.x"},
      {"AAA.", "", COUNTER_DIGITS, 1, "", ".aaa", COUNTER_LETTERS, "aaa.aaa", "aab.aaa"},
      {"x000y000.", "", COUNTER_DIGITS, 1, "x", "y000.000", COUNTER_DIGITS, "x000y000.000",
       "x001y000.000"},
      {"", ".000", COUNTER_DIGITS, 0, "", ".000", COUNTER_DIGITS, nullptr, nullptr},
      {"a", "", COUNTER_LETTERS, 1, "", "a", COUNTER_LETTERS, "aaaa", "aaba"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("before \"") + row.prefix + "\" / \"" + row.suffix + "\" / " +
                 StyleName(row.style));
    NamePattern p = MakePattern(row.prefix, row.suffix, row.style);
    NamePattern before = p;
    ASSERT_EQ(RetryNamePattern(&p), row.result);
    EXPECT_EQ(Prefix(p), row.new_prefix);
    EXPECT_EQ(Suffix(p), row.new_suffix);
    EXPECT_STREQ(StyleName(p.style), StyleName(row.new_style));
    if (row.result == 0) {
      EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0) << "a refused retry changed the pattern";
      continue;
    }
    EXPECT_EQ(PartName(p, 0), row.part0);
    EXPECT_EQ(PartName(p, 1), row.part1);
    EXPECT_EQ(std::strlen(p.name_template), std::strlen(before.name_template))
        << "a retry keeps the length of the names";
  }
}

TEST_F(InScratchDir, RetriesFromTheFirstPath) {
  NamePattern p;
  ASSERT_EQ(InitNamePattern(&p, "backup000.000"), 1);
  ASSERT_EQ(RetryNamePattern(&p), 1);
  EXPECT_EQ(PartName(p, 1), "backup001.000");
  EXPECT_EQ(PartName(p, 2), "backup002.000");
  EXPECT_EQ(RetryNamePattern(&p), 0);
  EXPECT_EQ(PartName(p, 2), "backup002.000");

  ASSERT_EQ(InitNamePattern(&p, "xr00.000"), 1);
  ASSERT_EQ(RetryNamePattern(&p), 1);
  EXPECT_EQ(PartName(p, 1), "xr01.r00");
  EXPECT_EQ(PartName(p, 2), "xr02.r00");

  ASSERT_EQ(InitNamePattern(&p, "file.r00"), 1);
  EXPECT_EQ(RetryNamePattern(&p), 0);
  EXPECT_EQ(PartName(p, 1), "file.r01");

  ASSERT_EQ(InitNamePattern(&p, "backup.001"), 1);
  EXPECT_EQ(PartName(p, 0), "backup.001.000");
  EXPECT_EQ(RetryNamePattern(&p), 0);

  // Each retry moves the slot strictly towards the start, so they end.
  ASSERT_EQ(InitNamePattern(&p, "000000000000.000"), 1);
  uint32_t slot = p.slot;
  int retries = 0;
  while (RetryNamePattern(&p) == 1) {
    ASSERT_LT(p.slot, slot);
    slot = p.slot;
    ASSERT_LT(++retries, 20);
  }
  EXPECT_EQ(p.slot, 0u);
}

// ---------------------------------------------------------------- length limit

// Names are as long as a path buffer allows, its NUL aside (N bytes).
TEST_F(InScratchDir, NamesNeverExceedThePathBuffer) {
  struct Row {
    std::string first_path;
    int result;
  };
  constexpr size_t N = NAME_BUFFER_SIZE - 1;
  auto many = [](size_t n, char c) { return std::string(n, c); };
  const Row rows[] = {
      {many(N - 3, 'b') + "*", 1},                        // names of N
      {many(N - 2, 'b') + "*", 0},                        // names of N + 1
      {many(100, 'b') + "*" + many(N - 103, 'c'), 1},
      {many(100, 'b') + "*" + many(N - 102, 'c'), 0},
      {std::string("*") + many(N - 1, 'c'), 0},
      {many(N - 4, 'b'), 1},                              // no token: names of N
      {many(N - 3, 'b'), 0},                              // no token: names of N + 1
      {many(N, 'b'), 0},
      {many(N - 3, 'b') + "000", 1},                      // a token: names as long as the path
      {many(200, 'b') + "r00" + many(N - 203, 'c'), 1},
      {std::string("aaa") + many(N - 3, 'c'), 1},
      {many(N - 2, 'b') + "000", 0},                      // longer than a path can be
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("first path of " + std::to_string(row.first_path.size()) + " bytes: " +
                 row.first_path.substr(0, 12) + "...");
    std::unique_ptr<NamePattern> p(new NamePattern);
    ASSERT_EQ(InitNamePattern(p.get(), row.first_path.c_str()), row.result);
    if (row.result == 0) continue;
    for (int32_t index : {0, 1, 999, 17575}) {
      std::string name = PartName(*p, index);
      EXPECT_LE(name.size(), N);
    }
  }
}

TEST(NamePattern, RetryAtTheLengthLimit) {
  std::string first = std::string("000") + std::string(253, 'b') + "000";  // 259 bytes
  std::unique_ptr<NamePattern> p(new NamePattern);
  ASSERT_EQ(InitNamePattern(p.get(), first.c_str()), 1);
  EXPECT_EQ(PartName(*p, 0), first);
  ASSERT_EQ(RetryNamePattern(p.get()), 1);
  EXPECT_EQ(p->slot, 0u);
  EXPECT_EQ(PartName(*p, 0), first);
  EXPECT_EQ(PartName(*p, 7), std::string("007") + std::string(253, 'b') + "000");
  EXPECT_EQ(RetryNamePattern(p.get()), 0);
}

// ---------------------------------------------------------------- final component

TEST(FinalComponent, CodePage932Paths) {
  struct Row {
    const char* path;
    const char* final_component;
  };
  const Row rows[] = {
      {"C:\\data\\表.000", "表.000"},
      {"C:\\data\\", ""},
      {"C:", ""},
      {"D:/a/b", "b"},
      {"name", "name"},
      {"C:\\ｶ\\x", "x"},
      {"", ""},
      // More of the same rules, as hand-made bytes.
      {"C:\\a\\b\x95", "b\x95"},                 // a lone first byte before the NUL
      {"\\\x95", "\x95"},
      {"\x81:x", "\x81:x"},                      // ':' as a second byte
      {"x\xFC\\y", "x\xFC\\y"},                  // last first-byte value
      {"\xE0/\x9F:z", "\xE0/\x9F:z"},            // both ranges' edges, '/' and ':' as second bytes
      {"a\\\x80\\b", "b"},                       // 0x80 is a single character
      {"x\xA0\\\xDF\\y", "y"},                   // so are 0xA0-0xDF
      {"x\xFD\\y", "y"},                         // and 0xFD-0xFF
      {"x\xFF/y", "y"},
      {"\x95\x5C\x95\x5C", "\x95\x5C\x95\x5C"},  // 表表
      {"a\\\x95\x95\\b", "b"},                   // a first byte as second byte
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("path \"") + row.path + "\"");
    const char* got = FinalComponent(row.path);
    size_t at = std::strlen(row.path) - std::strlen(row.final_component);
    EXPECT_EQ(got, row.path + at);
    EXPECT_STREQ(got, row.final_component);
  }
  EXPECT_EQ(FinalComponent(static_cast<const char*>(nullptr)), nullptr);
  char writable[] = "dir\\file";
  char* tail = FinalComponent(writable);
  EXPECT_EQ(tail, writable + 4);
}

// Native paths are UTF-8, whose bytes past ASCII the code page 932 rule
// would take for double-byte characters: "\xE3\x81\x82" is あ, and its
// last byte is a code page 932 first byte that would swallow the separator.
TEST(FinalComponent, NativeUtf8Paths) {
  struct Row {
    const char* path;
    char separator;
    const char* final_component;
  };
  const Row rows[] = {
      {"C:\\\xE3\x81\x82\\x.bin", '\\', "x.bin"},
      {"\xE3\x81\x82/x.bin", '\\', "x.bin"},
      {"C:x.bin", '\\', "x.bin"},
      {"dir\\", '\\', ""},
      {"/home/\xE3\x81\x82/x.bin", '/', "x.bin"},
      {"a\\b:c", '/', "a\\b:c"},  // neither is a separator on POSIX
      {"name", '/', "name"},
      {"", '\\', ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("path \"") + row.path + "\" separator " + row.separator);
    const char* got = NativeFinalComponent(row.path, row.separator);
    EXPECT_EQ(got, row.path + std::strlen(row.path) - std::strlen(row.final_component));
  }
}
