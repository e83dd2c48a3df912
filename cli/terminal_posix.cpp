// terminal_posix.cpp - vadelmik's streams, terminal, interrupts and
// conversions on POSIX. This file is built for POSIX only; CMake never
// compiles it for Windows.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/terminal.h"
#include "cli/text_convert.h"

namespace {

bool WriteFully(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

int FdOf(OutputStream stream) { return stream == STREAM_STDOUT ? STDOUT_FILENO : STDERR_FILENO; }

void (*g_on_interrupt)() = nullptr;
struct sigaction g_saved[5];
constexpr int kCaught[3] = {SIGINT, SIGTERM, SIGHUP};

void OnSignal(int) {
  if (g_on_interrupt != nullptr) g_on_interrupt();
}

}  // namespace

bool WriteText(OutputStream stream, const std::string& utf8) {
  return WriteFully(FdOf(stream), utf8.data(), utf8.size());
}

bool StreamIsTerminal(OutputStream stream) { return isatty(FdOf(stream)) == 1; }

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

int TerminalColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

bool AskTerminalLine(const std::string& prompt, const std::atomic<int>* interrupts,
                     std::string* answer) {
  int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  int out = tty >= 0 ? tty : STDERR_FILENO;
  WriteFully(out, prompt.data(), prompt.size());

  int at_entry = interrupts->load();
  bool got_line = false;
  answer->clear();
  while (!got_line && interrupts->load() == at_entry) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int ready = poll(&p, 1, 100);  // wake up now and then to notice Ctrl-C
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) continue;
    char buffer[128];
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;  // end of input: the default answer
    for (ssize_t i = 0; i < n && !got_line; ++i) {
      if (buffer[i] == '\n') {
        got_line = true;
      } else if (answer->size() < 16) {
        answer->push_back(buffer[i]);
      }
    }
  }
  if (!got_line) WriteFully(out, "\n", 1);
  if (tty >= 0) close(tty);
  return got_line;
}

void CatchInterrupts(void (*on_interrupt)()) {
  g_on_interrupt = on_interrupt;
  for (int i = 0; i < 3; ++i) {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(kCaught[i], &action, &g_saved[i]);
    // A signal ignored on entry (nohup, a background job) stays ignored.
    if (g_saved[i].sa_handler == SIG_IGN) sigaction(kCaught[i], &g_saved[i], nullptr);
  }
  // A closed stderr must not kill the process before the worker has
  // cleaned up; the writes fail instead.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &g_saved[3]);
  // Nor a file-size limit (ulimit -f): the write fails with EFBIG, and the
  // temporary output is removed as after a full disk.
  sigaction(SIGXFSZ, &ignore, &g_saved[4]);
}

void ReleaseInterrupts() {
  for (int i = 0; i < 3; ++i) sigaction(kCaught[i], &g_saved[i], nullptr);
  sigaction(SIGPIPE, &g_saved[3], nullptr);
  sigaction(SIGXFSZ, &g_saved[4], nullptr);
}

// Only async-signal-safe calls: unlink, poll, strlen, write, _exit. The
// message is written only if stderr takes it now: a full pipe whose reader
// has stalled must not hold up the end.
void EndAtOnce(const char* path, const char* message, int exit_code) {
  if (path != nullptr) unlink(path);
  pollfd p{STDERR_FILENO, POLLOUT, 0};
  if (poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0) {
    ssize_t ignored = write(STDERR_FILENO, message, std::strlen(message));
    (void)ignored;
  }
  _exit(exit_code);
}

int StartThreadWithoutInterrupts(int (*start)(void*), void* argument) {
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  for (int number : kCaught) sigaddset(&blocked, number);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  int started = start(argument);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
}

std::string NativePathToUtf8(const char* bytes, size_t count) {
  return Utf8OrCp932ToUtf8(bytes, count);
}

bool ArgumentsAsUtf8(int*, char***) { return true; }
