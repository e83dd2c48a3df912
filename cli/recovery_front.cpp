// recovery_front.cpp - the recovery engine as vadelmik's commands use it.
// The engine judges files against their PAR2 description; the set check
// judges parts by their own headers and CRCs. A repair is offered only
// where both agree: every part with a problem is a file the recovery data
// protects and finds damaged or missing, and no part the set check finds
// sound is one the recovery data would rebuild, which would mean the PAR2
// files describe another set of the same names (an older cut of the same
// file, say) and a repair would bring that set back.
#include "cli/recovery_front.h"

#include <atomic>
#include <cstdio>

#include "cli/console.h"
#include "cli/terminal.h"
#include "cli/text_convert.h"
#include "naming/name_pattern.h"

static_assert(std::atomic<int>::is_always_lock_free, "interrupts are counted in a signal handler");

namespace {

struct RecoveryWork {
  Console* console = nullptr;
  bool show = false;
  int phase = -1;  // the phase on screen; -1: none yet
};

// The one piece of recovery work of the process, for the interrupt handler.
RecoveryWork g_work;
std::atomic<int> g_interrupts{0};

void OnInterrupt() {
  if (g_interrupts.fetch_add(1) == 0) return;  // the engine sees it at its next chunk
  EndAtOnce(nullptr,
            "\nvadelmik: stopped at once; a ~vdlNNNN.tmp may be left beside the files\n", 3);
}

const char* PhaseText(RecoveryPhase phase) {
  switch (phase) {
    case RECOVERY_PHASE_SCAN:
      return "reading the recovery data";
    case RECOVERY_PHASE_VERIFY:
      return "checking the parts against the recovery data";
    case RECOVERY_PHASE_REPAIR:
      return "repairing";
    case RECOVERY_PHASE_CREATE:
      return "making recovery data";
  }
  return "";
}

// The console counts in 32 bits; larger totals are scaled down together.
void OnProgress(void* context, RecoveryPhase phase, uint64_t done, uint64_t total) {
  RecoveryWork* work = static_cast<RecoveryWork*>(context);
  if (!work->show) return;
  bool new_phase = work->phase != static_cast<int>(phase);
  if (new_phase) {
    work->phase = static_cast<int>(phase);
    ConsoleSetPart(work->console, PhaseText(phase));
  }
  while (total > UINT32_MAX) {
    total >>= 1;
    done >>= 1;
  }
  ConsoleSetBytes(work->console, static_cast<uint32_t>(done), static_cast<uint32_t>(total));
  if (new_phase) {
    ConsoleDrawNow(work->console);
  } else {
    ConsoleTick(work->console);
  }
}

int OnCancelled(void*) { return g_interrupts.load() > 0 ? 1 : 0; }

std::string Blocks(uint32_t count) {
  return std::to_string(count) + (count == 1 ? " block" : " blocks");
}

const RecoveryFile* FileNamed(const RecoveryCheck& check, const std::string& name) {
  for (const RecoveryFile& file : check.files) {
    if (file.name == name) return &file;
  }
  return nullptr;
}

// The missing last-part mark is the set's problem, not a file's: its
// position is only the last one seen, and a lost last part is a problem
// of its own.
bool IsAFilesProblem(const SetProblem& problem) {
  return problem.position >= 0 && problem.kind != PROBLEM_NO_LAST && ProblemStopsJoin(problem.kind);
}

bool HasProblemAt(const SetCheck& set, int32_t position) {
  for (const SetProblem& problem : set.problems) {
    if (problem.position == position && IsAFilesProblem(problem)) return true;
  }
  return false;
}

// Why the recovery data cannot be used for set, or "" when it can.
std::string Disagreement(const SetCheck& set, const std::vector<std::string>& names,
                         const RecoveryCheck& check) {
  for (const SetPart& part : set.parts) {
    if (part.position < 0 || static_cast<size_t>(part.position) >= names.size()) continue;
    if (HasProblemAt(set, part.position)) continue;
    const RecoveryFile* file = FileNamed(check, names[static_cast<size_t>(part.position)]);
    // Every block where the PAR2 data puts it is this set's part with bytes
    // added after its end (which the part's own check does not read); the
    // rebuild trims them and keeps the original.
    bool only_bytes_added = file != nullptr && file->status == RECOVERY_FILE_DAMAGED &&
                            file->blocks > 0 && file->blocks_intact == file->blocks;
    if (file != nullptr && file->status != RECOVERY_FILE_WHOLE && !only_bytes_added) {
      return "not usable; it describes " + NativeTextToUtf8(part.path) +
             " otherwise, though that part is sound: it was made for another set";
    }
  }
  for (const SetProblem& problem : set.problems) {
    // The set as a whole follows from its parts; notes stop no join.
    if (!IsAFilesProblem(problem)) continue;
    std::string name = static_cast<size_t>(problem.position) < names.size()
                           ? names[static_cast<size_t>(problem.position)]
                           : FinalComponent(problem.path.c_str());
    const RecoveryFile* file = FileNamed(check, name);
    if (file == nullptr) {
      return "cannot repair " + NativeTextToUtf8(problem.path) + ": the recovery data does not protect it";
    }
    if (file->status == RECOVERY_FILE_WHOLE) {
      return "cannot repair " + NativeTextToUtf8(problem.path) +
             ": it is as the recovery data describes it (the data was made after the damage, or "
             "for another set)";
    }
  }
  if (check.whole) {
    return "cannot repair the set: every file is as the recovery data describes it";
  }
  return "";
}

}  // namespace

