// format_test.cpp - part layout, part reader, CRC-16 by every method,
// masking, record walk and checks. Runs natively and under Wine; Windows-only cases sit in
// #ifdef _WIN32 blocks.
//
// Buffers handed to the functions under test are exactly as long as the
// bytes they stand for, so the asan preset catches any read past the end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "format/part_format.h"
#include "format/part_reader.h"
#include "platform/platform.h"
#include "platform/test_hooks.h"
#include "tests/test_support.h"

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// ---------------------------------------------------------------- reference

uint8_t Reflect8(uint8_t v) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | (((v >> i) & 1) << (7 - i)));
  return r;
}

uint16_t Reflect16(uint16_t v) {
  uint16_t r = 0;
  for (int i = 0; i < 16; ++i) r = static_cast<uint16_t>(r | (((v >> i) & 1) << (15 - i)));
  return r;
}

// Bitwise CRC from the catalogue parameters alone: width 16, poly 0x1021
// shifted out of the top bit, init 0xFFFF, refin, refout, xorout 0. It
// shares no code or constant with the table-driven implementation.
uint16_t ReferenceCrc(const uint8_t* bytes, size_t count) {
  uint16_t reg = 0xFFFF;
  for (size_t i = 0; i < count; ++i) {
    reg = static_cast<uint16_t>(reg ^ (Reflect8(bytes[i]) << 8));
    for (int bit = 0; bit < 8; ++bit) {
      reg = static_cast<uint16_t>((reg & 0x8000) ? (reg << 1) ^ 0x1021 : reg << 1);
    }
  }
  return static_cast<uint16_t>(Reflect16(reg) ^ 0x0000);
}

// The table entry of byte i in the same model: the reflected byte pushed
// through an empty register, the register read back reflected.
uint16_t ReferenceTableEntry(uint8_t i) {
  uint16_t reg = static_cast<uint16_t>(Reflect8(i) << 8);
  for (int bit = 0; bit < 8; ++bit) {
    reg = static_cast<uint16_t>((reg & 0x8000) ? (reg << 1) ^ 0x1021 : reg << 1);
  }
  return Reflect16(reg);
}

const char* MethodName(Crc16Method method) {
  static const char* const kNames[] = {"byte table", "slicing", "PCLMULQDQ", "VPCLMULQDQ"};
  return kNames[method];
}

// The methods this CPU can run; the byte table and slicing always.
std::vector<Crc16Method> AvailableMethods() {
  std::vector<Crc16Method> methods;
  for (int m = 0; m < CRC16_METHOD_COUNT; ++m) {
    if (Crc16MethodAvailable(static_cast<Crc16Method>(m))) {
      methods.push_back(static_cast<Crc16Method>(m));
    }
  }
  return methods;
}

// A copy with no spare capacity, so that a read past the end is a heap
// overflow under the asan preset.
Bytes Exact(const Bytes& bytes, size_t count) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

std::string Hex(const Bytes& bytes) {
  std::string s;
  char b[4];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02X ", v);
    s += b;
  }
  return s;
}

}  // namespace

// ---------------------------------------------------------------- CRC-16

TEST(Crc16, CheckValueAlignedAndOffWordBoundaryByEveryMethod) {
  alignas(32) uint8_t space[32 + 9];
  for (Crc16Method method : AvailableMethods()) {
    for (size_t offset : {0u, 1u, 2u, 3u, 5u, 8u, 31u}) {
      SCOPED_TRACE(std::string(MethodName(method)) + ", offset " + std::to_string(offset));
      std::memcpy(space + offset, "123456789", 9);
      EXPECT_EQ(Crc16UpdateBy(method, CRC16_INITIAL, space + offset, 9), 0x6F91);
      EXPECT_EQ(ReferenceCrc(space + offset, 9), 0x6F91);
    }
    EXPECT_EQ(Crc16UpdateBy(method, CRC16_INITIAL, space, 0), 0xFFFF);
  }
  EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>("123456789"), 9), 0x6F91);
  EXPECT_EQ(ReferenceCrc(space, 0), 0xFFFF);
}

TEST(Crc16, TableMatchesBitwiseReference) {
  EXPECT_EQ(crc16_table[0], 0x0000);
  EXPECT_EQ(crc16_table[1], 0x1189);
  EXPECT_EQ(crc16_table[128], 0x8408);
  EXPECT_EQ(crc16_table[255], 0x0F78);
  for (size_t i = 0; i < 256; ++i) {
    ASSERT_EQ(crc16_table[i], ReferenceTableEntry(static_cast<uint8_t>(i))) << "entry " << i;
  }
}

// Every length up to 300, then random lengths to 4096 at every alignment
// of a 32-byte vector, against the bitwise definition: the folding loops
// have edges at 16, 32, 128 and 256 bytes.
TEST(Crc16, EveryMethodMatchesBitwiseReference) {
  const Bytes bytes = PseudoRandomBytes(4096 + 32, 12345);
  uint32_t x = 777;
  for (Crc16Method method : AvailableMethods()) {
    SCOPED_TRACE(MethodName(method));
    for (size_t n = 0; n <= 300; ++n) {
      ASSERT_EQ(Crc16UpdateBy(method, CRC16_INITIAL, bytes.data(), n),
                ReferenceCrc(bytes.data(), n))
          << "length " << n;
    }
    for (int round = 0; round < 200; ++round) {
      x = x * 1103515245u + 12345u;
      size_t n = (x >> 8) % 4097;
      size_t offset = static_cast<size_t>(round % 32);
      ASSERT_EQ(Crc16UpdateBy(method, CRC16_INITIAL, bytes.data() + offset, n),
                ReferenceCrc(bytes.data() + offset, n))
          << "length " << n << ", offset " << offset;
    }
  }
}

