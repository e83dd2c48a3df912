// part_format.cpp - part layout, signature search, unmasking, record walk
// and checks: pure functions over byte buffers.
#include "format/part_format.h"

#include <cstring>

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t ReadU64(const uint8_t* p) {
  return static_cast<uint64_t>(ReadU32(p)) | (static_cast<uint64_t>(ReadU32(p + 4)) << 32);
}

// The positions are tried in increasing order; memchr skips those whose
// first byte cannot match, which matters when a part's header stands behind
// a long prefix, or a file holds none.
const uint8_t* FindSignature(const uint8_t* buffer, uint32_t length, const uint8_t* pattern,
                             uint32_t pattern_length) {
  if (buffer == nullptr || length < pattern_length) return nullptr;
  if (pattern_length == 0) return buffer;
  const uint8_t* last = buffer + (length - pattern_length);
  for (const uint8_t* p = buffer; p <= last; ++p) {
    p = static_cast<const uint8_t*>(std::memchr(p, pattern[0], static_cast<size_t>(last - p) + 1));
    if (p == nullptr) return nullptr;
    if (std::memcmp(p, pattern, pattern_length) == 0) return p;
  }
  return nullptr;
}

// Eight bytes a step through a word copy, which any alignment allows and
// the compiler turns into plain loads and stores; the key is the same in
// every byte, so byte order does not matter.
void UnmaskData(uint8_t* bytes, uint32_t count, uint8_t key) {
  uint64_t word_key = key * 0x0101010101010101ull;
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t w;
    std::memcpy(&w, bytes + i, 8);
    w ^= word_key;
    std::memcpy(bytes + i, &w, 8);
  }
  for (; i < count; ++i) bytes[i] ^= key;
}

uint8_t MaskKeyOf(uint16_t set_id) {
  uint8_t low = static_cast<uint8_t>(set_id & 0xFF);
  return low != 0 ? low : DEFAULT_MASK_KEY;
}

void ParsePartHeader(const uint8_t* h, PartHeader* header) {
  std::memcpy(header->signature, h, PART_SIGNATURE_LENGTH);
  header->header_crc = ReadU16(h + OFFSET_HEADER_CRC);
  header->format_version = h[OFFSET_FORMAT_VERSION];
  header->set_id = ReadU16(h + OFFSET_SET_ID);
  header->part_number = ReadU16(h + OFFSET_PART_NUMBER);
  header->flags = h[OFFSET_FLAGS];
  header->reserved = h[OFFSET_RESERVED];
  header->data_length = ReadU32(h + OFFSET_DATA_LENGTH);
  header->data_crc = ReadU16(h + OFFSET_DATA_CRC);
  header->records_length = ReadU16(h + OFFSET_RECORDS_LENGTH);
}

int CheckPartSize(const uint8_t* header_start, uint32_t available) {
  if (available < PART_HEADER_SIZE) return 0;
  // Signed, so that a file too short for its own records gives a negative
  // count rather than a huge one.
  int64_t data_bytes = static_cast<int64_t>(available) - PART_DATA_BASE -
                       ReadU16(header_start + OFFSET_RECORDS_LENGTH);
  return data_bytes >= 1 && ReadU32(header_start + OFFSET_DATA_LENGTH) <= data_bytes;
}

int CheckHeaderCrc(const uint8_t* header_start, const PartHeader* header) {
  return Crc16(header_start + HEADER_CRC_START, header->records_length + HEADER_CRC_FIXED_BYTES) ==
         header->header_crc;
}

int CheckFormatVersion(const PartHeader* header) { return header->format_version == 0; }

int CheckPartPosition(const PartHeader* header, int32_t part_index) {
  return static_cast<int32_t>(header->part_number) == part_index;
}

int CheckPartSet(const PartHeader* header, uint32_t* first_set_id) {
  if (header->flags & PART_FIRST) {
    *first_set_id = header->set_id;
    return 1;
  }
  return header->set_id == *first_set_id;
}

int CheckDataCrc(const uint8_t* header_start, const PartHeader* header) {
  return Crc16(header_start + DataAreaOffset(header), header->data_length) == header->data_crc;
}

void BeginRecordWalk(RecordWalk* walk, const uint8_t* header_start, uint32_t available,
                     uint16_t records_length) {
  walk->header_start = header_start;
  walk->available = available;
  walk->end = PART_HEADER_SIZE + records_length;
  walk->offset = PART_HEADER_SIZE;
}

int NextRecord(RecordWalk* walk, HeaderRecord* record) {
  uint32_t at = walk->offset;
  if (at > walk->end) return RECORDS_MALFORMED;  // latched by an earlier refusal
  if (at < walk->end && walk->end - at < RECORD_HEAD_SIZE) {
    // Whatever stands here, the lengths so far miss records_length; refusing
    // without a look keeps every read inside the records and the terminator.
    walk->offset = walk->end + 1;
    return RECORDS_MALFORMED;
  }
  if (static_cast<uint64_t>(at) + 2 > walk->available) return RECORDS_CUT_OFF;
  uint16_t length = ReadU16(walk->header_start + at);
  if (at == walk->end) return length == 0 ? RECORDS_END : RECORDS_MALFORMED;
  if (length < RECORD_HEAD_SIZE || static_cast<uint64_t>(at) + length > walk->end) {
    walk->offset = walk->end + 1;
    return RECORDS_MALFORMED;
  }
  if (static_cast<uint64_t>(at) + length > walk->available) return RECORDS_CUT_OFF;
  record->length = length;
  record->type = walk->header_start[at + 2];
  record->payload = walk->header_start + at + RECORD_HEAD_SIZE;
  record->payload_length = length - RECORD_HEAD_SIZE;
  walk->offset = at + length;
  return RECORD_FOUND;
}

void ReadFileInfo(const HeaderRecord* record, FileInfo* info) {
  uint8_t bytes[FILE_INFO_SIZE] = {};
  uint32_t n = record->payload_length < FILE_INFO_SIZE ? record->payload_length : FILE_INFO_SIZE;
  std::memcpy(bytes, record->payload, n);
  info->attributes = ReadU32(bytes);
  info->creation_time = ReadU64(bytes + 4);
  info->last_access_time = ReadU64(bytes + 12);
  info->last_write_time = ReadU64(bytes + 20);
  info->size = ReadU32(bytes + 28);
}

uint32_t RecordTextLength(const HeaderRecord* record) {
  const void* nul = std::memchr(record->payload, 0, record->payload_length);
  if (nul == nullptr) return record->payload_length;
  return static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - record->payload);
}
