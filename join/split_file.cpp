// split_file.cpp - writes a set part by part: the header first with its
// CRCs still open, the data streamed through the mask and the CRC, then
// the header again in place with both CRCs filled in.
#include "join/split_file.h"

#include <cstring>
#include <new>

#include "format/part_format.h"
#include "join/part_verdict.h"
#include "naming/name_pattern.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kChunk = 1u << 20;
constexpr uint32_t kMaxPath = NAME_BUFFER_SIZE - 1;

void PutU16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}

void PutU32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PutU64(std::string* out, uint64_t v) {
  PutU32(out, static_cast<uint32_t>(v));
  PutU32(out, static_cast<uint32_t>(v >> 32));
}

void PutRecord(std::string* records, uint8_t type, const std::string& payload) {
  PutU16(records, static_cast<uint16_t>(payload.size() + RECORD_HEAD_SIZE));
  records->push_back(static_cast<char>(type));
  *records += payload;
}

struct Source {
  PlatformFile file = nullptr;
  uint64_t size = 0;
  FileInfo info{};
  std::string stored_name;  // code page 932
  std::string comment;      // code page 932
};

// The input's final component, as the native path spells it.
const char* InputName(const char* path) { return NativeFinalComponent(path, PLATFORM_SEPARATOR); }

bool ToStored(const char* native, std::string* stored) {
  std::vector<char> out(std::strlen(native) * 2 + 1);
  if (!PlatformNativeTextToStored(native, out.data(), out.size())) return false;
  stored->assign(out.data());
  return true;
}

// A stored name with a separator of its own would be cut by every joiner.
bool NameUsable(const std::string& stored) {
  return !stored.empty() && std::strcmp(FinalComponent(stored.c_str()), stored.c_str()) == 0;
}

std::string HeaderBytes(const SplitRequest& request, const Source& source, uint32_t number,
                        uint32_t count, uint32_t data_length, uint16_t data_crc) {
  std::string records;
  if (number == 0) {
    PutRecord(&records, RECORD_SOURCE_NAME, source.stored_name);
    std::string info;
    PutU32(&info, source.info.attributes);
    PutU64(&info, source.info.creation_time);
    PutU64(&info, source.info.last_access_time);
    PutU64(&info, source.info.last_write_time);
    PutU32(&info, source.info.size);
    PutRecord(&records, RECORD_FILE_INFO, info);
    if (!source.comment.empty()) PutRecord(&records, RECORD_COMMENT, source.comment);
  }
  uint8_t flags = static_cast<uint8_t>((number == 0 ? PART_FIRST : 0) |
                                       (number + 1 == count ? PART_LAST : 0) |
                                       (request.masked ? PART_MASKED : 0));
  std::string h(reinterpret_cast<const char*>(PART_SIGNATURE), PART_SIGNATURE_LENGTH);
  PutU16(&h, 0);  // header CRC, below
  h.push_back(0);  // format version
  PutU16(&h, request.set_id);
  PutU16(&h, static_cast<uint16_t>(number));
  h.push_back(static_cast<char>(flags));
  h.push_back(0);  // reserved
  PutU32(&h, data_length);
  PutU16(&h, data_crc);
  PutU16(&h, static_cast<uint16_t>(records.size()));
  h += records;
  PutU16(&h, 0);  // terminator
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(h.data());
  uint16_t crc = Crc16(bytes + HEADER_CRC_START, static_cast<uint32_t>(h.size() - HEADER_CRC_START));
  h[OFFSET_HEADER_CRC] = static_cast<char>(crc & 0xFF);
  h[OFFSET_HEADER_CRC + 1] = static_cast<char>(crc >> 8);
  return h;
}

// The error, with the reason of the seam call that just failed.
void FailedCall(SplitResult* result, SplitError error, const std::string& path) {
  result->error = error;
  result->failure = PlatformLastFailure();
  result->path = path;
}

bool OpenSource(const SplitRequest& request, Source* source, SplitResult* result) {
  result->path = request.input;
  PlatformClearFailure();
  if (!PlatformOpenRead(request.input, &source->file)) {
    FailedCall(result, SPLIT_CANNOT_OPEN, request.input);
    return false;
  }
  uint64_t size = 0;
  FileInfo& info = source->info;
  if (!PlatformFileSize(source->file, &size) ||
      !PlatformFileStamp(source->file, &info.creation_time, &info.last_access_time,
                         &info.last_write_time, &info.attributes)) {
    FailedCall(result, SPLIT_READ_ERROR, request.input);
    return false;
  }
  if (size > 0xFFFFFFFFu) {
    result->error = SPLIT_TOO_LARGE;
    result->value = size;
    return false;
  }
  source->size = size;
  info.size = static_cast<uint32_t>(size);
  if (!ToStored(InputName(request.input), &source->stored_name) ||
      !NameUsable(source->stored_name)) {
    result->error = SPLIT_NAME_UNUSABLE;
    return false;
  }
  // A set its own join would refuse is no set at all.
  std::string native;
  PartFault fault = JudgeStoredName(source->stored_name, nullptr, &native);
  if (fault != FAULT_NONE) {
    result->error = SPLIT_NAME_REFUSED;
    result->value = fault;
    return false;
  }
  if (request.comment != nullptr && request.comment[0] != 0 &&
      (!ToStored(request.comment, &source->comment) || source->comment.size() > 0xFFFF - 1024)) {
    result->error = SPLIT_COMMENT_UNUSABLE;
    return false;
  }
  return true;
}

