// join_worker.h - the join worker: the job a front end owns, how a join is
// started and cancelled, how it ended, its five notifications, its options
// and its questions, which the front end answers.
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
constexpr uint32_t JM_PROGRESS = 0x8000 + 4;     // sent; bytes_done, bytes_total (low 32 bits
                                                 // in wParam, lParam)

// Room for any path the platform takes, with its NUL.
constexpr uint32_t PATH_BUFFER_SIZE = PLATFORM_PATH_BUFFER_SIZE;
// The longest text (256 bytes) with three paths in it: a missing part and
// the two files that could stand in for it.
constexpr uint32_t STATUS_TEXT_SIZE = 256 + 3 * PATH_BUFFER_SIZE;

struct JoinOptions {
  int32_t confirm_overwrite;       // non-zero: ask before replacing a file
  int32_t accept_unknown_records;  // 1: pass unknown records without asking
  int32_t flush_output;            // 1: on disk before success is told (the parts will go)
  // non-zero: when a part is missing and one file in its folder holds that
  // position of the set (found by its header), ask whether to use it. The
  // command line leaves it off: there --scan says so beforehand.
  int32_t offer_stand_ins;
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
// the listing is the worker's alone until then. set_held: a later part was
// named, and set_id is its set, which part 0 is held to as the rest are.
struct FolderIndex;
struct JoinPartFiles {
  const char* const* paths;
  int32_t count;
  FolderIndex* folder;  // the parts' folder as the front end listed it, or null
  int32_t set_held;
  uint16_t set_id;
};

// How the front end that starts a join answers the worker's questions (a
// box owned by its dialog, a prompt on the terminal, a test's scripted
// answers). ask runs on the worker thread while the front end's own thread
// goes on; text is code page 932 with a native path where path says. 1 is
// Yes; any other answer, and a null ask, is No.
typedef int (*AskYesNo)(void* context, const char* text, TextSpan path);
struct JoinJob;
// repair, when not null: the join failed on a missing or damaged part
// (part_path; the failure is in the job's status_text). On the worker
// thread, the front end may rebuild the set's parts from recovery data,
// asking first through ask and reporting its progress as the join does
// (JM_PART_NAME, JM_PROGRESS). 1 when the set was repaired: the join then
// starts over. Anything else leaves the failure as it was.
struct JoinQuestions {
  AskYesNo ask;
  void* context;
  int (*repair)(void* context, JoinJob* job, const char* part_path);
};

// One join, owned by the front end that starts it (the progress dialog in
// its window data, the command line on its stack) and shared with the
// worker until the final notification. The worker writes status_text and
// status_path only before a notification that shows them, outcome and
// output_path just before the final one, and touches nothing of the job
// after it.
struct JoinJob {
  PlatformWindow receiver;        // receives the notifications
  std::atomic<int32_t> run_flag;  // 0: the user has cancelled
  const char* first_part_path;    // as entered, one the platform takes (PlatformPathFits)
  const char* target_dir;         // as entered, may be empty
  JoinPartFiles part_files;       // count 0: every part found by name
  JoinOptions options;
  JoinQuestions questions;
  JoinOutcome outcome;
  TextSpan status_path;     // where the native path sits in status_text
  PlatformFailure failure;  // with JOIN_FAILED: the system's reason, OP_NONE if none
  // With JM_PROGRESS, and at the final notification: the data bytes written
  // so far, and the joined file's size as stored (0: none stored; a set
  // over 4 GiB stores only the low 32 bits, so bytes_done may pass it).
  uint64_t bytes_done;
  uint64_t bytes_total;
  // At the final notification of a join that did not finish: 1 when a file
  // of the output's name is there, as it was before the join.
  int32_t existing_kept;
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
// target_dir, reported to receiver, its questions put to questions (null:
// all answered No). part_files: null, or the files of the set found
// beforehand. The two paths must stay valid until the final notification.
// Does not start it.
void InitJoinJob(JoinJob* job, PlatformWindow receiver, const char* first_part_path,
                 const JoinPartFiles* part_files, const char* target_dir,
                 const JoinOptions* options, const JoinQuestions* questions);

// InitJoinJob, then the worker on a thread of its own; nobody waits for it.
// 0 when the thread cannot be started: then no notification will come, the
// outcome is JOIN_FAILED and status_text holds TEXT_NO_THREAD.
int StartJoin(JoinJob* job, PlatformWindow receiver, const char* first_part_path,
              const JoinPartFiles* part_files, const char* target_dir,
              const JoinOptions* options, const JoinQuestions* questions);

// Asks the worker to stop at its next chunk of data, in any part. Safe from any thread and from a
// signal handler (a lock-free store).
void CancelJoin(JoinJob* job);

// Thread body; job is a JoinJob* filled by InitJoinJob. Ends with exactly
// one JM_CLOSE or JM_FAILED and touches nothing of the job after it.
void JoinWorker(void* job);

int ConfirmOverwrite(const JoinOptions* options, const char* path, const JoinQuestions* questions);
int ConfirmUnknownRecord(const JoinOptions* options, const char* part_path,
                         const JoinQuestions* questions);
