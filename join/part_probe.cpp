// part_probe.cpp - reading one part in fixed chunks: the signature search
// over the whole file (or a window of it), the header and its records
// copied out, the data area streamed through the CRC.
#include "join/part_probe.h"

#include <cstring>
#include <new>

#include "platform/platform.h"

namespace {

constexpr uint32_t kChunk = 1u << 20;
constexpr uint64_t kLargestPart = 0x7FFFFFFF;  // what a join reads (2 GiB - 1)

// A window over the file: buffer[pos, len) are the bytes at file offset
// base + pos onward.
struct ChunkReader {
  PlatformFile file;
  uint8_t* buffer;
  uint32_t pos, len;
  uint64_t base;
  bool end, failed;
};

// Keeps the unread bytes, moved to the front, and reads more behind them.
// False when no byte was added.
bool Refill(ChunkReader* r) {
  uint32_t keep = r->len - r->pos;
  std::memmove(r->buffer, r->buffer + r->pos, keep);
  r->base += r->pos;
  r->pos = 0;
  r->len = keep;
  if (r->end || r->failed) return false;
  uint32_t done = 0;
  if (!PlatformReadOnce(r->file, r->buffer + r->len, kChunk - r->len, &done)) {
    r->failed = true;
    return false;
  }
  if (done == 0) r->end = true;
  r->len += done;
  return done > 0;
}

bool FindHeader(ChunkReader* r, uint32_t limit) {
  for (;;) {
    const uint8_t* hit = FindSignature(r->buffer + r->pos, r->len - r->pos, PART_SIGNATURE,
                                       PART_SIGNATURE_LENGTH);
    if (hit != nullptr) {
      r->pos = static_cast<uint32_t>(hit - r->buffer);
      return limit == 0 || r->base + r->pos < limit;
    }
    // A signature may straddle two chunks: keep its possible beginning.
    if (r->len - r->pos >= PART_SIGNATURE_LENGTH) r->pos = r->len - (PART_SIGNATURE_LENGTH - 1);
    if (limit != 0 && r->base + r->pos >= limit) return false;
    if (!Refill(r)) return false;
  }
}

bool Have(ChunkReader* r, uint32_t count) {
  while (r->len - r->pos < count) {
    if (!Refill(r)) return false;
  }
  return true;
}

void ReadRecords(const uint8_t* head, uint32_t head_length, PartProbe* probe) {
  RecordWalk walk;
  BeginRecordWalk(&walk, head, head_length, probe->header.records_length);
  HeaderRecord record;
  int result;
  while ((result = NextRecord(&walk, &record)) == RECORD_FOUND) {
    const char* text = reinterpret_cast<const char*>(record.payload);
    switch (record.type) {
      case RECORD_SOURCE_NAME:
        probe->has_name = true;
        probe->name.assign(text, RecordTextLength(&record));
        break;
      case RECORD_FILE_INFO:
        probe->has_file_info = true;
        ReadFileInfo(&record, &probe->file_info);
        break;
      case RECORD_COMMENT:
        probe->has_comment = true;
        probe->comment.assign(text, RecordTextLength(&record));
        break;
      default:
        probe->unknown_types.push_back(record.type);
        break;
    }
  }
  probe->records_result = result;
}

void StreamData(ChunkReader* r, PartProbe* probe, ProbeProgress progress, void* context) {
  uint32_t left = probe->header.data_length;
  uint16_t crc = CRC16_INITIAL;
  uint64_t done = 0;
  while (left > 0) {
    if (r->pos == r->len && !Refill(r)) {
      probe->read_result = READ_SHORT;  // the file shrank under us
      return;
    }
    uint32_t n = r->len - r->pos < left ? r->len - r->pos : left;
    crc = Crc16Update(crc, r->buffer + r->pos, n);
    r->pos += n;
    left -= n;
    done += n;
    if (progress != nullptr) progress(context, done);
  }
  probe->data_checked = true;
  probe->data_crc = crc;
  probe->data_crc_ok = crc == probe->header.data_crc;
}

void Probe(ChunkReader* r, bool with_data, uint32_t limit, PartProbe* probe,
           ProbeProgress progress, void* context) {
  if (!PlatformFileSize(r->file, &probe->file_size)) {
    probe->read_result = READ_SHORT;
    return;
  }
  if (probe->file_size > kLargestPart) {
    probe->read_result = READ_TOO_LARGE;
    return;
  }
  r->buffer = new (std::nothrow) uint8_t[kChunk];
  if (r->buffer == nullptr) {
    probe->read_result = READ_NO_MEMORY;
    return;
  }
  probe->signature_found = FindHeader(r, limit);
  if (r->failed) probe->read_result = READ_SHORT;
  if (!probe->signature_found) return;
  probe->header_offset = static_cast<uint32_t>(r->base + r->pos);
  uint32_t available = static_cast<uint32_t>(probe->file_size - probe->header_offset);
  if (!Have(r, available < PART_HEADER_SIZE ? available : PART_HEADER_SIZE)) {
    probe->read_result = READ_SHORT;
    return;
  }
  if (available < PART_HEADER_SIZE) return;
  const uint8_t* start = r->buffer + r->pos;
  ParsePartHeader(start, &probe->header);
  probe->size_ok = CheckPartSize(start, available) != 0;
  if (!probe->size_ok) return;
  uint32_t head_length = DataAreaOffset(&probe->header);
  if (!Have(r, head_length)) {
    probe->read_result = READ_SHORT;
    return;
  }
  start = r->buffer + r->pos;
  probe->header_crc_ok = CheckHeaderCrc(start, &probe->header) != 0;
  probe->version_ok = CheckFormatVersion(&probe->header) != 0;
  ReadRecords(start, head_length, probe);
  r->pos += head_length;
  if (with_data) StreamData(r, probe, progress, context);
}

}  // namespace

void ProbePart(const char* path, bool with_data, uint32_t signature_limit, PartProbe* probe,
               ProbeProgress progress, void* context) {
  *probe = PartProbe{};
  ChunkReader reader{nullptr, nullptr, 0, 0, 0, false, false};
  if (!PlatformOpenRead(path, &reader.file)) {
    probe->read_result = READ_CANNOT_OPEN;
    return;
  }
  Probe(&reader, with_data, signature_limit, probe, progress, context);
  delete[] reader.buffer;
  PlatformClose(reader.file);
}

bool ProbeHeaderSound(const PartProbe& probe) {
  return probe.read_result == 0 && probe.signature_found && probe.size_ok &&
         probe.header_crc_ok && probe.version_ok && probe.records_result == RECORDS_END;
}

bool ProbeSound(const PartProbe& probe) {
  return ProbeHeaderSound(probe) && probe.data_checked && probe.data_crc_ok;
}