// The unmasking pass gives the CRC of the bytes as they stood and leaves
// each of them, and none after them, XORed with the key.
TEST(Crc16, UnmaskingPassMatchesCrcThenUnmask) {
  const Bytes original = PseudoRandomBytes(4096 + 64, 31);
  uint32_t x = 99;
  for (Crc16Method method : AvailableMethods()) {
    SCOPED_TRACE(MethodName(method));
    for (int round = 0; round < 150; ++round) {
      x = x * 1103515245u + 12345u;
      size_t n = round < 40 ? static_cast<size_t>(round) * 7 : (x >> 8) % 4097;
      size_t offset = static_cast<size_t>(round % 32);
      Bytes bytes = original;
      uint8_t key = static_cast<uint8_t>(0x5A + round);
      uint16_t crc = Crc16UpdateAndUnmaskBy(method, CRC16_INITIAL, bytes.data() + offset, n, key);
      ASSERT_EQ(crc, ReferenceCrc(original.data() + offset, n)) << "length " << n;
      for (size_t i = 0; i < bytes.size(); ++i) {
        bool inside = i >= offset && i < offset + n;
        ASSERT_EQ(bytes[i], inside ? original[i] ^ key : original[i])
            << "byte " << i << ", length " << n << ", offset " << offset;
      }
    }
  }
}

// The state carries across calls: the CRC of a message taken in pieces cut
// anywhere is the CRC of the whole, whatever method takes each piece.
TEST(Crc16, StateCarriesAcrossSplitsAtAnyPoint) {
  const Bytes bytes = PseudoRandomBytes(4096, 99);
  std::vector<Crc16Method> methods = AvailableMethods();
  uint32_t x = 4242;
  for (int round = 0; round < 300; ++round) {
    x = x * 1103515245u + 12345u;
    size_t n = (x >> 8) % 4097;
    x = x * 1103515245u + 12345u;
    size_t cut1 = n == 0 ? 0 : (x >> 8) % (n + 1);
    x = x * 1103515245u + 12345u;
    size_t cut2 = cut1 + (n - cut1 == 0 ? 0 : (x >> 8) % (n - cut1 + 1));
    Crc16Method m = methods[static_cast<size_t>(round) % methods.size()];
    uint16_t crc = Crc16UpdateBy(m, CRC16_INITIAL, bytes.data(), cut1);
    crc = Crc16UpdateBy(methods[(static_cast<size_t>(round) + 1) % methods.size()], crc,
                        bytes.data() + cut1, cut2 - cut1);
    crc = Crc16Update(crc, bytes.data() + cut2, n - cut2);
    ASSERT_EQ(crc, ReferenceCrc(bytes.data(), n))
        << "length " << n << ", cuts " << cut1 << " and " << cut2 << ", first "
        << MethodName(m);
  }
}

#ifdef _WIN32
// A thread made with CreateThread, as the worker's is, has a stack that
// Windows keeps only 4-byte aligned, while the compiler assumes 16; SIMD
// code that spills registers must realign it first or fault. The checks
// run on such a thread, called at each offset of the stack from 16.
const Bytes& FreshThreadBytes() {
  static const Bytes bytes = PseudoRandomBytes(4097, 5);
  return bytes;
}

uint32_t g_fresh_thread_failures = 0;

void CheckEveryMethod() {
  const Bytes& bytes = FreshThreadBytes();
  for (Crc16Method method : AvailableMethods()) {
    for (size_t n : {size_t{256}, size_t{1000}, size_t{4096}}) {
      if (Crc16UpdateBy(method, CRC16_INITIAL, bytes.data() + 1, n) !=
          ReferenceCrc(bytes.data() + 1, n)) {
        ++g_fresh_thread_failures;
      }
    }
  }
}

// Calls fn with the stack pointer moved down by offset bytes.
void CallWithStackOffset(void (*fn)(), uint32_t offset) {
  __asm__ volatile(
      "mov %%esp, %%esi\n\t"
      "sub %1, %%esp\n\t"
      "call *%0\n\t"
      "mov %%esi, %%esp\n\t"
      :
      : "r"(fn), "r"(offset)
      : "esi", "eax", "ecx", "edx", "memory", "cc");
}

DWORD WINAPI CheckAtEveryStackOffset(LPVOID) {
  for (uint32_t offset : {0u, 4u, 8u, 12u}) CallWithStackOffset(CheckEveryMethod, offset);
  return 0;
}

