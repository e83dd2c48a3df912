// join_worker.cpp - the join worker thread: finds, reads and checks every
// part of a set, writes their data into the output file and reports through
// the five notifications; its two questions and the free-space query.
//
// The output is written under a temporary name in the target directory and
// put in place only when it is complete, so a failed or cancelled join
// never costs the user a file that was there before. The messages name the
// output's real path throughout.
//
// Each part streams through one buffer: its data CRC is taken, its data
// unmasked and written chunk by chunk, before the CRC of the whole part is
// known. The temporary file absorbs that. The first part's header and
// records are checked, and the overwrite question asked, before the
// temporary file is made and any data moves; a bad CRC found later only
// costs the temporary file. Between chunks the worker tests the run flag
// and reports its progress, a few times a second.
#include "join/join_worker.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "format/part_format.h"
#include "format/part_reader.h"
#include "join/folder_index.h"
#include "join/part_verdict.h"
#include "join/set_check.h"
#include "join/worker_texts.h"
#include "join/write_behind.h"
#include "naming/name_pattern.h"

namespace {

constexpr uint32_t QUESTION_TEXT_SIZE = STATUS_TEXT_SIZE;
constexpr uint32_t PATH_MAX_TEXT = PATH_BUFFER_SIZE - 1;  // bytes before the NUL

// ~vdl0000.tmp ... ~vdl0999.tmp: short enough for any target directory
// that leaves room for a file name at all.
constexpr char TEMP_NAME_FORMAT[] = "~vdl%04d.tmp";
constexpr uint32_t TEMP_NAME_LENGTH = 12;
constexpr int TEMP_NAME_TRIES = 1000;

// Between two JM_PROGRESS within a part: about ten a second, so that the
// receiver's thread is not kept busy with a fast join.
constexpr std::chrono::milliseconds PROGRESS_INTERVAL{100};

// How a step of the join ends.
enum Step {
  STEP_GO_ON,      // the next step or part follows
  STEP_FINISHED,   // the last part is written and the output in place
  STEP_CANCELLED,  // the run flag was cleared: JM_CLOSE
  STEP_DECLINED,   // a question was answered No: JM_CLOSE
  STEP_FAILED,     // status_text holds the message: JM_FAILED
};

// What the worker keeps for one join; nothing of it is shared.
struct Worker {
  JoinJob* job;
  PlatformWindow window;           // copied, so the final post needs nothing of the job
  const char* target_dir;  // the Merge command's buffer, valid until the final post
  JoinOptions options;
  NamePattern pattern;
  char output_path[PATH_BUFFER_SIZE];  // where the joined file goes
  uint32_t output_dir_length;          // bytes of output_path before its file name
  char temp_path[PATH_BUFFER_SIZE];    // what is written while the join runs
  char part_path[PATH_BUFFER_SIZE];    // as last formed
  FileInfo file_info;
  int32_t part_index;
  SetIdentity set;       // of the set, once part 0 named it
  PartProbe probe;       // what the current part holds, for the verdict
  PartVerdict verdict;   // on the current part
  FolderIndex own_folder;  // the parts' folder, listed at most once
  FolderIndex* folder;     // the front end's listing, or own_folder
  PlatformFile output;  // the open temporary file, or null
  bool replacing;       // a file of output_path's name was there before the join
  PlatformFileId replaced;  // with replacing: that file, as it was when the user agreed
  bool temp_names_taken;    // every temporary name was in use
  uint8_t* buffer;      // the join's one read buffer, PART_CHUNK_SIZE bytes, or null
  PartReader reader;    // the current part; its file is null between parts
  WriteBehind* writer;  // writes the output on its own thread, or null: written here
  uint64_t bytes_done;  // data bytes handed to the output so far
  bool progress_sent;   // a JM_PROGRESS has gone out in this join
  std::chrono::steady_clock::time_point progress_at;  // when the last one went
  bool part_failed;     // the failure is a part's own: missing, unreadable or damaged
};

// What streaming a data area found out.
struct DataPass {
  uint16_t crc;   // of the data as stored
  int read_ok;    // every byte of the data area was read
  int write_ok;   // every byte went into the output (or there was none to write to)
  int cancelled;  // the run flag was found cleared between two chunks
  PlatformFailure write_failure;  // why not, recorded on the thread that wrote, before later calls
};

// The texts that a refusing system call causes; the others come from the
// checks, and a failure recorded earlier is no reason for them.
bool HasSystemReason(WorkerTextId text) {
  switch (text) {
    case TEXT_NOT_FOUND:
    case TEXT_READ_ERROR:
    case TEXT_NO_MEMORY:
    case TEXT_NOT_A_FILE:
    case TEXT_CANNOT_CREATE:
    case TEXT_WRITE_ERROR:
    case TEXT_WRITE_ERROR_KEPT:
    case TEXT_DISK_FULL:
    case TEXT_DISK_FULL_KEPT:
      return true;
    default:
      return false;
  }
}

// path: the native path the text names, if any; number: its %d or %u.
Step Fail(Worker* w, WorkerTextId text, const char* path = nullptr, int64_t number = 0) {
  FormatWorkerText(w->job->status_text, STATUS_TEXT_SIZE, text, path, number,
                   &w->job->status_path);
  w->job->failure = HasSystemReason(text) ? PlatformLastFailure() : PlatformFailure{};
  return STEP_FAILED;
}

Step FailFault(Worker* w, PartFault fault) {
  w->part_failed = true;
  return Fail(w, FaultText(fault), w->part_path, w->part_index);
}

__attribute__((format(printf, 3, 4))) void Format(char* out, uint32_t size, const char* format,
                                                  ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(out, size, format, args);
  va_end(args);
}

// The question for a renamed part, with both paths in it.
int AskStandIn(const JoinQuestions* questions, const char* missing, const char* stand_in) {
  if (questions == nullptr || questions->ask == nullptr) return 0;  // nobody can answer
  char text[QUESTION_TEXT_SIZE];
  TextSpan span;
  const char* paths[2] = {missing, stand_in};
  if (!FormatNativeWorkerText(text, QUESTION_TEXT_SIZE, TEXT_STAND_IN, paths, 2, &span)) return 0;
  return questions->ask(questions->context, text, span) == 1;
}

void ReleaseBuffer(Worker* w) {
  StopWriteBehind(w->writer);
  w->writer = nullptr;
  ClosePartReader(&w->reader);
  FreePartBuffer(w->buffer);
  w->buffer = nullptr;
}

// The closed temporary file goes, and the front end's interrupt handler
// has no file left to remove.
void DeleteTemporaryFile(Worker* w) {
  PlatformDeleteFile(w->temp_path);
  w->job->temp_in_use.store(0);
}

// The temporary file goes whatever the close says: a failed close must not
// leave a half-written file behind, and the file in place stays untouched.
void DiscardOutput(Worker* w) {
  if (w->output == nullptr) return;
  PlatformClose(w->output);
  w->output = nullptr;
  DeleteTemporaryFile(w);
}

// A write or close of the output that failed for failure: what the system
// said, a full disk by name, and whether a file of that name stays as it was.
Step FailWrite(Worker* w, const PlatformFailure& failure) {
  WorkerTextId text;
  if (PlatformFailureIsDiskFull(&failure)) {
    text = w->replacing ? TEXT_DISK_FULL_KEPT : TEXT_DISK_FULL;
  } else {
    text = w->replacing ? TEXT_WRITE_ERROR_KEPT : TEXT_WRITE_ERROR;
  }
  Fail(w, text, w->output_path);
  w->job->failure = failure;
  return STEP_FAILED;
}

void SendText(Worker* w, uint32_t message, WorkerTextId text, const char* path) {
  FormatWorkerText(w->job->status_text, STATUS_TEXT_SIZE, text, path, 0, &w->job->status_path);
  PlatformSendNotification(w->window, message, 0, 0);
}

// The counts go in the job, 64 bits wide; the message carries their low 32
// bits for a receiver that reads no more. Within a part (more_to_come) at
// most one every PROGRESS_INTERVAL, the first of the join at once.
void ReportProgress(Worker* w, bool more_to_come) {
  auto now = std::chrono::steady_clock::now();
  if (more_to_come && w->progress_sent && now - w->progress_at < PROGRESS_INTERVAL) return;
  w->progress_sent = true;
  w->progress_at = now;
  w->job->bytes_done = w->bytes_done;
  w->job->bytes_total = w->file_info.size;
  PlatformSendNotification(w->window, JM_PROGRESS, static_cast<uint32_t>(w->bytes_done),
                           w->file_info.size);
}

// The file the front end found for part_index, if it did; one that would
// not fit a path buffer is left to the name pattern rather than cut.
const char* FoundPartFile(const Worker* w) {
  const JoinPartFiles& files = w->job->part_files;
  if (files.paths == nullptr || w->part_index >= files.count) return nullptr;
  const char* path = files.paths[w->part_index];
  if (path == nullptr || path[0] == 0 || std::strlen(path) > PATH_MAX_TEXT) return nullptr;
  return path;
}

// What OpenStandIn found besides a reader's code.
constexpr int32_t STAND_IN_NONE = 1;       // none taken: the part is missing
constexpr int32_t STAND_IN_FAILED = -1000;  // the failure is in status_text

// A missing later part: the renamed file in the folder that holds its
// position, if the front end asks and the user says Yes. Then it is opened
// under its own name, and the pattern stays as it named the part. Two or
// more are never offered: the failure names them all.
int32_t OpenStandIn(Worker* w, const NamePattern& named) {
  if (w->options.offer_stand_ins == 0 || w->part_index == 0 || !w->set.known) {
    return STAND_IN_NONE;
  }
  char missing[PATH_BUFFER_SIZE];
  FormatPartName(&named, missing, w->part_index);
  std::vector<std::string> found = FindStandInsFor(
      w->folder, NativeDirectoryOf(missing), named, w->set.id, w->part_index);
  PlatformClearFailure();  // the probes' failures are none of the part's
  if (found.empty()) return STAND_IN_NONE;
  std::vector<const char*> paths = {missing};
  for (const std::string& path : found) paths.push_back(path.c_str());
  if (found.size() > 1) {
    FormatNativeWorkerText(w->job->status_text, STATUS_TEXT_SIZE, TEXT_STAND_INS_AMBIGUOUS,
                           paths.data(), static_cast<uint32_t>(paths.size()),
                           &w->job->status_path);
    w->job->failure = PlatformFailure{};
    return STAND_IN_FAILED;
  }
  if (found[0].size() > PATH_MAX_TEXT || !AskStandIn(&w->job->questions, missing, found[0].c_str())) {
    return STAND_IN_NONE;
  }
  w->pattern = named;
  std::memcpy(w->part_path, found[0].c_str(), found[0].size() + 1);
  return OpenPartReader(&w->reader, w->part_path, w->buffer, PART_CHUNK_SIZE);
}

// Opens the part at part_index: the file found for it beforehand, or by
// name, trying earlier counter places while the name cannot be opened.
// Returns 0 or the reader's code. A name that exists but cannot be opened
// is the part, unreadable: no other name is tried, and the open's reason
// is kept.
int32_t OpenPart(Worker* w) {
  if (w->buffer == nullptr) {
    w->buffer = AllocatePartBuffer(PART_CHUNK_SIZE);
    if (w->buffer == nullptr) return READ_NO_MEMORY;
  }
  const char* found = FoundPartFile(w);
  if (found != nullptr) {
    std::memcpy(w->part_path, found, std::strlen(found) + 1);
    return OpenPartReader(&w->reader, w->part_path, w->buffer, PART_CHUNK_SIZE);
  }
  // Each name is looked up in the one listing of the folder, so that a
  // missing part costs no listing per name tried.
  std::string listed;
  const NamePattern named = w->pattern;
  FormatPartName(&w->pattern, w->part_path, w->part_index);
  while (!FindInFolder(w->folder, w->part_path, &listed)) {
    if (!RetryNamePattern(&w->pattern)) {
      int32_t stand_in = OpenStandIn(w, named);
      if (stand_in != STAND_IN_NONE) return stand_in;
      // The open tells why the name is not there.
      return OpenPartReader(&w->reader, w->part_path, w->buffer, PART_CHUNK_SIZE, true);
    }
    FormatPartName(&w->pattern, w->part_path, w->part_index);
  }
  // The file may spell the name in another case: it is opened as listed.
  return OpenPartReader(&w->reader, listed.c_str(), w->buffer, PART_CHUNK_SIZE, true);
}

Step FailRead(Worker* w, int32_t code) {
  if (code == STAND_IN_FAILED) return STEP_FAILED;
  return FailFault(w, ReadFault(code));
}

// The output path, and the longest temporary name beside it.
bool OutputPathsFit(const Worker* w) {
  char temp[PATH_BUFFER_SIZE];
  std::memcpy(temp, w->output_path, w->output_dir_length);
  Format(temp + w->output_dir_length, PATH_BUFFER_SIZE - w->output_dir_length, TEMP_NAME_FORMAT,
         TEMP_NAME_TRIES - 1);
  return PlatformPathFits(w->output_path) && PlatformPathFits(temp);
}

// Target directory, separator, and the native form of the stored name's
// final component. The whole path, and the temporary name beside it, must
// be paths the platform takes; nothing is cut.
Step BuildOutputPath(Worker* w) {
  std::memset(w->output_path, 0, PATH_BUFFER_SIZE);
  w->output_dir_length = 0;
  // The directory as every name in it begins: with its separator.
  const std::string dir = PathInFolder(w->target_dir, "");
  size_t dir_length = dir.size();
  if (dir_length > PATH_MAX_TEXT) return Fail(w, TEXT_PATH_TOO_LONG);
  std::memcpy(w->output_path, dir.data(), dir_length);
  w->output_dir_length = static_cast<uint32_t>(dir_length);

  // The verdict has judged the name; a name with nothing left of it stays
  // empty, which the join tells after the data.
  const std::string& name = w->verdict.native_name;
  if (name.empty()) {
    std::memset(w->output_path, 0, PATH_BUFFER_SIZE);
    return STEP_GO_ON;
  }
  size_t longest = name.size() > TEMP_NAME_LENGTH ? name.size() : TEMP_NAME_LENGTH;
  if (dir_length + longest > PATH_MAX_TEXT) {
    std::memset(w->output_path, 0, PATH_BUFFER_SIZE);
    return Fail(w, TEXT_PATH_TOO_LONG);
  }
  std::memcpy(w->output_path + dir_length, name.c_str(), name.size() + 1);
  if (!OutputPathsFit(w)) {
    std::memset(w->output_path, 0, PATH_BUFFER_SIZE);
    return Fail(w, TEXT_PATH_TOO_LONG);
  }
  return STEP_GO_ON;
}

Step CheckFreeSpace(Worker* w) {
  uint64_t free_bytes = 0;
  if (!PlatformFreeSpace(w->target_dir, &free_bytes)) return STEP_GO_ON;  // no check then
  if (free_bytes < w->file_info.size) {
    // The old file is replaced only by a complete new one, so both take room.
    bool replacing = w->output != nullptr ? w->replacing
                                          : w->output_path[0] != 0 &&
                                                PlatformOutputExists(w->output_path);
    return Fail(w, replacing ? TEXT_NO_SPACE_REPLACING : TEXT_NO_SPACE, nullptr,
                w->file_info.size);
  }
  return STEP_GO_ON;
}

// The verdict has passed the walk whole before any record is acted on, so
// that a part refused for its records or its name asks no question first.
Step ActOnRecords(Worker* w, const uint8_t* start, uint32_t available,
                  const PartHeader* header) {
  RecordWalk walk;
  HeaderRecord record;
  BeginRecordWalk(&walk, start, available, header->records_length);
  while (NextRecord(&walk, &record) == RECORD_FOUND) {
    Step step = STEP_GO_ON;
    switch (record.type) {
      case RECORD_SOURCE_NAME:
        if (header->flags & PART_FIRST) step = BuildOutputPath(w);
        break;
      case RECORD_FILE_INFO:
        ReadFileInfo(&record, &w->file_info);
        step = CheckFreeSpace(w);
        break;
      case RECORD_COMMENT:
        break;
      default:
        if (!ConfirmUnknownRecord(&w->options, w->part_path, &w->job->questions)) step = STEP_DECLINED;
        break;
    }
    if (step != STEP_GO_ON) return step;
  }
  return STEP_GO_ON;
}

// Creates the temporary file beside output_path, exclusively, so that no
// foreign file is clobbered. Refuses what create-always of output_path
// itself could not do: a name with no file part, a directory, a file that
// someone else holds.
int CreateOutput(Worker* w) {
  PlatformClearFailure();  // a path with no file part fails with no call failing
  uint32_t dir_length = w->output_dir_length;
  if (w->output_path[dir_length] == 0) return 0;
  // Exact: on POSIX a file that differs only in case is another file, and
  // the new one goes beside it. Whether it is replaced was settled with the
  // question; here only a file that someone else holds stops the join.
  if (PlatformOutputExists(w->output_path) && !PlatformFileOpenable(w->output_path)) return 0;
  std::memcpy(w->temp_path, w->output_path, dir_length);
  for (int n = 0; n < TEMP_NAME_TRIES; ++n) {
    Format(w->temp_path + dir_length, PATH_BUFFER_SIZE - dir_length, TEMP_NAME_FORMAT, n);
    if (PlatformCreateNewFile(w->temp_path, &w->output)) {
      // The size the set claims for the joined file, known by now when the
      // first part carries it; measured faster on ext4, and a failed join
      // deletes the file all the same.
      PlatformReserveSpace(w->output, w->file_info.size);
      std::memcpy(w->job->temp_path, w->temp_path, PATH_BUFFER_SIZE);
      w->job->temp_in_use.store(1);
      return 1;
    }
    if (!PlatformNameExists(w->temp_path)) return 0;  // not a clash: the directory refuses
  }
  w->temp_names_taken = true;
  return 0;
}

// The first part's output steps, once its header and records have passed
// and before any of its data moves: the question, then the temporary file.
// A first part without a name makes neither: its data is still read, so
// that a bad CRC in it is told before the missing name, as test tells it.
Step StartOutput(Worker* w) {
  if (w->output_path[0] == 0) return STEP_GO_ON;
  // What a Yes covers: the file there now, and no other that may come.
  w->replacing = PlatformIdentifyFile(w->output_path, &w->replaced) != 0;
  if (!ConfirmOverwrite(&w->options, w->output_path, &w->job->questions)) return STEP_DECLINED;
  if (!CreateOutput(w)) {
    return Fail(w, w->temp_names_taken ? TEXT_NO_TEMP_NAME : TEXT_CANNOT_CREATE, w->output_path);
  }
  SendText(w, JM_OUTPUT_NAME, TEXT_JOINING, w->output_path);
  return STEP_GO_ON;
}

// Takes the CRC of the data area as stored, unmasks it and writes it to
// the output, one chunk at a time, the CRC and the unmasking in one pass.
// The writes go to the writer thread while the next chunk is read into
// another buffer; the part is through only once they are done. A failed
// write stops the writing, not the reading, so that a bad CRC further on
// still wins over it. Between chunks a cleared run flag stops the stream.
void StreamData(Worker* w, const PartHeader* header, DataPass* pass) {
  DataStream stream;
  BeginDataStream(&stream, DataAreaOffset(header), header->data_length);
  int masked = (header->flags & PART_MASKED) != 0;
  uint8_t key = MaskKeyOf(header->set_id);
  *pass = DataPass{CRC16_INITIAL, 1, 1, 0, PlatformFailure{}};
  if (w->output != nullptr && w->writer == nullptr && header->data_length > PART_CHUNK_SIZE) {
    w->writer = StartWriteBehind(PART_CHUNK_SIZE);  // none: the writes are made here
  }
  WriteBehind* writer = w->output != nullptr ? w->writer : nullptr;
  uint8_t* chunk = nullptr;
  uint32_t count = 0;
  int32_t result;
  while ((result = NextDataChunk(&w->reader, &stream, &chunk, &count)) == 1) {
    pass->crc = masked ? Crc16UpdateAndUnmask(pass->crc, chunk, count, key)
                       : Crc16Update(pass->crc, chunk, count);
    if (writer != nullptr) {
      // The part's own buffer holds the first chunk and stays untouched
      // until the drain; the others go back to the writer once written.
      uint8_t* release = w->reader.buffer != w->buffer ? w->reader.buffer : nullptr;
      QueueWrite(writer, w->output, chunk, count, release);
      w->reader.buffer = AcquireWriteBuffer(writer);
    } else if (w->output != nullptr && pass->write_ok) {
      pass->write_ok = PlatformWriteAll(w->output, chunk, count);
      if (!pass->write_ok) pass->write_failure = PlatformLastFailure();
    }
    w->bytes_done += count;
    if (w->job->run_flag.load() == 0) {
      pass->cancelled = 1;
      break;
    }
    if (stream.remaining > 0) ReportProgress(w, true);
  }
  if (writer != nullptr) {
    // The buffer taken for a read that never came goes back unused.
    if (w->reader.buffer != w->buffer) ReturnWriteBuffer(writer, w->reader.buffer);
    w->reader.buffer = w->buffer;
    pass->write_ok = DrainWriteBehind(writer, &pass->write_failure);
  }
  if (result < 0) pass->read_ok = 0;
}

// The output's path with " (n)" before its extension: data (2).bin. 0
// when that would not fit.
int NumberedOutputPath(const Worker* w, int n, char* out) {
  const char* name = w->output_path + w->output_dir_length;
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr || dot == name) dot = name + std::strlen(name);
  char number[16];
  Format(number, sizeof number, " (%d)", n);
  size_t head = static_cast<size_t>(dot - w->output_path);
  size_t number_length = std::strlen(number);
  size_t tail_length = std::strlen(dot);
  if (head + number_length + tail_length > PATH_MAX_TEXT) return 0;
  std::memcpy(out, w->output_path, head);
  std::memcpy(out + head, number, number_length);
  std::memcpy(out + head + number_length, dot, tail_length + 1);
  return PlatformNameFits(w->target_dir, out + w->output_dir_length);
}

