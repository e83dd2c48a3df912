// join_worker_test.cpp - the join worker end to end: sets of parts on disk,
// the seam's real receiver of its notifications on the test's thread (a
// message port on POSIX, a hidden window with real SendMessage and
// PostMessage on Win32), questions answered through the question handler,
// faults through the platform hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "format/part_reader.h"
#include "join/join_worker.h"
#include "join/part_verdict.h"
#include "join/set_check.h"
#include "join/worker_texts.h"
#include "naming/name_pattern.h"
#include "platform/test_hooks.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

#ifndef _WIN32
#include <dirent.h>
#include <dlfcn.h>

#include <atomic>

// Every reading of a folder, the seam's listings and its searches for a
// name in another case alike, opens it: counted here, in front of the C
// library's opendir.
static std::atomic<uint64_t> g_folder_reads{0};

extern "C" DIR* opendir(const char* name) {
  using Real = DIR* (*)(const char*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "opendir"));
  g_folder_reads.fetch_add(1);
  return real(name);
}
#endif

#ifdef _WIN32
// In a dialog, WM_USER + 0 to + 2 are the dialog manager's own messages.
static_assert(JM_FAILED == WM_APP && JM_CLOSE == WM_APP + 1 && JM_OUTPUT_NAME == WM_APP + 2 &&
              JM_PART_NAME == WM_APP + 3 && JM_PROGRESS == WM_APP + 4);
#endif