TEST(Crc16, FoldingRunsOnAThreadWithAStackAlignedTo4Bytes) {
  FreshThreadBytes();
  g_fresh_thread_failures = 0;
  HANDLE thread = CreateThread(nullptr, 0, CheckAtEveryStackOffset, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  EXPECT_EQ(code, 0u);  // a fault would have ended the process
  EXPECT_EQ(g_fresh_thread_failures, 0u);
}
#endif

// ---------------------------------------------------------------- signature

TEST(FindSignature, Boundaries) {
  const Bytes sig(PART_SIGNATURE, PART_SIGNATURE + 7);

  Bytes six = Exact(sig, 6);  // the signature less its last byte, nothing after it
  EXPECT_EQ(FindSignature(six.data(), 6, PART_SIGNATURE, 7), nullptr);
  EXPECT_EQ(FindSignature(six.data(), 0, PART_SIGNATURE, 7), nullptr);

  Bytes seven = sig;
  EXPECT_EQ(FindSignature(seven.data(), 7, PART_SIGNATURE, 7), seven.data());

  Bytes prefixed = Concat({Bytes(100, 'V'), sig, Bytes(3, 0)});
  EXPECT_EQ(FindSignature(prefixed.data(), static_cast<uint32_t>(prefixed.size()), PART_SIGNATURE, 7),
            prefixed.data() + 100);

  Bytes twice = Concat({Bytes{1, 2}, sig, Bytes{3}, sig});
  EXPECT_EQ(FindSignature(twice.data(), static_cast<uint32_t>(twice.size()), PART_SIGNATURE, 7),
            twice.data() + 2);

  Bytes cut = Concat({Bytes(20, 0), Exact(sig, 6)});  // ends one byte short
  EXPECT_EQ(FindSignature(cut.data(), static_cast<uint32_t>(cut.size()), PART_SIGNATURE, 7), nullptr);

  Bytes lower = Concat({Bytes{0}, Bytes{'v', 'a', 'd', 'e', 'l', 'm', 'i'}});
  EXPECT_EQ(FindSignature(lower.data(), static_cast<uint32_t>(lower.size()), PART_SIGNATURE, 7),
            nullptr);
}

TEST(FindSignature, InTheLastSevenBytesThenFailsTheSizeCheck) {
  Bytes file = Concat({Bytes(40, 0x11), Bytes(PART_SIGNATURE, PART_SIGNATURE + 7)});
  const uint8_t* start =
      FindSignature(file.data(), static_cast<uint32_t>(file.size()), PART_SIGNATURE, 7);
  ASSERT_EQ(start, file.data() + 40);
  EXPECT_EQ(CheckPartSize(start, static_cast<uint32_t>(file.data() + file.size() - start)), 0);
}

// ---------------------------------------------------------------- size check

namespace {

// The size check as the join makes it: the header starts at the first signature.
int SizeCheckOfFile(const Bytes& file) {
  const uint8_t* start =
      FindSignature(file.data(), static_cast<uint32_t>(file.size()), PART_SIGNATURE, 7);
  if (start == nullptr) return -1;
  return CheckPartSize(start, static_cast<uint32_t>(file.data() + file.size() - start));
}

}  // namespace

TEST(PartSize, ExactBoundaries) {
  struct Row {
    const char* what;
    size_t prefix;
    bool with_record;  // one record of 8 bytes
    size_t data;
    std::optional<uint32_t> data_length;
    std::optional<uint16_t> records_length;
    size_t trailing;
    int expected;
  };
  const Row rows[] = {
      {"data_length equal to the available bytes", 0, false, 5, {}, {}, 0, 1},
      {"data_length one more than available", 0, false, 5, 6u, {}, 0, 0},
      {"trailing bytes after the data", 0, false, 5, {}, {}, 3, 1},
      {"file ends right after the terminator, data_length 0", 0, false, 0, {}, {}, 0, 0},
      {"data_length 0 with one trailing byte", 0, false, 0, {}, {}, 1, 1},
      {"prefix: equal passes", 9, false, 5, {}, {}, 0, 1},
      {"prefix: one more fails", 9, false, 5, 6u, {}, 0, 0},
      {"record: equal passes", 0, true, 2, {}, {}, 0, 1},
      {"record: one more fails", 0, true, 2, 3u, {}, 0, 0},
      {"record: data_length 0, file ends after the terminator", 0, true, 0, {}, {}, 0, 0},
      {"records_length past the end: negative available", 0, false, 3, 0u, 0xFFFF, 0, 0},
      {"records_length leaves exactly 0 available", 4, false, 3, 0u, 3, 0, 0},
      {"records_length leaves exactly 1 available", 4, false, 3, 1u, 2, 0, 1},
      {"data_length 0xFFFFFFFF", 0, false, 5, 0xFFFFFFFFu, {}, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.what) + " (prefix " + std::to_string(row.prefix) + ", data " +
                 std::to_string(row.data) + ", trailing " + std::to_string(row.trailing) + ")");
    PartPlan plan;
    plan.prefix = Bytes(row.prefix, 0x20);
    if (row.with_record) plan.records.push_back(SourceNameRecord("a.txt"));
    plan.data = Bytes(row.data, 0x44);
    plan.data_length = row.data_length;
    plan.records_length = row.records_length;
    plan.trailing = Bytes(row.trailing, 0x55);
    Bytes file = BuildPart(plan);
    EXPECT_EQ(SizeCheckOfFile(Exact(file, file.size())), row.expected);
  }
}

TEST(PartFormat, EmptyDataAreaWithOneTrailingBytePassesWithDataCrcFFFF) {
  PartPlan plan;
  plan.trailing = {0x00};
  Bytes file = BuildPart(plan);
  ASSERT_EQ(file.size(), 27u);
  EXPECT_EQ(ReadU16(file.data() + 20), 0xFFFF);
  PartHeader header;
  ParsePartHeader(file.data(), &header);
  EXPECT_EQ(CheckPartSize(file.data(), 27), 1);
  EXPECT_EQ(CheckDataCrc(file.data(), &header), 1);
  file[20] = 0xFE;
  ParsePartHeader(file.data(), &header);
  EXPECT_EQ(CheckDataCrc(file.data(), &header), 0);
}

TEST(PartSize, FewerThan24BytesFromTheHeaderStartFail) {
  PartPlan plan;
  plan.data = {1, 2, 3};
  Bytes whole = BuildPart(plan);
  for (size_t n = 7; n < 24; ++n) {
    SCOPED_TRACE("bytes from the header start: " + std::to_string(n));
    Bytes file = Exact(whole, n);
    EXPECT_EQ(SizeCheckOfFile(file), 0);
  }
  // Fewer than 7 bytes: no header start at all; the check reads nothing.
  for (uint32_t n = 0; n < 7; ++n) EXPECT_EQ(CheckPartSize(whole.data(), n), 0) << n;
}

// ---------------------------------------------------------------- CRC coverage

TEST(PartFormat, HeaderCrcCoversOffset9ThroughTheTerminatorAndDataCrcTheDataOnly) {
  PartPlan plan;
  plan.prefix = {0x01, 0x02, 0x03, 0x04, 0x05};
  plan.reserved = 0x33;
  plan.records.push_back(SourceNameRecord("name.bin"));
  plan.records.push_back(UnknownRecord(0x42, {9, 8, 7}));
  plan.data = {'d', 'a', 't', 'a', '!', '?'};
  plan.trailing = {0xEE, 0xEF};
  const Bytes valid = BuildPart(plan);
  const size_t start = plan.prefix.size();
  const size_t records_length = 11 + 6;
  const size_t data_at = start + 26 + records_length;
  ASSERT_EQ(valid.size(), data_at + 6 + 2);

  for (size_t at = start; at < valid.size(); ++at) {
    for (uint8_t flip : {uint8_t{0x01}, uint8_t{0xFF}}) {
      SCOPED_TRACE("offset from the header start " + std::to_string(at - start) + ", xor " +
                   std::to_string(flip));
      Bytes file = valid;
      file[at] ^= flip;
      const uint8_t* h = file.data() + start;
      PartHeader header;
      ParsePartHeader(h, &header);
      int size_ok = CheckPartSize(h, static_cast<uint32_t>(file.size() - start));
      int header_ok = size_ok && CheckHeaderCrc(h, &header);
      int data_ok = size_ok && CheckDataCrc(h, &header);
      size_t offset = at - start;
      if (offset < 7) {
        EXPECT_TRUE(header_ok) << "the signature is not covered";
        EXPECT_TRUE(data_ok);
      } else if (offset < 26 + records_length) {
        EXPECT_FALSE(header_ok);  // header_crc itself, the fields, reserved, records, terminator
      } else if (at < data_at + 6) {
        EXPECT_TRUE(header_ok);
        EXPECT_FALSE(data_ok);
      } else {
        EXPECT_TRUE(header_ok) << "trailing bytes are not covered";
        EXPECT_TRUE(data_ok) << "trailing bytes are not covered";
      }
    }
  }
}

