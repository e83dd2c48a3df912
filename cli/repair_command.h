// repair_command.h - "vadelmik repair": missing and damaged parts rebuilt
// from the PAR2 recovery data beside them; and the same repair as the first
// step of "vadelmik join --repair".
#pragma once

#include <string>
#include <vector>

struct Console;

struct RepairRequest {
  const char* given;  // the part named on the command line
  bool scan;          // renamed parts found by their headers count as found
  bool quiet;         // no notes, no progress
  Console* console;
};

// 0 when the set is whole (as it was, or once repaired); 1 when it is not
// and the recovery data cannot make it so (nothing is changed then); 3
// when cancelled.
int RunRepair(const RepairRequest& request);

// join --repair: repairs the set first when it is not whole and its
// recovery data can make it whole. 0 when the join should go on (a set
// the recovery data cannot help is left to the join, which says what is
// wrong); else the exit code. remove_parts: *recovery_files receives the
// PAR2 files of the set and the kept damaged originals, for --rm to remove
// after the parts.
int RepairBeforeJoin(const RepairRequest& request, bool remove_parts,
                     std::vector<std::string>* recovery_files);