namespace {

// ------------------------------------------------------------ recording

struct Note {
  uint32_t message;
  uint32_t wparam;
  uint32_t lparam;
  std::string text;  // status_text at delivery, for the notifications that show it
};

bool operator==(const Note& a, const Note& b) {
  return a.message == b.message && a.wparam == b.wparam && a.lparam == b.lparam &&
         a.text == b.text;
}

std::string Printable(const std::string& bytes) {
  std::string out;
  for (char byte : bytes) {
    unsigned char c = static_cast<unsigned char>(byte);
    char hex[8];
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

void PrintTo(const Note& note, std::ostream* os) {
  static const char* const kNames[] = {"JM_FAILED", "JM_CLOSE", "JM_OUTPUT_NAME", "JM_PART_NAME",
                                       "JM_PROGRESS"};
  uint32_t n = note.message - JM_FAILED;
  *os << (n < 5 ? kNames[n] : "?") << "(" << note.wparam << ", " << note.lparam << ", \""
      << Printable(note.text) << "\")";
}

Note OutputName(const std::string& output) { return {JM_OUTPUT_NAME, 0, 0, "結合:" + output}; }
Note PartName(const std::string& part) { return {JM_PART_NAME, 0, 0, "処理中:" + part}; }
Note Progress(uint32_t written, uint32_t total) { return {JM_PROGRESS, written, total, ""}; }
Note Closed() { return {JM_CLOSE, 0, 0, ""}; }
Note Failed(const std::string& text) { return {JM_FAILED, 0, 0, text}; }

// notes without the progress reported within a part: the counts that are
// no part's end (the sums of the parts' data in chunks).
std::vector<Note> AtPartEnds(const std::vector<Note>& notes, const std::vector<Bytes>& chunks) {
  std::vector<uint32_t> ends;
  uint32_t sum = 0;
  for (const Bytes& chunk : chunks) ends.push_back(sum += static_cast<uint32_t>(chunk.size()));
  std::vector<Note> kept;
  for (const Note& note : notes) {
    bool at_end = std::find(ends.begin(), ends.end(), note.wparam) != ends.end();
    if (note.message != JM_PROGRESS || at_end) kept.push_back(note);
  }
  return kept;
}

// printf of a message format with a path and a position.
std::string Text(const char* format, const std::string& path = "", int index = 0) {
  char out[1024];
  if (std::strstr(format, "%d") != nullptr) {
    std::snprintf(out, sizeof out, format, path.c_str(), index);
  } else {
    std::snprintf(out, sizeof out, format, path.c_str());
  }
  return out;
}

const char* const kOverwriteQuestion = "%sを上書きしてよろしいですか？";
const char* const kUnknownQuestion =
    "%s\n未知のヘッダIDを検出しました。このファイルはより高いバージョンのVadelmikで結合することが"
    "推奨されます。\n続行しますか？";

// What one join reported, and what it asked.
struct JoinRun {
  std::vector<Note> notes;
  std::vector<std::string> questions;
  JoinOutcome outcome = JOIN_RUNNING;  // as the receiver read it at the final notification
  PlatformFailure failure{};           // likewise
  uint64_t bytes_at_cancel = 0;        // job->bytes_done when cancel_at_progress cleared the flag
  uint64_t bytes_at_final = 0;         // job->bytes_done at the final notification
};

struct JoinSetup {
  std::string first_part_path;
  std::string target_dir;
  int32_t run_flag = 1;
  int cancel_at_part_name = -1;  // clear run_flag while handling this JM_PART_NAME (from 0)
  int cancel_at_progress = -1;   // ... or this JM_PROGRESS (from 0)
  std::vector<int> answers;      // to the questions in turn; Yes once they run out
  int32_t offer_stand_ins = 0;   // as the Windows program: 1
  int32_t flush_output = 0;      // as --rm sets it
};

// Shared by the test thread (the receiver) and the worker thread (the
// questions, and the wrapper that says when JoinWorker has returned).
struct Recorder {
  JoinJob* job;
  char first_part_path[PATH_BUFFER_SIZE];  // the Merge command's two buffers
  char target_dir[PATH_BUFFER_SIZE];
  int cancel_at_part_name;
  int part_names = 0;
  bool final_seen = false;
  JoinOutcome outcome_at_final = JOIN_RUNNING;
  PlatformFailure failure_at_final{};
  std::vector<Note> notes;
  std::vector<int> answers;  // worker thread only, until it has returned
  size_t next_answer = 0;
  std::vector<std::string> questions;
  std::thread::id pump_thread;  // set before the worker starts
  int cancel_at_progress = -1;
  int progress_count = 0;
  uint64_t bytes_at_cancel = 0;
  uint64_t bytes_at_final = 0;
  std::mutex lock;
  std::condition_variable returned_changed;
  bool returned = false;
};

void OnNotification(Recorder* r, uint32_t message, uint32_t wparam, uint32_t lparam) {
  JoinJob* job = r->job;
  bool shows_text = message == JM_FAILED || message == JM_OUTPUT_NAME || message == JM_PART_NAME;
  // The progress within a part comes as often as time allows; what is
  // fixed is the count after each part, the last of a run of them.
  if (message == JM_PROGRESS && !r->notes.empty() && r->notes.back().message == JM_PROGRESS) {
    r->notes.pop_back();
  }
  r->notes.push_back({message, wparam, lparam, shows_text ? job->status_text : ""});
  if (message == JM_PROGRESS) {
    EXPECT_EQ(static_cast<uint32_t>(job->bytes_done), wparam);
    EXPECT_EQ(job->bytes_total, lparam);
    if (r->progress_count++ == r->cancel_at_progress) {
      job->run_flag.store(0);
      r->bytes_at_cancel = job->bytes_done;
    }
  }
  if (message == JM_PART_NAME && r->part_names++ == r->cancel_at_part_name) job->run_flag.store(0);
  if (message == JM_PROGRESS) {
    // As the dialog does: its byte line goes into status_text.
    std::snprintf(job->status_text, STATUS_TEXT_SIZE, "%u / %u bytes", wparam, lparam);
  }
  if (message == JM_FAILED || message == JM_CLOSE) {
    r->final_seen = true;
    r->outcome_at_final = job->outcome;
    r->failure_at_final = job->failure;
    r->bytes_at_final = job->bytes_done;
    // The dialog may end and the Merge command reuse its buffers at once. A
    // worker that touched any of it after its final post would race with
    // these stores, which ThreadSanitizer reports.
    std::memset(job->status_text, 'X', 16);
    std::memset(r->first_part_path, 'X', 8);
    std::memset(r->target_dir, 'X', 8);
    job->receiver = nullptr;
  }
}

// The front end's asker: on the worker thread, never on the one that pumps
// the receiver.
int AnswerQuestion(void* context, const char* text, TextSpan) {
  Recorder* r = static_cast<Recorder*>(context);
  EXPECT_NE(std::this_thread::get_id(), r->pump_thread);
  r->questions.push_back(text);
  return r->next_answer < r->answers.size() ? r->answers[r->next_answer++] : 1;
}

void WorkerBody(void* context) {
  Recorder* r = static_cast<Recorder*>(context);
  JoinWorker(r->job);
  std::lock_guard<std::mutex> guard(r->lock);
  r->returned = true;
  r->returned_changed.notify_all();
}

void OnReceived(void* context, uint32_t message, uint32_t wparam, uint32_t lparam) {
  OnNotification(static_cast<Recorder*>(context), message, wparam, lparam);
}

// Runs one join as the front ends do, with the thread started here so that
// the test knows when JoinWorker has returned, and returns what reached the
// receiver. A worker that does not end within the time limit fails the
// test; its job and receiver are then left alone.
JoinRun RunJoin(const JoinSetup& setup) {
  JoinRun run;
  auto* r = new Recorder;
  auto* job = new JoinJob;
  r->job = job;
  std::snprintf(r->first_part_path, PATH_BUFFER_SIZE, "%s", setup.first_part_path.c_str());
  std::snprintf(r->target_dir, PATH_BUFFER_SIZE, "%s", setup.target_dir.c_str());
  r->cancel_at_part_name = setup.cancel_at_part_name;
  r->cancel_at_progress = setup.cancel_at_progress;
  r->answers = setup.answers;
  PlatformReceiver receiver = PlatformOpenReceiver(OnReceived, r);
  if (receiver == nullptr) {
    ADD_FAILURE() << "no receiver";
    delete job;
    delete r;
    return run;
  }
  const JoinOptions options = {1, 0, setup.flush_output, setup.offer_stand_ins};
  const JoinQuestions questions = {AnswerQuestion, r, nullptr};
  r->pump_thread = std::this_thread::get_id();
  InitJoinJob(job, PlatformReceiverWindow(receiver), r->first_part_path, nullptr,
              r->target_dir, &options, &questions);
  job->run_flag.store(setup.run_flag);
  if (!PlatformStartThread(WorkerBody, r)) {
    ADD_FAILURE() << "no worker thread";
    PlatformCloseReceiver(receiver);
    delete job;
    delete r;
    return run;
  }

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto worker_returned = [r] {
    std::lock_guard<std::mutex> guard(r->lock);
    return r->returned;
  };
  // Keep pumping after the final notification until the worker has
  // returned: anything it sent or posted after that is caught below.
  while (!worker_returned() && std::chrono::steady_clock::now() < deadline) {
    PlatformPumpReceiver(receiver, 10);
  }
  if (!worker_returned()) {
    ADD_FAILURE() << "the worker did not end within the time limit";
    return run;  // r, the job and the receiver stay: the worker may still use them
  }
  PlatformPumpReceiver(receiver, 0);
  PlatformCloseReceiver(receiver);
  run.notes = r->notes;
  run.questions = r->questions;
  run.outcome = r->outcome_at_final;
  run.failure = r->failure_at_final;
  run.bytes_at_cancel = r->bytes_at_cancel;
  run.bytes_at_final = r->bytes_at_final;
  EXPECT_TRUE(r->final_seen) << "no JM_CLOSE or JM_FAILED";
  // Every final notification comes with the outcome that fits it.
  if (!run.notes.empty() && run.notes.back().message == JM_FAILED) {
    EXPECT_EQ(run.outcome, JOIN_FAILED);
  } else {
    EXPECT_NE(run.outcome, JOIN_FAILED);
    EXPECT_NE(run.outcome, JOIN_RUNNING);
  }
  delete job;
  delete r;
  return run;
}

// ------------------------------------------------------------ sets on disk

Bytes Sample(size_t size, uint8_t seed) { return PseudoRandomBytes(size, 0x9E3779B9u * (seed + 1u)); }

Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

const uint64_t kStoredWriteTime = FileTimeFromUtc(2003, 4, 5, 6, 7, 8);

FileInfo StoredInfo(uint32_t size, uint32_t attributes = 0x20) {
  FileInfo info{};
  info.attributes = attributes;
  info.creation_time = FileTimeFromUtc(2001, 2, 3, 4, 5, 6);
  info.last_access_time = FileTimeFromUtc(2002, 3, 4, 5, 6, 7);
  info.last_write_time = kStoredWriteTime;
  info.size = size;
  return info;
}

// A valid set with one part per chunk: part 0 first, with the stored name
// and a FileInfo of the whole size, the last part last.
std::vector<PartPlan> ValidSet(const std::vector<Bytes>& chunks,
                               const std::string& stored_name = "data.bin",
                               uint32_t attributes = 0x20) {
  std::vector<PartPlan> parts(chunks.size());
  for (size_t i = 0; i < chunks.size(); ++i) {
    PartPlan& p = parts[i];
    p.set_id = 0x4D21;
    p.part_number = static_cast<uint16_t>(i);
    p.flags = static_cast<uint8_t>((i == 0 ? PART_FIRST : 0) |
                                   (i + 1 == chunks.size() ? PART_LAST : 0));
    p.data = chunks[i];
    if (p.data.empty()) p.trailing.push_back(0);  // a part needs a byte after its terminator
  }
  parts[0].records.push_back(SourceNameRecord(stored_name));
  parts[0].records.push_back(
      FileInfoRecord(StoredInfo(static_cast<uint32_t>(Concat(chunks).size()), attributes)));
  return parts;
}

std::string PartPath(const std::string& base, int index) {
  char counter[4] = {};
  FormatCounter(COUNTER_DIGITS, index, counter);
  return base + counter;
}

std::vector<std::string> WriteParts(const std::string& base, const std::vector<PartPlan>& parts) {
  std::vector<std::string> paths;
  for (size_t i = 0; i < parts.size(); ++i) {
    paths.push_back(PartPath(base, static_cast<int>(i)));
    EXPECT_TRUE(WriteFileBytes(paths.back(), BuildPart(parts[i])));
  }
  return paths;
}

Bytes Contents(const std::string& path) {
  Bytes bytes;
  EXPECT_TRUE(ReadFileBytes(path, &bytes)) << path;
  return bytes;
}

// Makes records_length of a part without prefix claim fewer bytes than its
// records take, with a header CRC that fits the new length.
void PatchRecordsLength(const std::string& path, uint16_t records_length) {
  Bytes bytes = Contents(path);
  bytes[22] = static_cast<uint8_t>(records_length);
  bytes[23] = static_cast<uint8_t>(records_length >> 8);
  uint16_t crc = Crc16(bytes.data() + 9, records_length + 17u);
  bytes[7] = static_cast<uint8_t>(crc);
  bytes[8] = static_cast<uint8_t>(crc >> 8);
  EXPECT_TRUE(WriteFileBytes(path, bytes));
}

uint64_t LastWriteTime(const std::string& path) {
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
         data.ftLastWriteTime.dwLowDateTime;
#else
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 10000000u + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100 +
         116444736000000000ULL;
#endif
}

bool IsReadOnly(const std::string& path) {
#ifdef _WIN32
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
#else
  struct stat st;
  return stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
#endif
}

const Bytes kOldContents = TextBytes("the file from before the join");

// Each test runs in a scratch directory of its own and names the parts and
// the target relative to it, so that no counter-like token in the scratch
// directory's name can draw a retry into it.
class JoinWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    PlatformClearFaults();
    start_dir_ = fs::current_path();
    fs::current_path(scratch_.path());
    out_ = "out";
    fs::create_directory(out_);
    base_ = "data.";
    output_ = JoinPath(out_, "data.bin");
  }
  void TearDown() override {
    PlatformClearFaults();
    fs::current_path(start_dir_);
  }

  JoinRun Join(const std::string& target_dir, JoinSetup setup = {}) {
    if (setup.first_part_path.empty()) setup.first_part_path = PartPath(base_, 0);
    setup.target_dir = target_dir;
    return RunJoin(setup);
  }
  JoinRun Join(JoinSetup setup = {}) { return Join(out_, std::move(setup)); }

  void PutOldOutput() { ASSERT_TRUE(WriteFileBytes(output_, kOldContents)); }
  // The old file is there as it was, and nothing else is in the target.
  void ExpectOldOutputOnly() {
    EXPECT_EQ(Contents(output_), kOldContents);
    EXPECT_EQ(ListDir(out_), std::vector<std::string>{"data.bin"});
  }

  ScratchDir scratch_;
  fs::path start_dir_;
  std::string out_;
  std::string base_;
  std::string output_;
};

// ------------------------------------------------------------ valid sets

TEST_F(JoinWorkerTest, ThreePartsGiveTheFullSequenceTimesAndAttributes) {
  std::vector<Bytes> chunks = {Sample(1000, 1), Sample(1500, 2), Sample(700, 3)};
  auto paths = WriteParts(base_, ValidSet(chunks, "data.bin", 0x21));  // read-only, archive
  JoinRun run = Join();
  std::vector<Note> expected = {OutputName(output_),  PartName(paths[0]), Progress(1000, 3200),
                                PartName(paths[1]),   Progress(2500, 3200), PartName(paths[2]),
                                Progress(3200, 3200), Closed()};
  EXPECT_EQ(run.notes, expected);
  EXPECT_EQ(run.outcome, JOIN_JOINED);
  EXPECT_TRUE(run.questions.empty());
  EXPECT_EQ(Contents(output_), Concat(chunks));
  EXPECT_EQ(LastWriteTime(output_), kStoredWriteTime);
  EXPECT_TRUE(IsReadOnly(output_));
  EXPECT_EQ(ListDir(out_), std::vector<std::string>{"data.bin"});  // no temporary file left
}

TEST_F(JoinWorkerTest, OnePartSetReachesItsSizeBeforeItCloses) {
  auto paths = WriteParts(base_, ValidSet({Sample(300, 4)}));
  JoinRun run = Join();
  EXPECT_EQ(run.notes, (std::vector<Note>{OutputName(output_), PartName(paths[0]),
                                          Progress(300, 300), Closed()}));
  EXPECT_EQ(Contents(output_), Sample(300, 4));
}

TEST_F(JoinWorkerTest, SizeZeroInFileInfoLeavesTimesAndAttributesAlone) {
  std::vector<PartPlan> parts = ValidSet({Sample(100, 5), Sample(50, 6)}, "data.bin", 0x21);
  parts[0].records[1] = FileInfoRecord(StoredInfo(0, 0x21));
  auto paths = WriteParts(base_, parts);
  JoinRun run = Join();
  EXPECT_EQ(run.notes, (std::vector<Note>{OutputName(output_), PartName(paths[0]),
                                          Progress(100, 0), PartName(paths[1]),
                                          Progress(150, 0), Closed()}));
  EXPECT_NE(LastWriteTime(output_), kStoredWriteTime);
  EXPECT_FALSE(IsReadOnly(output_));
}

TEST_F(JoinWorkerTest, EmptyPartForeignPrefixAndTrailingBytes) {
  std::vector<Bytes> chunks = {Sample(400, 7), {}, Sample(90, 8)};
  std::vector<PartPlan> parts = ValidSet(chunks);
  parts[0].prefix = TextBytes("foreign bytes, even Vadelm and Vadel");
  parts[2].prefix = Sample(77, 9);
  parts[0].trailing = TextBytes("trailing bytes");
  parts[1].trailing = Sample(33, 10);
  auto paths = WriteParts(base_, parts);
  JoinRun run = Join();
  EXPECT_EQ(run.notes, (std::vector<Note>{OutputName(output_), PartName(paths[0]),
                                          Progress(400, 490), PartName(paths[1]),
                                          Progress(400, 490), PartName(paths[2]),
                                          Progress(490, 490), Closed()}));
  EXPECT_EQ(Contents(output_), Concat(chunks));
}

TEST_F(JoinWorkerTest, MaskedDataWithTheSetsKeyAndTheDefaultKey) {
  for (uint16_t set_id : {uint16_t{0x4D21}, uint16_t{0x4D00}}) {
    SCOPED_TRACE(testing::Message() << "set_id 0x" << std::hex << set_id);
    std::vector<Bytes> chunks = {Sample(257, 11), Sample(131, 12)};
    std::vector<PartPlan> parts = ValidSet(chunks);
    for (PartPlan& p : parts) {
      p.set_id = set_id;
      p.flags |= PART_MASKED;
    }
    WriteParts(base_, parts);
    JoinRun run = Join();
    ASSERT_FALSE(run.notes.empty());
    EXPECT_EQ(run.notes.back(), Closed());
    EXPECT_EQ(Contents(output_), Concat(chunks));
    fs::remove(output_);
  }
}

TEST_F(JoinWorkerTest, StarInTheFirstPathReadsCounterZero) {
  auto paths = WriteParts(base_, ValidSet({Sample(10, 13), Sample(20, 14)}));
  JoinSetup setup;
  setup.first_part_path = base_ + "*";
  JoinRun run = Join(setup);
  EXPECT_EQ(run.notes, (std::vector<Note>{OutputName(output_), PartName(paths[0]),
                                          Progress(10, 30), PartName(paths[1]),
                                          Progress(30, 30), Closed()}));
}

TEST_F(JoinWorkerTest, RefusedFirstPathFailsBeforeAnyPart) {
  WriteParts(base_, ValidSet({Sample(10, 15)}));
  JoinSetup setup;
  setup.first_part_path = base_ + "*.*";
  JoinRun run = Join(setup);
  EXPECT_EQ(run.notes, std::vector<Note>{Failed("ファイル名が不正です。")});
  EXPECT_TRUE(ListDir(out_).empty());
}

// ------------------------------------------------------------ broken sets

// The set: three valid parts, changed by the row; an older data.bin is in
// the target, and the overwrite question is answered Yes.
struct BrokenSetRow {
  const char* what;
  std::function<void(std::vector<PartPlan>&)> change_plans;
  std::function<void(const std::vector<std::string>& paths)> change_files;
  int failing_index;    // where the failure is found; parts before it are written
  const char* message;  // format: %s the part path at failing_index, %d failing_index
  bool in_data = false;  // found in the data, once the part's name is shown
};

const std::vector<BrokenSetRow>& BrokenSetRows() {
  static const std::vector<BrokenSetRow> rows = {
      {"part 1 missing", nullptr, [](const auto& p) { fs::remove(p[1]); }, 1,
       "%sが見つかりません。\n"},
      {"part 2 not flagged last", [](auto& s) { s[2].flags = 0; }, nullptr, 3,
       "%sが見つかりません。\n"},
      {"part 1 of another set", [](auto& s) { s[1].set_id = 0x4D22; }, nullptr, 1,
       "%sは違う分割ファイルです。。\n"},
      {"part 1 numbered 2", [](auto& s) { s[1].part_number = 2; }, nullptr, 1,
       "%sは%d番目のファイルではありません。"},
      {"part 0 numbered 1", [](auto& s) { s[0].part_number = 1; }, nullptr, 0,
       "%sは%d番目のファイルではありません。"},
      {"part 1 without signature", nullptr,
       [](const auto& p) { WriteFileBytes(p[1], TextBytes("no header here")); }, 1,
       "%sは分割されたファイルではありません。\n"},
      {"part 1 data longer than the file", [](auto& s) { s[1].data_length = 1501; }, nullptr, 1,
       "%s:ファイルサイズが不正です。\n"},
      {"part 1 header CRC", [](auto& s) { s[1].header_crc = 0x1111; }, nullptr, 1,
       "%s:ヘッダのCRCエラーです。\n"},
      {"part 1 version 1", [](auto& s) { s[1].format_version = 1; }, nullptr, 1,
       "%s:vadelmikフォーマットのバージョンが違います。\n"},
      {"part 2 data CRC", [](auto& s) { s[2].data_crc = 0x2222; }, nullptr, 2,
       "%s:CRCエラーです。\n", true},
      {"part 0 without records", [](auto& s) { s[0].records.clear(); }, nullptr, 0,
       "最初のファイルに結合後のファイル名の情報がありません。"},
      {"part 0 not flagged first", [](auto& s) { s[0].flags = 0; }, nullptr, 0,
       "%sに最初のファイルの印がありません。\n"},
      {"part 1 flagged first", [](auto& s) { s[1].flags |= PART_FIRST; }, nullptr, 1,
       "%sは%d番目のファイルですが、最初のファイルの印が付いています。\n"},
      {"part 1 record of length 2, after an unknown one",
       [](auto& s) {
         s[1].records = {UnknownRecord(7), RecordPlan{RECORD_COMMENT, {}, uint16_t{2}}};
       },
       nullptr, 1, "%s:ヘッダのレコードが不正です。\n"},
      {"part 0 records longer than records_length", nullptr,
       [](const auto& p) { PatchRecordsLength(p[0], 36); }, 0,
       "%s:ヘッダのレコードが不正です。\n"},
      {"part 1 of 2 GiB", nullptr,
       [](const auto& p) { fs::resize_file(p[1], uint64_t{1} << 31); }, 1,
       "%s:ファイルサイズが大きすぎます。\n"},
  };
  return rows;
}

TEST_F(JoinWorkerTest, BrokenSetsFailLeavingTheOldFileAlone) {
  std::vector<Bytes> chunks = {Sample(1000, 21), Sample(1500, 22), Sample(700, 23)};
  for (const BrokenSetRow& row : BrokenSetRows()) {
    SCOPED_TRACE(row.what);
    fs::remove_all(out_);
    fs::create_directory(out_);
    PutOldOutput();
    std::vector<PartPlan> parts = ValidSet(chunks);
    if (row.change_plans) row.change_plans(parts);
    auto paths = WriteParts(base_, parts);
    if (row.change_files) row.change_files(paths);
    JoinRun run = Join();

    std::vector<Note> expected;
    uint32_t written = 0;
    for (size_t i = 0; i < static_cast<size_t>(row.failing_index); ++i) {
      if (i == 0) expected.push_back(OutputName(output_));
      expected.push_back(PartName(paths[i]));
      written += static_cast<uint32_t>(chunks[i].size());
      expected.push_back(Progress(written, 3200));
    }
    if (row.in_data) expected.push_back(PartName(paths[static_cast<size_t>(row.failing_index)]));
    expected.push_back(Failed(Text(row.message, PartPath(base_, row.failing_index),
                                   row.failing_index)));
    EXPECT_EQ(run.notes, expected);
    std::vector<std::string> questions;
    if (row.failing_index > 0) questions.push_back(Text(kOverwriteQuestion, output_));
    EXPECT_EQ(run.questions, questions);
    ExpectOldOutputOnly();
  }
}

TEST_F(JoinWorkerTest, MissingPartNamesThePathTriedLast) {
  std::string base = "b000.";
  auto paths = WriteParts(base, ValidSet({Sample(10, 24), Sample(10, 25), Sample(10, 26)}));
  fs::remove(paths[1]);
  JoinSetup setup;
  setup.first_part_path = PartPath(base, 0);
  JoinRun run = Join(setup);
  // b000.001 is missing, the retry moves the counter to b001.000, missing too.
  ASSERT_FALSE(run.notes.empty());
  EXPECT_EQ(run.notes.back(), Failed(Text("%sが見つかりません。\n", "b001.000")));
  EXPECT_TRUE(ListDir(out_).empty());
}

std::string Native(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// A missing later part, and renamed files in its folder that hold its
// position: one is offered, and Yes joins with it while No fails as a
// missing part does; two are never offered, the failure names both; a
// front end that does not ask (the command line) fails as No does.
TEST_F(JoinWorkerTest, ARenamedFileIsOfferedForAMissingPart) {
  std::vector<Bytes> chunks = {Sample(100, 61), Sample(80, 62), Sample(60, 63)};
  auto paths = WriteParts(base_, ValidSet(chunks));
  fs::rename(paths[1], "renamed.bin");
  const std::string question = paths[1] + Native(u8"が見つかりません。\n") + "renamed.bin" +
                               Native(u8"にこのファイルの内容があります。このファイルを使いますか？");
  const Note missing = Failed(Text("%sが見つかりません。\n", paths[1]));
  struct Case {
    const char* name;
    int32_t offer;
    std::vector<int> answers;
    bool joined;
  };
  for (const Case& c : {Case{"Yes", 1, {1}, true}, Case{"No", 1, {0}, false},
                        Case{"not offered", 0, {}, false}}) {
    SCOPED_TRACE(c.name);
    JoinSetup setup;
    setup.offer_stand_ins = c.offer;
    setup.answers = c.answers;
    JoinRun run = Join(setup);
    EXPECT_EQ(run.questions, c.offer ? std::vector<std::string>{question} : std::vector<std::string>{});
    if (c.joined) {
      EXPECT_EQ(run.outcome, JOIN_JOINED);
      EXPECT_EQ(Contents(output_), Concat(chunks));
      fs::remove(output_);
    } else {
      ASSERT_FALSE(run.notes.empty());
      EXPECT_EQ(run.notes.back(), missing);
      EXPECT_TRUE(ListDir(out_).empty());
    }
  }
  fs::copy_file("renamed.bin", "copy.bin");
  JoinSetup setup;
  setup.offer_stand_ins = 1;
  JoinRun run = Join(setup);
  EXPECT_TRUE(run.questions.empty());
  ASSERT_FALSE(run.notes.empty());
  EXPECT_EQ(run.notes.back(),
            Failed(paths[1] +
                   Native(u8"の代わりになるファイルが複数あります。使うファイルをその名前に変えてください。\n") +
                   "  copy.bin\n  renamed.bin\n"));
  EXPECT_TRUE(ListDir(out_).empty());
}

// ------------------------------------------------------------ cancel

TEST_F(JoinWorkerTest, CancelTakesEffectInEveryPartIncludingTheLast) {
  struct Row {
    const char* what;
    int32_t run_flag;
    int cancel_at_part_name;
    size_t notes;  // how much of the valid sequence arrives before JM_CLOSE
  };
  const Row rows[] = {
      {"before the first part", 0, -1, 0},
      {"during the first part", 1, 0, 2},
      {"during the middle part", 1, 1, 4},
      {"during the last part", 1, 2, 6},
  };
  std::vector<Bytes> chunks = {Sample(100, 31), Sample(200, 32), Sample(300, 33)};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PutOldOutput();
    auto paths = WriteParts(base_, ValidSet(chunks));
    JoinSetup setup;
    setup.run_flag = row.run_flag;
    setup.cancel_at_part_name = row.cancel_at_part_name;
    JoinRun run = Join(setup);
    std::vector<Note> valid = {OutputName(output_), PartName(paths[0]), Progress(100, 600),
                               PartName(paths[1]),  Progress(300, 600), PartName(paths[2])};
    std::vector<Note> expected(valid.begin(), valid.begin() + static_cast<long>(row.notes));
    expected.push_back(Closed());
    EXPECT_EQ(run.notes, expected);
    EXPECT_EQ(run.outcome, JOIN_CANCELLED);
    ExpectOldOutputOnly();
  }
}

// The run flag is tested between chunks: a cancel given while the worker
// reports a chunk stops it before the next one is read, whatever the size
// of the part.
TEST_F(JoinWorkerTest, ACancelDuringTheOnlyPartIsSeenAtTheNextChunk) {
  Bytes data = Sample(6 * PART_CHUNK_SIZE + 123, 34);
  auto paths = WriteParts(base_, ValidSet({data}));
  // The first report of a join comes after its first chunk, at once.
  {
    PutOldOutput();
    JoinSetup setup;
    setup.cancel_at_progress = 0;
    setup.answers = {1};
    JoinRun run = Join(setup);
    EXPECT_EQ(run.outcome, JOIN_CANCELLED);
    ASSERT_FALSE(run.notes.empty());
    EXPECT_EQ(run.notes.back(), Closed());
    EXPECT_GT(run.bytes_at_cancel, 0u);
    EXPECT_LE(run.bytes_at_final, run.bytes_at_cancel + PART_CHUNK_SIZE);
    ExpectOldOutputOnly();
  }
}

// ------------------------------------------------------------ questions

TEST_F(JoinWorkerTest, OverwriteYesReplacesNoLeavesTheFile) {
  std::vector<Bytes> chunks = {Sample(100, 41), Sample(50, 42)};
  auto paths = WriteParts(base_, ValidSet(chunks));
  for (int answer : {1, 0}) {
    SCOPED_TRACE(answer ? "Yes" : "No");
    PutOldOutput();
    JoinSetup setup;
    setup.answers = {answer};
    JoinRun run = Join(setup);
    EXPECT_EQ(run.questions, std::vector<std::string>{Text(kOverwriteQuestion, output_)});
    EXPECT_EQ(run.outcome, answer ? JOIN_JOINED : JOIN_DECLINED);
    if (answer) {
      EXPECT_EQ(run.notes.size(), 6u);
      EXPECT_EQ(Contents(output_), Concat(chunks));
      EXPECT_EQ(ListDir(out_), std::vector<std::string>{"data.bin"});
    } else {
      EXPECT_EQ(run.notes, std::vector<Note>{Closed()});
      ExpectOldOutputOnly();
    }
  }
}

TEST_F(JoinWorkerTest, ConfirmOverwriteAsksOnlyForAnExistingFileWhenTold) {
  PutOldOutput();
  std::vector<std::string> asked;
  auto handler = [](void* context, const char* text, TextSpan) {
    static_cast<std::vector<std::string>*>(context)->push_back(text);
    return 0;
  };
  const JoinQuestions questions = {handler, &asked, nullptr};
  JoinOptions ask = {1, 0, 0, 0};
  JoinOptions replace = {0, 0, 0, 0};
  EXPECT_EQ(ConfirmOverwrite(&replace, output_.c_str(), &questions), 1);
  EXPECT_EQ(ConfirmOverwrite(&ask, JoinPath(out_, "none.bin").c_str(), &questions), 1);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(ConfirmOverwrite(&ask, output_.c_str(), &questions), 0);
  EXPECT_EQ(asked, std::vector<std::string>{Text(kOverwriteQuestion, output_)});
  // Nobody to answer: No, the safe answer.
  EXPECT_EQ(ConfirmOverwrite(&ask, output_.c_str(), nullptr), 0);

  // Unknown records accepted beforehand pass without a question.
  JoinOptions accept = {1, 1, 0, 0};
  EXPECT_EQ(ConfirmUnknownRecord(&accept, "x.000", &questions), 1);
  EXPECT_EQ(asked.size(), 1u);
}

TEST_F(JoinWorkerTest, UnknownRecordsAskOncePerRecord) {
  struct Row {
    const char* what;
    size_t part;        // which part holds the records
    int records;        // how many unknown records
    std::vector<int> answers;
    bool joined;
  };
  const Row rows[] = {
      {"part 0, Yes", 0, 1, {1}, true},     {"part 0, No", 0, 1, {0}, false},
      {"part 1, Yes", 1, 1, {1}, true},     {"part 1, No", 1, 1, {0}, false},
      {"part 1, two, Yes Yes", 1, 2, {1, 1}, true},
      {"part 1, two, Yes No", 1, 2, {1, 0}, false},
  };
  std::vector<Bytes> chunks = {Sample(100, 51), Sample(200, 52), Sample(300, 53)};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(out_);
    fs::create_directory(out_);
    std::vector<PartPlan> parts = ValidSet(chunks);
    for (int i = 0; i < row.records; ++i) {
      parts[row.part].records.push_back(UnknownRecord(static_cast<uint8_t>(2 + i), {1, 2, 3}));
    }
    auto paths = WriteParts(base_, parts);
    JoinSetup setup;
    setup.answers = row.answers;
    JoinRun run = Join(setup);
    EXPECT_EQ(run.questions,
              std::vector<std::string>(row.answers.size(), Text(kUnknownQuestion, paths[row.part])));
    ASSERT_FALSE(run.notes.empty());
    EXPECT_EQ(run.notes.back(), Closed());
    EXPECT_EQ(run.outcome, row.joined ? JOIN_JOINED : JOIN_DECLINED);
    if (row.joined) {
      EXPECT_EQ(run.notes.size(), 8u);
      EXPECT_EQ(Contents(output_), Concat(chunks));
    } else {
      // Declined in part 1: part 0 was written and reported, then discarded.
      EXPECT_EQ(run.notes.size(), row.part == 0 ? 1u : 4u);
      EXPECT_TRUE(ListDir(out_).empty());
    }
  }
}

