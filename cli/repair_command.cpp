// repair_command.cpp - "vadelmik repair" and the repair step of "join
// --repair": the set checked part by part, the recovery data judged
// against that check, the repair, and the set checked again, so that
// success means what a join would find, not only what the PAR2 hashes say.
#include "cli/repair_command.h"

#include <cstdio>

#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/json_report.h"
#include "cli/recovery_front.h"
#include "cli/text_convert.h"
#include "join/set_check.h"

namespace {

void Note(const RepairRequest& request, const std::string& text) {
  if (!request.quiet) ConsoleLine(request.console, "vadelmik: " + text);
}

struct CheckProgress {
  Console* console;
};

void OnPart(void* context, const char* path, uint64_t) {
  ConsoleSetPart(static_cast<CheckProgress*>(context)->console,
                 "testing:" + NativeTextToUtf8(path));
}

void OnBytes(void* context, uint64_t) { ConsoleTick(static_cast<CheckProgress*>(context)->console); }

// The set check as test makes it, with the part being read on the
// progress line; false (and the reason on the console) when no part names
// can be formed.
bool Check(const RepairRequest& request, SetCheck* check) {
  SetCheckOptions options;
  options.scan = request.scan;
  CheckProgress progress{request.console};
  if (!request.quiet && request.console->progress_enabled) {
    options.on_part = OnPart;
    options.on_bytes = OnBytes;
    options.context = &progress;
  }
  CheckSet(request.given, options, check);
  ConsoleClearProgress(request.console);
  if (check->name_ok) return true;
  ConsoleLine(request.console, "vadelmik: " + NativeTextToUtf8(request.given) +
                                   ": no part names can be formed from this path");
  return false;
}

void NoteProblems(const RepairRequest& request, const SetCheck& check) {
  for (const SetProblem& problem : check.problems) Note(request, ProblemText(problem, &check));
}

std::string WholeText(const SetCheck& check) {
  char line[160];
  std::snprintf(line, sizeof line, "%d %s, %llu bytes, set id 0x%04X", check.expected_parts,
                check.expected_parts == 1 ? "part" : "parts",
                static_cast<unsigned long long>(check.data_total),
                static_cast<unsigned>(check.set_id));
  return line;
}

enum RepairOutcome {
  REPAIRED,        // every file of the recovery set whole now
  CANNOT_REPAIR,   // no recovery data, or not enough, or not for this set; nothing changed
  REPAIR_FAILED,   // the engine failed (the reason is on the console); nothing changed
  REPAIR_CANCELLED,
};

// Looks for the recovery data and repairs with it when it can. The
// verdict goes to the console as a note before a repair, and as a line
// of its own (for when_cannot) when there can be none.
RepairOutcome Repair(const RepairRequest& request, const SetCheck& check, const char* when_cannot,
                     SetRecovery* recovery, RecoveryRepairResult* result) {
  RecoveryProgress progress;
  BeginRecoveryWork(request.console, !request.quiet, &progress);
  LookForRecovery(request.given, check, request.scan, &progress, recovery);
  RepairOutcome outcome = CANNOT_REPAIR;
  if (RecoveryInterrupted()) {
    outcome = REPAIR_CANCELLED;
  } else if (!recovery->repairable) {
    ConsoleLine(request.console, "vadelmik: " + RecoveryLine(*recovery) + when_cannot);
  } else {
    Note(request, RecoveryLine(*recovery));
    if (RepairSet(*recovery, &progress, request.quiet, request.console, result)) {
      outcome = REPAIRED;
    } else {
      outcome = RecoveryInterrupted() ? REPAIR_CANCELLED : REPAIR_FAILED;
    }
  }
  EndRecoveryWork();
  return outcome;
}

// After a repair: the set as a join will find it.
int CheckAgain(const RepairRequest& request) {
  SetCheck after;
  if (!Check(request, &after)) return EXIT_FAILED;
  if (SetIsWhole(after)) {
    Note(request, "the set is whole: " + WholeText(after));
    return EXIT_OK;
  }
  for (const SetProblem& problem : after.problems) {
    ConsoleLine(request.console, "vadelmik: " + ProblemText(problem, &after));
  }
  ConsoleLine(request.console, "vadelmik: the set is still not whole after the repair");
  return EXIT_FAILED;
}

void NoteStandIns(const RepairRequest& request, const SetCheck& check) {
  if (check.given_position > 0) {
    Note(request, NativeTextToUtf8(request.given) + " stands at position " +
                      std::to_string(check.given_position) + " of its set; starting from " +
                      NativeTextToUtf8(check.first_path));
  }
  for (const SetPart& part : check.parts) {
    if (part.stand_in) {
      Note(request, NativeTextToUtf8(part.path) + " stands in for position " +
                        std::to_string(part.position) + " (found by --scan)");
    }
  }
}

// The PAR2 files of a whole set, for --rm: only those of a recovery set
// that finds every file as it is, so that no other set's are taken.
void RecoveryFilesOfWholeSet(const RepairRequest& request, const SetCheck& check,
                             std::vector<std::string>* files) {
  RecoveryProgress progress;
  BeginRecoveryWork(request.console, !request.quiet, &progress);
  RecoveryCheckRequest look;
  look.folder = NativeDirectoryOf(check.first_path);
  look.files = SetPartNames(request.given, check);
  if (request.scan) {
    for (const SetPart& part : check.parts) {
      if (part.stand_in) look.candidates.push_back(part.path);
    }
  }
  RecoveryCheck found;
  RecoveryFailure failure;
  if (CheckRecovery(look, &progress, &found, &failure) && found.whole) *files = found.par2_files;
  EndRecoveryWork();
}

}  // namespace

