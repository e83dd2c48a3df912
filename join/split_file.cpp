// split_file.cpp - writes a set part by part: the header first with its
// CRCs still open, the data streamed through the mask and the CRC, then
// the header again in place with both CRCs filled in.
#include "join/split_file.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "format/part_format.h"
#include "format/part_writer.h"
#include "join/folder_index.h"
#include "join/part_verdict.h"
#include "naming/name_pattern.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kChunk = 1u << 20;
constexpr uint32_t kMaxPath = NAME_BUFFER_SIZE - 1;

void PutTextRecord(PartBytes* records, uint8_t type, const std::string& text) {
  PutRecord(records, type, reinterpret_cast<const uint8_t*>(text.data()),
            static_cast<uint32_t>(text.size()));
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

PartBytes HeaderBytes(const SplitRequest& request, const Source& source, uint32_t number,
                      uint32_t count, uint32_t data_length, uint16_t data_crc) {
  PartBytes records;
  if (number == 0) {
    PutTextRecord(&records, RECORD_SOURCE_NAME, source.stored_name);
    PartBytes info = FileInfoPayload(source.info);
    PutRecord(&records, RECORD_FILE_INFO, info.data(), static_cast<uint32_t>(info.size()));
    if (!source.comment.empty()) PutTextRecord(&records, RECORD_COMMENT, source.comment);
  }
  PartHeader header{};
  header.set_id = request.set_id;
  header.part_number = static_cast<uint16_t>(number);
  header.flags = static_cast<uint8_t>((number == 0 ? PART_FIRST : 0) |
                                      (number + 1 == count ? PART_LAST : 0) |
                                      (request.masked ? PART_MASKED : 0));
  header.data_length = data_length;
  header.data_crc = data_crc;
  header.records_length = static_cast<uint16_t>(records.size());
  PartBytes bytes = PartHeaderBytes(header, records);
  SealPartHeader(&bytes);
  return bytes;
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

// Temporary names tried for one part before it counts as uncreatable.
constexpr uint32_t kTempTags = 16;

// The directory a part name lies in, with its separator: "" for none.
std::string DirectoryOf(const std::string& name) {
  const char* final_component = NativeFinalComponent(name.c_str(), PLATFORM_SEPARATOR);
  return name.substr(0, static_cast<size_t>(final_component - name.c_str()));
}

// ~vdlTTTT.NNNNN beside the part: five digits hold the 17,576 positions of
// the letter style, and a tag of the set id's own makes a clash with
// another split's leftovers unlikely; the next tags are tried if it comes.
std::string TempName(const std::string& name, uint16_t tag, uint32_t number) {
  char text[24];
  std::snprintf(text, sizeof text, "~vdl%04X.%05u", static_cast<unsigned>(tag),
                static_cast<unsigned>(number));
  return DirectoryOf(name) + text;
}

// One part being written: its real name and the temporary one it is
// written under.
struct PendingPart {
  std::string name;
  std::string temp;
};

// Creates the temporary file of part number, exclusively: nothing that
// exists is ever touched.
bool CreateTempPart(const SplitRequest& request, const std::string& name, uint32_t number,
                    PlatformFile* file, SplitResult* result, std::vector<PendingPart>* pending) {
  for (uint32_t t = 0; t < kTempTags; ++t) {
    std::string temp = TempName(name, static_cast<uint16_t>(request.set_id + t), number);
    if (temp.size() > kMaxPath) {
      result->error = SPLIT_PATH_TOO_LONG;
      result->path = temp;
      return false;
    }
    PlatformClearFailure();
    if (PlatformCreateNewFile(temp.c_str(), file)) {
      pending->push_back(PendingPart{name, temp});
      return true;
    }
    if (!PlatformNameExists(temp.c_str())) break;  // not a clash: the directory refuses
  }
  FailedCall(result, SPLIT_CANNOT_CREATE, name);
  return false;
}

bool Cancelled(const SplitRequest& request) {
  return request.run_flag != nullptr && request.run_flag->load() == 0;
}

bool WritePart(const SplitRequest& request, Source* source, uint32_t number, uint32_t count,
               const std::string& name, uint8_t* chunk, uint64_t* done,
               const SplitProgress* progress, SplitResult* result,
               std::vector<PendingPart>* pending, bool durable) {
  uint64_t left64 = source->size - *done;
  uint32_t length = left64 < request.part_size ? static_cast<uint32_t>(left64) : request.part_size;
  PlatformFile part = nullptr;
  if (!CreateTempPart(request, name, number, &part, result, pending)) return false;
  PartBytes header = HeaderBytes(request, *source, number, count, length, 0);
  bool ok = PlatformWriteAll(part, header.data(), static_cast<uint32_t>(header.size())) != 0;
  uint16_t crc = CRC16_INITIAL;
  uint8_t key = MaskKeyOf(request.set_id);
  for (uint32_t left = length; ok && left > 0;) {
    if (Cancelled(request)) {
      result->error = SPLIT_CANCELLED;
      PlatformClose(part);
      return false;
    }
    uint32_t want = left < kChunk ? left : kChunk;
    uint32_t got = 0;
    if (!PlatformReadFull(source->file, chunk, want, &got)) {
      FailedCall(result, SPLIT_READ_ERROR, request.input);
      PlatformClose(part);
      return false;
    }
    if (got != want) {  // it ends before the size it had at the start
      result->error = SPLIT_SOURCE_CHANGED;
      result->path = request.input;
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
  // On disk before any part is renamed over an old one, so that the set
  // that replaces an old set is whole after a power cut.
  ok = ok && (!durable || PlatformFlushFile(part) != 0);
  ok = PlatformClose(part) != 0 && ok;
  if (!ok) FailedCall(result, SPLIT_WRITE_ERROR, name);
  return ok;
}

// The input as it was when the split began: the same size and last write
// time, and nothing more to read behind the last part's data.
bool SourceUnchanged(Source* source, uint8_t* chunk) {
  uint64_t size = 0, creation = 0, access = 0, write = 0;
  uint32_t attributes = 0, more = 0;
  return PlatformFileSize(source->file, &size) && size == source->size &&
         PlatformFileStamp(source->file, &creation, &access, &write, &attributes) &&
         write == source->info.last_write_time && PlatformReadFull(source->file, chunk, 1, &more) &&
         more == 0;
}

void RemovePending(std::vector<PendingPart>* pending) {
  for (const PendingPart& part : *pending) PlatformDeleteFile(part.temp.c_str());
  pending->clear();
}

// What held a part's name at the start, which -y agreed to replace.
struct OldPart {
  bool there = false;
  PlatformFileId id{};
};

// Every part is written under its temporary name: now they take their
// real names, in order (pending[i] is part i). -y covers the files that
// were there at the start and no other: each is replaced only while its
// name still holds that file, and a name that was free is only ever
// taken if it is still free. When the set replaces parts, every new part
// is on disk and the directory is flushed with the last rename, so that
// the new set is on disk before an old part past its end goes. A name
// taken meanwhile, or holding another file, stops the placing; when
// nothing was replaced yet, the parts put in place so far are all new
// files and go again.
bool PlaceParts(std::vector<PendingPart>* pending, const std::vector<OldPart>& old,
                bool replacing, SplitResult* result) {
  for (size_t i = 0; i < pending->size(); ++i) {
    const PendingPart& part = (*pending)[i];
    int durable = replacing && i + 1 == pending->size();
    PlatformClearFailure();
    int placed = old[i].there
                     ? PlatformReplaceFile(part.temp.c_str(), part.name.c_str(), &old[i].id, durable)
                     : PlatformPlaceNewFile(part.temp.c_str(), part.name.c_str(), durable);
    if (placed) {
      result->parts.push_back(part.name);
      continue;
    }
    PlatformFailure failure = PlatformLastFailure();
    FailedCall(result, SPLIT_CANNOT_CREATE, part.name);
    if (PlatformFailureIsNameTaken(&failure)) {
      result->error = SPLIT_EXISTS;
      result->failure = PlatformFailure{};
    }
    bool replaced_any = false;
    for (size_t j = 0; j < i; ++j) replaced_any = replaced_any || old[j].there;
    if (!replaced_any) {
      for (const std::string& name : result->parts) PlatformDeleteFile(name.c_str());
      result->parts.clear();
    }
    pending->erase(pending->begin(), pending->begin() + static_cast<long>(i));
    RemovePending(pending);
    return false;
  }
  pending->clear();
  return true;
}

// The name of part index beside the last new part.
std::string PartNameAt(const SplitRequest& request, const std::string& last_name, int32_t index) {
  char counter[4] = {};
  FormatCounter(request.style, index, counter);
  return last_name.substr(0, last_name.size() - 3) + counter;
}

// What holds each part's name now, with -y; and whether the new set takes
// the place of parts that are there (one of them, or an old part past its
// end), so that it must be on disk before they go. A set into free names
// costs nothing that is not still in the input, so it is not flushed:
// that keeps a split of many small parts as fast as a copy.
bool FindOldParts(const SplitRequest& request, const std::vector<std::string>& names,
                  std::vector<OldPart>* old) {
  old->assign(names.size(), OldPart{});
  if (!request.overwrite) return false;
  bool any = false;
  for (size_t i = 0; i < names.size(); ++i) {
    (*old)[i].there = PlatformIdentifyFile(names[i].c_str(), &(*old)[i].id) != 0;
    any = any || (*old)[i].there;
  }
  int32_t past = static_cast<int32_t>(names.size());
  return any || (past < CounterNames(request.style) &&
                 PlatformOutputExists(PartNameAt(request, names.back(), past).c_str()));
}

// The old set's parts past the new last one, which would otherwise join
// as a set that runs on; only once the new set is on disk.
void RemoveOldPartsPast(const SplitRequest& request, const std::string& last_name,
                        uint32_t count) {
  for (int32_t i = static_cast<int32_t>(count); i < CounterNames(request.style); ++i) {
    std::string name = PartNameAt(request, last_name, i);
    if (!PlatformOutputExists(name.c_str()) || !PlatformDeleteFile(name.c_str())) return;
  }
}

}  // namespace

std::vector<std::string> SplitPartNames(const SplitRequest& request, uint64_t input_size,
                                        SplitResult* result) {
  uint64_t count = input_size == 0 ? 1 : (input_size + request.part_size - 1) / request.part_size;
  uint64_t names = static_cast<uint64_t>(CounterNames(request.style));
  if (count > names) {
    result->error = SPLIT_TOO_MANY_PARTS;
    result->value = count;
    result->expected = names;
    return {};
  }
  std::string base;
  if (request.target_dir != nullptr && request.target_dir[0] != 0) {
    base = PathInFolder(request.target_dir, InputName(request.input));
  } else {
    base = request.input;
  }
  base.push_back('.');
  // A join given a path with a '*' puts the counter there, so it would look
  // for other names than these: the set could not be joined.
  if (base.find('*') != std::string::npos) {
    char counter[4] = {};
    FormatCounter(request.style, 0, counter);
    result->error = SPLIT_PATH_HAS_STAR;
    result->path = base + counter;
    return {};
  }
  std::vector<std::string> list;
  for (uint32_t i = 0; i < count; ++i) {
    char counter[4] = {};
    FormatCounter(request.style, static_cast<int32_t>(i), counter);
    list.push_back(base + counter);
    if (list.back().size() > kMaxPath || !PlatformPathFits(list.back().c_str())) {
      result->error = SPLIT_PATH_TOO_LONG;
      result->path = list.back();
      return {};
    }
  }
  return list;
}

namespace {

// Without -y, a part name that is taken refuses the split before anything
// is written, so that a refusal changes nothing.
bool NamesAreFree(const SplitRequest& request, const std::vector<std::string>& names,
                  SplitResult* result) {
  if (request.overwrite) return true;
  for (const std::string& name : names) {
    if (PlatformNameExists(name.c_str())) {
      result->error = SPLIT_EXISTS;
      result->path = name;
      return false;
    }
  }
  return true;
}

// Every part under its temporary name, from an input that did not change
// meanwhile; false with result->error set, and pending left to remove.
bool WriteParts(const SplitRequest& request, Source* source, const std::vector<std::string>& names,
                const SplitProgress* progress, bool durable, SplitResult* result,
                std::vector<PendingPart>* pending) {
  uint8_t* chunk = new (std::nothrow) uint8_t[kChunk];
  if (chunk == nullptr) {
    result->error = SPLIT_READ_ERROR;
    result->path = request.input;
    return false;
  }
  uint64_t done = 0;
  bool ok = true;
  uint32_t count = static_cast<uint32_t>(names.size());
  for (uint32_t i = 0; ok && i < count; ++i) {
    if (Cancelled(request)) {
      result->error = SPLIT_CANCELLED;
      ok = false;
      break;
    }
    if (progress != nullptr && progress->on_part != nullptr) {
      progress->on_part(progress->context, names[i].c_str(), done, source->size);
    }
    ok = WritePart(request, source, i, count, names[i], chunk, &done, progress, result, pending,
                   durable);
  }
  if (ok && !SourceUnchanged(source, chunk)) {
    result->error = SPLIT_SOURCE_CHANGED;
    result->path = request.input;
    ok = false;
  }
  if (ok && Cancelled(request)) {
    result->error = SPLIT_CANCELLED;
    ok = false;
  }
  delete[] chunk;
  return ok;
}

}  // namespace

void SplitFile(const SplitRequest& request, const SplitProgress* progress, SplitResult* result) {
  *result = SplitResult{};
  Source source;
  if (!OpenSource(request, &source, result)) {
    PlatformClose(source.file);
    return;
  }
  std::vector<std::string> names = SplitPartNames(request, source.size, result);
  if (names.empty() || !NamesAreFree(request, names, result)) {
    PlatformClose(source.file);
    return;
  }
  std::vector<PendingPart> pending;
  std::vector<OldPart> old;
  bool replacing = FindOldParts(request, names, &old);
  bool ok = WriteParts(request, &source, names, progress, replacing, result, &pending);
  PlatformClose(source.file);
  if (ok && request.before_placing != nullptr) {
    std::vector<std::string> temporaries;
    for (const PendingPart& part : pending) temporaries.push_back(part.temp);
    if (!request.before_placing(request.placing_context, temporaries, names)) {
      result->error = SPLIT_NOT_PLACED;
      ok = false;
    }
  }
  if (!ok) {
    RemovePending(&pending);
    return;
  }
  if (PlaceParts(&pending, old, replacing, result) && replacing) {
    RemoveOldPartsPast(request, names.back(), static_cast<uint32_t>(names.size()));
  }
}
