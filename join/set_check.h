// set_check.h - a whole set looked at without writing anything: where it
// starts when a later part is named, which file stands at each position
// (under its name, or a renamed stand-in found by its header), and every
// problem that would stop a join or spoil its result, all in one pass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "join/part_probe.h"
#include "naming/name_pattern.h"

enum SetProblemKind {
  PROBLEM_MISSING,        // no file under the name; stand_in: one --scan would use
  PROBLEM_UNREADABLE,     // exists but cannot be read; value: the reader's code
  PROBLEM_NOT_A_PART,     // no signature
  PROBLEM_BAD_SIZE,       // header cut off, or the data area does not fit the file
  PROBLEM_HEADER_CRC,
  PROBLEM_VERSION,        // value: the format version
  PROBLEM_POSITION,       // value: the position the header gives
  PROBLEM_FIRST_MISSING,  // position 0 without the first mark
  PROBLEM_FIRST_AGAIN,    // a later position with the first mark
  PROBLEM_OTHER_SET,      // value: its set id; expected: the set's
  PROBLEM_BAD_RECORDS,
  PROBLEM_DATA_CRC,       // value: the CRC computed; expected: the stored one
  PROBLEM_NO_NAME,        // the first part stores no file name
  PROBLEM_NAME_UNUSABLE,  // the stored name has no native form here
  PROBLEM_NO_LAST,        // no part carries the last mark; position: the last seen
  PROBLEM_SIZE_MISMATCH,  // value: the data sizes added up; expected: the file information's
  PROBLEM_AFTER_LAST,     // a part of this set stands after the last one
};

struct SetProblem {
  SetProblemKind kind;
  int32_t position;  // -1 for the set as a whole
  std::string path;  // the file concerned, or the name looked for
  uint64_t value = 0;
  uint64_t expected = 0;
  std::string stand_in;  // PROBLEM_MISSING: a renamed part that would do
};

struct SetPart {
  int32_t position;
  std::string path;
  bool stand_in;  // found by --scan under another name
  PartProbe probe;
};

struct SetCheckOptions {
  bool scan = false;        // use stand-ins for missing names
  bool with_data = true;    // read every data area (false: headers only)
  // Called before each part is read, and with the data bytes read so far.
  void (*on_part)(void* context, const char* path, uint64_t bytes_before) = nullptr;
  void (*on_bytes)(void* context, uint64_t bytes) = nullptr;
  void* context = nullptr;
};

struct SetCheck {
  bool name_ok = false;       // a name pattern could be formed at all
  int32_t given_position = 0; // where the named part stands (0 unless a later part)
  std::string first_path;     // the name of position 0
  std::vector<SetPart> parts;
  std::vector<SetProblem> problems;
  bool set_id_known = false;
  uint16_t set_id = 0;
  int32_t last_position = -1;    // of the part with the last mark, -1 when none
  int32_t expected_parts = -1;   // from the last mark, else estimated, -1 unknown
  bool expected_estimated = false;
  int32_t highest_seen = -1;     // highest position with a file
  uint64_t data_total = 0;       // bytes of all data areas (the job's size)
};

// Forms the pattern for the set of the part at given: when its header is
// sound and says it is a later part, from the counter of that position
// (*position receives it); otherwise as a join does from a first part
// (*position 0). 0 when no pattern can be formed.
int PatternForAnyPart(const char* given, NamePattern* pattern, int32_t* position,
                      PartProbe* given_probe);

void CheckSet(const char* given, const SetCheckOptions& options, SetCheck* check);

// Whether nothing in check stops a join or spoils it.
inline bool SetIsWhole(const SetCheck& check) { return check.name_ok && check.problems.empty(); }

// The directory part of a native path (empty for a bare name), without
// the final separator unless it is the root.
std::string NativeDirectoryOf(const std::string& path);
