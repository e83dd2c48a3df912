// join_command.cpp - "vadelmik join": the command-line stand-in for the
// progress dialog. It keeps the job, starts the worker, pumps the worker's
// notifications on the main thread until the final one, answers the
// worker's questions from the terminal, and turns Ctrl-C into a cancel.
// The parts go (--rm) only once the job's outcome says the joined file is
// in place.
#include "cli/join_command.h"

#include <atomic>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/join_plan.h"
#include "cli/terminal.h"
#include "cli/text_convert.h"
#include "join/folder_index.h"
#include "join/join_worker.h"
#include "platform/platform.h"

// The interrupt handler may only touch lock-free atomics.
static_assert(std::atomic<int>::is_always_lock_free, "interrupts are counted in a signal handler");

namespace {

constexpr int kPumpTimeoutMs = 100;  // how soon a Ctrl-C is acknowledged

struct JoinSession {
  JoinJob job;
  Console console;
  bool quiet = false;
  bool yes = false;
  bool stdin_is_terminal = false;
  bool finished = false;
  std::string failure;
  std::vector<std::string> parts_read;  // each part as the worker opened it, for --rm
};

// The one join of the process, for the interrupt handler.
std::atomic<JoinJob*> g_running_job{nullptr};
std::atomic<int> g_interrupts{0};

// Ctrl-C, SIGTERM, SIGHUP: the first asks the worker to stop at its next
// cancel test, and the process goes on until the worker's final
// notification, so that the worker removes its partial output. The next
// one is for a user who will not wait (a part that never ends, a stalled
// file system): the unfinished output is removed here and the process
// ends at once.
void OnInterrupt() {
  JoinJob* job = g_running_job.load();
  if (g_interrupts.fetch_add(1) == 0) {
    if (job != nullptr) CancelJoin(job);
    return;
  }
  const char* temp = job != nullptr && job->temp_in_use.load() ? job->temp_path : nullptr;
  EndAtOnce(temp, "\nvadelmik: stopped at once; the partial output is removed\n", EXIT_NOT_JOINED);
}

std::string StatusText(const JoinJob& job) {
  return WorkerTextToUtf8(job.status_text, job.status_path);
}

// The engine's fixed text, and the system's reason beside it when a system
// call failed: "...を作成できません。 (Not a directory)".
std::string FailureText(const JoinJob& job) {
  std::string text = StatusText(job);
  if (job.failure.operation == OP_NONE) return text;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text + FailureSuffix(job.failure);
}

void ShowStatus(JoinSession* session, bool part_name) {
  if (session->quiet) return;
  std::string text = StatusText(session->job);
  if (part_name && session->console.progress_enabled) {
    ConsoleSetPart(&session->console, text);
  } else {
    ConsoleLine(&session->console, text);
  }
}

void OnNotification(void* context, uint32_t message, uint32_t, uint32_t) {
  JoinSession* session = static_cast<JoinSession*>(context);
  switch (message) {
    case JM_OUTPUT_NAME:
      ShowStatus(session, false);
      break;
    case JM_PART_NAME: {
      // Sent: the text, and the part's path in it, hold while this runs.
      const JoinJob& job = session->job;
      session->parts_read.emplace_back(job.status_text + job.status_path.start,
                                       job.status_path.length);
      ShowStatus(session, true);
      break;
    }
    case JM_PROGRESS:
      // The job's counts are 64 bits; the message's are their low halves.
      if (session->console.progress_enabled) {
        ConsoleSetBytes(&session->console, session->job.bytes_done, session->job.bytes_total);
      }
      break;
    case JM_FAILED:
      // The worker touches nothing of the job after this post.
      session->failure = FailureText(session->job);
      session->finished = true;
      break;
    case JM_CLOSE:
      session->finished = true;
      break;
    default:
      break;
  }
}

// Runs on the worker thread.
int OnQuestion(void* context, const char* text, TextSpan path) {
  JoinSession* session = static_cast<JoinSession*>(context);
  std::string question = WorkerTextToUtf8(text, path);
  bool yes = false;
  if (session->job.run_flag.load() == 0) {
    yes = false;  // already cancelled: ask nothing more
  } else if (session->yes) {
    if (!session->quiet) ConsoleLine(&session->console, question + " [y/N] y (--yes)");
    yes = true;
  } else if (session->stdin_is_terminal) {
    yes = ConsoleAsk(&session->console, question, &g_interrupts);
  } else {
    ConsoleLine(&session->console,
                question + " [y/N] n (stdin is not a terminal; --yes answers yes)");
  }
  return yes ? 1 : 0;
}

struct StartRequest {
  JoinSession* session;
  PlatformWindow receiver;
  const JoinRequest* request;
  const JoinPlan* plan;
};

int Start(void* raw) {
  StartRequest* start = static_cast<StartRequest*>(raw);
  // The same questions as the Windows program; --yes answers them. The
  // parts go after a --rm join, so it must be on disk first.
  const JoinOptions options = {1, 0, start->request->remove_parts ? 1 : 0, 0};
  const JoinPlan& plan = *start->plan;
  const JoinPartFiles files = {plan.pointers.data(), static_cast<int32_t>(plan.pointers.size()),
                               plan.folder.get(), plan.set_held ? 1 : 0, plan.set_id};
  const JoinQuestions questions = {OnQuestion, start->session, nullptr};
  return StartJoin(&start->session->job, start->receiver, plan.first_part.c_str(), &files,
                   start->request->target_dir, &options, &questions);
}

void AcknowledgeInterrupts(JoinSession* session, int* seen) {
  int now = g_interrupts.load();
  if (now == *seen) return;
  ConsoleLine(&session->console,
              "vadelmik: cancelling: removing the partial output (Ctrl-C again stops at once)");
  *seen = now;
}

int ExitCode(JoinSession* session, int interrupts_seen) {
  JoinOutcome outcome = session->job.outcome;
  if (outcome == JOIN_FAILED) {
    ConsoleLine(&session->console, session->failure);
    return EXIT_FAILED;
  }
  if (interrupts_seen > 0) {
    // A cancel that comes while the last part is processed is too late to
    // stop the join: the file is whole, and the user is told so.
    if (outcome == JOIN_JOINED) {
      ConsoleLine(&session->console,
                  "vadelmik: the join had already written its last data; the joined file is "
                  "complete");
      return EXIT_OK;
    }
    ConsoleLine(&session->console, "vadelmik: cancelled; nothing joined");
    return EXIT_NOT_JOINED;
  }
  return outcome == JOIN_JOINED ? EXIT_OK : EXIT_NOT_JOINED;
}

// Only a join that put its output in place lets the parts go; a Ctrl-C
// that came too late to stop the join still keeps them, since whoever
// pressed it wanted nothing more done.
int RemovePartsAfterJoin(JoinSession* session, const JoinPlan& plan, int interrupts_seen,
                         int exit_code) {
  if (interrupts_seen > 0) {
    ConsoleLine(&session->console, "vadelmik: interrupted; no part removed");
    return exit_code;
  }
  if (!RemoveParts(session->parts_read, plan.also_remove, session->job.output_path,
                   session->quiet, &session->console)) {
    return EXIT_FAILED;
  }
  return exit_code;
}

}  // namespace

