// join_worker.h - the join worker: the job a front end owns, how a join is
// started and cancelled, how it ended, its five notifications, its options
// and its two questions.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

// Worker notifications. WM_APP (0x8000) based: WM_USER + n would collide
// with the dialog manager's own DM_GETDEFID, DM_SETDEFID and DM_REPOSITION.
constexpr uint32_t JM_FAILED = 0x8000 + 0;       // posted; status_text holds the failure
constexpr uint32_t JM_CLOSE = 0x8000 + 1;        // posted; the join has ended
constexpr uint32_t JM_OUTPUT_NAME = 0x8000 + 2;  // sent; status_text "結合:<output>"
constexpr uint32_t JM_PART_NAME = 0x8000 + 3;    // sent; status_text "処理中:<part>"
constexpr uint32_t JM_PROGRESS = 0x8000 + 4;     // sent; wParam written, lParam total

constexpr uint32_t STATUS_TEXT_SIZE = 516;
constexpr uint32_t PATH_BUFFER_SIZE = 260;  // MAX_PATH, so a path holds 259 bytes

struct JoinOptions {
  int32_t confirm_overwrite;       // non-zero: ask before replacing a file
  int32_t accept_unknown_records;  // 1: pass unknown records without asking
};

// How a join ended; set before the final notification (JM_CLOSE or
// JM_FAILED), so the receiver reads it when that arrives.
enum JoinOutcome : int32_t {
  JOIN_RUNNING,    // no final notification yet
  JOIN_JOINED,     // the output is complete and in place
  JOIN_DECLINED,   // a question was answered No: JM_CLOSE
  JOIN_CANCELLED,  // the run flag was cleared: JM_CLOSE
  JOIN_FAILED,     // status_text holds the failure: JM_FAILED
};

// The files of a set that its front end found beforehand (a later part
// named, renamed parts found by their headers): the file of each position
// below count. An empty entry, or a position past them, is found by name
// from the first part as usual. folder: the front end's listing of the
// parts' folder, so that the join lists it no second time, or null. The
// paths and the listing must stay valid until the final notification, and
// the listing is the worker's alone until then.
struct FolderIndex;
struct JoinPartFiles {
  const char* const* paths;
  int32_t count;
  FolderIndex* folder;  // the parts' folder as the front end listed it, or null
};

// One join, owned by the front end that starts it (the progress dialog in
// its window data, the command line on its stack) and shared with the
// worker until the final notification. The worker writes status_text and
// status_path only before a notification that shows them, outcome and
// output_path just before the final one, and touches nothing of the job
// after it.
struct JoinJob {
  PlatformWindow receiver;        // receives the notifications, owns the questions
  std::atomic<int32_t> run_flag;  // 0: the user has cancelled
  const char* first_part_path;    // as entered, at most 259 bytes
  const char* target_dir;         // as entered, may be empty
  JoinPartFiles part_files;       // count 0: every part found by name
  JoinOptions options;
  JoinOutcome outcome;
  TextSpan status_path;     // where the native path sits in status_text
  PlatformFailure failure;  // with JOIN_FAILED: the system's reason, OP_NONE if none
  char status_text[STATUS_TEXT_SIZE];
  char output_path[PATH_BUFFER_SIZE];  // with JOIN_JOINED: where the joined file is
  // For a front end that must end the process at once (a second Ctrl-C):
  // while temp_in_use is 1, temp_path names the unfinished output, which
  // is then the one file to remove. Set after the file is made, cleared
  // after it is gone or in place, so that only our own file is named.
  std::atomic<int32_t> temp_in_use;
  char temp_path[PATH_BUFFER_SIZE];
};

// Fills job for a join of the set whose first part is first_part_path into
// target_dir, reported to receiver. part_files: null, or the files of the
// set found beforehand. The two paths must stay valid until the final
// notification. Does not start it.
void InitJoinJob(JoinJob* job, PlatformWindow receiver, const char* first_part_path,
                 const JoinPartFiles* part_files, const char* target_dir,
                 const JoinOptions* options);

// InitJoinJob, then the worker on a thread of its own; nobody waits for it.
// 0 when the thread cannot be started: then no notification will come, the
// outcome is JOIN_FAILED and status_text holds TEXT_NO_THREAD.
int StartJoin(JoinJob* job, PlatformWindow receiver, const char* first_part_path,
              const JoinPartFiles* part_files, const char* target_dir,
              const JoinOptions* options);

// Asks the worker to stop at its next part. Safe from any thread and from a
// signal handler (a lock-free store).
void CancelJoin(JoinJob* job);

// Thread body; job is a JoinJob* filled by InitJoinJob. Ends with exactly
// one JM_CLOSE or JM_FAILED and touches nothing of the job after it.
void JoinWorker(void* job);

int ConfirmOverwrite(const JoinOptions* options, const char* path, PlatformWindow owner);
int ConfirmUnknownRecord(const JoinOptions* options, const char* part_path, PlatformWindow owner);