// ------------------------------------------------------------ free space

TEST_F(JoinWorkerTest, FreeSpaceIsWeighedAgainstTheWholeSize) {
  struct Row {
    int mode;  // PlatformOverrideFreeSpace
    uint64_t free_bytes;
    bool joined;
  };
  const Row rows[] = {
      {1, 2999, false}, {1, 3000, true}, {1, uint64_t{1} << 32, true},  // 4 GiB: high word set
      {1, (uint64_t{1} << 32) + 5, true}, {2, 0, true},                // query fails: no check
  };
  auto paths = WriteParts(base_, ValidSet({Sample(1000, 61), Sample(2000, 62)}));
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "mode " << row.mode << ", free " << row.free_bytes);
    PlatformOverrideFreeSpace(row.mode, row.free_bytes);
    JoinRun run = Join();
    if (row.joined) {
      EXPECT_EQ(run.notes.size(), 6u);
      EXPECT_EQ(Contents(output_).size(), 3000u);
      fs::remove(output_);
    } else {
      EXPECT_EQ(run.notes, std::vector<Note>{Failed(
                               "ディスクの空き容量が足りません。3000バイト以上必要です。")});
      EXPECT_TRUE(ListDir(out_).empty());
    }
  }
  // Replacing: the old file stays until the new one is whole, and says so.
  PutOldOutput();
  PlatformOverrideFreeSpace(1, 2999);
  JoinRun run = Join();
  EXPECT_EQ(run.notes, std::vector<Note>{Failed(
                           "ディスクの空き容量が足りません。3000バイト以上必要です。\n既存のファイル"
                           "は新しいファイルが完成するまで残るので、両方が入る空き容量が必要です。")});
  ExpectOldOutputOnly();
}

