// recovery.h - PAR2 2.0 recovery data for the files of a set, whoever made
// it: finding and reading it, checking the files against it, rebuilding
// missing or damaged files from it, and making it.
//
// The recovery files sit beside the files they protect and describe them
// by name; the files themselves are not changed by making recovery data.
// Everything goes through the platform seam. Memory stays under the
// request's limit (RECOVERY_MEMORY_LIMIT at most) whatever the set's size:
// when the recovery data does not fit, the work takes several passes over
// the files. Large sets are spread over the cores.
//
// Every call here that may take long reports progress and polls for a
// cancel through RecoveryProgress, always on the calling thread. A call
// that fails or is cancelled leaves the folder as it found it: no
// temporary file, no half-made PAR2 file, no renamed original.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

// The most a call may take for its buffers and matrices, chosen so that
// the whole process (program, threads, hashes and bookkeeping) stays
// under 256 MiB.
constexpr uint64_t RECOVERY_MEMORY_LIMIT = 224ull << 20;
// PAR2 has 32768 constants for input slices: no set may have more slices.
constexpr uint32_t RECOVERY_MAX_SOURCE_BLOCKS = 32768;
// Recovery exponents are 16-bit and 65535 would repeat exponent 0.
constexpr uint32_t RECOVERY_MAX_RECOVERY_BLOCKS = 65535;
// Block sizes must be a multiple of this (PAR2 words are 4-byte aligned).
constexpr uint64_t RECOVERY_BLOCK_ALIGNMENT = 4;

// ---------------------------------------------------------------- failures

enum RecoveryError {
  RECOVERY_OK,
  RECOVERY_CANCELLED,          // the cancel callback asked; nothing was changed
  RECOVERY_BAD_REQUEST,        // a block size, percentage or file list out of range; value: what was given
  RECOVERY_TOO_MANY_BLOCKS,    // value: slices needed; expected: the most PAR2 allows
  RECOVERY_NO_RECOVERY_DATA,   // no PAR2 file there describes the files; path: the folder
  RECOVERY_INCOMPLETE_SET,     // the set's main packet or a file's description or checksums are
                               // missing from every PAR2 file; path: a file name when known
  RECOVERY_NOT_ENOUGH_BLOCKS,  // value: blocks needed; expected: blocks available
  RECOVERY_UNSOLVABLE,         // the recovery blocks at hand do not determine the lost ones
  RECOVERY_TOO_LARGE,          // the decoding matrix alone would pass the memory limit; value: bytes
  RECOVERY_NO_MEMORY,          // failure: OP_ALLOCATE
  RECOVERY_PATH_TOO_LONG,      // path: a path longer than the system takes (not cut)
  RECOVERY_CANNOT_OPEN,        // path: a file to read (a protected file given to create)
  RECOVERY_READ_ERROR,         // path: a file that failed to read, or changed size while read
  RECOVERY_EXISTS,             // path: an output name that is taken (create without overwrite)
  RECOVERY_CANNOT_CREATE,      // path: the output whose temporary file could not be made
  RECOVERY_WRITE_ERROR,        // path: the output (failure tells a full disk)
  RECOVERY_FLUSH_ERROR,        // path: the output that could not be flushed to disk
  RECOVERY_RENAME_ERROR,       // path: the name a file was to get
  RECOVERY_CHECK_FAILED,       // path: a rebuilt file that does not match its hashes (the recovery
                               // data is inconsistent; value 0) or that the caller's check refused
                               // (value 1); nothing was put in place
};

struct RecoveryFailure {
  RecoveryError error = RECOVERY_OK;
  PlatformFailure failure{};  // the system's reason, OP_NONE when none
  std::string path;           // the file the error concerns
  uint64_t value = 0;         // see RecoveryError
  uint64_t expected = 0;
};

// ---------------------------------------------------------------- progress

enum RecoveryPhase {
  RECOVERY_PHASE_SCAN,    // reading the PAR2 files; bytes of them
  RECOVERY_PHASE_VERIFY,  // checking the protected files; bytes of them
  RECOVERY_PHASE_REPAIR,  // rebuilding; bytes read and computed, over all passes
  RECOVERY_PHASE_CREATE,  // hashing and encoding; bytes read, over all passes
};