// ---------------------------------------------------------------- masking

TEST(UnmaskData, LengthsZeroToNineAtEveryAlignment) {
  const uint8_t key = 0xA7;
  for (size_t start = 0; start < 4; ++start) {
    for (uint32_t count = 0; count <= 9; ++count) {
      SCOPED_TRACE("start " + std::to_string(start) + ", count " + std::to_string(count));
      alignas(8) uint8_t before[24];
      for (size_t i = 0; i < sizeof before; ++i) before[i] = static_cast<uint8_t>(i * 37 + 1);
      uint8_t bytes[24];
      std::memcpy(bytes, before, sizeof bytes);
      UnmaskData(bytes + start, count, key);
      for (size_t i = 0; i < sizeof bytes; ++i) {
        bool inside = i >= start && i < start + count;
        ASSERT_EQ(bytes[i], inside ? before[i] ^ key : before[i]) << "byte " << i;
      }
      UnmaskData(bytes + start, count, key);
      ASSERT_EQ(std::memcmp(bytes, before, sizeof bytes), 0);
    }
  }
}

TEST(UnmaskData, KeyByteOfTheSet) {
  static_assert(DEFAULT_MASK_KEY != 0);
  EXPECT_EQ(MaskKeyOf(0x1234), 0x34);
  EXPECT_EQ(MaskKeyOf(0x1200), DEFAULT_MASK_KEY);
  EXPECT_EQ(MaskKeyOf(0x0000), DEFAULT_MASK_KEY);
  EXPECT_EQ(MaskKeyOf(0x00FF), 0xFF);
  EXPECT_EQ(MaskKeyOf(0x0001), 0x01);
}

// ---------------------------------------------------------------- record walk

namespace {

struct Step {
  int result;
  int type;
  std::string payload;
  bool operator==(const Step& o) const {
    return result == o.result && type == o.type && payload == o.payload;
  }
};

std::string Describe(const std::vector<Step>& steps) {
  std::string s;
  for (const Step& st : steps) {
    s += "[";
    s += std::to_string(st.result);
    if (st.result == RECORD_FOUND) {
      s += " type ";
      s += std::to_string(st.type);
      s += " '" + st.payload + "'";
    }
    s += "] ";
  }
  return s;
}

// Walks until the first result other than RECORD_FOUND, then asks once more
// to see that the end repeats.
std::vector<Step> WalkAll(const Bytes& file, uint16_t records_length) {
  RecordWalk walk;
  BeginRecordWalk(&walk, file.data(), static_cast<uint32_t>(file.size()), records_length);
  std::vector<Step> steps;
  for (int guard = 0; guard < 100; ++guard) {
    HeaderRecord record{};
    int r = NextRecord(&walk, &record);
    if (r != RECORD_FOUND) {
      steps.push_back({r, -1, ""});
      HeaderRecord again{};
      steps.push_back({NextRecord(&walk, &again), -1, ""});
      return steps;
    }
    EXPECT_EQ(record.payload_length + 3u, record.length);
    steps.push_back({r, record.type,
                     std::string(reinterpret_cast<const char*>(record.payload), record.payload_length)});
  }
  ADD_FAILURE() << "the walk does not end";
  return steps;
}

Step Found(int type, const char* payload) { return {RECORD_FOUND, type, payload}; }
Step End(int result) { return {result, -1, ""}; }

}  // namespace

TEST(RecordWalk, ValidMalformedAndCutOffRecords) {
  struct Row {
    const char* what;
    Bytes after_header;        // bytes from offset 24 on
    uint16_t records_length;
    size_t cut;                // 0: the whole file; else its length from the header start
    std::vector<Step> expected;  // the last result appears twice (it repeats)
  };
  const Row rows[] = {
      {"no records", {0, 0, 'd'}, 0, 0, {End(RECORDS_END), End(RECORDS_END)}},
      {"three records",
       {5, 0, 0, 'a', 'b', 3, 0, 16, 4, 0, 7, 'z', 0, 0, 'd'},
       12,
       0,
       {Found(0, "ab"), Found(16, ""), Found(7, "z"), End(RECORDS_END), End(RECORDS_END)}},
      {"length 1", {1, 0, 0, 0, 0, 0, 0, 'd'}, 5, 0, {End(RECORDS_MALFORMED), End(RECORDS_MALFORMED)}},
      {"length 2", {2, 0, 0, 0, 0, 0, 0, 'd'}, 5, 0, {End(RECORDS_MALFORMED), End(RECORDS_MALFORMED)}},
      {"length 2 after a valid record",
       {3, 0, 9, 2, 0, 0, 0, 0, 'd'},
       6,
       0,
       {Found(9, ""), End(RECORDS_MALFORMED), End(RECORDS_MALFORMED)}},
      {"record one byte past the records area",
       {6, 0, 0, 'a', 'b', 0, 0, 'd'},
       5,
       0,
       {End(RECORDS_MALFORMED), End(RECORDS_MALFORMED)}},
      {"record far past the records area and the file",
       {0xFF, 0xFF, 0, 0, 0, 0, 0, 'd'},
       5,
       0,
       {End(RECORDS_MALFORMED), End(RECORDS_MALFORMED)}},
      {"early terminator", {0, 0, 0, 0, 0, 0, 0, 'd'}, 5, 0, {End(RECORDS_MALFORMED), End(RECORDS_MALFORMED)}},
      {"early terminator after a record",
       {3, 0, 1, 0, 0, 0, 0, 0, 0, 'd'},
       7,
       0,
       {Found(1, ""), End(RECORDS_MALFORMED), End(RECORDS_MALFORMED)}},
      {"no terminator at the end of the records",
       {3, 0, 1, 5, 0, 'd'},
       3,
       0,
       {Found(1, ""), End(RECORDS_MALFORMED), End(RECORDS_MALFORMED)}},
      {"records end one byte short of records_length",
       {3, 0, 1, 0, 0, 0, 'd'},
       4,
       0,
       {Found(1, ""), End(RECORDS_MALFORMED), End(RECORDS_MALFORMED)}},
      {"records end two bytes short of records_length",
       {3, 0, 1, 0, 0, 0, 0, 'd'},
       5,
       0,
       {Found(1, ""), End(RECORDS_MALFORMED), End(RECORDS_MALFORMED)}},
      {"file ends inside a length field",
       {3, 0, 1, 4, 0, 0, 0, 0, 0},
       7,
       24 + 4,
       {Found(1, ""), End(RECORDS_CUT_OFF), End(RECORDS_CUT_OFF)}},
      {"file ends inside a record",
       {3, 0, 1, 5, 0, 2, 'x', 0, 0, 'd'},
       8,
       24 + 6,
       {Found(1, ""), End(RECORDS_CUT_OFF), End(RECORDS_CUT_OFF)}},
      {"file ends inside the terminator",
       {3, 0, 1, 0, 0, 'd'},
       3,
       24 + 4,
       {Found(1, ""), End(RECORDS_CUT_OFF), End(RECORDS_CUT_OFF)}},
      {"file ends at offset 24", {0, 0}, 0, 24, {End(RECORDS_CUT_OFF), End(RECORDS_CUT_OFF)}},
      {"record past the records area, file cut as well",
       {9, 0, 0, 'a'},
       5,
       0,
       {End(RECORDS_MALFORMED), End(RECORDS_MALFORMED)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.what) + ": records_length " + std::to_string(row.records_length) +
                 ", bytes from 24: " + Hex(row.after_header) + ", cut " + std::to_string(row.cut));
    Bytes whole = Concat({Bytes(24, 0xCC), row.after_header});
    Bytes file = Exact(whole, row.cut != 0 ? row.cut : whole.size());
    std::vector<Step> steps = WalkAll(file, row.records_length);
    EXPECT_EQ(steps, row.expected) << "got " << Describe(steps) << "\nwant " << Describe(row.expected);
  }
}

