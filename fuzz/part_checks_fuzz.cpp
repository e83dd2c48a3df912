// part_checks_fuzz.cpp - libFuzzer target: one part file's bytes through
// the signature search, CRC-16, unmasking, the size check and the record
// walk, as the join applies them.
//
// The input is the whole file, in a heap block of exactly its size, so
// AddressSanitizer sees any read past its end. Beyond "no crash, no read
// outside", it checks what callers rely on: a size check that passes
// places the data area inside the file, every record lies inside both the
// records area and the file, a walk ends and then keeps its answer, and
// the table CRC agrees with a bitwise one.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "format/crc16.h"
#include "format/part_format.h"
#include "fuzz/fuzz_support.h"

namespace {

// Bit by bit from the CRC's parameters (reflected 0x1021, initial 0xFFFF,
// no final XOR), so that the sliced tables are checked against something
// that shares no table with them.
uint16_t BitwiseCrc16(const uint8_t* bytes, size_t count) {
  uint32_t crc = 0xFFFF;
  for (size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
  }
  return static_cast<uint16_t>(crc);
}

void CheckSignatureSearch(const uint8_t* data, uint32_t size, const uint8_t* found) {
  const uint8_t* end = data + size;
  const uint8_t* first = std::search(data, end, PART_SIGNATURE, PART_SIGNATURE + PART_SIGNATURE_LENGTH);
  FUZZ_CHECK(found == (first == end ? nullptr : first), "FindSignature missed the first signature");
}

void CheckCrcAndMask(const uint8_t* data, uint32_t size) {
  FUZZ_CHECK(Crc16(data, size) == BitwiseCrc16(data, size), "Crc16 differs from the bitwise CRC");
  if (size > 1) {
    // Off a word boundary, and a length that leaves a tail after the slices.
    FUZZ_CHECK(Crc16(data + 1, size - 2) == BitwiseCrc16(data + 1, size - 2),
               "Crc16 off a word boundary differs from the bitwise CRC");
  }
  uint8_t key = size > 0 ? data[0] : 0;
  std::vector<uint8_t> copy(data, data + size);
  if (size > 1) UnmaskData(copy.data() + 1, size - 1, key);
  for (uint32_t i = 1; i < size; ++i) {
    FUZZ_CHECK(copy[i] == (data[i] ^ key), "UnmaskData is not a byte-wise XOR");
  }
}

// The walk over whatever the header says, checked record by record.
void CheckRecordWalk(const uint8_t* start, uint32_t available) {
  uint16_t records_length = ReadU16(start + 22);
  uint32_t end = PART_HEADER_SIZE + records_length;
  RecordWalk walk;
  BeginRecordWalk(&walk, start, available, records_length);
  HeaderRecord record;
  uint32_t expected_offset = PART_HEADER_SIZE;
  int result;
  uint32_t steps = 0;
  while ((result = NextRecord(&walk, &record)) == RECORD_FOUND) {
    FUZZ_CHECK(++steps <= records_length / RECORD_HEAD_SIZE, "the walk found more records than fit");
    uint32_t at = static_cast<uint32_t>(record.payload - start) - RECORD_HEAD_SIZE;
    FUZZ_CHECK(at == expected_offset, "records are not contiguous");
    FUZZ_CHECK(record.length >= RECORD_HEAD_SIZE && record.payload_length == record.length - 3u,
               "record length and payload length disagree");
    FUZZ_CHECK(at + record.length <= end, "a record crosses the end of the records area");
    FUZZ_CHECK(at + record.length <= available, "a record crosses the end of the file");
    expected_offset = at + record.length;
    if (record.type == RECORD_FILE_INFO) {
      FileInfo info;
      ReadFileInfo(&record, &info);
    }
    uint32_t text = RecordTextLength(&record);
    FUZZ_CHECK(text <= record.payload_length, "text longer than its payload");
    FUZZ_CHECK(std::memchr(record.payload, 0, text) == nullptr, "a NUL inside a record text");
  }
  if (result == RECORDS_END) {
    FUZZ_CHECK(expected_offset == end, "the walk ended short of records_length");
    FUZZ_CHECK(end + PART_TERMINATOR_SIZE <= available && ReadU16(start + end) == 0,
               "the walk ended without a terminator in the file");
  } else if (result == RECORDS_CUT_OFF) {
    FUZZ_CHECK(end + PART_TERMINATOR_SIZE > available, "cut off although the file holds the records");
  } else {
    FUZZ_CHECK(result == RECORDS_MALFORMED, "unknown walk result");
  }
  FUZZ_CHECK(NextRecord(&walk, &record) == result, "the walk changed its final answer");
}

void CheckPart(const uint8_t* data, uint32_t size) {
  const uint8_t* start = FindSignature(data, size, PART_SIGNATURE, PART_SIGNATURE_LENGTH);
  CheckSignatureSearch(data, size, start);
  if (start == nullptr) return;
  uint32_t available = static_cast<uint32_t>(data + size - start);
  int size_ok = CheckPartSize(start, available);
  if (available >= PART_HEADER_SIZE) CheckRecordWalk(start, available);
  if (!size_ok) return;

  PartHeader header;
  ParsePartHeader(start, &header);
  uint64_t data_end = static_cast<uint64_t>(DataAreaOffset(&header)) + header.data_length;
  FUZZ_CHECK(DataAreaOffset(&header) < available && data_end <= available,
             "the size check passed a data area outside the file");
  CheckHeaderCrc(start, &header);
  CheckFormatVersion(&header);
  uint32_t first_set_id = 0;
  CheckPartSet(&header, &first_set_id);
  CheckDataCrc(start, &header);
  std::vector<uint8_t> area(start + DataAreaOffset(&header), start + data_end);
  UnmaskData(area.data(), static_cast<uint32_t>(area.size()), MaskKeyOf(header.set_id));
}

}  // namespace


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFFu) return 0;
  uint32_t n = static_cast<uint32_t>(size);
  CheckCrcAndMask(data, n);
  CheckPart(data, n);
  return 0;
}
