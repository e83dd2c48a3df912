// part_set.h - what both front ends need to repair a set of parts from
// PAR2 data: the names the PAR2 data describes the parts by, and the check
// that a rebuilt part is a sound part of its set before it takes its name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "join/set_check.h"
#include "recovery/recovery.h"

// The final component of every position's name, from 0 to the last
// position known: the names PAR2 data made over the parts describes.
std::vector<std::string> SetPartNames(const char* given, const SetCheck& check);

// What a rebuilt part is held to: its position (the index of its name in
// names) and the set's id.
struct PartSetIdentity {
  std::vector<std::string> names;
  bool set_id_known = false;
  uint16_t set_id = 0;
};

// A RecoveryFileCheck's accept for context, a PartSetIdentity: the rebuilt
// part, still under its temporary name, read as a join will read it
// (header and data CRCs, position, set id). Files of the recovery set that
// are no part of it pass.
int AcceptRebuiltPart(const void* context, const char* temp_path, const RecoveryFile& file);
