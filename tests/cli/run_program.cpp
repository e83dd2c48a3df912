// run_program.cpp - one child process with its output on pipes, read with
// poll until both pipes end, so that neither fills up and stalls the child.
#include "tests/cli/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// Forks a child whose side ends in Exec, while RunProgramIn, the parent side, gathers both streams
// and turns the wait status into a code. Order matters: the parent drops its write ends, reads
// until both pipes end or time runs out, and only then waits. Elapsed time comes from the
// monotonic clock, so setting the system time does not disturb the timeout.
long MillisecondsSince(const timespec& start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

[[noreturn]] void Exec(const std::string& cwd, const std::vector<std::string>& argv, int out,
                       int err) {
  int null = open("/dev/null", O_RDONLY);
  // The duplicates on 0, 1 and 2 lack close-on-exec, so they survive execvp while the O_CLOEXEC
  // pipe originals close.
  dup2(null, 0);
  dup2(out, 1);
  dup2(err, 2);
  if (chdir(cwd.c_str()) != 0) _exit(126);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

}  // namespace

ProgramRun RunProgramIn(const std::string& cwd, const std::vector<std::string>& argv,
                        int timeout_ms) {
  ProgramRun run{-1, "", ""};
  int out[2], err[2];
  if (argv.empty() || pipe2(out, O_CLOEXEC) != 0) return run;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return run;
  }
  pid_t pid = fork();
  if (pid == 0) Exec(cwd, argv, out[1], err[1]);
  // While the parent held a write end, read would never report end of file.
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    ADD_FAILURE() << "cannot start " << argv[0];
    return run;
  }
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&run.out, &run.err};
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  bool timed_out = false;
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (MillisecondsSince(start) > timeout_ms) {
      timed_out = true;
      break;
    }
    // Waking every 100 ms lets a silent child still reach the timeout check.
    if (poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[8192];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll ignores negative descriptors, and the loop ends once both are -1.
        fds[i].fd = -1;
      }
    }
  }
  if (timed_out) {
    ADD_FAILURE() << argv[0] << " did not finish within " << timeout_ms << " ms";
    kill(pid, SIGKILL);
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by SIGKILL (9) gives 128 + 9 = 137.
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}
