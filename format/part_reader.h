// part_reader.h - reading a part front to back through one fixed,
// page-aligned buffer over the platform seam: the signature search chunk
// by chunk, then a window on the header and its records, then the data
// area chunk by chunk. Memory never depends on the size of the part.
#pragma once

#include <cstdint>

#include "format/part_format.h"
#include "platform/platform.h"

// Bytes read at a time. Large enough that a read costs little beside the
// copy it makes, small enough that a chunk is still in the cache when it is
// unmasked and written after its CRC was taken.
constexpr uint32_t PART_CHUNK_SIZE = 256 * 1024;
constexpr uint32_t PART_BUFFER_ALIGNMENT = 4096;

// The most a header can need from its start: the fixed header, the
// longest records area and the terminator. A reader's buffer holds at least
// this much, so the checks and the record walk find the whole header in it.
constexpr uint32_t PART_HEADER_WINDOW = PART_DATA_BASE + 0xFFFF;
static_assert(PART_CHUNK_SIZE >= PART_HEADER_WINDOW);

// A page-aligned buffer of size bytes, or null when there is no memory.
uint8_t* AllocatePartBuffer(uint32_t size);
void FreePartBuffer(uint8_t* buffer);

struct PartReader {
  PlatformFile file;       // null once closed
  uint64_t file_size;      // as the file system gave it when opened (also when too large)
  uint8_t* buffer;         // the caller's, capacity bytes
  uint32_t capacity;       // at least PART_HEADER_WINDOW
  uint64_t buffer_offset;  // file offset of buffer[0]
  uint32_t filled;         // bytes of the file in the buffer, from buffer[0]
  bool at_end;             // a read came back short: the file ends after them
};

// 0 with the file open, or READ_CANNOT_OPEN, READ_NOT_A_FILE, READ_FAILED
// (its size cannot be had) or READ_TOO_LARGE (2 GiB or more), with nothing
// open. The buffer stays the caller's. exact: the name as spelled, with no
// search for one in another case.
int32_t OpenPartReader(PartReader* reader, const char* path, uint8_t* buffer, uint32_t capacity,
                       bool exact = false);
void ClosePartReader(PartReader* reader);

constexpr int32_t HEADER_NOT_FOUND = 0;
constexpr int32_t HEADER_FOUND = 1;

// Finds the first PART_SIGNATURE in the file, exactly as FindSignature over
// the whole file would. HEADER_FOUND: buffer[0] is the header start, the
// buffer holds min(*available, capacity) bytes from it, and *available is
// the count of bytes from it to the end of the file. HEADER_NOT_FOUND, or
// READ_FAILED when a read fails. search_limit: when not 0, a first signature
// that starts at or past this file offset is HEADER_NOT_FOUND, and no chunk
// is read once the search has passed it.
int32_t FindPartHeader(PartReader* reader, uint32_t* available, uint32_t search_limit = 0);

// The data area, handed out chunk by chunk after FindPartHeader.
struct DataStream {
  uint32_t next;       // where the data starts in the buffer, until the buffer is used up
  uint32_t remaining;  // data bytes not yet handed out
};

// data_offset: from the header start (DataAreaOffset); length: data_length.
void BeginDataStream(DataStream* stream, uint32_t data_offset, uint32_t length);

// 1 with *chunk and *count (count > 0, the chunk in the reader's buffer and
// valid until the next call); 0 when every byte has been handed out;
// READ_FAILED when a read fails, READ_SHORT when the file ends first.
// Reads nothing past the data area.
int32_t NextDataChunk(PartReader* reader, DataStream* stream, uint8_t** chunk, uint32_t* count);