// ------------------------------------------------------------ output paths

TEST_F(JoinWorkerTest, TargetDirectoryVariants) {
  WriteParts(base_, ValidSet({Sample(64, 71)}));
  // Some rows join from another current directory.
  std::string first_part = fs::absolute(PartPath(base_, 0)).string();
  std::string absolute = fs::absolute(out_).string();
  struct Row {
    std::string target;
    std::string output;  // output_path as JM_OUTPUT_NAME shows it
    fs::path cwd;        // the current directory for the join; empty: the scratch dir
  };
  std::vector<Row> rows = {
      {out_, output_, {}},
      {out_ + PLATFORM_SEPARATOR, output_, {}},
      {absolute, JoinPath(absolute, "data.bin"), {}},
      {"", "data.bin", {}},
  };
#ifdef _WIN32
  rows.push_back({out_ + "/", out_ + "/data.bin", {}});
  // A bare drive: the current directory of that drive, here the build's (Z: under Wine).
  std::string drive = start_dir_.string().substr(0, 2);
  if (drive.size() == 2 && drive[1] == ':') {
    rows.push_back({drive, drive + "data.bin", start_dir_ / "vadel-join-cwd"});
  }
#endif
  for (const Row& row : rows) {
    SCOPED_TRACE("target \"" + row.target + "\"");
    fs::path cwd = row.cwd.empty() ? fs::current_path() : row.cwd;
    fs::create_directory(cwd);
    {
      InDirectory cd(cwd.string());
      JoinSetup setup;
      setup.first_part_path = first_part;
      JoinRun run = Join(row.target, setup);
      EXPECT_EQ(run.notes,
                (std::vector<Note>{OutputName(row.output), PartName(first_part), Progress(64, 64),
                                 Closed()}));
      EXPECT_EQ(Contents(row.output), Sample(64, 71));
      fs::remove(row.output);
    }
    if (!row.cwd.empty()) fs::remove_all(row.cwd);
  }
}

#ifdef _WIN32
TEST_F(JoinWorkerTest, TargetOnAMissingDriveCannotBeCreated) {
  DWORD drives = GetLogicalDrives();
  char letter = 0;
  for (char c = 'Y'; c >= 'D' && letter == 0; --c) {
    if ((drives & (1u << (c - 'A'))) == 0) letter = c;
  }
  if (letter == 0) GTEST_SKIP() << "every drive letter is in use";
  WriteParts(base_, ValidSet({Sample(64, 72)}));
  std::string target = std::string(1, letter) + ":\\out";
  JoinRun run = Join(target);
  EXPECT_EQ(run.notes,
            std::vector<Note>{Failed(Text("%sを作成できません。\n", target + "\\data.bin"))});
}
#endif

TEST_F(JoinWorkerTest, OnlyTheStoredNamesFinalComponentIsUsed) {
  struct Row {
    const char* stored;  // code page 932
    const char* native;  // what the file is called (UTF-8, on both platforms)
  };
  const Row rows[] = {
      {"sub\\data.bin", "data.bin"},
      {"..\\data.bin", "data.bin"},
      {"C:\\x\\data.bin", "data.bin"},
      {"a/b/data.bin", "data.bin"},
      {"D:data.bin", "data.bin"},
      {"表.bin", reinterpret_cast<const char*>(u8"表.bin")},  // 表 ends in 0x5C
      {"dir\\表\\ｶ.bin", reinterpret_cast<const char*>(u8"ｶ.bin")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Printable(row.stored));
    fs::remove_all(out_);
    fs::create_directory(out_);
    auto paths = WriteParts(base_, ValidSet({Sample(32, 73)}, row.stored));
    std::string output = JoinPath(out_, row.native);
    JoinRun run = Join();
    EXPECT_EQ(run.notes, (std::vector<Note>{OutputName(output), PartName(paths[0]), Progress(32, 32),
                                 Closed()}));
    EXPECT_TRUE(PlatformNameExists(output.c_str()));
  }
}

