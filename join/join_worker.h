// join_worker.h - the join worker: the block it shares with the progress
// dialog, its five notifications, its options and its two questions.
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

struct JoinJob {
  Window dialog_window;           // receives the notifications, owns the questions
  std::atomic<int32_t> run_flag;  // 0: the user has cancelled
  const char* first_part_path;    // as entered, at most 259 bytes
  const char* target_dir;         // as entered, may be empty
  char status_text[STATUS_TEXT_SIZE];
  // Optional: the file of each position below part_path_count, found by the
  // front end beforehand (a later part named, renamed parts); an empty
  // entry, or a position past them, is found by name as usual.
  const char* const* part_paths;
  int32_t part_path_count;
  char output_path[PATH_BUFFER_SIZE];  // where the joined file went, once joined
};

struct JoinOptions {
  int32_t confirm_overwrite;       // non-zero: ask before replacing a file
  int32_t accept_unknown_records;  // 1: pass unknown records without asking
};

// The one job of the process; the progress dialog fills it.
extern JoinJob g_join_job;

// Thread body; job is a JoinJob*. Ends with exactly one JM_CLOSE or
// JM_FAILED and touches nothing of the job after it.
void JoinWorker(void* job);

int ConfirmOverwrite(const JoinOptions* options, const char* path, Window owner);
int ConfirmUnknownRecord(const JoinOptions* options, const char* part_path, Window owner);

// Free bytes for target_dir, split into high and low 32 bits (either
// pointer may be null). drive: a drive letter from target_dir, or 0.
int QueryFreeSpace(const char* target_dir, int32_t drive, uint32_t* free_high, uint32_t* free_low);
