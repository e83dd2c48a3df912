// join_command.cpp - "vadelmik join": the command-line stand-in for the
// progress dialog. It fills the job, starts the worker, pumps the worker's
// notifications on the main thread until the final one, answers the
// worker's questions from the terminal, and turns Ctrl-C into a cancel.
#include "cli/join_command.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "cli/console.h"
#include "cli/join_plan.h"
#include "cli/text_convert.h"
#include "join/join_worker.h"
#include "platform/platform.h"
#include "platform/posix/message_port.h"

// The signal handler may only touch lock-free atomics.
static_assert(std::atomic<int32_t>::is_always_lock_free, "run_flag is stored from a signal handler");
static_assert(std::atomic<int>::is_always_lock_free, "interrupts are counted in a signal handler");

namespace {

constexpr int kPumpTimeoutMs = 100;  // how soon a Ctrl-C is acknowledged

std::atomic<int> g_interrupts{0};

// SIGINT, SIGTERM, SIGHUP: ask the worker to stop at its next cancel test.
// The process goes on until the worker's final notification, so that the
// worker can remove its partial output, however often this runs.
void OnInterrupt(int) {
  g_join_job.run_flag.store(0);
  g_interrupts.fetch_add(1);
}

struct JoinSession {
  Console console;
  bool quiet = false;
  bool yes = false;
  bool stdin_is_terminal = false;
  std::atomic<bool> declined{false};  // set on the worker thread
  bool finished = false;
  bool failed = false;
  std::string failure;
  uint32_t last_sent = 0;  // the last sent notification before the final post
};

void ShowStatus(JoinSession* session, bool part_name) {
  if (session->quiet) return;
  std::string text = WorkerTextToUtf8(g_join_job.status_text);
  if (part_name && session->console.progress_enabled) {
    ConsoleSetPart(&session->console, text);
  } else {
    ConsoleLine(&session->console, text);
  }
}

void OnNotification(void* context, uint32_t message, uint32_t wparam, uint32_t lparam) {
  JoinSession* session = static_cast<JoinSession*>(context);
  switch (message) {
    case JM_OUTPUT_NAME:
      ShowStatus(session, false);
      break;
    case JM_PART_NAME:
      ShowStatus(session, true);
      break;
    case JM_PROGRESS:
      if (session->console.progress_enabled) ConsoleSetBytes(&session->console, wparam, lparam);
      break;
    case JM_FAILED:
      // The worker touches nothing of the job after this post.
      session->failure = WorkerTextToUtf8(g_join_job.status_text);
      session->failed = true;
      session->finished = true;
      return;
    case JM_CLOSE:
      session->finished = true;
      return;
    default:
      return;
  }
  session->last_sent = message;
}

// Runs on the worker thread.
int OnQuestion(void* context, Window owner, const char* text) {
  (void)owner;
  JoinSession* session = static_cast<JoinSession*>(context);
  std::string question = WorkerTextToUtf8(text);
  bool yes = false;
  if (g_join_job.run_flag.load() == 0) {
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
  if (!yes) session->declined.store(true);
  return yes ? 1 : 0;
}

struct SavedSignals {
  struct sigaction interrupt, terminate, hangup, broken_pipe;
};

void CatchSignal(int number, struct sigaction* saved) {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(number, &action, saved);
  // A signal ignored on entry (nohup, a background job) stays ignored.
  if (saved->sa_handler == SIG_IGN) sigaction(number, saved, nullptr);
}

void InstallSignals(SavedSignals* saved) {
  CatchSignal(SIGINT, &saved->interrupt);
  CatchSignal(SIGTERM, &saved->terminate);
  CatchSignal(SIGHUP, &saved->hangup);
  // A closed stderr must not kill the process before the worker has
  // cleaned up; the writes fail instead.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &saved->broken_pipe);
}

void RestoreSignals(const SavedSignals* saved) {
  sigaction(SIGINT, &saved->interrupt, nullptr);
  sigaction(SIGTERM, &saved->terminate, nullptr);
  sigaction(SIGHUP, &saved->hangup, nullptr);
  sigaction(SIGPIPE, &saved->broken_pipe, nullptr);
}

// Starts the worker with the caught signals blocked, so that they always
// reach the main thread and never interrupt the worker's system calls.
bool StartWorker() {
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  int started = PlatformStartThread(JoinWorker, &g_join_job);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started != 0;
}

void AcknowledgeInterrupts(JoinSession* session, int* seen) {
  int now = g_interrupts.load();
  if (now == *seen) return;
  ConsoleLine(&session->console,
              *seen == 0 ? "vadelmik: cancelling: finishing the current part, then removing "
                           "the partial output"
                         : "vadelmik: still finishing the current part; the partial output "
                           "will be removed, please wait");
  *seen = now;
}

int Outcome(JoinSession* session, int interrupts_seen) {
  if (session->failed) {
    ConsoleLine(&session->console, session->failure);
    return EXIT_FAILED;
  }
  if (interrupts_seen > 0) {
    // A cancel while the last part is processed no longer stops the join:
    // the final post then follows that part's name directly, with no
    // progress report and no cancel test in between.
    if (!session->declined.load() && session->last_sent == JM_PART_NAME) {
      ConsoleLine(&session->console,
                  "vadelmik: the last part was already being joined; the joined file is "
                  "complete");
      return EXIT_JOINED;
    }
    ConsoleLine(&session->console, "vadelmik: cancelled; nothing joined");
    return EXIT_NOT_JOINED;
  }
  return session->declined.load() ? EXIT_NOT_JOINED : EXIT_JOINED;
}

}  // namespace

int RunJoin(const JoinRequest& request) {
  MessagePort* port = MessagePortCreate();
  if (port == nullptr) {
    WriteFully(STDERR_FILENO, "vadelmik: out of memory\n", 24);
    return EXIT_FAILED;
  }
  JoinSession session;
  session.quiet = request.quiet;
  session.yes = request.yes;
  session.stdin_is_terminal = isatty(STDIN_FILENO) == 1;
  ConsoleInit(&session.console, !request.quiet && isatty(STDERR_FILENO) == 1);

  JoinPlan plan;
  PlanJoin(request.first_part, request.scan, request.remove_parts, request.quiet,
           &session.console, &plan);
  g_join_job.dialog_window = MessagePortWindow(port);
  g_join_job.run_flag.store(1);
  g_join_job.first_part_path = plan.first_part.c_str();
  g_join_job.part_paths = plan.pointers.data();
  g_join_job.part_path_count = static_cast<int32_t>(plan.pointers.size());
  g_join_job.target_dir = request.target_dir;
  g_join_job.status_text[0] = 0;
  PlatformSetQuestionHandler(OnQuestion, &session);

  SavedSignals saved;
  InstallSignals(&saved);
  if (!StartWorker()) {
    RestoreSignals(&saved);
    PlatformSetQuestionHandler(nullptr, nullptr);
    MessagePortDestroy(port);
    ConsoleLine(&session.console, "vadelmik: cannot start the join thread");
    return EXIT_FAILED;
  }

  int interrupts_seen = 0;
  while (!session.finished) {
    MessagePortPumpOne(port, OnNotification, &session, kPumpTimeoutMs);
    if (session.finished) break;
    AcknowledgeInterrupts(&session, &interrupts_seen);
    ConsoleTick(&session.console);
  }
  // The worker has made its final post and uses neither the port nor the
  // job any more.
  interrupts_seen = g_interrupts.load();
  RestoreSignals(&saved);
  PlatformSetQuestionHandler(nullptr, nullptr);
  MessagePortDestroy(port);
  ConsoleClearProgress(&session.console);
  g_join_job.part_paths = nullptr;
  int outcome = Outcome(&session, interrupts_seen);
  // Only a join that put its output in place lets the parts go.
  if (outcome == EXIT_JOINED && request.remove_parts && g_join_job.output_path[0] != 0 &&
      !RemoveParts(plan, g_join_job.output_path, request.quiet, &session.console)) {
    return EXIT_FAILED;
  }
  return outcome;
}