int RunJoin(const JoinRequest& request) {
  JoinSession session;
  PlatformReceiver receiver = PlatformOpenReceiver(OnNotification, &session);
  if (receiver == nullptr) {
    WriteText(STREAM_STDERR, "vadelmik: cannot open the join's receiver" +
                                 FailureSuffix(PlatformLastFailure()) + "\n");
    return EXIT_FAILED;
  }
  session.quiet = request.quiet;
  session.yes = request.yes;
  session.stdin_is_terminal = StdinIsTerminal();
  ConsoleInit(&session.console, !request.quiet && StreamIsTerminal(STREAM_STDERR));

  JoinPlan plan;
  PlanJoin(request.first_part, request.scan, request.remove_parts, request.quiet,
           &session.console, &plan);
  if (request.also_remove != nullptr) plan.also_remove = *request.also_remove;

  if (!plan.refusal.empty()) {
    ConsoleLine(&session.console, plan.refusal);
    PlatformCloseReceiver(receiver);
    return EXIT_FAILED;
  }

  g_running_job.store(&session.job);
  CatchInterrupts(OnInterrupt);
  StartRequest start{&session, PlatformReceiverWindow(receiver), &request, &plan};
  int exit_code = EXIT_FAILED;
  if (!StartThreadWithoutInterrupts(Start, &start)) {
    ConsoleLine(&session.console,
                "vadelmik: cannot start the join thread" + FailureSuffix(session.job.failure));
  } else {
    int interrupts_seen = 0;
    while (!session.finished) {
      PlatformPumpReceiver(receiver, kPumpTimeoutMs);
      // Before the finished test: one pump may bring the final notification
      // too, and a Ctrl-C is acknowledged all the same.
      AcknowledgeInterrupts(&session, &interrupts_seen);
      if (session.finished) break;
      ConsoleTick(&session.console);
    }
    // The worker has made its final post and uses neither the receiver nor
    // the job any more.
    interrupts_seen = g_interrupts.load();
    ConsoleClearProgress(&session.console);
    exit_code = ExitCode(&session, interrupts_seen);
    if (request.remove_parts && session.job.outcome == JOIN_JOINED) {
      exit_code = RemovePartsAfterJoin(&session, plan, interrupts_seen, exit_code);
    }
  }
  ReleaseInterrupts();
  g_running_job.store(nullptr);
  PlatformCloseReceiver(receiver);
  return exit_code;
}