TEST(PartFormat, WalkOfBuiltRecordsFindsTheDataArea) {
  FileInfo info{0x20, 1, 2, 3, 4};
  PartPlan plan;
  plan.records = {SourceNameRecord("x.txt"), FileInfoRecord(info), CommentRecord("c"),
                  UnknownRecord(200)};
  plan.data = {0x77};
  Bytes file = BuildPart(plan);
  PartHeader header;
  ParsePartHeader(file.data(), &header);
  ASSERT_EQ(header.records_length, 8 + 35 + 4 + 3);
  std::vector<Step> steps = WalkAll(file, header.records_length);
  ASSERT_EQ(steps.size(), 6u) << Describe(steps);
  EXPECT_EQ(steps[0], Found(RECORD_SOURCE_NAME, "x.txt"));
  EXPECT_EQ(steps[1].type, RECORD_FILE_INFO);
  EXPECT_EQ(steps[2], Found(RECORD_COMMENT, "c"));
  EXPECT_EQ(steps[3], Found(200, ""));
  EXPECT_EQ(steps[4], End(RECORDS_END));
  EXPECT_EQ(file[DataAreaOffset(&header)], 0x77);
}

// ---------------------------------------------------------------- records' contents

TEST(RecordContents, FileInfoFromShortFullAndLongPayloads) {
  Bytes payload(40);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(0x10 + i);
  struct Row {
    uint32_t length;
    FileInfo expected;
  };
  const Row rows[] = {
      {0, {0, 0, 0, 0, 0}},
      {3, {0x00121110u, 0, 0, 0, 0}},
      {10, {0x13121110u, 0x0000191817161514ull, 0, 0, 0}},
      {31, {0x13121110u, 0x1B1A191817161514ull, 0x232221201F1E1D1Cull, 0x2B2A292827262524ull,
            0x002E2D2Cu}},
      {32, {0x13121110u, 0x1B1A191817161514ull, 0x232221201F1E1D1Cull, 0x2B2A292827262524ull,
            0x2F2E2D2Cu}},
      {40, {0x13121110u, 0x1B1A191817161514ull, 0x232221201F1E1D1Cull, 0x2B2A292827262524ull,
            0x2F2E2D2Cu}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("payload length " + std::to_string(row.length));
    Bytes exact = Exact(payload, row.length);
    HeaderRecord record{static_cast<uint16_t>(row.length + 3), RECORD_FILE_INFO,
                        exact.empty() ? payload.data() : exact.data(), row.length};
    FileInfo info;
    std::memset(&info, 0xAB, sizeof info);
    ReadFileInfo(&record, &info);
    EXPECT_EQ(info.attributes, row.expected.attributes);
    EXPECT_EQ(info.creation_time, row.expected.creation_time);
    EXPECT_EQ(info.last_access_time, row.expected.last_access_time);
    EXPECT_EQ(info.last_write_time, row.expected.last_write_time);
    EXPECT_EQ(info.size, row.expected.size);
  }
}

TEST(RecordContents, TextEndsAtTheFirstNulOrThePayloadEnd) {
  const uint8_t with_nul[] = {'a', 'b', 0, 'c'};
  const uint8_t without[] = {'a', 'b', 'c'};
  HeaderRecord r1{7, RECORD_SOURCE_NAME, with_nul, 4};
  HeaderRecord r2{6, RECORD_COMMENT, without, 3};
  HeaderRecord r3{3, RECORD_COMMENT, without, 0};
  EXPECT_EQ(RecordTextLength(&r1), 2u);
  EXPECT_EQ(RecordTextLength(&r2), 3u);
  EXPECT_EQ(RecordTextLength(&r3), 0u);
}

// ---------------------------------------------------------------- hand-made parts

// Worked out by hand from the layout, byte by byte; the CRC fields were
// computed separately and are checked here against the bitwise reference.
// The builder must write exactly these bytes and the reader must accept
// them, so that a builder and a reader that agree on a wrong layout fail.
namespace {

const Bytes kPartWithRecord = {
    0x00, 0x11, 0x22,                          // prefix
    'V', 'a', 'd', 'e', 'l', 'm', 'i',         // 0 signature
    0xED, 0x7E,                                // 7 header_crc 0x7EED
    0x00,                                      // 9 format_version
    0x34, 0x12,                                // 10 set_id 0x1234
    0x00, 0x00,                                // 12 part_number 0
    0x03,                                      // 14 flags PART_FIRST | PART_LAST
    0x00,                                      // 15 reserved
    0x04, 0x00, 0x00, 0x00,                    // 16 data_length 4
    0x93, 0x52,                                // 20 data_crc 0x5293
    0x08, 0x00,                                // 22 records_length 8
    0x08, 0x00, 0x00, 'a', '.', 't', 'x', 't', // 24 RECORD_SOURCE_NAME "a.txt"
    0x00, 0x00,                                // 32 terminator
    'd', 'a', 't', 'a',                        // 34 data
    0xEE,                                      // trailing
};

const Bytes kMaskedPartWithoutRecords = {
    'V', 'a', 'd', 'e', 'l', 'm', 'i',  // 0 signature
    0x1C, 0xC5,                         // 7 header_crc 0xC51C
    0x00,                               // 9 format_version
    0x00, 0x01,                         // 10 set_id 0x0100: key byte 0, so DEFAULT_MASK_KEY
    0x01, 0x00,                         // 12 part_number 1
    0x06,                               // 14 flags PART_LAST | PART_MASKED
    0x7F,                               // 15 reserved
    0x03, 0x00, 0x00, 0x00,             // 16 data_length 3
    0x8E, 0x33,                         // 20 data_crc 0x338E, over the masked bytes
    0x00, 0x00,                         // 22 records_length 0
    0x00, 0x00,                         // 24 terminator
    0x1B, 0x18, 0x5A,                   // 26 "AB\0" XOR 0x5A
};

}  // namespace

TEST(PartFormat, HandMadePartWithPrefixRecordAndTrailingByte) {
  const Bytes& file = kPartWithRecord;
  const uint8_t* h = file.data() + 3;
  EXPECT_EQ(ReferenceCrc(h + 9, 8 + 17), 0x7EED);
  EXPECT_EQ(ReferenceCrc(h + 34, 4), 0x5293);

  PartPlan plan;
  plan.prefix = {0x00, 0x11, 0x22};
  plan.records.push_back(SourceNameRecord("a.txt"));
  plan.data = {'d', 'a', 't', 'a'};
  plan.trailing = {0xEE};
  EXPECT_EQ(Hex(BuildPart(plan)), Hex(file));

  ASSERT_EQ(FindSignature(file.data(), static_cast<uint32_t>(file.size()), PART_SIGNATURE, 7), h);
  PartHeader header;
  ParsePartHeader(h, &header);
  EXPECT_EQ(header.header_crc, 0x7EED);
  EXPECT_EQ(header.format_version, 0);
  EXPECT_EQ(header.set_id, 0x1234);
  EXPECT_EQ(header.part_number, 0);
  EXPECT_EQ(header.flags, PART_FIRST | PART_LAST);
  EXPECT_EQ(header.data_length, 4u);
  EXPECT_EQ(header.data_crc, 0x5293);
  EXPECT_EQ(header.records_length, 8);
  uint32_t available = static_cast<uint32_t>(file.size() - 3);
  EXPECT_EQ(CheckPartSize(h, available), 1);
  EXPECT_EQ(CheckHeaderCrc(h, &header), 1);
  EXPECT_EQ(CheckFormatVersion(&header), 1);
  EXPECT_EQ(CheckPartPosition(&header, 0), 1);
  EXPECT_EQ(CheckPartPosition(&header, 1), 0);
  uint32_t first_set_id = 0;
  EXPECT_EQ(CheckPartSet(&header, &first_set_id), 1);
  EXPECT_EQ(first_set_id, 0x1234u);
  Bytes exact = Exact(Bytes(h, file.data() + file.size()), available);
  std::vector<Step> steps = WalkAll(exact, header.records_length);
  EXPECT_EQ(steps, (std::vector<Step>{Found(RECORD_SOURCE_NAME, "a.txt"), End(RECORDS_END),
                                      End(RECORDS_END)}))
      << Describe(steps);
  EXPECT_EQ(DataAreaOffset(&header), 34u);
  EXPECT_EQ(CheckDataCrc(h, &header), 1);
}

TEST(PartFormat, HandMadeMaskedPartWithoutRecordsUsesTheDefaultKey) {
  Bytes file = kMaskedPartWithoutRecords;
  EXPECT_EQ(DEFAULT_MASK_KEY, 0x5A);
  EXPECT_EQ(ReferenceCrc(file.data() + 9, 17), 0xC51C);  // records_length 0: 17 bytes
  EXPECT_EQ(ReferenceCrc(file.data() + 26, 3), 0x338E);

  PartPlan plan;
  plan.set_id = 0x0100;
  plan.part_number = 1;
  plan.flags = PART_LAST | PART_MASKED;
  plan.reserved = 0x7F;
  plan.data = {'A', 'B', 0};
  EXPECT_EQ(Hex(BuildPart(plan)), Hex(file));

  PartHeader header;
  ParsePartHeader(file.data(), &header);
  EXPECT_EQ(CheckPartSize(file.data(), static_cast<uint32_t>(file.size())), 1);
  EXPECT_EQ(CheckHeaderCrc(file.data(), &header), 1);
  EXPECT_EQ(CheckPartPosition(&header, 1), 1);
  uint32_t first_set_id = 0x0100;
  EXPECT_EQ(CheckPartSet(&header, &first_set_id), 1);
  first_set_id = 0x0101;
  EXPECT_EQ(CheckPartSet(&header, &first_set_id), 0);
  EXPECT_EQ(DataAreaOffset(&header), 26u);
  EXPECT_EQ(CheckDataCrc(file.data(), &header), 1);
  UnmaskData(file.data() + 26, header.data_length, MaskKeyOf(header.set_id));
  EXPECT_EQ(Hex(Bytes(file.begin() + 26, file.end())), Hex(Bytes{'A', 'B', 0}));
}

// ---------------------------------------------------------------- part reader

namespace {

// Another program's hold on a file: while it lives, nobody else may open it.
#ifdef _WIN32
struct ForeignHold {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ForeignHold(const std::string& path, DWORD share) {
    handle = CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  ~ForeignHold() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  bool held() const { return handle != INVALID_HANDLE_VALUE; }
};
#else
struct ForeignHold {
  int fd = -1;
  ForeignHold(const std::string& path, int lock) {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && flock(fd, lock | LOCK_NB) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~ForeignHold() {
    if (fd >= 0) close(fd);
  }
  bool held() const { return fd >= 0; }
};
#endif

// Whether the reader has let go of the file: another exclusive hold works.
bool Released(const std::string& path) {
#ifdef _WIN32
  return ForeignHold(path, 0).held();
#else
  return ForeignHold(path, LOCK_EX).held();
#endif
}

// A file of the given size that occupies (almost) no disk. False with a
// reason where the file system will not make one.
bool MakeSparseFile(const std::string& path, uint64_t size, std::string* why) {
#ifdef _WIN32
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *why = "cannot create " + path;
    return false;
  }
  DWORD ignored = 0;
  // Without the sparse flag NTFS would reserve the whole size.
  DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  bool ok = SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  CloseHandle(h);
  if (!ok) *why = "the file system refused a sparse file of " + std::to_string(size) + " bytes";
  return ok;
#else
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = "cannot create " + path;
    return false;
  }
  bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
  struct stat st;
  if (ok && fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_blocks) * 512 > (1u << 20)) {
    ok = false;  // it really took the space: not sparse
  }
  close(fd);
  if (!ok) {
    unlink(path.c_str());
    *why = "the file system refused a sparse file of " + std::to_string(size) + " bytes";
  }
  return ok;
#endif
}


// Opens path, finds the header and streams the data area of the header
// found, as the join does; the data handed out goes into *data. Returns the
// first code below 0, else what FindPartHeader said. capacity: the
// reader's buffer, the join's by default; limit: FindPartHeader's.
int32_t ReadPart(const std::string& path, uint32_t* header_offset, Bytes* data,
                 uint32_t capacity = PART_CHUNK_SIZE, uint32_t limit = 0) {
  uint8_t* buffer = AllocatePartBuffer(capacity);
  EXPECT_NE(buffer, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % PART_BUFFER_ALIGNMENT, 0u);
  PartReader reader;
  int32_t result = OpenPartReader(&reader, path.c_str(), buffer, capacity);
  uint32_t available = 0;
  if (result == 0) result = FindPartHeader(&reader, &available, limit);
  if (result == HEADER_FOUND) {
    *header_offset = static_cast<uint32_t>(reader.buffer_offset);
    EXPECT_EQ(reader.filled, std::min(available, capacity));
    EXPECT_EQ(std::memcmp(buffer, PART_SIGNATURE, PART_SIGNATURE_LENGTH), 0);
    PartHeader header;
    ParsePartHeader(buffer, &header);
    DataStream stream;
    BeginDataStream(&stream, DataAreaOffset(&header), header.data_length);
    uint8_t* chunk = nullptr;
    uint32_t count = 0;
    int32_t next;
    while ((next = NextDataChunk(&reader, &stream, &chunk, &count)) == 1) {
      EXPECT_GT(count, 0u);
      EXPECT_TRUE(chunk >= buffer && chunk + count <= buffer + capacity);
      data->insert(data->end(), chunk, chunk + count);
    }
    if (next < 0) result = next;
  }
  ClosePartReader(&reader);
  FreePartBuffer(buffer);
  return result;
}

int32_t OpenAndClose(const std::string& path) {
  uint8_t buffer[1];
  PartReader reader;
  int32_t result = OpenPartReader(&reader, path.c_str(), buffer, sizeof buffer);
  ClosePartReader(&reader);
  return result;
}

}  // namespace