int RunRepair(const RepairRequest& request) {
  SetCheck check;
  if (!Check(request, &check)) return EXIT_FAILED;
  NoteStandIns(request, check);
  if (SetIsWhole(check)) {
    Note(request, "the set is whole; nothing to repair: " + WholeText(check));
    return EXIT_OK;
  }
  NoteProblems(request, check);
  SetRecovery recovery;
  RecoveryRepairResult result;
  switch (Repair(request, check, "; nothing changed", &recovery, &result)) {
    case REPAIRED:
      return CheckAgain(request);
    case REPAIR_CANCELLED:
      ConsoleLine(request.console, "vadelmik: cancelled; nothing changed");
      return EXIT_NOT_JOINED;
    default:
      return EXIT_FAILED;
  }
}

int RepairBeforeJoin(const RepairRequest& request, bool remove_parts,
                     std::vector<std::string>* recovery_files) {
  recovery_files->clear();
  SetCheck check;
  if (!Check(request, &check)) return EXIT_OK;  // the join names the fault in its words
  if (SetIsWhole(check)) {
    if (remove_parts) RecoveryFilesOfWholeSet(request, check, recovery_files);
    return EXIT_OK;
  }
  NoteProblems(request, check);
  SetRecovery recovery;
  RecoveryRepairResult result;
  // A set the recovery data cannot help goes on to the join, which fails
  // with its own text; the line before it says why no repair came first.
  switch (Repair(request, check, "; nothing repaired", &recovery, &result)) {
    case CANNOT_REPAIR:
      return EXIT_OK;
    case REPAIR_FAILED:
      return EXIT_FAILED;
    case REPAIR_CANCELLED:
      ConsoleLine(request.console, "vadelmik: cancelled; nothing changed, nothing joined");
      return EXIT_NOT_JOINED;
    case REPAIRED:
      break;
  }
  if (remove_parts) {
    *recovery_files = recovery.check.par2_files;
    recovery_files->insert(recovery_files->end(), result.kept.begin(), result.kept.end());
  }
  return EXIT_OK;
}