// The output's name was taken, or held another file, when the joined file
// was to be put there: nothing is replaced, and the joined file stays
// under the first free numbered name. No such name: it goes.
Step KeepUnderFreeName(Worker* w, int durable) {
  char kept[PATH_BUFFER_SIZE];
  for (int n = 2; n < TEMP_NAME_TRIES; ++n) {
    if (!NumberedOutputPath(w, n, kept)) break;
    PlatformClearFailure();
    if (PlatformPlaceNewFile(w->temp_path, kept, durable)) {
      w->job->temp_in_use.store(0);
      if (w->file_info.size != 0) PlatformSetAttributes(kept, w->file_info.attributes);
      return Fail(w, TEXT_KEPT_AS, kept);
    }
    PlatformFailure failure = PlatformLastFailure();
    if (!PlatformFailureIsNameTaken(&failure)) break;
  }
  Step failed = Fail(w, TEXT_CANNOT_CREATE, w->output_path);
  DeleteTemporaryFile(w);
  return failed;
}

// The size made final, then the times on the open file, on disk where the
// joined file takes the place of the only good copy, closed, put in place,
// then the attributes, which may make it read-only.
Step FinishOutput(Worker* w) {
  const FileInfo& info = w->file_info;
  // A flush only where success would cost a good copy: a replaced file, or
  // parts that go once the join is told a success.
  int durable = w->replacing || w->options.flush_output != 0;
  PlatformTrimReserve(w->output);
  if (w->replacing) PlatformKeepPermissions(w->output, &w->replaced);
  if (info.size != 0) {
    PlatformSetFileTimes(w->output, info.creation_time, info.last_access_time,
                         info.last_write_time);
  }
  int flushed = !durable || PlatformFlushFile(w->output);
  PlatformFailure flush_failure = PlatformLastFailure();
  int closed = PlatformClose(w->output);
  w->output = nullptr;
  // Each failure is recorded before the temporary file goes, so that it
  // carries the reason of the call that failed, not of the clean-up.
  if (!flushed || !closed) {
    Step failed = FailWrite(w, flushed ? PlatformLastFailure() : flush_failure);
    DeleteTemporaryFile(w);
    return failed;
  }
  int placed = w->replacing
                   ? PlatformReplaceFile(w->temp_path, w->output_path, &w->replaced, durable)
                   : PlatformPlaceNewFile(w->temp_path, w->output_path, durable);
  if (!placed) {
    PlatformFailure failure = PlatformLastFailure();
    if (PlatformFailureIsNameTaken(&failure)) return KeepUnderFreeName(w, durable);
    Step failed = Fail(w, TEXT_CANNOT_CREATE, w->output_path);
    DeleteTemporaryFile(w);
    return failed;
  }
  w->job->temp_in_use.store(0);
  if (info.size != 0) PlatformSetAttributes(w->output_path, info.attributes);
  return STEP_FINISHED;
}