TEST(PartReader, MissingEmptyAndUnsignedFiles) {
  ScratchDir dir;
  uint32_t offset = 0;
  Bytes data;
  EXPECT_EQ(ReadPart(dir.File("missing.000"), &offset, &data), READ_CANNOT_OPEN);

  // Some hold the signature's first bytes where a chunk ends.
  const uint32_t chunk = PART_CHUNK_SIZE;
  for (size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{70001}, size_t{chunk} * 2 + 5}) {
    SCOPED_TRACE("size " + std::to_string(n));
    Bytes bytes = PseudoRandomBytes(n, static_cast<uint32_t>(n));
    for (size_t end = chunk; end < n; end += chunk) {
      std::memcpy(bytes.data() + end - 3, PART_SIGNATURE, 6);  // six of seven bytes
      bytes[end + 3] = 'x';
    }
    std::string path = dir.File("part" + std::to_string(n));
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    EXPECT_EQ(ReadPart(path, &offset, &data), HEADER_NOT_FOUND);
    EXPECT_TRUE(Released(path));
  }
}

// The header is found wherever it stands: at the start, at the end of a
// chunk, across two chunks, after several; the data area is handed out
// whole across chunk boundaries, and nothing of the trailing bytes.
TEST(PartReader, HeaderAnywhereAndDataAcrossChunks) {
  ScratchDir dir;
  const uint32_t window = PART_HEADER_WINDOW;  // the smallest buffer a reader may have
  struct Row {
    size_t prefix;
    size_t data;
    uint32_t capacity;
  };
  const Row rows[] = {
      {0, 0, PART_CHUNK_SIZE},
      {0, 1000, PART_CHUNK_SIZE},
      {0, PART_CHUNK_SIZE - 26, PART_CHUNK_SIZE},  // the first chunk ends with the data
      {0, size_t{PART_CHUNK_SIZE} * 3 + 13, PART_CHUNK_SIZE},
      {PART_CHUNK_SIZE - 7, 5000, PART_CHUNK_SIZE},  // the signature ends a chunk
      {PART_CHUNK_SIZE - 3, 5000, PART_CHUNK_SIZE},  // and crosses into the next
      {size_t{PART_CHUNK_SIZE} * 2 + 1, 300000, PART_CHUNK_SIZE},
      {window - 4, 200001, window},
      {5, size_t{window} * 2 + 7, window},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "prefix " << row.prefix << ", data " << row.data
                                    << ", buffer " << row.capacity);
    PartPlan plan;
    plan.prefix = Bytes(row.prefix, 'V');  // many false starts
    plan.records = {CommentRecord(std::string(40000, 'c'))};
    plan.data = PseudoRandomBytes(row.data, static_cast<uint32_t>(row.data));
    plan.trailing = Bytes(70000, 0xEE);
    std::string path = dir.File("part.000");
    ASSERT_TRUE(WriteFileBytes(path, BuildPart(plan)));
    uint32_t offset = 0;
    Bytes data;
    EXPECT_EQ(ReadPart(path, &offset, &data, row.capacity), HEADER_FOUND);
    EXPECT_EQ(offset, row.prefix);
    EXPECT_TRUE(data == plan.data) << "data of " << data.size() << " bytes";
    EXPECT_TRUE(Released(path));
  }
}

