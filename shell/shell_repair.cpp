// shell_repair.cpp - VadelWin.exe's repair of a set from the PAR2 recovery
// data beside it, for a join that found a part missing or damaged. It runs
// on the join's worker thread: the question goes through the job's ask (a
// box of the dialog's), and the repair reports to the dialog as the join
// does, its part line naming the part and the bar counting the bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "join/join_worker.h"
#include "join/set_check.h"
#include "join/worker_texts.h"
#include "naming/name_pattern.h"
#include "recovery/part_set.h"
#include "recovery/recovery.h"
#include "shell/shell.h"

namespace {

struct RepairReport {
  JoinJob* job;
  std::string part;  // the part the join failed on, for the part line
  bool named;        // the part line says so already
};

void OnRecoveryProgress(void* context, RecoveryPhase, uint64_t done, uint64_t total) {
  RepairReport* report = static_cast<RepairReport*>(context);
  JoinJob* job = report->job;
  if (!report->named) {
    FormatWorkerText(job->status_text, STATUS_TEXT_SIZE, TEXT_REPAIRING, report->part.c_str(), 0,
                     &job->status_path);
    PlatformSendNotification(job->receiver, JM_PART_NAME, 0, 0);
    report->named = true;
  }
  job->bytes_done = done;
  job->bytes_total = total;
  PlatformSendNotification(job->receiver, JM_PROGRESS, static_cast<uint32_t>(done),
                           static_cast<uint32_t>(total));
}

int OnRecoveryCancelled(void* context) {
  return static_cast<RepairReport*>(context)->job->run_flag.load() == 0;
}

bool Offered(const RecoveryCheck& check, const char* part_path) {
  const char* name = NativeFinalComponent(part_path, PLATFORM_SEPARATOR);
  for (const RecoveryFile& file : check.files) {
    if (file.name == name) return file.status != RECOVERY_FILE_WHOLE;
  }
  return false;
}

}  // namespace

int RepairSetForJoin(void*, JoinJob* job, const char* part_path) {
  // The parts' headers tell how many there are and which set they are.
  SetCheckOptions options;
  options.with_data = false;
  SetCheck set;
  CheckSet(job->first_part_path, options, &set);
  if (!set.name_ok) return 0;
  RecoveryCheckRequest request;
  request.folder = NativeDirectoryOf(set.first_path);
  request.files = SetPartNames(job->first_part_path, set);
  RepairReport report{job, part_path, false};
  RecoveryProgress progress{OnRecoveryProgress, OnRecoveryCancelled, &report};
  RecoveryCheck check;
  RecoveryFailure failure;
  // Only recovery data that can rebuild the very part the join stopped at
  // is offered; the check is read before anything is asked.
  if (!CheckRecovery(request, &progress, &check, &failure) || !check.repairable ||
      !Offered(check, part_path)) {
    return 0;
  }
  char text[STATUS_TEXT_SIZE];
  TextSpan span;
  FormatWorkerText(text, STATUS_TEXT_SIZE, TEXT_REPAIR, part_path, 0, &span);
  if (job->questions.ask == nullptr || job->questions.ask(job->questions.context, text, span) != 1) {
    return 0;
  }
  PartSetIdentity parts{request.files, set.set_id_known, set.set_id};
  RecoveryFileCheck as_part{AcceptRebuiltPart, &parts};
  RecoveryRepairResult result;
  report.named = false;  // the part line says it is being repaired now
  return RepairFiles(check, &progress, &result, &failure, &as_part);
}