// The verdict on the header window in the buffer, then the records.
Step CheckHeader(Worker* w, PartHeader* header) {
  uint32_t available = 0;
  int32_t found = FindPartHeader(&w->reader, &available);
  if (found < 0) return FailRead(w, found);
  w->probe = PartProbe{};
  if (found == HEADER_FOUND) ProbeHeaderWindow(w->reader.buffer, available, &w->probe);
  JudgePart(w->probe, w->part_index, &w->set, w->target_dir, &w->verdict);
  // A first part without a name is told after its data, as it always was.
  if (w->verdict.count > 0 && w->verdict.faults[0] != FAULT_NO_NAME) {
    return FailFault(w, w->verdict.faults[0]);
  }
  *header = w->probe.header;
  // The buffer holds the whole header window, or the file up to its end.
  return ActOnRecords(w, w->reader.buffer, w->reader.filled, header);
}

Step JoinPart(Worker* w) {
  if (w->job->run_flag.load() == 0) return STEP_CANCELLED;
  // Past the counter's last name lies the name of part 0 again.
  if (w->part_index >= CounterNames(w->pattern.style)) {
    return Fail(w, TEXT_COUNTER_END, w->part_path);
  }

  int32_t opened = OpenPart(w);
  if (opened < 0) return FailRead(w, opened);
  // Named from now on as it was opened, which the listing may spell in
  // another case than the name formed; --rm removes that very file.
  const char* opened_path = PlatformFilePath(w->reader.file);
  if (std::strlen(opened_path) <= PATH_MAX_TEXT) {
    std::memmove(w->part_path, opened_path, std::strlen(opened_path) + 1);
  }
  PartHeader header{};
  Step step = CheckHeader(w, &header);
  if (step != STEP_GO_ON) return step;
  int first = (header.flags & PART_FIRST) != 0;
  if (first) {
    step = StartOutput(w);
    if (step != STEP_GO_ON) return step;
  }
  // A nameless first part is read only for its verdict, and shown as no join.
  if (!first || w->output != nullptr) SendText(w, JM_PART_NAME, TEXT_PROCESSING, w->part_path);
  DataPass pass;
  StreamData(w, &header, &pass);
  ClosePartReader(&w->reader);
  if (pass.cancelled) return STEP_CANCELLED;
  // The data's verdict, before a failed write: a bad CRC further on in the
  // part wins over it.
  if (!pass.read_ok) w->probe.read_result = READ_SHORT;
  w->probe.data_checked = pass.read_ok != 0;
  w->probe.data_crc = pass.crc;
  w->probe.data_crc_ok = pass.crc == header.data_crc;
  JudgePart(w->probe, w->part_index, &w->set, w->target_dir, &w->verdict);
  if (w->verdict.count > 0) return FailFault(w, w->verdict.faults[0]);
  if (first && w->output == nullptr) return Fail(w, TEXT_NO_OUTPUT_NAME);
  if (!pass.write_ok) return FailWrite(w, pass.write_failure);
  ReportProgress(w, false);
  if (header.flags & PART_LAST) return FinishOutput(w);
  ++w->part_index;
  return STEP_GO_ON;
}

