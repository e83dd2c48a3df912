// part_probe.cpp - one part put through every check on the join's own
// reader: the signature search over the whole file (or the start of it),
// the header and its records copied out, the data area streamed through
// the CRC.
#include "join/part_probe.h"

#include "format/part_reader.h"
#include "join/part_verdict.h"

namespace {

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

void StreamData(PartReader* r, PartProbe* probe, ProbeProgress progress, void* context) {
  DataStream stream;
  BeginDataStream(&stream, DataAreaOffset(&probe->header), probe->header.data_length);
  uint16_t crc = CRC16_INITIAL;
  uint64_t done = 0;
  uint8_t* chunk = nullptr;
  uint32_t count = 0;
  int32_t result;
  while ((result = NextDataChunk(r, &stream, &chunk, &count)) == 1) {
    crc = Crc16Update(crc, chunk, count);
    done += count;
    if (progress != nullptr) progress(context, done);
  }
  if (result < 0) {
    probe->read_result = result;  // the file shrank under us, or a read failed
    return;
  }
  probe->data_checked = true;
  probe->data_crc = crc;
  probe->data_crc_ok = crc == probe->header.data_crc;
}

void Probe(PartReader* r, bool with_data, uint32_t limit, PartProbe* probe,
           ProbeProgress progress, void* context) {
  uint32_t available = 0;
  int32_t found = FindPartHeader(r, &available, limit);
  if (found < 0) {
    probe->read_result = found;
    return;
  }
  probe->signature_found = found == HEADER_FOUND;
  if (!probe->signature_found) return;
  probe->header_offset = static_cast<uint32_t>(r->buffer_offset);
  ProbeHeaderWindow(r->buffer, available, probe);
  if (with_data && probe->size_ok) StreamData(r, probe, progress, context);
}

}  // namespace

void ProbeHeaderWindow(const uint8_t* start, uint32_t available, PartProbe* probe) {
  probe->signature_found = true;
  if (available < PART_HEADER_SIZE) return;
  ParsePartHeader(start, &probe->header);
  probe->size_ok = CheckPartSize(start, available) != 0;
  if (!probe->size_ok) return;
  probe->header_crc_ok = CheckHeaderCrc(start, &probe->header) != 0;
  probe->version_ok = CheckFormatVersion(&probe->header) != 0;
  ReadRecords(start, DataAreaOffset(&probe->header), probe);
}

void ProbePart(const char* path, bool with_data, uint32_t signature_limit, PartProbe* probe,
               ProbeProgress progress, void* context) {
  *probe = PartProbe{};
  // Only this part's own failure is its reason.
  PlatformClearFailure();
  uint8_t* buffer = AllocatePartBuffer(PART_CHUNK_SIZE);
  if (buffer == nullptr) {
    probe->read_result = READ_NO_MEMORY;
    probe->failure = PlatformLastFailure();
    return;
  }
  PartReader reader;
  probe->read_result = OpenPartReader(&reader, path, buffer, PART_CHUNK_SIZE);
  probe->file_size = reader.file_size;
  if (probe->read_result == 0) Probe(&reader, with_data, signature_limit, probe, progress, context);
  // Taken before the close, which calls the seam too.
  if (probe->read_result != 0) probe->failure = PlatformLastFailure();
  ClosePartReader(&reader);
  FreePartBuffer(buffer);
}

// What the verdict says of the part on its own, wherever it stands.
bool ProbeHeaderSound(const PartProbe& probe) {
  SetIdentity any;
  PartVerdict verdict;
  JudgePart(probe, probe.header.part_number, &any, nullptr, &verdict);
  return VerdictHeaderSound(verdict);
}

bool ProbeSound(const PartProbe& probe) {
  SetIdentity any;
  PartVerdict verdict;
  JudgePart(probe, probe.header.part_number, &any, nullptr, &verdict);
  return VerdictHeaderSound(verdict) && probe.data_checked && !HasFault(verdict, FAULT_DATA_CRC);
}