TEST_F(JoinWorkerTest, OutputThatCannotBeCreatedIsRefusedBeforeWriting) {
  struct Row {
    const char* what;
    const char* stored;
    std::string message;
  };
  // A stored name with nothing after its last separator names no file: the
  // first part carries no name, as `test` says too.
  const Row rows[] = {
      {"a directory of that name", "data.bin", Text("%sを作成できません。\n", output_)},
      {"no final component", "sub\\", "最初のファイルに結合後のファイル名の情報がありません。"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(out_);
    fs::create_directories(output_);
    WriteParts(base_, ValidSet({Sample(32, 76)}, row.stored));
    JoinRun run = Join();
    EXPECT_EQ(run.notes, std::vector<Note>{Failed(row.message)});
    EXPECT_TRUE(run.questions.empty());
    EXPECT_EQ(ListDir(out_), std::vector<std::string>{"data.bin"});
    EXPECT_TRUE(ListDir(output_).empty());
  }
}

TEST_F(JoinWorkerTest, ForeignFileAtTheTemporaryNameIsLeftAlone) {
  std::string foreign = JoinPath(out_, "~vdl0000.tmp");
  ASSERT_TRUE(WriteFileBytes(foreign, kOldContents));
  WriteParts(base_, ValidSet({Sample(32, 77), Sample(32, 78)}));
  JoinRun run = Join();
  EXPECT_EQ(run.notes.size(), 6u);
  EXPECT_EQ(Contents(output_), Concat({Sample(32, 77), Sample(32, 78)}));
  EXPECT_EQ(Contents(foreign), kOldContents);
  EXPECT_EQ(ListDir(out_), (std::vector<std::string>{"data.bin", "~vdl0000.tmp"}));
}

TEST_F(JoinWorkerTest, EveryTemporaryNameTakenIsToldAsSuch) {
  for (int n = 0; n < 1000; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "~vdl%04d.tmp", n);
    ASSERT_TRUE(WriteFileBytes(JoinPath(out_, name), {}));
  }
  WriteParts(base_, ValidSet({Sample(32, 79)}));
  JoinRun run = Join();
  EXPECT_EQ(run.notes, std::vector<Note>{Failed(Text(
                           "%sを作成できません。\n~vdl0000.tmpから~vdl0999.tmpまでの一時ファイルの名前が"
                           "すべて使われています。\n",
                           output_))});
  EXPECT_EQ(ListDir(out_).size(), 1000u);
}

TEST_F(JoinWorkerTest, StoredNameThatIsNotCodePage932IsRefused) {
  auto paths = WriteParts(base_, ValidSet({Sample(32, 74)}, "bad\x81"));
  JoinRun run = Join();
  EXPECT_EQ(run.notes, std::vector<Note>{Failed(
                           Text("%s:結合後のファイル名を変換できません。\n", paths[0]))});
  EXPECT_TRUE(ListDir(out_).empty());
}

#ifdef _WIN32
constexpr size_t kPathLimit = 259;  // UTF-16 units: bytes, for the ASCII paths here
#else
constexpr size_t kPathLimit = 1023;
#endif

TEST_F(JoinWorkerTest, OutputPathLimitIsThePlatforms) {
  // Folders deep enough that a file name of 100 to 200 bytes reaches the limit.
  std::string target = fs::absolute(out_).string();
  while (kPathLimit - (target.size() + 1) > 200) {
    target = JoinPath(target, std::string(100, 'd'));
    ASSERT_TRUE(fs::create_directory(target)) << target;
  }
  size_t dir_part = target.size() + 1;
  std::string fits(kPathLimit - dir_part, 'n');
  WriteParts(base_, ValidSet({Sample(16, 75)}, fits));
  JoinRun run = Join(target);
  EXPECT_EQ(run.notes.size(), 4u);
  EXPECT_TRUE(PlatformNameExists(JoinPath(target, fits).c_str()));
  fs::remove(JoinPath(target, fits));

  const char* too_long = "結合後のファイルのパスが長すぎます。";
  struct Row {
    std::string what, target, stored;
  };
  const Row rows[] = {
      {"one byte over", target, fits + "n"},
      // The output would fit, but the temporary name beside it would not.
      {"no room for the temporary name",
       JoinPath(target, std::string(kPathLimit - dir_part - 11, 'd')), "abc"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    WriteParts(base_, ValidSet({Sample(16, 75)}, row.stored));
    run = Join(row.target);
    EXPECT_EQ(run.notes, std::vector<Note>{Failed(too_long)});
    EXPECT_TRUE(ListDir(target).empty());
  }
}

// ------------------------------------------------------------ streaming

// Parts larger than the read buffer, so that the data crosses chunk
// boundaries at lengths that are multiples of nothing in particular (nor of
// 8 or 16), masked data among them, with foreign bytes in front and more
// than a chunk of bytes after the data area.
TEST_F(JoinWorkerTest, PartsLargerThanAChunkJoinWhole) {
  const size_t chunk = PART_CHUNK_SIZE;
  const std::vector<Bytes> chunks = {Sample(chunk * 2 + 13, 101),
                                     Sample(chunk - PART_DATA_BASE, 102),  // ends the first read
                                     Sample(1, 103), Sample(chunk * 3 + 15, 104)};
  struct Row {
    const char* what;
    bool masked;
    size_t prefix;
    size_t trailing;
  };
  const Row rows[] = {
      {"plain", false, 0, 0},
      {"masked", true, 0, 0},
      {"masked, behind a prefix, with trailing bytes", true, chunk - 5, chunk + 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<PartPlan> parts = ValidSet(chunks);
    for (PartPlan& p : parts) {
      if (row.masked) p.flags |= PART_MASKED;
      p.prefix = Sample(row.prefix, 105);
      p.trailing = Sample(row.trailing, 106);
    }
    auto paths = WriteParts(base_, parts);
    JoinRun run = Join();
    uint32_t total = static_cast<uint32_t>(Concat(chunks).size());
    std::vector<Note> expected = {OutputName(output_)};
    uint32_t written = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
      expected.push_back(PartName(paths[i]));
      written += static_cast<uint32_t>(chunks[i].size());
      expected.push_back(Progress(written, total));
    }
    expected.push_back(Closed());
    EXPECT_EQ(run.notes, expected);
    EXPECT_TRUE(Contents(output_) == Concat(chunks));
    fs::remove(output_);
  }
}

// The data CRC is known only once a part has streamed through: a bad one
// in the last chunk costs only the temporary file, in the first part as in
// a later one, and wins over a write that failed.
TEST_F(JoinWorkerTest, BadCrcInTheLastChunkCostsOnlyTheTemporaryFile) {
  const size_t chunk = PART_CHUNK_SIZE;
  const std::vector<Bytes> chunks = {Sample(chunk * 2 + 9, 111), Sample(chunk + 1, 112),
                                     Sample(100, 113)};
  struct Row {
    const char* what;
    size_t part;         // whose last data byte is changed
    int write_countdown; // a write fault as well, 0 for none
  };
  const Row rows[] = {
      {"part 0", 0, 0},
      {"part 0, whose write fails too", 0, 1},
      {"part 1", 1, 0},
      {"part 1, whose write fails too", 1, 4},  // part 0 takes three writes
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(out_);
    fs::create_directory(out_);
    PutOldOutput();
    auto paths = WriteParts(base_, ValidSet(chunks));
    Bytes changed = Contents(paths[row.part]);
    changed.back() ^= 0x01;  // no trailing bytes: the last byte of the data area
    ASSERT_TRUE(WriteFileBytes(paths[row.part], changed));
    if (row.write_countdown != 0) PlatformInjectFault(OP_WRITE, nullptr, row.write_countdown);
    JoinRun run = Join();
    PlatformClearFaults();
    std::vector<Note> expected = {OutputName(output_), PartName(paths[0])};
    if (row.part == 1) {
      expected.push_back(Progress(static_cast<uint32_t>(chunks[0].size()),
                                  static_cast<uint32_t>(Concat(chunks).size())));
      expected.push_back(PartName(paths[1]));
    }
    expected.push_back(Failed(Text("%s:CRCエラーです。\n", paths[row.part])));
    EXPECT_EQ(AtPartEnds(run.notes, chunks), expected);
    EXPECT_EQ(run.questions, std::vector<std::string>{Text(kOverwriteQuestion, output_)});
    ExpectOldOutputOnly();
  }
}

#ifndef _WIN32
// The output's room is set aside from the size the set claims; a set that
// claims more than its data holds must not leave the difference allocated
// behind the joined file.
TEST_F(JoinWorkerTest, ClaimedSizeBeyondTheDataLeavesNoRoomAllocated) {
  std::vector<PartPlan> parts = ValidSet({Sample(1000, 121), Sample(1000, 122)});
  parts[0].records[1] = FileInfoRecord(StoredInfo(64u << 20));
  WriteParts(base_, parts);
  PlatformOverrideFreeSpace(1, uint64_t{1} << 40);
  JoinRun run = Join();
  ASSERT_FALSE(run.notes.empty());
  EXPECT_EQ(run.notes.back(), Closed());
  struct stat st;
  ASSERT_EQ(stat(output_.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 2000);
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, uint64_t{1} << 20);
  // Cut before the times were set: a cut afterwards makes them now.
  EXPECT_EQ(LastWriteTime(output_), kStoredWriteTime);
}

TEST_F(JoinWorkerTest, ReplacedFileKeepsItsPermissionsUnderTheStoredReadOnly) {
  struct Row {
    uint32_t attributes;
    mode_t old_mode;
    mode_t new_mode;
  };
  for (const Row& row : {Row{0x20, 0640, 0640}, Row{0x21, 0664, 0444}, Row{0x20, 0600, 0600}}) {
    SCOPED_TRACE(std::to_string(row.attributes) + " " + std::to_string(row.old_mode));
    WriteParts(base_, ValidSet({Sample(40, 123)}, "data.bin", row.attributes));
    PutOldOutput();
    ASSERT_EQ(chmod(output_.c_str(), row.old_mode), 0);
    JoinRun run = Join();
    EXPECT_EQ(run.outcome, JOIN_JOINED);
    struct stat st;
    ASSERT_EQ(stat(output_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, row.new_mode);
    chmod(output_.c_str(), 0644);
    fs::remove(output_);
  }
}

// A link at the output's name is what a Yes replaces, dangling or not: the
// joined file takes its place with a new file's permissions (a link's own
// are 0777), and what the link led to is left alone.
TEST_F(JoinWorkerTest, LinkAtTheOutputNameIsReplacedByAPlainFile) {
  mode_t mask = umask(0);
  umask(mask);
  for (bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "dangling" : "to a file");
    Bytes data = Sample(40, 124);
    WriteParts(base_, ValidSet({data}));
    ASSERT_TRUE(WriteFileBytes("victim", kOldContents));
    ASSERT_EQ(chmod("victim", 0600), 0);
    ASSERT_EQ(symlink(dangling ? "../nowhere" : "../victim", output_.c_str()), 0);
    JoinRun run = Join();
    EXPECT_EQ(run.outcome, JOIN_JOINED);
    EXPECT_EQ(run.questions, std::vector<std::string>{Text(kOverwriteQuestion, output_)});
    struct stat st;
    ASSERT_EQ(lstat(output_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
    EXPECT_EQ(Contents(output_), data);
    EXPECT_EQ(Contents("victim"), kOldContents);
    fs::remove(output_);
  }
}
#endif

// ------------------------------------------------------------ putting in place

// The calls a power cut or another program could catch half done, in order.
struct CallLog {
  std::mutex lock;
  std::vector<std::string> calls;  // "flush ~vdl0000.tmp", "place data.bin", ...
  std::function<void(PlatformOperation, const std::string&)> before;  // on the worker thread
};

void LogCall(void* context, PlatformOperation operation, const char* path) {
  CallLog* log = static_cast<CallLog*>(context);
  const char* name = ObservedCallName(operation);
  std::string shown = operation == OP_FLUSH_DIR ? "" : fs::path(path).filename().string();
  {
    std::lock_guard<std::mutex> guard(log->lock);
    log->calls.push_back(shown.empty() ? name : std::string(name) + " " + shown);
  }
  if (log->before) log->before(operation, path);
}

TEST_F(JoinWorkerTest, OnlyAJoinThatCostsAGoodCopyIsFlushedAndThenBeforeItsPlace) {
  struct Row {
    const char* what;
    bool old_file;
    int32_t flush_output;
    std::vector<std::string> calls;
  };
  const std::vector<Row> rows = {
      {"new name, parts kept", false, 0, {"place data.bin"}},
      {"new name, parts to go", false, 1, {"flush ~vdl0000.tmp", "place data.bin", "flushdir"}},
      {"replacing", true, 0, {"flush ~vdl0000.tmp", "replace data.bin", "flushdir"}},
      {"replacing, parts to go", true, 1, {"flush ~vdl0000.tmp", "replace data.bin", "flushdir"}},
  };
  std::vector<Bytes> chunks = {Sample(300, 124), Sample(200, 125)};
  WriteParts(base_, ValidSet(chunks));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.old_file) PutOldOutput();
    CallLog log;
    PlatformObserveCalls(LogCall, &log);
    JoinSetup setup;
    setup.flush_output = row.flush_output;
    JoinRun run = Join(setup);
    PlatformObserveCalls(nullptr, nullptr);
    EXPECT_EQ(run.outcome, JOIN_JOINED);
    EXPECT_EQ(log.calls, row.calls);
    EXPECT_EQ(Contents(output_), Concat(chunks));
    fs::remove(output_);
  }
}

TEST_F(JoinWorkerTest, FailedFlushLeavesTheOldFile) {
  WriteParts(base_, ValidSet({Sample(300, 126)}));
  PutOldOutput();
  PlatformInjectFault(OP_FLUSH, "~vdl0000.tmp", 1);
  JoinRun run = Join();
  EXPECT_EQ(run.notes.back(),
            Failed(Text("%s:ファイルライトエラー\n既存のファイルは変更されていません。\n", output_)));
  ExpectOldOutputOnly();
}

// A name taken, or a file agreed to that was swapped, after the question:
// nothing is replaced, and the joined file stays under a numbered name.
TEST_F(JoinWorkerTest, NameTakenOrSwappedMeanwhileReplacesNothing) {
  struct Row {
    const char* what;
    bool old_file;      // there at the question, and agreed to
    PlatformOperation step;  // the step before which another program acts
    std::vector<std::string> taken;  // numbered names in use beforehand
    const char* kept;
  };
  const std::vector<Row> rows = {
      {"made after the question", false, OP_PLACE, {}, "data (2).bin"},
      {"swapped after the Yes", true, OP_REPLACE, {}, "data (2).bin"},
      {"made, with (2) taken", false, OP_PLACE, {"data (2).bin"}, "data (3).bin"},
  };
  const Bytes foreign = TextBytes("another program's file");
  std::vector<Bytes> chunks = {Sample(300, 127), Sample(200, 128)};
  WriteParts(base_, ValidSet(chunks));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(out_);
    fs::create_directory(out_);
    if (row.old_file) PutOldOutput();
    for (const std::string& name : row.taken) ASSERT_TRUE(WriteFileBytes(JoinPath(out_, name), foreign));
    CallLog log;
    std::string output = output_;
    std::string other = JoinPath(out_, "other");
    log.before = [&](PlatformOperation operation, const std::string& path) {
      if (operation != row.step || path != output) return;
      // A new file, made while the old one still exists, so it never
      // gets the old one's number.
      EXPECT_TRUE(WriteFileBytes(other, foreign));
      fs::rename(other, output);
    };
    PlatformObserveCalls(LogCall, &log);
    JoinRun run = Join();
    PlatformObserveCalls(nullptr, nullptr);
    std::string kept = JoinPath(out_, row.kept);
    EXPECT_EQ(run.notes.back(),
              Failed(Text("結合後のファイル名が結合中に別のファイルに使われたため、何も置き換えずに、"
                          "結合したファイルを%sとして残しました。\n",
                          kept)));
    EXPECT_EQ(Contents(output_), foreign);
    EXPECT_EQ(Contents(kept), Concat(chunks));
    for (const std::string& name : ListDir(out_)) EXPECT_NE(name.rfind("~vdl", 0), 0u) << name;
  }
}