Step Join(Worker* w, const char* first_part_path) {
  if (!InitNamePattern(&w->pattern, first_part_path)) return Fail(w, TEXT_BAD_NAME);
  Step step;
  do {
    PlatformClearFailure();  // each part's failure has its own reason
    step = JoinPart(w);
  } while (step == STEP_GO_ON);
  return step;
}

JoinOutcome OutcomeOf(Step step) {
  switch (step) {
    case STEP_FINISHED:
      return JOIN_JOINED;
    case STEP_CANCELLED:
      return JOIN_CANCELLED;
    case STEP_DECLINED:
      return JOIN_DECLINED;
    default:
      return JOIN_FAILED;
  }
}

}  // namespace

void InitJoinJob(JoinJob* job, PlatformWindow receiver, const char* first_part_path,
                 const JoinPartFiles* part_files, const char* target_dir,
                 const JoinOptions* options, const JoinQuestions* questions) {
  job->receiver = receiver;
  job->questions = questions != nullptr ? *questions : JoinQuestions{nullptr, nullptr, nullptr};
  job->run_flag.store(1);
  job->first_part_path = first_part_path;
  job->part_files = part_files != nullptr ? *part_files : JoinPartFiles{nullptr, 0, nullptr, 0, 0};
  job->target_dir = target_dir;
  job->options = *options;
  job->outcome = JOIN_RUNNING;
  job->status_path = TextSpan{0, 0};
  job->failure = PlatformFailure{};
  job->bytes_done = 0;
  job->bytes_total = 0;
  job->existing_kept = 0;
  std::memset(job->status_text, 0, STATUS_TEXT_SIZE);
  job->temp_in_use.store(0);
  std::memset(job->temp_path, 0, PATH_BUFFER_SIZE);
  std::memset(job->output_path, 0, PATH_BUFFER_SIZE);
}

