// part_format.h - the byte layout of a part file, the signature search,
// unmasking, the record walk and the checks that decide whether a part is
// valid. The CRC-16 lives in format/crc16.h, reading a part in
// format/part_reader.h.
//
// All integers in a part are unsigned little-endian and are read byte by
// byte, never through a cast of the buffer, so host alignment and byte
// order do not matter.
//
// Choices of this format implementation:
// - DEFAULT_MASK_KEY is 0x5A, the key of every masked part whose set_id has
//   a low byte of 0.
// - A RECORD_FILE_INFO payload shorter than 32 bytes yields its bytes as far
//   as they go; every missing byte reads as 0.
// - The record walk refuses malformed records (a length of 1 or 2, a
//   record crossing the end of the records area, records ending 1 or 2
//   bytes short of it, a terminator before that end or none at it) with
//   RECORDS_MALFORMED, and records that the file cuts off with
//   RECORDS_CUT_OFF; it never reads outside either bound, nor anything past
//   the records area but the terminator.
// - Parts of 2 GiB or more are refused with READ_TOO_LARGE, since their
//   size does not fit the format's 32-bit counts.
#pragma once

#include <cstdint>

#include "format/crc16.h"

constexpr uint8_t PART_SIGNATURE[7] = {'V', 'a', 'd', 'e', 'l', 'm', 'i'};
constexpr uint32_t PART_SIGNATURE_LENGTH = 7;

constexpr uint32_t PART_HEADER_SIZE = 24;     // fixed header, from the header start
constexpr uint32_t PART_TERMINATOR_SIZE = 2;  // the u16 0 after the records
// The data area's offset in a part without records: fixed header and terminator.
constexpr uint32_t PART_DATA_BASE = PART_HEADER_SIZE + PART_TERMINATOR_SIZE;

// Offsets of the fixed header's fields from the header start.
constexpr uint32_t OFFSET_HEADER_CRC = 7;
constexpr uint32_t OFFSET_FORMAT_VERSION = 9;
constexpr uint32_t OFFSET_SET_ID = 10;
constexpr uint32_t OFFSET_PART_NUMBER = 12;
constexpr uint32_t OFFSET_FLAGS = 14;
constexpr uint32_t OFFSET_RESERVED = 15;
constexpr uint32_t OFFSET_DATA_LENGTH = 16;
constexpr uint32_t OFFSET_DATA_CRC = 20;
constexpr uint32_t OFFSET_RECORDS_LENGTH = 22;

// The header CRC covers everything from format_version through the
// terminator: the fixed bytes after header_crc, the records and the
// terminator, that is records_length + HEADER_CRC_FIXED_BYTES bytes.
constexpr uint32_t HEADER_CRC_START = OFFSET_FORMAT_VERSION;
constexpr uint32_t HEADER_CRC_FIXED_BYTES = PART_DATA_BASE - HEADER_CRC_START;
static_assert(PART_DATA_BASE == 26 && HEADER_CRC_FIXED_BYTES == 17);
static_assert(OFFSET_RECORDS_LENGTH + 2 == PART_HEADER_SIZE);
constexpr uint32_t RECORD_HEAD_SIZE = 3;      // length u16 and type u8
constexpr uint32_t FILE_INFO_SIZE = 32;

// flags
constexpr uint8_t PART_FIRST = 0x01;
constexpr uint8_t PART_LAST = 0x02;
constexpr uint8_t PART_MASKED = 0x04;

// record types
constexpr uint8_t RECORD_SOURCE_NAME = 0;
constexpr uint8_t RECORD_FILE_INFO = 1;
constexpr uint8_t RECORD_COMMENT = 16;

constexpr uint8_t DEFAULT_MASK_KEY = 0x5A;

// Why a part could not be read
constexpr int32_t READ_CANNOT_OPEN = -1;
constexpr int32_t READ_NO_MEMORY = -2;
constexpr int32_t READ_SHORT = -3;  // the file ends before what its header claims
constexpr int32_t READ_TOO_LARGE = -4;  // 2 GiB or more
constexpr int32_t READ_NOT_A_FILE = -5;  // a directory, FIFO, device or socket
constexpr int32_t READ_FAILED = -6;  // the system refused a read or the size