// ------------------------------------------------------------ write faults

const char* const kWriteErrorKept = "%s:ファイルライトエラー\n既存のファイルは変更されていません。\n";
const char* const kDiskFull = "%s:ファイルライトエラー\nディスクがいっぱいです。\n";
const char* const kDiskFullKept =
    "%s:ファイルライトエラー\nディスクがいっぱいです。既存のファイルは変更されていません。\n";
// Writes of parts larger than a chunk are made on a thread of their own;
// a failed one is told at its part with the reason from that thread.
TEST_F(JoinWorkerTest, FailedWriteOfALargePartCarriesItsReason) {
  const size_t chunk = PART_CHUNK_SIZE;
  std::vector<Bytes> chunks = {Sample(chunk * 2 + 13, 87), Sample(chunk + 1, 88)};
  auto paths = WriteParts(base_, ValidSet(chunks));
  const uint32_t total = static_cast<uint32_t>(Concat(chunks).size());
  struct Row {
    int nth;              // part 0 takes three writes, part 1 two
    size_t notes_before;  // of the valid sequence
  };
  for (const Row& row : {Row{2, 2}, Row{5, 4}}) {
    SCOPED_TRACE("write " + std::to_string(row.nth));
    PutOldOutput();
    PlatformInjectFault(OP_WRITE, "~vdl0000.tmp", row.nth);
    JoinRun run = Join();
    PlatformClearFaults();
    std::vector<Note> valid = {OutputName(output_), PartName(paths[0]),
                               Progress(static_cast<uint32_t>(chunks[0].size()), total),
                               PartName(paths[1])};
    std::vector<Note> expected(valid.begin(), valid.begin() + static_cast<long>(row.notes_before));
    expected.push_back(Failed(Text(kWriteErrorKept, output_)));
    EXPECT_EQ(AtPartEnds(run.notes, chunks), expected);
    EXPECT_EQ(run.failure.operation, OP_WRITE);
    EXPECT_TRUE(PlatformFailureInjected(&run.failure));
    ExpectOldOutputOnly();
  }
}

// Each fault names the operation and the file it breaks: the output is
// written as ~vdl0000.tmp and put in place as data.bin.
TEST_F(JoinWorkerTest, FailedWriteCloseOrReplaceLeavesTheOldFile) {
  struct Row {
    const char* what;
    PlatformOperation operation;
    const char* path_end;
    int nth;
    size_t notes_before;  // of the valid sequence
    const char* message;  // %s: the output path
  };
  const Row rows[] = {
      {"create", OP_CREATE, "~vdl0000.tmp", 1, 0, "%sを作成できません。\n"},
      {"write of part 1", OP_WRITE, "~vdl0000.tmp", 2, 4, kWriteErrorKept},
      {"close of the output", OP_CLOSE, "~vdl0000.tmp", 1, 7, kWriteErrorKept},
      {"putting it in place", OP_REPLACE, "data.bin", 1, 7, "%sを作成できません。\n"},
  };
  std::vector<Bytes> chunks = {Sample(100, 81), Sample(200, 82), Sample(300, 83)};
  auto paths = WriteParts(base_, ValidSet(chunks));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PutOldOutput();
    PlatformInjectFault(row.operation, row.path_end, row.nth);
    JoinRun run = Join();
    PlatformClearFaults();
    std::vector<Note> valid = {OutputName(output_), PartName(paths[0]), Progress(100, 600),
                               PartName(paths[1]),  Progress(300, 600), PartName(paths[2]),
                               Progress(600, 600)};
    std::vector<Note> expected(valid.begin(), valid.begin() + static_cast<long>(row.notes_before));
    expected.push_back(Failed(Text(row.message, output_)));
    EXPECT_EQ(run.notes, expected);
    EXPECT_EQ(run.failure.operation, row.operation);
    EXPECT_TRUE(PlatformFailureInjected(&run.failure));
    ExpectOldOutputOnly();
  }
}

// A read or an allocation that fails names its operation too; a part that
// fails a check carries no system reason, though opens failed before it.
TEST_F(JoinWorkerTest, FailuresCarryTheReasonOfTheCallThatFailed) {
  struct Row {
    const char* what;
    PlatformOperation operation;  // the fault armed, OP_NONE for none
    const char* path_end;
    std::function<void(std::vector<PartPlan>&)> change_plans;
    std::string message;
    PlatformOperation reason;  // what job->failure names
  };
  const std::vector<Row> rows = {
      {"read of part 1", OP_READ, "data.001", nullptr, Text("%s:ファイルリードエラー\n", "data.001"),
       OP_READ},
      {"memory for the output's name", OP_ALLOCATE, nullptr, nullptr, "メモリを確保できません。",
       OP_ALLOCATE},
      {"header CRC of part 1", OP_NONE, nullptr, [](auto& s) { s[1].header_crc = 0x1111; },
       Text("%s:ヘッダのCRCエラーです。\n", "data.001"), OP_NONE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<PartPlan> plans = ValidSet({Sample(100, 84), Sample(200, 85)});
    if (row.change_plans) row.change_plans(plans);
    WriteParts(base_, plans);
    if (row.operation != OP_NONE) PlatformInjectFault(row.operation, row.path_end, 1);
    JoinRun run = Join();
    PlatformClearFaults();
    ASSERT_FALSE(run.notes.empty());
    EXPECT_EQ(run.notes.back(), Failed(row.message));
    EXPECT_EQ(run.failure.operation, row.reason);
    EXPECT_TRUE(ListDir(out_).empty());
  }
}

// The system's own reason, as the operating system gave it.
TEST_F(JoinWorkerTest, TargetThatIsAFileGivesTheSystemsReason) {
  WriteParts(base_, ValidSet({Sample(64, 86)}));
  std::string target = JoinPath(out_, "file");
  ASSERT_TRUE(WriteFileBytes(target, kOldContents));
  JoinRun run = Join(target);
  EXPECT_EQ(run.notes,
            std::vector<Note>{Failed(Text("%sを作成できません。\n", JoinPath(target, "data.bin")))});
  EXPECT_EQ(run.failure.operation, OP_CREATE);
  EXPECT_FALSE(PlatformFailureInjected(&run.failure));
  char reason[256];
  PlatformDescribeFailure(&run.failure, reason, sizeof reason);
#ifdef _WIN32
  EXPECT_EQ(run.failure.code, static_cast<uint32_t>(ERROR_PATH_NOT_FOUND)) << reason;
#else
  EXPECT_EQ(run.failure.code, static_cast<uint32_t>(ENOTDIR));
  EXPECT_STREQ(reason, "Not a directory");
#endif
}

#ifdef __linux__
// A real full file system: a small tmpfs of the test's own.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(const std::string& dir) : dir_(dir) {
    mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~SmallTmpfs() {
    if (mounted_) umount(dir_.c_str());
  }
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_;
};

