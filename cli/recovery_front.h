// recovery_front.h - what vadelmik's commands need of the recovery engine:
// the PAR2 data beside a set that is not whole and whether it can make the
// set whole, the repair, the engine's progress and Ctrl-C on the console,
// and the texts of its failures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "join/set_check.h"
#include "recovery/part_set.h"
#include "recovery/recovery.h"

struct Console;

// What the recovery data beside a set can do for it.
struct SetRecovery {
  bool found = false;       // a PAR2 recovery set describes files of the set
  bool repairable = false;  // its repair would make every damaged part whole
  uint32_t blocks_needed = 0;
  uint32_t blocks_available = 0;
  std::string verdict;      // one line, UTF-8, no line end: what it can do, or why not
  RecoveryCheck check;      // when found
  RecoveryFailure failure;  // when not found
  PartSetIdentity parts;    // what a rebuilt part is held to before it takes its name
};

// Shows the engine's progress on console (when show) and makes Ctrl-C its
// cancel until EndRecoveryWork: the first interrupt asks the engine to
// stop (it cleans up after itself), a second one ends the process at once.
// One piece of recovery work at a time.
void BeginRecoveryWork(Console* console, bool show, RecoveryProgress* progress);
void EndRecoveryWork();
bool RecoveryInterrupted();

// Reads the PAR2 files in the folder of the set's first part and judges
// what they can do for set, a check that found the set not whole. With
// scan, the check's stand-ins may count as the parts they stand in for.
void LookForRecovery(const char* given, const SetCheck& set, bool scan,
                     const RecoveryProgress* progress, SetRecovery* recovery);

// "recovery: ..." for test and repair.
std::string RecoveryLine(const SetRecovery& recovery);

// Rebuilds what recovery found damaged or missing (recovery.repairable),
// each rebuilt part read as a part (header, CRCs, position, set id) before
// it takes its name, naming each rebuilt part and each kept original on the console unless
// quiet. false, with the reason on the console, when the repair failed; it
// then changed nothing.
bool RepairSet(const SetRecovery& recovery, const RecoveryProgress* progress, bool quiet,
               Console* console, RecoveryRepairResult* result);

// The engine's failure as one line of text (UTF-8, no line end).
std::string RecoveryFailureText(const RecoveryFailure& failure);
