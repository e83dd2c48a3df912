// part_set.cpp - the parts' names as PAR2 data describes them, and a
// rebuilt part read as a part before it takes its name.
#include "recovery/part_set.h"

#include "join/part_probe.h"
#include "naming/name_pattern.h"
#include "platform/platform.h"

// Returns an empty list when no part pattern can be derived from the given path.
std::vector<std::string> SetPartNames(const char* given, const SetCheck& check) {
  std::vector<std::string> names;
  NamePattern pattern;
  int32_t position = 0;
  PartProbe probe;
  if (!PatternForAnyPart(given, &pattern, &position, &probe)) return names;
  int32_t count = check.expected_parts;
  // highest_seen counts from zero, so with 3 expected parts and highest_seen 4, five names are
  // built.
  if (check.highest_seen + 1 > count) count = check.highest_seen + 1;
  if (count < 1) count = 1;
  for (int32_t i = 0; i < count && i < CounterNames(pattern.style); ++i) {
    char name[NAME_BUFFER_SIZE];
    FormatPartName(&pattern, name, i);
    names.emplace_back(NativeFinalComponent(name, PLATFORM_SEPARATOR));
  }
  return names;
}

// Returns nonzero to accept the file and 0 to refuse it; context must point to a PartSetIdentity.
int AcceptRebuiltPart(const void* context, const char* temp_path, const RecoveryFile& file) {
  const PartSetIdentity* set = static_cast<const PartSetIdentity*>(context);
  size_t position = 0;
  while (position < set->names.size() && set->names[position] != file.name) ++position;
  // A file that is not one of the set's names is accepted without being probed.
  if (position == set->names.size()) return 1;
  PartProbe probe;
  ProbePart(temp_path, true, 0, &probe);
  // The index in names doubles as the part number, so names must stay in part order: names[2] has
  // to hold part 2.
  if (!ProbeSound(probe) || probe.header.part_number != position) return 0;
  return !set->set_id_known || probe.header.set_id == set->set_id;
}