TEST_F(JoinWorkerTest, FullFileSystemFailsTheJoin) {
  std::string full = fs::absolute("full").string();
  fs::create_directory(full);
  SmallTmpfs tmpfs(full);
  if (!tmpfs.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  std::string output = JoinPath(full, "data.bin");
  ASSERT_TRUE(WriteFileBytes(output, kOldContents));
  auto paths = WriteParts(base_, ValidSet({Sample(40000, 91), Sample(40000, 92), Sample(10, 93)}));
  PlatformOverrideFreeSpace(1, uint64_t{1} << 40);  // past the free-space check
  JoinRun run = Join(full);
  ASSERT_FALSE(run.notes.empty());
  EXPECT_EQ(run.notes.back(), Failed(Text(kDiskFullKept, output)));
  EXPECT_TRUE(PlatformFailureIsDiskFull(&run.failure));
  EXPECT_EQ(Contents(output), kOldContents);
  EXPECT_EQ(ListDir(full), std::vector<std::string>{"data.bin"});
}
#endif

// ------------------------------------------------------------ test and join agree

// Every broken set that `test` looks at, joined into an empty target with
// room: `test` calls the set whole exactly when the join succeeds, and
// where a part is at fault both name the same fault, the join by the
// verdict's text for it. What the target alone decides (room, a file in
// the way) is no part of this.
TEST_F(JoinWorkerTest, TestCallsASetWholeExactlyWhenTheJoinSucceeds) {
  using Plans = std::vector<PartPlan>;
  using Paths = std::vector<std::string>;
  struct Row {
    const char* what;
    std::function<void(Plans&)> change;         // before the parts are written
    std::function<void(const Paths&)> after;    // after, on disk
    bool whole;
    PartFault fault;  // the part's fault when not whole, FAULT_NONE for a set's
    int part;         // whose path the join's text names
  };
  auto name = [](const std::string& stored) {
    return [stored](Plans& p) { p[0].records[0] = SourceNameRecord(stored); };
  };
  auto write = [](int i, std::function<void(PartPlan&)> change) {
    return [i, change](Plans& p) { change(p[static_cast<size_t>(i)]); };
  };
#ifdef _WIN32
  const bool windows = true;
#else
  const bool windows = false;
#endif
  const std::vector<Row> rows = {
      {"a sound set", nullptr, nullptr, true, FAULT_NONE, 0},
      {"masked, key byte 0", [](Plans& p) { for (auto& x : p) { x.flags |= PART_MASKED; x.set_id = 0x4D00; } },
       nullptr, true, FAULT_NONE, 0},
      {"foreign bytes around the headers",
       [](Plans& p) { for (auto& x : p) { x.prefix = Bytes(40, 'V'); x.trailing = Bytes(9, 0); } },
       nullptr, true, FAULT_NONE, 0},
      {"an empty middle part", write(1, [](PartPlan& x) { x.data.clear(); x.trailing = {0}; }),
       nullptr, true, FAULT_NONE, 0},
      {"an unknown record, answered yes", write(1, [](PartPlan& x) { x.records.push_back(UnknownRecord(7)); }),
       nullptr, true, FAULT_NONE, 0},
      {"a stored size larger than the data",
       [](Plans& p) { p[0].records[1] = FileInfoRecord(StoredInfo(9999)); }, nullptr, true, FAULT_NONE, 0},
      {"a part of the set after the last",
       nullptr, [](const Paths&) {
         PartPlan extra = ValidSet({Sample(5, 1), Sample(5, 2), Sample(5, 3), Sample(5, 4)})[3];
         extra.flags = 0;
         WriteFileBytes("data.003", BuildPart(extra));
       }, true, FAULT_NONE, 0},
      {"a name of 255 bytes", name(std::string(255, 'n')), nullptr, true, FAULT_NONE, 0},
      {"not a part", nullptr, [](const Paths& p) { WriteFileBytes(p[1], Bytes(60, 'x')); }, false,
       FAULT_NOT_SPLIT, 1},
      {"cut off", write(2, [](PartPlan& x) { x.truncate_to = 30; }), nullptr, false, FAULT_BAD_SIZE, 2},
      {"header CRC", write(1, [](PartPlan& x) { x.header_crc = 0x1111; }), nullptr, false, FAULT_HEADER_CRC, 1},
      {"version 1", write(1, [](PartPlan& x) { x.format_version = 1; }), nullptr, false, FAULT_VERSION, 1},
      {"position", write(1, [](PartPlan& x) { x.part_number = 2; }), nullptr, false, FAULT_POSITION, 1},
      {"no first mark", write(0, [](PartPlan& x) { x.flags = 0; }), nullptr, false, FAULT_NOT_FIRST, 0},
      {"a second first mark", write(1, [](PartPlan& x) { x.flags = PART_FIRST; }), nullptr, false,
       FAULT_FIRST_AGAIN, 1},
      {"another set", write(2, [](PartPlan& x) { x.set_id = 0x1111; }), nullptr, false, FAULT_OTHER_SET, 2},
      {"malformed records", write(0, [](PartPlan& x) { x.records[0].length = 2; }), nullptr, false,
       FAULT_BAD_RECORDS, 0},
      {"data CRC", write(1, [](PartPlan& x) { x.data_crc = 0x2222; }), nullptr, false, FAULT_DATA_CRC, 1},
      {"no stored name", [](Plans& p) { p[0].records.erase(p[0].records.begin()); }, nullptr, false,
       FAULT_NO_NAME, 0},
      {"nothing after the name's separator", name("sub\\"), nullptr, false, FAULT_NO_NAME, 0},
      {"a name of ..", name("x\\.."), nullptr, false, FAULT_NO_NAME, 0},
      {"no code page 932 form", name("bad\xFF"), nullptr, false, FAULT_NAME_UNCONVERTIBLE, 0},
      {"an escape sequence", name("x\x1b[2Jy"), nullptr, false, FAULT_NAME_CONTROL, 0},
      {"a bell", name("bell\x07.txt"), nullptr, false, FAULT_NAME_CONTROL, 0},
      {"a name of 300 bytes", name(std::string(300, 'n')), nullptr, false, FAULT_NAME_TOO_LONG, 0},
      {"the join's temporary name", name("~vdl0000.tmp"), nullptr, false, FAULT_NAME_TEMPORARY, 0},
      {"a device", name("CON"), nullptr, !windows, FAULT_NAME_DEVICE, 0},
      {"a question mark", name("what?.txt"), nullptr, !windows, FAULT_NAME_RESERVED, 0},
      {"a final dot", name("dot."), nullptr, !windows, FAULT_NAME_RESERVED, 0},
      {"a part missing", nullptr, [](const Paths& p) { fs::remove(p[1]); }, false, FAULT_NONE, 1},
      {"no last mark", write(2, [](PartPlan& x) { x.flags = 0; }), nullptr, false, FAULT_NONE, 0},
      {"a renamed part, without --scan", nullptr, [](const Paths& p) { fs::rename(p[1], "renamed"); },
       false, FAULT_NONE, 1},
      {"a directory as a part", nullptr,
       [](const Paths& p) { fs::remove(p[1]); fs::create_directory(p[1]); }, false, FAULT_NOT_A_FILE, 1},
#ifndef _WIN32
      {"a FIFO as a part", nullptr,
       [](const Paths& p) { fs::remove(p[1]); ASSERT_EQ(mkfifo(p[1].c_str(), 0600), 0); }, false,
       FAULT_NOT_A_FILE, 1},
      {"a part named in upper case", nullptr, [](const Paths& p) { fs::rename(p[1], "DATA.001"); }, true,
       FAULT_NONE, 0},
#endif
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir here;
    InDirectory cd(here.path());
    Plans plans = ValidSet({Sample(300, 1), Sample(200, 2), Sample(100, 3)});
    if (row.change) row.change(plans);
    Paths paths = WriteParts(base_, plans);
    if (row.after) row.after(paths);

    SetCheck check;
    CheckSet(paths[0].c_str(), SetCheckOptions{}, &check);
    JoinRun run = Join("");  // the current directory, holding the parts only
    std::string problems;
    for (const SetProblem& p : check.problems) problems += std::to_string(p.kind) + ":" + p.path + " ";
    EXPECT_EQ(SetIsWhole(check), run.outcome == JOIN_JOINED) << problems;
    EXPECT_EQ(SetIsWhole(check), row.whole) << problems;
    if (row.whole || row.fault == FAULT_NONE) continue;
    const SetProblem* first = nullptr;
    for (const SetProblem& p : check.problems) {
      if (first == nullptr && ProblemStopsJoin(p.kind)) first = &p;
    }
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->kind, FaultProblem(row.fault)) << problems;
    char text[STATUS_TEXT_SIZE];
    TextSpan span;
    FormatWorkerText(text, sizeof text, FaultText(row.fault), paths[static_cast<size_t>(row.part)].c_str(),
                     row.part, &span);
    ASSERT_FALSE(run.notes.empty());
    EXPECT_EQ(run.notes.back(), Failed(text));
  }
}

#ifndef _WIN32
// A set missing a part, in a folder of many other files, in each style:
// `test`, `test --scan` and the join each read the folder once, however
// many names they look for (17,576 in letters). Windows finds a name in any
// case by itself, with no listing to count.
TEST_F(JoinWorkerTest, AFolderIsListedOncePerCommand) {
  for (int32_t style : {COUNTER_DIGITS, COUNTER_LETTERS}) {
    SCOPED_TRACE(style);
    ScratchDir here;
    InDirectory cd(here.path());
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(WriteFileBytes("other" + std::to_string(i), Bytes{1}));
    std::vector<PartPlan> plans = ValidSet({Sample(10, 1), Sample(10, 2), Sample(10, 3)});
    std::vector<std::string> paths;
    for (size_t i = 0; i < plans.size(); ++i) {
      char counter[4] = {};
      FormatCounter(style, static_cast<int32_t>(i), counter);
      paths.push_back(std::string("data.") + counter);
      ASSERT_TRUE(WriteFileBytes(paths.back(), BuildPart(plans[i])));
    }
    fs::remove(paths[1]);
    for (bool scan : {false, true}) {
      uint64_t before = g_folder_reads.load();
      SetCheck check;
      SetCheckOptions options;
      options.scan = scan;
      CheckSet(paths[0].c_str(), options, &check);
      EXPECT_FALSE(SetIsWhole(check));
      EXPECT_EQ(g_folder_reads.load() - before, 1u) << (scan ? "--scan" : "test");
    }
    uint64_t before = g_folder_reads.load();
    JoinSetup setup;
    setup.first_part_path = paths[0];
    JoinRun run = Join("", setup);
    EXPECT_EQ(run.outcome, JOIN_FAILED);
    EXPECT_EQ(g_folder_reads.load() - before, 1u);
  }
}
#endif

