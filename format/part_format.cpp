// part_format.cpp - part layout, reader, CRC-16, unmasking, record walk and
// checks. Pure functions over byte buffers, apart from ReadWholeFile, which
// reaches the file through the platform seam.
#include "format/part_format.h"

#include <cstring>
#include <new>

#include "platform/platform.h"

uint16_t crc16_table[256];

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t ReadU64(const uint8_t* p) {
  return static_cast<uint64_t>(ReadU32(p)) | (static_cast<uint64_t>(ReadU32(p + 4)) << 32);
}

int32_t ReadWholeFile(const char* path, uint8_t** buffer) {
  *buffer = nullptr;
  PlatformFile file = nullptr;
  if (!PlatformOpenRead(path, &file)) return READ_CANNOT_OPEN;
  uint64_t size = 0;
  if (!PlatformFileSize(file, &size)) {
    PlatformClose(file);
    return READ_SHORT;
  }
  if (size > 0x7FFFFFFFu) {
    // A 32-bit count would wrap and a buffer of the low bits would look like
    // the whole file.
    PlatformClose(file);
    return READ_TOO_LARGE;
  }
  uint32_t count = static_cast<uint32_t>(size);
  uint8_t* bytes = new (std::nothrow) uint8_t[count == 0 ? 1 : count];
  if (bytes == nullptr) {
    PlatformClose(file);
    return READ_NO_MEMORY;
  }
  uint32_t done = 0;
  int read_ok = count == 0 ? 1 : PlatformReadOnce(file, bytes, count, &done);
  PlatformClose(file);
  if (!read_ok || done != count) {
    delete[] bytes;
    return READ_SHORT;
  }
  *buffer = bytes;
  return static_cast<int32_t>(count);
}

void FreeFileBuffer(uint8_t* buffer) { delete[] buffer; }

const uint8_t* FindSignature(const uint8_t* buffer, uint32_t length, const uint8_t* pattern,
                             uint32_t pattern_length) {
  if (buffer == nullptr || length < pattern_length) return nullptr;
  uint32_t last = length - pattern_length;
  for (uint32_t i = 0; i <= last; ++i) {
    if (std::memcmp(buffer + i, pattern, pattern_length) == 0) return buffer + i;
  }
  return nullptr;
}

namespace {

// One table entry: the byte shifted through the reflected polynomial of
// 0x1021 eight times.
constexpr uint16_t CrcTableEntry(uint32_t index) {
  uint32_t v = index;
  for (int bit = 0; bit < 8; ++bit) v = (v & 1) ? (v >> 1) ^ 0x8408 : v >> 1;
  return static_cast<uint16_t>(v);
}

static_assert(CrcTableEntry(0) == 0x0000 && CrcTableEntry(1) == 0x1189 &&
              CrcTableEntry(128) == 0x8408 && CrcTableEntry(255) == 0x0F78);

// Slicing by eight: slice k gives the effect of a byte followed by k zero
// bytes, so eight bytes take eight independent look-ups instead of a chain
// of eight dependent ones; the data CRC covers every byte of every part.
// Slice 0 is crc16_table itself; the others are derived from it.
uint16_t crc16_slices[8][256];

}  // namespace

void BuildCrcTable() {
  for (uint32_t i = 0; i < 256; ++i) crc16_table[i] = CrcTableEntry(i);
  for (uint32_t i = 0; i < 256; ++i) crc16_slices[0][i] = crc16_table[i];
  for (int k = 1; k < 8; ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint16_t previous = crc16_slices[k - 1][i];
      crc16_slices[k][i] = static_cast<uint16_t>((previous >> 8) ^ crc16_table[previous & 0xFF]);
    }
  }
}

uint16_t Crc16(const uint8_t* bytes, uint32_t count) { return Crc16Update(0xFFFF, bytes, count); }

uint16_t Crc16Update(uint16_t running, const uint8_t* bytes, uint32_t count) {
  uint32_t crc = running;
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const uint8_t* b = bytes + i;
    crc = crc16_slices[7][b[0] ^ (crc & 0xFF)] ^ crc16_slices[6][b[1] ^ (crc >> 8)] ^
          crc16_slices[5][b[2]] ^ crc16_slices[4][b[3]] ^ crc16_slices[3][b[4]] ^
          crc16_slices[2][b[5]] ^ crc16_slices[1][b[6]] ^ crc16_slices[0][b[7]];
  }
  for (; i < count; ++i) crc = crc16_table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return static_cast<uint16_t>(crc);
}

void UnmaskData(uint8_t* bytes, uint32_t count, uint8_t key) {
  uint32_t word_key = key * 0x01010101u;
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    uint32_t w;
    std::memcpy(&w, bytes + i, 4);  // any alignment; the key is byte-symmetric
    w ^= word_key;
    std::memcpy(bytes + i, &w, 4);
  }
  for (; i < count; ++i) bytes[i] ^= key;
}

uint8_t MaskKeyOf(uint16_t set_id) {
  uint8_t low = static_cast<uint8_t>(set_id & 0xFF);
  return low != 0 ? low : DEFAULT_MASK_KEY;
}

void ParsePartHeader(const uint8_t* h, PartHeader* header) {
  std::memcpy(header->signature, h, 7);
  header->header_crc = ReadU16(h + 7);
  header->format_version = h[9];
  header->set_id = ReadU16(h + 10);
  header->part_number = ReadU16(h + 12);
  header->flags = h[14];
  header->reserved = h[15];
  header->data_length = ReadU32(h + 16);
  header->data_crc = ReadU16(h + 20);
  header->records_length = ReadU16(h + 22);
}

int CheckPartSize(const uint8_t* header_start, uint32_t available) {
  if (available < PART_HEADER_SIZE) return 0;
  int64_t data_bytes = static_cast<int64_t>(available) - 26 - ReadU16(header_start + 22);
  return data_bytes >= 1 && ReadU32(header_start + 16) <= data_bytes;
}

int CheckHeaderCrc(const uint8_t* header_start, const PartHeader* header) {
  return Crc16(header_start + 9, header->records_length + 17u) == header->header_crc;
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
