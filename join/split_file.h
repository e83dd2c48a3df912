// split_file.h - cutting a file into a set of parts that any joiner of the
// format takes: part 0 carries the stored name, the file information and
// an optional comment; every part its header with both CRCs. The input is
// streamed, so memory does not depend on the file's or the parts' size.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

constexpr uint32_t SPLIT_DEFAULT_PART_SIZE = 100u << 20;  // 100 MiB
constexpr uint32_t SPLIT_LARGEST_PART = 2047u << 20;      // a join reads parts below 2 GiB

enum SplitError {
  SPLIT_OK,
  SPLIT_CANNOT_OPEN,       // path: the input
  SPLIT_TOO_LARGE,         // the input is 4 GiB or more: its size cannot be stored
  SPLIT_TOO_MANY_PARTS,    // value: parts needed; expected: names the style has
  SPLIT_NAME_UNUSABLE,     // the input's name has no code page 932 form, or holds \ or :
  SPLIT_NAME_REFUSED,      // a join would refuse the stored name; value: its PartFault
  SPLIT_COMMENT_UNUSABLE,  // the comment has no code page 932 form
  SPLIT_PATH_TOO_LONG,     // path: a part name the platform does not take
  SPLIT_EXISTS,            // path: a part that exists (and overwrite is off)
  SPLIT_CANNOT_CREATE,     // path: the part
  SPLIT_READ_ERROR,        // path: the input (it shrank or could not be read)
  SPLIT_WRITE_ERROR,       // path: the part
  SPLIT_SOURCE_CHANGED,    // path: the input, whose size or time changed while it was read
  SPLIT_CANCELLED,         // the run flag was cleared
  SPLIT_PATH_HAS_STAR,     // path: the first part, whose path holds a '*', the counter's place to a join
  SPLIT_NOT_PLACED,        // before_placing refused (it told why itself)
};

struct SplitRequest {
  const char* input;       // native path
  const char* target_dir;  // where the parts go; null or empty: beside the input
  uint32_t part_size;      // data bytes per part, 1 .. SPLIT_LARGEST_PART
  int32_t style;           // COUNTER_ value
  bool masked;
  const char* comment;     // native text, or null
  bool overwrite;          // replace parts that exist
  uint16_t set_id;         // the caller's random choice; with masked, low byte not 0
  const std::atomic<int32_t>* run_flag;  // 0 there: stop (a signal); null: never
  // Null, or called once every part is written under its temporary name
  // and the input is seen unchanged, before any part takes its real name:
  // temporaries[i] becomes names[i]. The files are closed and complete
  // (what is made from them now, recovery data, describes the set as it
  // will be). 0 fails the split with SPLIT_NOT_PLACED, which then removes
  // every temporary part and leaves an old set as it was.
  int (*before_placing)(void* context, const std::vector<std::string>& temporaries,
                        const std::vector<std::string>& names);
  void* placing_context;
};

struct SplitResult {
  SplitError error = SPLIT_OK;
  PlatformFailure failure{};       // the system's reason, OP_NONE when none
  std::string path;                // the file an error concerns
  uint64_t value = 0, expected = 0;
  std::vector<std::string> parts;  // put in place under their real names
};

// Called with each part's name before it is written and the input bytes
// done so far, and again as bytes are written.
struct SplitProgress {
  void (*on_part)(void* context, const char* path, uint64_t done, uint64_t total);
  void (*on_bytes)(void* context, uint64_t done, uint64_t total);
  void* context;
};

// The parts are written under temporary names beside their real ones,
// ~vdlTTTT.NNNNN (TTTT a tag of four hex digits, NNNNN the position), and
// renamed to their real names only once every one is written and the
// input is seen unchanged. With overwrite over parts that exist, they are
// flushed to disk first, the old set's parts are replaced then, and its
// parts past the new last one removed once the new set is on disk.
// Overwrite covers the files that held the names at the start: a name
// taken or swapped meanwhile is not replaced (SPLIT_EXISTS). Any failure or a cleared run flag before that removes every temporary
// part and leaves an old set as it was.
void SplitFile(const SplitRequest& request, const SplitProgress* progress, SplitResult* result);

// The names the parts of request would get, without touching anything;
// empty with result->error set when they cannot be formed.
std::vector<std::string> SplitPartNames(const SplitRequest& request, uint64_t input_size,
                                        SplitResult* result);