// Creates one part; an existing file is only replaced when asked, and
// then deleted first so that the part itself is always created new.
bool CreatePart(const SplitRequest& request, const std::string& name, PlatformFile* file,
                SplitResult* result) {
  if (request.overwrite && PlatformNameExists(name.c_str())) PlatformDeleteFile(name.c_str());
  PlatformClearFailure();  // a failed delete is told by the create that follows
  if (!PlatformCreateNewFile(name.c_str(), file)) {
    FailedCall(result, SPLIT_CANNOT_CREATE, name);
    // Someone made the part after the check before the first part.
    if (PlatformNameExists(name.c_str()) && !request.overwrite) result->error = SPLIT_EXISTS;
    return false;
  }
  result->parts.push_back(name);
  return true;
}

bool WritePart(const SplitRequest& request, Source* source, uint32_t number, uint32_t count,
               const std::string& name, uint8_t* chunk, uint64_t* done,
               const SplitProgress* progress, SplitResult* result) {
  uint64_t left64 = source->size - *done;
  uint32_t length = left64 < request.part_size ? static_cast<uint32_t>(left64) : request.part_size;
  PlatformFile part = nullptr;
  if (!CreatePart(request, name, &part, result)) return false;
  std::string header = HeaderBytes(request, *source, number, count, length, 0);
  bool ok = PlatformWriteAll(part, header.data(), static_cast<uint32_t>(header.size())) != 0;
  uint16_t crc = CRC16_INITIAL;
  uint8_t key = MaskKeyOf(request.set_id);
  for (uint32_t left = length; ok && left > 0;) {
    uint32_t want = left < kChunk ? left : kChunk;
    uint32_t got = 0;
    if (!PlatformReadFull(source->file, chunk, want, &got) || got != want) {
      FailedCall(result, SPLIT_READ_ERROR, request.input);  // OP_NONE: the file shrank
      PlatformClose(part);
      return false;
    }
    if (request.masked) UnmaskData(chunk, got, key);
    crc = Crc16Update(crc, chunk, got);
    ok = PlatformWriteAll(part, chunk, got) != 0;
    left -= got;
    *done += got;
    if (progress != nullptr && progress->on_bytes != nullptr) {
      progress->on_bytes(progress->context, *done, source->size);
    }
  }
  // A join needs one byte after the terminator even when there is no data.
  if (ok && length == 0) ok = PlatformWriteAll(part, "", 1) != 0;
  if (ok) {
    header = HeaderBytes(request, *source, number, count, length, crc);
    ok = PlatformWriteAt(part, 0, header.data(), static_cast<uint32_t>(header.size())) != 0;
  }
  ok = PlatformClose(part) != 0 && ok;
  if (!ok) FailedCall(result, SPLIT_WRITE_ERROR, name);
  return ok;
}

void RemoveWritten(SplitResult* result) {
  for (const std::string& name : result->parts) PlatformDeleteFile(name.c_str());
  result->parts.clear();
}

}  // namespace

std::vector<std::string> SplitPartNames(const SplitRequest& request, uint64_t input_size,
                                        SplitResult* result) {
  uint64_t count = input_size == 0 ? 1 : (input_size + request.part_size - 1) / request.part_size;
  uint64_t names = request.style == COUNTER_LETTERS ? 17576 : 1000;
  if (count > names) {
    result->error = SPLIT_TOO_MANY_PARTS;
    result->value = count;
    result->expected = names;
    return {};
  }
  std::string base;
  if (request.target_dir != nullptr && request.target_dir[0] != 0) {
    base = request.target_dir;
    if (PlatformDirNeedsSeparator(base.c_str())) base.push_back(PLATFORM_SEPARATOR);
    base += InputName(request.input);
  } else {
    base = request.input;
  }
  base.push_back('.');
  std::vector<std::string> list;
  for (uint32_t i = 0; i < count; ++i) {
    char counter[4] = {};
    FormatCounter(request.style, static_cast<int32_t>(i), counter);
    list.push_back(base + counter);
    if (list.back().size() > kMaxPath) {
      result->error = SPLIT_PATH_TOO_LONG;
      result->path = list.back();
      return {};
    }
  }
  return list;
}

void SplitFile(const SplitRequest& request, const SplitProgress* progress, SplitResult* result) {
  *result = SplitResult{};
  Source source;
  if (!OpenSource(request, &source, result)) {
    PlatformClose(source.file);
    return;
  }
  std::vector<std::string> names = SplitPartNames(request, source.size, result);
  if (names.empty()) {
    PlatformClose(source.file);
    return;
  }
  // Refuse before anything is written, so that a refusal changes nothing.
  for (const std::string& name : names) {
    if (!request.overwrite && PlatformNameExists(name.c_str())) {
      result->error = SPLIT_EXISTS;
      result->path = name;
      PlatformClose(source.file);
      return;
    }
  }
  uint8_t* chunk = new (std::nothrow) uint8_t[kChunk];
  uint64_t done = 0;
  bool ok = chunk != nullptr;
  if (!ok) {
    result->error = SPLIT_READ_ERROR;
    result->path = request.input;
  }
  uint32_t count = static_cast<uint32_t>(names.size());
  for (uint32_t i = 0; ok && i < count; ++i) {
    if (progress != nullptr && progress->on_part != nullptr) {
      progress->on_part(progress->context, names[i].c_str(), done, source.size);
    }
    ok = WritePart(request, &source, i, count, names[i], chunk, &done, progress, result);
  }
  delete[] chunk;
  PlatformClose(source.file);
  if (!ok) RemoveWritten(result);
}