void BeginRecoveryWork(Console* console, bool show, RecoveryProgress* progress) {
  g_work = RecoveryWork{console, show && console->progress_enabled, -1};
  g_interrupts.store(0);
  *progress = RecoveryProgress{OnProgress, OnCancelled, &g_work};
  CatchInterrupts(OnInterrupt);
}

void EndRecoveryWork() {
  ReleaseInterrupts();
  if (g_work.console != nullptr) ConsoleClearProgress(g_work.console);
  g_work = RecoveryWork{};
}

bool RecoveryInterrupted() { return g_interrupts.load() > 0; }

void LookForRecovery(const char* given, const SetCheck& set, bool scan,
                     const RecoveryProgress* progress, SetRecovery* recovery) {
  *recovery = SetRecovery{};
  RecoveryCheckRequest request;
  request.folder = NativeDirectoryOf(set.first_path);
  request.files = SetPartNames(given, set);
  recovery->parts = PartSetIdentity{request.files, set.set_id_known, set.set_id};
  if (scan) {
    for (const SetPart& part : set.parts) {
      if (part.stand_in) request.candidates.push_back(part.path);
    }
  }
  if (!CheckRecovery(request, progress, &recovery->check, &recovery->failure)) {
    recovery->verdict = recovery->failure.error == RECOVERY_NO_RECOVERY_DATA
                            ? "none; no PAR2 file beside the parts describes them"
                            : "not usable; " + RecoveryFailureText(recovery->failure);
    return;
  }
  const RecoveryCheck& check = recovery->check;
  recovery->found = true;
  recovery->blocks_needed = check.blocks_needed;
  recovery->blocks_available = check.blocks_available;
  std::string blocks =
      Blocks(check.blocks_needed) + " needed, " + std::to_string(check.blocks_available) + " available";
  std::string why_not = Disagreement(set, request.files, check);
  if (!why_not.empty()) {
    recovery->verdict = why_not;
  } else if (!check.repairable) {
    recovery->verdict = "not repairable; " + blocks + ", " +
                        std::to_string(check.blocks_needed - check.blocks_available) +
                        " more needed";
  } else {
    recovery->repairable = true;
    recovery->verdict = "repairable; " + blocks;
  }
}

std::string RecoveryLine(const SetRecovery& recovery) { return "recovery: " + recovery.verdict; }