// A limited search counts only a first signature that starts before the
// limit, inside the first chunk or further on, and reads no chunk past it.
TEST(PartReader, LimitedSearchStopsAtTheLimit) {
  ScratchDir dir;
  const uint32_t window = PART_HEADER_WINDOW;
  struct Row {
    size_t prefix;
    uint32_t limit;
    int32_t expected;
  };
  const Row rows[] = {
      {0, 1, HEADER_FOUND},
      {999, 1000, HEADER_FOUND},
      {1000, 1000, HEADER_NOT_FOUND},
      {size_t{window} * 2 + 9, window * 2 + 10, HEADER_FOUND},  // found in a third chunk
      {size_t{window} * 2 + 10, window * 2 + 10, HEADER_NOT_FOUND},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "prefix " << row.prefix << ", limit " << row.limit);
    PartPlan plan;
    plan.prefix = Bytes(row.prefix, 'V');
    plan.data = PseudoRandomBytes(5000, 1);
    std::string path = dir.File("part.000");
    ASSERT_TRUE(WriteFileBytes(path, BuildPart(plan)));
    uint32_t offset = 0;
    Bytes data;
    EXPECT_EQ(ReadPart(path, &offset, &data, window, row.limit), row.expected);
    if (row.expected == HEADER_FOUND) {
      EXPECT_TRUE(data == plan.data);
    }
  }
  // A second read would fail: the search must not need it.
  PartPlan plan;
  plan.prefix = Bytes(size_t{window} * 3, 'V');
  std::string path = dir.File("late.000");
  ASSERT_TRUE(WriteFileBytes(path, BuildPart(plan)));
  PlatformInjectFault(OP_READ, "late.000", 2);
  uint32_t offset = 0;
  Bytes data;
  EXPECT_EQ(ReadPart(path, &offset, &data, window, 60 * 1024), HEADER_NOT_FOUND);
  PlatformClearFaults();
}