int StartJoin(JoinJob* job, PlatformWindow receiver, const char* first_part_path,
              const JoinPartFiles* part_files, const char* target_dir,
              const JoinOptions* options, const JoinQuestions* questions) {
  InitJoinJob(job, receiver, first_part_path, part_files, target_dir, options, questions);
  if (PlatformStartThread(JoinWorker, job)) return 1;
  job->outcome = JOIN_FAILED;
  job->failure = PlatformLastFailure();
  FormatWorkerText(job->status_text, STATUS_TEXT_SIZE, TEXT_NO_THREAD, nullptr, 0,
                   &job->status_path);
  return 0;
}

static_assert(std::atomic<int32_t>::is_always_lock_free, "CancelJoin runs in signal handlers");

void CancelJoin(JoinJob* job) { job->run_flag.store(0); }

namespace {

void StartWorker(Worker* w, JoinJob* job, bool own_listing) {
  w->job = job;
  w->folder = job->part_files.folder != nullptr && !own_listing ? job->part_files.folder
                                                                 : &w->own_folder;
  w->window = job->receiver;
  w->target_dir = job->target_dir;
  w->options = job->options;
  w->file_info.size = 0;
  if (job->part_files.set_held != 0) w->set = SetIdentity{true, job->part_files.set_id, true};
}

// A part's failure that the front end's recovery data may cure: the
// failure kept aside while it tries, and put back when it does not.
bool Repaired(Worker* w) {
  JoinJob* job = w->job;
  if (!w->part_failed || job->questions.repair == nullptr || job->run_flag.load() == 0) return false;
  char part[PATH_BUFFER_SIZE];
  std::memcpy(part, w->part_path, PATH_BUFFER_SIZE);
  char text[STATUS_TEXT_SIZE];
  std::memcpy(text, job->status_text, STATUS_TEXT_SIZE);
  TextSpan span = job->status_path;
  PlatformFailure failure = job->failure;
  if (job->questions.repair(job->questions.context, job, part) == 1) return true;
  std::memcpy(job->status_text, text, STATUS_TEXT_SIZE);
  job->status_path = span;
  job->failure = failure;
  return false;
}

}  // namespace