bool RepairSet(const SetRecovery& recovery, const RecoveryProgress* progress, bool quiet,
               Console* console, RecoveryRepairResult* result) {
  RecoveryFailure failure;
  *result = RecoveryRepairResult{};
  RecoveryFileCheck as_part{AcceptRebuiltPart, &recovery.parts};
  if (!RepairFiles(recovery.check, progress, result, &failure, &as_part)) {
    ConsoleClearProgress(console);
    // A cancel is told once, by the caller, in the words of its command.
    if (failure.error != RECOVERY_CANCELLED) {
      ConsoleLine(console, "vadelmik: " + RecoveryFailureText(failure));
    }
    return false;
  }
  ConsoleClearProgress(console);
  if (quiet) return true;
  for (const std::string& path : result->kept) {
    ConsoleLine(console, "vadelmik: kept the damaged original as " + NativeTextToUtf8(path));
  }
  for (const std::string& path : result->rebuilt) {
    ConsoleLine(console, "vadelmik: rebuilt " + NativeTextToUtf8(path));
  }
  return true;
}

std::string RecoveryFailureText(const RecoveryFailure& f) {
  std::string path = NativeTextToUtf8(f.path);
  std::string text;
  switch (f.error) {
    case RECOVERY_OK:
      return "";
    case RECOVERY_CANCELLED:
      text = "cancelled; nothing changed";
      break;
    case RECOVERY_BAD_REQUEST:
      text = "the recovery request is out of range (" + std::to_string(f.value) + ")";
      break;
    case RECOVERY_TOO_MANY_BLOCKS:
      text = "the files make " + std::to_string(f.value) + " blocks, but PAR2 allows " +
             std::to_string(f.expected) + "; choose a larger --block-size";
      break;
    case RECOVERY_NO_RECOVERY_DATA:
      text = "no PAR2 file beside the parts describes them";
      break;
    case RECOVERY_INCOMPLETE_SET:
      text = "the recovery data is incomplete: the description of " +
             (path.empty() ? std::string("the set") : path) +
             " is in no sound PAR2 packet (a PAR2 file cut off or damaged?)";
      break;
    case RECOVERY_NOT_ENOUGH_BLOCKS:
      text = Blocks(static_cast<uint32_t>(f.value)) + " needed, " + std::to_string(f.expected) +
             " available: " + std::to_string(f.value - f.expected) +
             " recovery blocks missing; nothing changed";
      break;
    case RECOVERY_UNSOLVABLE:
      text = "the recovery blocks at hand cannot rebuild the lost ones; nothing changed";
      break;
    case RECOVERY_TOO_LARGE:
      text = "the repair would need " + std::to_string(f.value) +
             " bytes for its matrix alone; nothing changed";
      break;
    case RECOVERY_NO_MEMORY:
      text = "out of memory";
      break;
    case RECOVERY_PATH_TOO_LONG:
      text = path + ": longer than the system takes";
      break;
    case RECOVERY_CANNOT_OPEN:
      text = path + ": cannot be opened";
      break;
    case RECOVERY_READ_ERROR:
      text = path + ": read error (did the file change meanwhile?)";
      break;
    case RECOVERY_EXISTS:
      text = path + " exists; -y replaces it";
      break;
    case RECOVERY_CANNOT_CREATE:
      text = path + ": cannot be created";
      break;
    case RECOVERY_WRITE_ERROR:
      text = path + ": write error";
      break;
    case RECOVERY_FLUSH_ERROR:
      text = path + ": cannot be flushed to disk";
      break;
    case RECOVERY_RENAME_ERROR:
      text = path + ": cannot be put in place";
      break;
    case RECOVERY_CHECK_FAILED:
      text = f.value == 1 ? path + ": the rebuilt part fails its own header or CRC check, or "
                                   "stands at another position or in another set; nothing changed"
                          : path + ": the rebuilt file does not match the recovery data's hashes "
                                   "(the data is inconsistent); nothing changed";
      break;
  }
  return text + FailureSuffix(f.failure);
}
