// part_reader.cpp - a part read through one buffer: signature search with
// an overlap between chunks, the header window, the data area in chunks.
#include "format/part_reader.h"

#include <cstdint>
#include <cstring>
#include <new>

// Through the seam, so that an allocation fault reaches the reader too; the
// block is aligned by hand, with the seam's own pointer kept just before the
// aligned start (malloc's alignment leaves at least a pointer's room there).
uint8_t* AllocatePartBuffer(uint32_t size) {
  uint8_t* block = static_cast<uint8_t*>(PlatformAllocate(size + size_t{PART_BUFFER_ALIGNMENT}));
  if (block == nullptr) return nullptr;
  uintptr_t start = (reinterpret_cast<uintptr_t>(block) + PART_BUFFER_ALIGNMENT) &
                    ~static_cast<uintptr_t>(PART_BUFFER_ALIGNMENT - 1);
  uint8_t* aligned = reinterpret_cast<uint8_t*>(start);
  std::memcpy(aligned - sizeof block, &block, sizeof block);
  return aligned;
}

void FreePartBuffer(uint8_t* buffer) {
  if (buffer == nullptr) return;
  uint8_t* block = nullptr;
  std::memcpy(&block, buffer - sizeof block, sizeof block);
  PlatformRelease(block);
}

int32_t OpenPartReader(PartReader* r, const char* path, uint8_t* buffer, uint32_t capacity,
                       bool exact) {
  *r = PartReader{nullptr, 0, buffer, capacity, 0, 0, false};
  PlatformFile file = nullptr;
  if (!(exact ? PlatformOpenReadExact(path, &file) : PlatformOpenRead(path, &file))) {
    return PlatformLastFailure().operation == OP_NOT_A_FILE ? READ_NOT_A_FILE : READ_CANNOT_OPEN;
  }
  uint64_t size = 0;
  if (!PlatformFileSize(file, &size)) {
    PlatformClose(file);
    return READ_FAILED;
  }
  r->file_size = size;  // told even when refused, so that a report can show it
  if (size > 0x7FFFFFFFu) {
    // The format's counts are 32-bit and the data CRC cannot cover more;
    // a count of the low bits would make a different file of it.
    PlatformClose(file);
    return READ_TOO_LARGE;
  }
  r->file = file;
  return 0;
}

void ClosePartReader(PartReader* r) {
  if (r->file != nullptr) PlatformClose(r->file);
  r->file = nullptr;
}

namespace {

// Reads up to limit bytes onto the end of what the buffer holds. 0 on a
// failed read.
int Fill(PartReader* r, uint32_t limit) {
  if (r->at_end || r->filled >= limit) return 1;
  uint32_t want = limit - r->filled;
  uint32_t got = 0;
  if (!PlatformReadFull(r->file, r->buffer + r->filled, want, &got)) return 0;
  r->filled += got;
  if (got < want) r->at_end = true;
  return 1;
}

// Drops the first count bytes of the buffer, keeping the rest at its start.
void Discard(PartReader* r, uint32_t count) {
  std::memmove(r->buffer, r->buffer + count, r->filled - count);
  r->filled -= count;
  r->buffer_offset += count;
}

}  // namespace

int32_t FindPartHeader(PartReader* r, uint32_t* available, uint32_t search_limit) {
  constexpr uint32_t kOverlap = PART_SIGNATURE_LENGTH - 1;  // a signature across two chunks
  for (;;) {
    if (!Fill(r, r->capacity)) return READ_FAILED;
    const uint8_t* found =
        FindSignature(r->buffer, r->filled, PART_SIGNATURE, PART_SIGNATURE_LENGTH);
    if (found != nullptr) {
      uint32_t at = static_cast<uint32_t>(found - r->buffer);
      if (search_limit != 0 && r->buffer_offset + at >= search_limit) return HEADER_NOT_FOUND;
      Discard(r, at);
      if (!Fill(r, r->capacity)) return READ_FAILED;
      // What was read is the truth when the file ended early; otherwise the
      // size from the open, which a file growing meanwhile cannot undercut.
      uint64_t rest = r->file_size > r->buffer_offset ? r->file_size - r->buffer_offset : 0;
      if (r->at_end || rest < r->filled) rest = r->filled;
      *available = static_cast<uint32_t>(rest > 0x7FFFFFFFu ? 0x7FFFFFFFu : rest);
      return HEADER_FOUND;
    }
    if (r->at_end) return HEADER_NOT_FOUND;
    Discard(r, r->filled > kOverlap ? r->filled - kOverlap : 0);
    if (search_limit != 0 && r->buffer_offset >= search_limit) return HEADER_NOT_FOUND;
  }
}

void BeginDataStream(DataStream* s, uint32_t data_offset, uint32_t length) {
  s->next = data_offset;
  s->remaining = length;
}

int32_t NextDataChunk(PartReader* r, DataStream* s, uint8_t** chunk, uint32_t* count) {
  if (s->remaining == 0) return 0;
  if (s->next < r->filled) {
    // The start of the data came in with the header.
    uint32_t n = r->filled - s->next;
    if (n > s->remaining) n = s->remaining;
    *chunk = r->buffer + s->next;
    *count = n;
    s->next = r->filled;
    s->remaining -= n;
    return 1;
  }
  // The header window filled the buffer unless the file ended, so the file
  // position is where the data continues.
  if (r->at_end || s->next != r->filled) return READ_SHORT;
  // The buffer, page-aligned, takes a whole chunk from there, never more
  // than the data area holds.
  r->buffer_offset += s->next;
  s->next = 0;
  r->filled = 0;
  uint32_t want = s->remaining < r->capacity ? s->remaining : r->capacity;
  if (!Fill(r, want)) return READ_FAILED;
  if (r->filled == 0) return READ_SHORT;
  return NextDataChunk(r, s, chunk, count);
}