void JoinWorker(void* raw_job) {
  JoinJob* job = static_cast<JoinJob*>(raw_job);
  Worker w{};  // output_path all zero, no output, no buffer
  StartWorker(&w, job, false);
  Step step = Join(&w, job->first_part_path);
  ReleaseBuffer(&w);
  if (step == STEP_FAILED) {
    DiscardOutput(&w);
    if (Repaired(&w)) {
      // Over again with the repaired parts, listed anew.
      w.~Worker();
      new (&w) Worker{};
      StartWorker(&w, job, true);
      step = Join(&w, job->first_part_path);
      ReleaseBuffer(&w);
    } else if (job->run_flag.load() == 0) {
      step = STEP_CANCELLED;  // during the repair: it changed nothing
    }
  }
  if (step != STEP_FINISHED) DiscardOutput(&w);
  std::memset(job->output_path, 0, PATH_BUFFER_SIZE);
  if (step == STEP_FINISHED) std::memcpy(job->output_path, w.output_path, PATH_BUFFER_SIZE);
  job->bytes_done = w.bytes_done;
  job->existing_kept =
      step != STEP_FINISHED && w.output_path[0] != 0 && PlatformOutputExists(w.output_path);
  job->outcome = OutcomeOf(step);
  // The last use of the job: the front end may end, and a new join fill
  // the job again, as soon as this is queued.
  PlatformPostNotification(w.window, step == STEP_FAILED ? JM_FAILED : JM_CLOSE, 0, 0);
}

namespace {

int Ask(const JoinQuestions* questions, WorkerTextId id, const char* path) {
  if (questions == nullptr || questions->ask == nullptr) return 0;  // nobody can answer
  char text[QUESTION_TEXT_SIZE];
  TextSpan span;
  FormatWorkerText(text, QUESTION_TEXT_SIZE, id, path, 0, &span);
  return questions->ask(questions->context, text, span) == 1;
}

}  // namespace

int ConfirmOverwrite(const JoinOptions* options, const char* path, const JoinQuestions* questions) {
  if (options->confirm_overwrite == 0) return 1;
  if (!PlatformFileOpenable(path)) return 1;
  return Ask(questions, TEXT_OVERWRITE, path);
}

int ConfirmUnknownRecord(const JoinOptions* options, const char* part_path,
                         const JoinQuestions* questions) {
  if (options->accept_unknown_records == 1) return 1;
  return Ask(questions, TEXT_UNKNOWN_RECORD, part_path);
}