struct PartHeader {
  uint8_t signature[7];     // PART_SIGNATURE
  uint16_t header_crc;      // Crc16 over offset 9 through the terminator
  uint8_t format_version;   // only 0 is defined
  uint16_t set_id;          // shared by a set; low byte is the mask key
  uint16_t part_number;     // position in the set, from 0
  uint8_t flags;            // PART_FIRST | PART_LAST | PART_MASKED
  uint8_t reserved;         // covered by header_crc, else unused
  uint32_t data_length;     // bytes in the data area
  uint16_t data_crc;        // Crc16 over the data area as stored
  uint16_t records_length;  // sum of the record lengths, terminator excluded
};

struct HeaderRecord {
  uint16_t length;         // whole record, head included
  uint8_t type;            // RECORD_ value, or one this version does not know
  const uint8_t* payload;  // length - 3 bytes inside the part buffer
  uint32_t payload_length;
};

struct FileInfo {
  uint32_t attributes;        // FILE_ATTRIBUTE_ bits of the joined file
  uint64_t creation_time;     // FILETIME, UTC
  uint64_t last_access_time;  // FILETIME, UTC
  uint64_t last_write_time;   // FILETIME, UTC
  uint32_t size;              // size of the joined file
};

// Little-endian reads from a byte pointer.
uint16_t ReadU16(const uint8_t* p);
uint32_t ReadU32(const uint8_t* p);
uint64_t ReadU64(const uint8_t* p);

// First position of pattern in buffer, or null.
const uint8_t* FindSignature(const uint8_t* buffer, uint32_t length, const uint8_t* pattern,
                             uint32_t pattern_length);

void UnmaskData(uint8_t* bytes, uint32_t count, uint8_t key);
uint8_t MaskKeyOf(uint16_t set_id);  // low byte, or DEFAULT_MASK_KEY for 0

// Decodes the 24 bytes of the fixed header at header_start.
void ParsePartHeader(const uint8_t* header_start, PartHeader* header);

// --- the checks, in the order the join applies them (after the signature
// search and before the record walk and the data CRC); each returns 1 on
// pass.

// The size check. available: bytes from the header start to the end of
// the file. On pass the fixed header, records, terminator, at least one
// more byte and the data area lie in the file. Reads nothing when fewer
// than 24 bytes are available.
int CheckPartSize(const uint8_t* header_start, uint32_t available);
// The header CRC check: over the bytes from format_version through the
// terminator.
int CheckHeaderCrc(const uint8_t* header_start, const PartHeader* header);
int CheckFormatVersion(const PartHeader* header);
int CheckPartPosition(const PartHeader* header, int32_t part_index);
// The set check. A part flagged PART_FIRST sets *first_set_id; any other
// must match it.
int CheckPartSet(const PartHeader* header, uint32_t* first_set_id);
// The data CRC check over a data area held whole in memory; the join takes
// the data CRC chunk by chunk with Crc16Update instead.
int CheckDataCrc(const uint8_t* header_start, const PartHeader* header);

// Offset of the data area from the header start.
inline uint32_t DataAreaOffset(const PartHeader* header) {
  return PART_DATA_BASE + header->records_length;
}

// --- the record walk

constexpr int RECORDS_CUT_OFF = -2;    // the file ends inside the records area
constexpr int RECORDS_MALFORMED = -1;  // see the banner
constexpr int RECORDS_END = 0;         // terminator at 24 + records_length
constexpr int RECORD_FOUND = 1;

struct RecordWalk {
  const uint8_t* header_start;
  uint32_t available;  // bytes from the header start to the end of the file
  uint32_t end;        // 24 + records_length
  uint32_t offset;     // of the next record, from the header start
};

void BeginRecordWalk(RecordWalk* walk, const uint8_t* header_start, uint32_t available,
                     uint16_t records_length);
// RECORD_FOUND with *record filled, or RECORDS_END, RECORDS_MALFORMED,
// RECORDS_CUT_OFF; the last three repeat if called again.
int NextRecord(RecordWalk* walk, HeaderRecord* record);

// The FileInfo of a RECORD_FILE_INFO record (missing bytes read as 0).
void ReadFileInfo(const HeaderRecord* record, FileInfo* info);
// Length of a name or comment text: payload bytes up to the first NUL.
uint32_t RecordTextLength(const HeaderRecord* record);
