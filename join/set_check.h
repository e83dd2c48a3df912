// set_check.h - a whole set looked at without writing anything: where it
// starts when a later part is named, which file stands at each position
// (under its name, or a renamed stand-in found by its header), and every
// problem that would stop a join or spoil its result, all in one pass.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "join/folder_index.h"
#include "join/part_probe.h"
#include "join/part_verdict.h"
#include "naming/name_pattern.h"

struct SetProblem {
  SetProblemKind kind;
  int32_t position;  // -1 for the set as a whole
  std::string path;  // the file concerned, or the name looked for
  uint64_t value = 0;
  uint64_t expected = 0;
  std::string stand_in;  // PROBLEM_MISSING: a renamed part that would do
  std::vector<std::string> stand_ins;  // PROBLEM_AMBIGUOUS, or MISSING: each that would do
  PlatformFailure failure{};  // PROBLEM_UNREADABLE: the system's reason, if it gave one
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
  std::shared_ptr<FolderIndex> folder;  // the one listing of the set's folder, for a join after
};

// Forms the pattern for the set of the part at given: when its header is
// sound and says it is a later part, from the counter of that position
// (*position receives it); otherwise as a join does from a first part
// (*position 0). 0 when no pattern can be formed.
int PatternForAnyPart(const char* given, NamePattern* pattern, int32_t* position,
                      PartProbe* given_probe);

void CheckSet(const char* given, const SetCheckOptions& options, SetCheck* check);

// The renamed parts that could stand in for position of the set set_id:
// files in folder (listed from directory if not yet) whose header says so,
// both CRCs sound, leaving out the names pattern forms for their own
// positions. More than one leaves the choice to the user.
std::vector<std::string> FindStandInsFor(FolderIndex* folder, const std::string& directory,
                                         const NamePattern& pattern, uint16_t set_id,
                                         int32_t position);

// Whether nothing in check stops a join: a join of the set into an empty
// target with room would succeed.
bool SetIsWhole(const SetCheck& check);

// The directory part of a native path (empty for a bare name), without
// the final separator unless it is the root.
std::string NativeDirectoryOf(const std::string& path);