// Both callbacks run on the calling thread only, between chunks (at most a
// few MiB apart), so a front end may post from them. Either may be null.
struct RecoveryProgress {
  void (*on_progress)(void* context, RecoveryPhase phase, uint64_t done, uint64_t total);
  // Non-zero stops the call as soon as it can; it cleans up and fails with
  // RECOVERY_CANCELLED.
  int (*cancelled)(void* context);
  void* context;
};

// How much of the machine a call may take. Zero fields take the defaults.
struct RecoveryTuning {
  uint64_t memory_limit = 0;  // bytes for the data buffers; 0 or more than the limit: RECOVERY_MEMORY_LIMIT
  uint32_t threads = 0;       // worker threads besides the caller; 0: one per core
};

// ---------------------------------------------------------------- checking

enum RecoveryFileStatus {
  RECOVERY_FILE_WHOLE,    // size and MD5 as described
  RECOVERY_FILE_DAMAGED,  // there, but some slices are wrong or cut off
  RECOVERY_FILE_MISSING,  // neither under its name nor among the candidates
};

// One file of the recovery set, as the PAR2 data describes it and as it
// was found.
struct RecoveryFile {
  std::string name;        // the name the PAR2 data gives (bytes as stored; no directory)
  std::string path;        // where it belongs: the folder joined with name
  std::string found_path;  // where its data was read: path, a renamed candidate, or empty
  RecoveryFileStatus status = RECOVERY_FILE_MISSING;
  bool requested = false;     // one of the request's files
  bool renamed = false;       // whole, but found under another name among the candidates
  uint64_t size = 0;          // as described
  uint32_t blocks = 0;        // its slices
  uint32_t blocks_intact = 0; // slices that check out where they stand (all when whole)
  uint8_t file_id[16] = {};
  uint8_t md5[16] = {};       // of the whole file
  uint8_t md5_16k[16] = {};   // of its first 16 KiB
  // For RepairFiles: each slice's MD5 and CRC32 (from the checksum packet),
  // and which slices of found_path are intact.
  std::vector<uint8_t> slice_md5;     // 16 bytes a slice
  std::vector<uint32_t> slice_crc;
  std::vector<uint8_t> slice_intact;  // 1 a slice
};

// A recovery slice that passed its packet MD5, and where its data lies.
struct RecoverySliceRef {
  std::string path;     // the PAR2 file
  uint64_t offset;      // of the slice data in it
  uint32_t exponent;
};

struct RecoveryCheck {
  uint8_t set_id[16] = {};
  uint64_t block_size = 0;
  std::vector<RecoveryFile> files;         // in the set's order (that of the main packet)
  std::vector<std::string> par2_files;     // the PAR2 files that held packets of this set
  std::vector<RecoverySliceRef> recovery;  // usable recovery slices, one per exponent
  std::vector<std::string> unprotected;    // requested names the set does not describe
  std::string creator;                     // the creator packet's text, when there is one
  uint32_t blocks_needed = 0;              // slices missing or damaged, over all files
  uint32_t blocks_available = 0;           // usable recovery slices
  bool whole = false;                      // every file of the set whole
  bool repairable = false;                 // not whole, and blocks_needed <= blocks_available
  RecoveryTuning tuning;                   // carried over to RepairFiles
};

struct RecoveryCheckRequest {
  std::string folder;                   // where the files and PAR2 files lie; empty: current directory
  std::vector<std::string> files;       // final components of the files asked about (a set's parts)
  // Further paths that may hold a file of the set under another name
  // (--scan): each is taken for the described file of its size and first
  // 16 KiB hash, and used when its MD5 matches too.
  std::vector<std::string> candidates;
  // The PAR2 files to read; empty: every file in folder whose name ends in
  // ".par2", in any ASCII case.
  std::vector<std::string> par2_files;
  RecoveryTuning tuning;
};

// Finds the recovery set that describes the requested files and checks
// every file of that set. Packets whose MD5 is wrong are ignored, and so
// is every packet of another recovery set. When several sets are there,
// the one that names the most requested files wins (then the one with more
// recovery blocks); with files empty, the set of the given par2_files that
// has the most files present. Only aligned slices are looked for: a slice
// moved by inserted or lost bytes counts as damaged. Reads, never writes.
// 1 with *check filled (whole or not); 0 with *failure (nothing usable:
// RECOVERY_NO_RECOVERY_DATA, RECOVERY_INCOMPLETE_SET, a read error of a
// PAR2 file is not one: that file is skipped).
int CheckRecovery(const RecoveryCheckRequest& request, const RecoveryProgress* progress,
                  RecoveryCheck* check, RecoveryFailure* failure);