TEST(PartReader, FileEndingInsideTheDataAreaIsAShortRead) {
  ScratchDir dir;
  PartPlan plan;
  plan.data = PseudoRandomBytes(size_t{PART_CHUNK_SIZE} + 100, 3);
  plan.data_length = PART_CHUNK_SIZE * 2;  // claims more than the file holds
  std::string path = dir.File("part.000");
  ASSERT_TRUE(WriteFileBytes(path, BuildPart(plan)));
  uint32_t offset = 0;
  Bytes data;
  EXPECT_EQ(ReadPart(path, &offset, &data), READ_SHORT);
  EXPECT_TRUE(Released(path));
}

TEST(PartReader, FinalComponentIsFoundWithoutRegardToCase) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("SET.R01"), {1, 2, 3}));
  for (const char* asked : {"SET.R01", "SET.r01", "set.r01"}) {
    SCOPED_TRACE(asked);
    EXPECT_EQ(OpenAndClose(dir.File(asked)), 0);
  }
  EXPECT_EQ(OpenAndClose(dir.File("SET.R02")), READ_CANNOT_OPEN);
}

TEST(PartReader, InjectedOpenFailureCannotBeOpened) {
  ScratchDir dir;
  std::string path = dir.File("p.000");
  ASSERT_TRUE(WriteFileBytes(path, {1, 2, 3}));
  PlatformInjectFault(OP_OPEN_READ, "p.000", 1);
  EXPECT_EQ(OpenAndClose(path), READ_CANNOT_OPEN);
  PlatformClearFaults();
  EXPECT_EQ(OpenAndClose(path), 0);
}

// What is not a regular file is refused at once, never read and never
// waited on: a FIFO without a writer would block open() for ever, a device
// read() for ever or without end.
TEST(PartReader, WhatIsNoRegularFileIsRefusedWithoutBlocking) {
  ScratchDir dir;
  std::vector<std::string> names = {dir.path()};
#ifdef _WIN32
  names.push_back("NUL");
#else
  std::string fifo = dir.File("fifo.000");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  names.push_back(fifo);
  names.push_back("/dev/null");
  names.push_back("/dev/zero");
#endif
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(OpenAndClose(name), READ_NOT_A_FILE);
    EXPECT_EQ(PlatformLastFailure().operation, OP_NOT_A_FILE);
  }
}

// Readers share a part; a program that holds it alone keeps it.
TEST(PartReader, ReadersShareAPartThatNobodyHoldsAlone) {
  ScratchDir dir;
  std::string path = dir.File("held.000");
  ASSERT_TRUE(WriteFileBytes(path, {9, 8, 7, 6}));
  struct Row {
#ifdef _WIN32
    DWORD mode;  // the share mode of a foreign reader
#else
    int mode;  // the flock of a foreign reader
#endif
    int32_t expected;
  };
#ifdef _WIN32
  const Row rows[] = {{0, READ_CANNOT_OPEN},
                      {FILE_SHARE_READ, 0},
                      {FILE_SHARE_READ | FILE_SHARE_WRITE, 0}};
#else
  const Row rows[] = {{LOCK_EX, READ_CANNOT_OPEN}, {LOCK_SH, 0}};
#endif
  for (const Row& row : rows) {
    SCOPED_TRACE("held with mode " + std::to_string(row.mode));
    {
      ForeignHold hold(path, row.mode);
      ASSERT_TRUE(hold.held());
      EXPECT_EQ(OpenAndClose(path), row.expected);
    }
    EXPECT_EQ(OpenAndClose(path), 0);
  }
  // Two readers of the seam at once, as two joins of one set.
  PlatformFile first = nullptr, second = nullptr;
  ASSERT_TRUE(PlatformOpenRead(path.c_str(), &first));
  EXPECT_TRUE(PlatformOpenRead(path.c_str(), &second));
  PlatformClose(second);
  PlatformClose(first);
}

TEST(PartReader, FilesOf2GiBOrMoreAreRefusedNotTruncated) {
  ScratchDir dir;
  // 2^32 + 9 is what a 32-bit size would see as a whole file of 9 bytes.
  for (uint64_t size : {0x80000000ull, 0xFFFFFFFFull, 0x100000009ull}) {
    SCOPED_TRACE("size " + std::to_string(size));
    std::string path = dir.File("big.000");
    std::string why;
    if (!MakeSparseFile(path, size, &why)) GTEST_SKIP() << why;
    EXPECT_EQ(OpenAndClose(path), READ_TOO_LARGE);
    EXPECT_TRUE(Released(path));
    EXPECT_TRUE(PlatformDeleteFile(path.c_str()));
  }
}