// ------------------------------------------------------------ hostile sets

// A stored name that a file system would refuse, or that names a device,
// is refused at part 0, before part 1 is looked for (it is missing here)
// and before anything is made.
TEST_F(JoinWorkerTest, StoredNamesAFileSystemRefusesAreRefusedFirst) {
  const std::string control = "%s:結合後のファイル名に制御文字が含まれています。\n";
  const std::string device = "%s:結合後のファイル名はデバイスの名前です。\n";
  const std::string too_long = "%s:結合後のファイル名が長すぎます。\n";
  const std::string temporary = "%s:結合後のファイル名は結合中の一時ファイルの名前と同じ形です。\n";
  const std::string reserved = "%s:結合後のファイル名はWindowsのファイル名に使えません。\n";
  struct Row {
    std::string stored;
    std::string message;  // empty: the name is taken, and part 1 is then missing
  };
  std::vector<Row> rows = {
      {"a\x01" "b", control},       {"esc\x1b[31m", control}, {"del\x7f", control},
      {"line\nname", control},      {"cr\rname", control},    {"tab\tname", control},
      {"dir\\x\x1f", control},      {std::string(256, 'n'), too_long},
      {std::string(255, 'n'), ""},  {"sub\x01\\fine", ""},  // only the final component counts
      // The join's own temporary names, in any case; others are names.
      {"~vdl0000.tmp", temporary},  {"~VDL0042.TMP", temporary}, {"~vdl000.tmp", ""},
      {"~vdl00000.tmp", ""},
#ifdef _WIN32
      // Windows refuses these bytes, and drops a final dot or space.
      {"a<b", reserved},   {"q?.txt", reserved}, {"star*", reserved}, {"pipe|x", reserved},
      {"say\"", reserved}, {"gt>", reserved},    {"dot.", reserved},  {"space ", reserved},
      {".hidden", ""},
      {"CON", device},     {"nul.txt", device}, {"Aux", device}, {"com1.dat", device},
      {"LPT9", device},    {"con .txt", device}, {"prn.", device}, {"COM0", ""},
      {"console", ""},     {"lpt10", ""},
#else
      {"CON", ""},         {"nul.txt", ""},     {"q?.txt", ""},     {"dot.", ""},
#endif
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Printable(row.stored));
    std::vector<PartPlan> parts = ValidSet({Sample(10, 94), Sample(10, 95)}, row.stored);
    auto paths = WriteParts(base_, parts);
    fs::remove(paths[1]);
    // The current directory as the target, so that a 255-byte name fits
    // the 259-byte path.
    JoinRun run = Join("");
    ASSERT_FALSE(run.notes.empty());
    std::string expected = row.message.empty() ? Text("%sが見つかりません。\n", paths[1])
                                               : Text(row.message.c_str(), paths[0]);
    EXPECT_EQ(run.notes.back(), Failed(expected));
    EXPECT_EQ(run.notes.size(), row.message.empty() ? 4u : 1u);
    EXPECT_EQ(ListDir("."), (std::vector<std::string>{paths[0], out_}));
  }
}

#ifndef _WIN32
// On POSIX OUT.BIN and out.bin are two files: the one that differs in
// case is neither asked about nor touched.
TEST_F(JoinWorkerTest, OutputNameIsExactWhereTheFileSystemIsExact) {
  std::string other_case = JoinPath(out_, "DATA.BIN");
  ASSERT_TRUE(WriteFileBytes(other_case, kOldContents));
  std::vector<Bytes> chunks = {Sample(20, 96), Sample(30, 97)};
  WriteParts(base_, ValidSet(chunks));
  JoinRun run = Join();
  EXPECT_EQ(run.outcome, JOIN_JOINED);
  EXPECT_TRUE(run.questions.empty());
  EXPECT_EQ(Contents(output_), Concat(chunks));
  EXPECT_EQ(Contents(other_case), kOldContents);
}

// A FIFO as a part would block an open() that waits for a writer.
TEST_F(JoinWorkerTest, PartThatIsNoRegularFileIsRefusedWithoutWaiting) {
  PutOldOutput();
  auto paths = WriteParts(base_, ValidSet({Sample(10, 98), Sample(10, 99), Sample(10, 100)}));
  fs::remove(paths[1]);
  ASSERT_EQ(mkfifo(paths[1].c_str(), 0600), 0);
  JoinRun run = Join();
  ASSERT_FALSE(run.notes.empty());
  EXPECT_EQ(run.notes.back(), Failed(Text("%sは通常のファイルではありません。\n", paths[1])));
  EXPECT_EQ(run.failure.operation, OP_NOT_A_FILE);
  ExpectOldOutputOnly();
}

// A part that exists but is held by another program is not looked for
// under other names: the open's own reason is kept.
TEST_F(JoinWorkerTest, PartThatExistsButCannotBeOpenedKeepsItsReason) {
  std::string base = "b000.";
  auto paths = WriteParts(base, ValidSet({Sample(10, 101), Sample(10, 102)}));
  int held = open(paths[1].c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  JoinSetup setup;
  setup.first_part_path = paths[0];
  JoinRun run = Join(setup);
  close(held);
  ASSERT_FALSE(run.notes.empty());
  EXPECT_EQ(run.notes.back(), Failed(Text("%sが見つかりません。\n", paths[1])));
  EXPECT_EQ(run.failure.operation, OP_OPEN_READ);
  EXPECT_EQ(run.failure.code, static_cast<uint32_t>(EWOULDBLOCK));
  EXPECT_TRUE(ListDir(out_).empty());
}
#endif

// Part 999 without a last mark: the counter has no name for part 1000, and
// data.000 must not be read again as if it were.
TEST_F(JoinWorkerTest, SetRunningPastItsCounterStopsAtTheCountersEnd) {
  std::vector<Bytes> chunks(1000, Bytes{7});
  std::vector<PartPlan> parts = ValidSet(chunks);
  parts.back().flags = 0;
  auto paths = WriteParts(base_, parts);
  JoinRun run = Join();
  ASSERT_FALSE(run.notes.empty());
  EXPECT_EQ(run.notes.back(),
            Failed(Text("%sの後に続くファイルの名前がありません。名前で数えられるより多くのファイル"
                        "があるか、最後のファイルに最後の印がありません。\n",
                        paths.back())));
  EXPECT_TRUE(ListDir(out_).empty());
}

// The system's reason decides between a full disk and another write error;
// a file that was there before is named as kept.
TEST_F(JoinWorkerTest, WriteFailuresSayTheCauseAndWhetherAFileIsKept) {
  struct Row {
    bool disk_full;
    bool old_file;
    const char* message;
  };
  const Row rows[] = {{true, true, kDiskFullKept},
                      {true, false, kDiskFull},
                      {false, true, kWriteErrorKept},
                      {false, false, "%s:ファイルライトエラー\n"}};
  auto paths = WriteParts(base_, ValidSet({Sample(100, 103), Sample(200, 104)}));
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "disk full " << row.disk_full << ", old file "
                                    << row.old_file);
    fs::remove_all(out_);
    fs::create_directory(out_);
    if (row.old_file) PutOldOutput();
    if (row.disk_full) {
      PlatformInjectDiskFull(".tmp", 2);
    } else {
      PlatformInjectFault(OP_WRITE, ".tmp", 2);
    }
    JoinRun run = Join();
    PlatformClearFaults();
    ASSERT_FALSE(run.notes.empty());
    EXPECT_EQ(run.notes.back(), Failed(Text(row.message, output_)));
    EXPECT_EQ(PlatformFailureIsDiskFull(&run.failure), row.disk_full ? 1 : 0);
    if (row.old_file) {
      ExpectOldOutputOnly();
    } else {
      EXPECT_TRUE(ListDir(out_).empty());
    }
  }
}

// ------------------------------------------------------------ faults at every part

// Every fault the seam can inject, at every call it can strike in a set of
// four parts, then a cancel before each part: whatever happens, the parts
// are as they were, and the target holds either the whole joined file or
// the old file untouched, never a partial or temporary one.
TEST_F(JoinWorkerTest, EveryFaultAtEveryPartLeavesNothingBehind) {
  std::vector<Bytes> chunks = {Sample(300, 111), Sample(200, 112), Sample(1, 113),
                               Sample(400, 114)};
  auto paths = WriteParts(base_, ValidSet(chunks));
  std::vector<Bytes> part_bytes;
  for (const std::string& path : paths) part_bytes.push_back(Contents(path));
  auto check = [&](const JoinRun& run) {
    for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(Contents(paths[i]), part_bytes[i]);
    if (run.outcome == JOIN_JOINED) {
      EXPECT_EQ(Contents(output_), Concat(chunks));
      EXPECT_EQ(ListDir(out_), std::vector<std::string>{"data.bin"});
    } else {
      ExpectOldOutputOnly();
    }
  };

  struct FaultRow {
    const char* what;
    PlatformOperation operation;
    int at_least;  // calls it strikes: one per part, or per output
  };
  const FaultRow faults[] = {
      {"read", OP_READ, 4},
      {"allocation", OP_ALLOCATE, 1},  // one buffer for the whole join, and the name
      {"write", OP_WRITE, 4},
      {"close", OP_CLOSE, 5},  // each part and the output
      {"replace", OP_REPLACE, 1},
  };
  for (const FaultRow& fault : faults) {
    int struck = 0;
    for (int nth = 1; nth < 100; ++nth) {
      SCOPED_TRACE(testing::Message() << fault.what << " fault at call " << nth);
      PutOldOutput();
      PlatformInjectFault(fault.operation, nullptr, nth);
      JoinRun run = Join();
      bool fired = !PlatformFaultArmed(fault.operation);
      PlatformClearFaults();
      check(run);
      if (!fired) {
        EXPECT_EQ(run.outcome, JOIN_JOINED);
        break;
      }
      ++struck;
      // Only a failed close of a part, which was only read, costs nothing.
      if (run.outcome == JOIN_JOINED) {
        EXPECT_EQ(fault.operation, OP_CLOSE);
      }
    }
    EXPECT_GE(struck, fault.at_least) << fault.what;
  }

  for (int cancel_at = -1; cancel_at < 4; ++cancel_at) {
    SCOPED_TRACE(testing::Message() << "cancel while part " << cancel_at << " is processed");
    PutOldOutput();
    JoinSetup setup;
    setup.run_flag = cancel_at < 0 ? 0 : 1;
    setup.cancel_at_part_name = cancel_at;
    JoinRun run = Join(setup);
    check(run);
    EXPECT_EQ(run.outcome, JOIN_CANCELLED);
  }
}

}  // namespace