// ---------------------------------------------------------------- repair

struct RecoveryRepairResult {
  std::vector<std::string> rebuilt;  // paths of the files rebuilt and in place
  std::vector<std::string> kept;     // where each damaged original was kept (NAME.damaged)
};

// The caller's own judgement of a rebuilt file, made on its temporary
// file once the PAR2 hashes passed and before it takes its name (a part's
// header and CRCs, say). accept returns 0 to refuse the file; the repair
// then fails with RECOVERY_CHECK_FAILED (value 1) and changes nothing.
struct RecoveryFileCheck {
  int (*accept)(const void* context, const char* temp_path, const RecoveryFile& file);
  const void* context;
};

// Rebuilds every missing and damaged file of check (from CheckRecovery on
// the same folder, nothing changed since). Each file is written under a
// temporary name (~vdlNNNN.tmp) beside its path, checked against its MD5,
// size and slice hashes, flushed to disk, and only then given its name.
// A damaged original is never destroyed: it is renamed NAME.damaged (or
// NAME.damaged.1, .2 ... when that is taken) just before the rebuilt file
// takes its name; file_check, when given, is asked about each one
// first. Renamed files found among the candidates are used as
// they are and left where they are. When check.whole, does nothing and
// succeeds. When the blocks do not suffice, fails with
// RECOVERY_NOT_ENOUGH_BLOCKS and changes nothing. 1 when every file of
// the set is whole afterwards.
int RepairFiles(const RecoveryCheck& check, const RecoveryProgress* progress,
                RecoveryRepairResult* result, RecoveryFailure* failure,
                const RecoveryFileCheck* file_check = nullptr);

// ---------------------------------------------------------------- create

struct RecoveryCreateRequest {
  // The files to protect, finished and no longer changing. Right after a
  // split wrote them they are still in the page cache, so this costs
  // little: the PAR2 constants of a slice depend on its file's place among
  // all the file IDs, and a file ID depends on the file's first 16 KiB,
  // so no slice can be encoded before every file is complete.
  std::vector<std::string> files;
  // The name each file is described by; empty: each path's final
  // component. Lets a caller encode files still under temporary names.
  std::vector<std::string> names;
  std::string output_dir;  // where the PAR2 files go; empty: current directory
  std::string base_name;   // NAME: writes NAME.par2 and NAME.volNN+MM.par2
  uint64_t block_size = 0; // a multiple of 4; 0: RecoveryDefaultBlockSize
  uint32_t percent = 10;   // 1-100: recovery blocks = source blocks * percent / 100, rounded up
  bool overwrite = false;  // replace PAR2 files of the same names; else RECOVERY_EXISTS
  std::string creator;     // the creator packet's text; empty: the program's own
  RecoveryTuning tuning;
};

struct RecoveryCreateResult {
  std::vector<std::string> written;  // NAME.par2 first, then the volumes in exponent order
  uint64_t block_size = 0;
  uint32_t source_blocks = 0;
  uint32_t recovery_blocks = 0;
};

// The block size used when a request leaves it 0: the smallest power of
// two from 4 KiB up that cuts the files into at most 1024 slices (or one
// slice per file when there are more files), rounded so the last slice of
// a file wastes little; total is the files' sizes added up.
uint64_t RecoveryDefaultBlockSize(uint64_t total, uint32_t file_count);

// Makes recovery data for the files: NAME.par2 holds the set's description
// alone; the volumes hold the recovery blocks, in the usual layout (1, 2,
// 4, ... blocks per volume, no volume more blocks than the largest file
// has slices), each with a copy of the description. Every output is
// written under a temporary name and renamed only once all are written
// (flushed first where a rename replaces a file); on failure or cancel
// nothing is left. 1 with *result; 0 with *failure.
int CreateRecovery(const RecoveryCreateRequest& request, const RecoveryProgress* progress,
                   RecoveryCreateResult* result, RecoveryFailure* failure);
