// cli_test.cpp - vadelmik run as a user runs it: a child process working
// in a scratch directory, its stdin on /dev/null and its output on pipes,
// or all three on a pseudo-terminal that the test opens itself.
//
// Expected texts are UTF-8 (u8 literals); the parts' stored names and
// comments are ordinary literals, which this build turns into code page 932.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cli/console.h"
#include "tests/test_support.h"

namespace {

using Strings = std::vector<std::string>;

std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

std::string Joined(const Strings& args) {
  std::string all;
  for (const std::string& a : args) all += (all.empty() ? "" : " ") + a;
  return all;
}

// ---------------------------------------------------------------- children

struct Child {
  pid_t pid = -1;
  int out = -1;  // stdout pipe, or the terminal's master side
  int err = -1;  // stderr pipe; -1 on a terminal
};

// A cross build runs vadelmik as it runs this test: under the emulator
// that VADELMIK_EMULATOR names (words split at spaces), when it is set.
[[noreturn]] void Exec(const char* program, const std::string& cwd, const Strings& args) {
  if (chdir(cwd.c_str()) != 0) _exit(126);
  Strings words;
  const char* emulator = getenv("VADELMIK_EMULATOR");
  for (const char* p = emulator != nullptr ? emulator : ""; *p != 0;) {
    size_t n = std::strcspn(p, " ");
    if (n > 0) words.emplace_back(p, n);
    p += n + (p[n] == ' ');
  }
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

// stdin from /dev/null; err_pipe_size > 0 shrinks the stderr pipe, so
// that a child whose stderr is not read stalls after a few lines.
Child SpawnWithPipes(const char* program, const std::string& cwd, const Strings& args,
                     int err_pipe_size = 0) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  if (err_pipe_size > 0) fcntl(err[1], F_SETPIPE_SZ, err_pipe_size);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    Exec(program, cwd, args);
  }
  close(out[1]);
  close(err[1]);
  return Child{pid, out[0], err[0]};
}

bool TerminalsAvailable() {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return false;
  close(master);
  return true;
}

// The child is the leader of a new session with the terminal as its
// controlling terminal, so that ^C typed on it raises SIGINT in the child.
Child SpawnOnTerminal(const std::string& cwd, const Strings& args, int columns) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {};
  std::string slave_name = ptsname(master);
  winsize size{};
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(master, TIOCSWINSZ, &size);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int slave = open(slave_name.c_str(), O_RDWR);
    if (slave < 0) _exit(125);
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (slave > 2) close(slave);
    Exec(VADELMIK_PATH, cwd, args);
  }
  return Child{pid, master, -1};
}

struct Stream {
  int fd;
  std::string* text;
};

// Reads the streams until all have ended or stop() holds; false when
// timeout_ms passes first. A terminal's master side ends with EIO.
bool Pump(std::vector<Stream> streams, const std::function<bool()>& stop, int timeout_ms) {
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (stop && stop()) return true;
    std::vector<pollfd> fds;
    for (const Stream& s : streams) {
      if (s.fd >= 0) fds.push_back(pollfd{s.fd, POLLIN, 0});
    }
    if (fds.empty()) return true;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (spent > timeout_ms) return false;
    if (poll(fds.data(), fds.size(), 50) <= 0) continue;
    for (Stream& s : streams) {
      if (s.fd < 0) continue;
      char buffer[4096];
      pollfd one{s.fd, POLLIN, 0};
      if (poll(&one, 1, 0) <= 0) continue;
      ssize_t n = read(s.fd, buffer, sizeof buffer);
      if (n > 0) {
        s.text->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        s.fd = -1;
      }
    }
  }
}

int WaitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

// Ends a child that did not finish in time, so that a hang fails the test.
int Finish(const Child& child, bool pumped) {
  if (!pumped) {
    ADD_FAILURE() << "vadelmik did not finish in time";
    kill(child.pid, SIGKILL);
  }
  if (child.out >= 0) close(child.out);
  if (child.err >= 0) close(child.err);
  return WaitExit(child.pid);
}

// ThreadSanitizer holds a signal back until the system call it arrived in
// returns, so a child stalled in a write to a full pipe sees no interrupt
// until the pipe is read.
#ifdef __SANITIZE_THREAD__
constexpr bool kSignalsWaitForTheCallTheyInterrupt = true;
#else
constexpr bool kSignalsWaitForTheCallTheyInterrupt = false;
#endif

// The exit code of a child whose pipes are left unread; it is killed when
// it has not ended within timeout_ms.
int ExitWithoutReading(const Child& child, int timeout_ms) {
  int status = 0;
  pid_t ended = 0;
  for (int waited = 0; waited <= timeout_ms && ended == 0; waited += 20) {
    ended = waitpid(child.pid, &status, WNOHANG);
    if (ended == 0) usleep(20 * 1000);
  }
  if (ended == 0) {
    ADD_FAILURE() << "vadelmik did not end at once";
    kill(child.pid, SIGKILL);
    waitpid(child.pid, &status, 0);
  }
  if (child.out >= 0) close(child.out);
  if (child.err >= 0) close(child.err);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Result {
  int code;
  std::string out;
  std::string err;
};

Result RunProgram(const char* program, const std::string& cwd, const Strings& args) {
  Result r{-1, "", ""};
  Child child = SpawnWithPipes(program, cwd, args);
  if (child.pid <= 0) {
    ADD_FAILURE() << "cannot start " << program;
    return r;
  }
  bool done = Pump({{child.out, &r.out}, {child.err, &r.err}}, nullptr, 60000);
  r.code = Finish(child, done);
  return r;
}

Result Vadelmik(const std::string& cwd, const Strings& args) {
  return RunProgram(VADELMIK_PATH, cwd, args);
}

// ---------------------------------------------------------------- sets

constexpr uint16_t kSetId = 0x4D21;

Bytes Data(size_t size) {
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return data;
}

// dir/data.000 ... with the stored name joined.bin and a file information
// record.
void WriteValidSet(const std::string& dir, size_t parts, uint32_t part_size = 1000,
                   const std::string& stored = "joined.bin") {
  SetPlan plan;
  plan.part_size = part_size;
  plan.set_id = kSetId;
  plan.stored_name = stored;
  plan.file_info.last_write_time = FileTimeFromUtc(2005, 1, 2, 3, 4, 59);
  ASSERT_EQ(WriteSet(JoinPath(dir, "data."), Data(parts * part_size), plan).size(), parts);
}

std::string ReadText(const std::string& path) {
  Bytes bytes;
  if (!ReadFileBytes(path, &bytes)) return "<missing>";
  return std::string(bytes.begin(), bytes.end());
}

// ---------------------------------------------------------------- joins

TEST(Join, SetMadeBySplit) {
  struct Row {
    Strings args;
    std::string output;  // relative to the scratch directory
    std::string err;     // the whole of stderr
  };
  const std::string status = U8(u8"結合:out/source.txt\n処理中:in/source.txt.000\n"
                                u8"処理中:in/source.txt.001\n処理中:in/source.txt.002\n");
  const Row rows[] = {
      {{"join", "in/source.txt.000", "-d", "out"}, "out/source.txt", status},
      {{"join", "--target-dir=out/", "in/source.txt.000"}, "out/source.txt", status},
      {{"join", "-q", "in/source.txt.000"}, "source.txt", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Joined(row.args));
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.File("out").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(dir.File("in").c_str(), 0777), 0);
    Bytes source = Data(2500);
    ASSERT_TRUE(WriteFileBytes(dir.File("in/source.txt"), source));
    timespec times[2] = {{1104635099, 0}, {1104635099, 0}};  // 2005-01-02 03:04:59 UTC
    ASSERT_EQ(utimensat(AT_FDCWD, dir.File("in/source.txt").c_str(), times, 0), 0);
    Result made = Vadelmik(dir.path(), {"split", "in/source.txt", "-s", "1000", "-q"});
    ASSERT_EQ(made.code, 0) << made.err;
    EXPECT_EQ(made.out, "in/source.txt.000\nin/source.txt.001\nin/source.txt.002\n");

    Result r = Vadelmik(dir.path(), row.args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.out, "");
    Bytes joined;
    ASSERT_TRUE(ReadFileBytes(dir.File(row.output), &joined));
    EXPECT_EQ(joined, source);
    struct stat st;
    ASSERT_EQ(stat(dir.File(row.output).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1104635099);  // the source's, kept through split and join
    if (row.output.rfind("out/", 0) == 0) {
      EXPECT_EQ(ListDir(dir.File("out")), Strings{"source.txt"});
    }
  }
}

// Exclusive flocks of the test's own on files, as another program would
// hold them; released after each case.
std::vector<int> g_holds;

void HoldExclusively(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) {
    g_holds.push_back(fd);
  } else {
    ADD_FAILURE() << "cannot hold " << path;
    if (fd >= 0) close(fd);
  }
}

void ReleaseHolds() {
  for (int fd : g_holds) close(fd);
  g_holds.clear();
}

// What the command line adds to the engine's failure texts: the system's
// reason where there is one, none where the engine found the fault itself
// (the engine's own tests hold each text).
TEST(Join, EachFailureGivesItsTextAndLeavesNoOutput) {
  struct Row {
    const char* name;
    std::function<void(const std::string& dir)> spoil;
    Strings args;
    std::string err;  // all of stderr under --quiet
  };
  const Row rows[] = {
      {"missing middle part", [](const std::string& d) { unlink(JoinPath(d, "data.001").c_str()); },
       {"join", "-q", "data.000", "-d", "out"},
       U8(u8"data.001が見つかりません。 (No such file or directory)\n")},
      {"no first part", [](const std::string&) {}, {"join", "-q", "none.000", "-d", "out"},
       U8(u8"none.000が見つかりません。 (No such file or directory)\n")},
      // The engine's fixed text, and the system's reason beside it.
      {"target directory that is a file",
       [](const std::string& d) { WriteFileBytes(JoinPath(d, "file"), Data(10)); },
       {"join", "-q", "data.000", "-d", "file"},
       U8(u8"file/joined.binを作成できません。 (Not a directory)\n")},
      {"data CRC",
       [](const std::string& d) {
         Bytes b;
         ReadFileBytes(JoinPath(d, "data.001"), &b);
         b.back() ^= 0x01;
         WriteFileBytes(JoinPath(d, "data.001"), b);
       },
       {"join", "-q", "data.000", "-d", "out"}, U8(u8"data.001:CRCエラーです。\n")},
      {"part that is a FIFO",
       [](const std::string& d) {
         unlink(JoinPath(d, "data.001").c_str());
         mkfifo(JoinPath(d, "data.001").c_str(), 0600);
       },
       {"join", "-q", "data.000", "-d", "out"},
       U8(u8"data.001は通常のファイルではありません。 (Not a regular file)\n")},
      // There, but held by another program: the reason, not only "not found".
      {"part held by another program",
       [](const std::string& d) { HoldExclusively(JoinPath(d, "data.001")); },
       {"join", "-q", "data.000", "-d", "out"},
       U8(u8"data.001が見つかりません。 (Resource temporarily unavailable)\n")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.File("out").c_str(), 0777), 0);
    WriteValidSet(dir.path(), 3);
    row.spoil(dir.path());
    Strings before = ListDir(dir.path());

    Result r = Vadelmik(dir.path(), row.args);
    ReleaseHolds();
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(ListDir(dir.File("out")), Strings{});
    EXPECT_EQ(ListDir(dir.path()), before);
  }
}

// A file-size limit (ulimit -f) is a write that fails, as on a full disk,
// not a signal that kills vadelmik with its temporary files left behind.
TEST(Join, FileSizeLimitFailsTheWriteAndLeavesNoTemporaryFile) {
  struct Row {
    Strings args;
    std::string err;
  };
  const Row rows[] = {
      {{"join", "-q", "data.000", "-d", "out"},
       U8(u8"out/joined.bin:ファイルライトエラー (File too large)\n")},
      {{"split", "-q", "data.000", "-s", "4K", "-d", "out"},
       "vadelmik: out/data.000.000: write error (File too large)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Joined(row.args));
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.File("out").c_str(), 0777), 0);
    WriteValidSet(dir.path(), 3, 6000);
    // Only the child inherits the limit: it is set around the fork alone.
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    Child child = SpawnWithPipes(VADELMIK_PATH, dir.path(), row.args);
    setrlimit(RLIMIT_FSIZE, &saved);
    ASSERT_GT(child.pid, 0);
    Result r{-1, "", ""};
    bool done = Pump({{child.out, &r.out}, {child.err, &r.err}}, nullptr, 60000);
    r.code = Finish(child, done);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(ListDir(dir.File("out")), Strings{});
  }
}

// The failure text is the same without --quiet, after the status lines.
TEST(Join, FailureFollowsTheStatusLines) {
  ScratchDir dir;
  WriteValidSet(dir.path(), 3);
  unlink(dir.File("data.002").c_str());
  Result r = Vadelmik(dir.path(), {"join", "data.000"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, U8(u8"結合:joined.bin\n処理中:data.000\n処理中:data.001\n"
                      u8"data.002が見つかりません。 (No such file or directory)\n"));
  EXPECT_FALSE(FileExists(dir.File("joined.bin")));
}

TEST(Join, QuestionsWithoutATerminal) {
  const std::string overwrite = U8(u8"out/joined.binを上書きしてよろしいですか？ [y/N] ");
  const std::string unknown = U8(u8"data.001\n未知のヘッダIDを検出しました。このファイルはより"
                                 u8"高いバージョンのVadelmikで結合することが推奨されます。\n"
                                 u8"続行しますか？ [y/N] ");
  const std::string no = "n (stdin is not a terminal; --yes answers yes)\n";
  const std::string yes = "y (--yes)\n";
  struct Row {
    const char* name;
    bool existing;        // out/joined.bin holds "old" before the join
    bool unknown_record;  // part 1 carries a record of type 2
    Strings args;
    int code;
    std::string output;  // out/joined.bin afterwards: "old", "new" or "<missing>"
    std::string question;
  };
  const Row rows[] = {
      {"overwrite refused", true, false, {"join", "data.000", "-d", "out"}, 3, "old", overwrite + no},
      {"overwrite with --yes", true, false, {"join", "-y", "data.000", "-d", "out"}, 0, "new",
       overwrite + yes},
      {"unknown record refused", false, true, {"join", "data.000", "-d", "out"}, 3, "<missing>",
       unknown + no},
      {"unknown record with --yes", false, true, {"join", "--yes", "data.000", "-d", "out"}, 0,
       "new", unknown + yes},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.File("out").c_str(), 0777), 0);
    WriteValidSet(dir.path(), 2);
    if (row.existing) {
      ASSERT_TRUE(WriteFileBytes(dir.File("out/joined.bin"), Bytes{'o', 'l', 'd'}));
    }
    if (row.unknown_record) {
      PartPlan last;
      last.set_id = kSetId;
      last.part_number = 1;
      last.flags = PART_LAST;
      last.records.push_back(UnknownRecord(2, Bytes{1, 2, 3}));
      Bytes all = Data(2000);
      last.data.assign(all.begin() + 1000, all.end());
      ASSERT_TRUE(WriteFileBytes(dir.File("data.001"), BuildPart(last)));
    }

    Result r = Vadelmik(dir.path(), row.args);
    EXPECT_EQ(r.code, row.code);
    EXPECT_NE(r.err.find(row.question), std::string::npos) << r.err;
    Bytes data = Data(2000);
    std::string output = ReadText(dir.File("out/joined.bin"));
    EXPECT_EQ(output == std::string(data.begin(), data.end()) ? "new" : output, row.output);
    Strings left = ListDir(dir.File("out"));
    EXPECT_EQ(left, row.output == "<missing>" ? Strings{} : Strings{"joined.bin"});
  }
}

TEST(Join, JapaneseNamesOnDisk) {
  ScratchDir dir;
  const std::string parts = dir.File(U8(u8"ダウンロード"));
  ASSERT_EQ(mkdir(parts.c_str(), 0777), 0);
  ASSERT_EQ(mkdir(dir.File(U8(u8"出力")).c_str(), 0777), 0);
  WriteValidSet(parts, 2, 1000, "データ.bin");  // stored in code page 932

  Result r = Vadelmik(dir.path(), {"join", U8(u8"ダウンロード/data.000"), "-d", U8(u8"出力")});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, U8(u8"結合:出力/データ.bin\n処理中:ダウンロード/data.000\n"
                      u8"処理中:ダウンロード/data.001\n"));
  EXPECT_EQ(ListDir(dir.File(U8(u8"出力"))), Strings{U8(u8"データ.bin")});
  Bytes joined;
  ASSERT_TRUE(ReadFileBytes(dir.File(U8(u8"出力/データ.bin")), &joined));
  EXPECT_EQ(joined, Data(2000));
}

// ---------------------------------------------------------------- info

TEST(Info, ValidDamagedAndUnreadableParts) {
  struct Row {
    const char* name;
    std::string file;
    int code;
    std::string out;
    std::string err;
  };
  const Row rows[] = {
      {"first part", "data.000", 0,
       U8(u8"File number : 1\r\n* First file. \r\nSource filename : データ.bin\r\n"
          u8"2000bytes  05/01/02 03:04\r\nComment :\r\n分割のテスト\r\n"),
       ""},
      // The report says what the header says, CRC errors and all.
      {"damaged last part", "data.001", 0, U8(u8"File number : 2\r\n* Last file.  \r\n"), ""},
      {"not a part", "junk.bin", 1, "", "Error : Invalid header. \n"},
      // The system's reason follows, as after a join's failure.
      {"missing file", "none.000", 1, "", U8(u8"ファイルオープンエラー (No such file or directory)\n")},
      {"FIFO", "fifo.000", 1, "",
       U8(u8"ファイルオープンエラー: 通常のファイルではありません。 (Not a regular file)\n")},
      // Names and comments forge no line: control bytes are '?', but a
      // comment's LF stays a line break.
      {"control bytes", "evil.000", 0,
       U8(u8"File number : 1\r\n* First file. \r\nSource filename : x??y?[2J\r\n"
          u8"2000bytes  05/01/02 03:04\r\nComment :\r\nline 1\nline 2?\nFile number : 9?\r\n"),
       ""},
  };
  ScratchDir dir;
  SetPlan plan;
  plan.part_size = 1000;
  plan.stored_name = "データ.bin";
  plan.comment = "分割のテスト";
  plan.file_info.last_write_time = FileTimeFromUtc(2005, 1, 2, 3, 4, 59);
  ASSERT_EQ(WriteSet(dir.File("data."), Data(2000), plan).size(), 2u);
  Bytes last;
  ASSERT_TRUE(ReadFileBytes(dir.File("data.001"), &last));
  last.back() ^= 0xFF;
  last[15] ^= 0x40;  // the reserved byte: the header CRC fails as well
  ASSERT_TRUE(WriteFileBytes(dir.File("data.001"), last));
  ASSERT_TRUE(WriteFileBytes(dir.File("junk.bin"), Data(500)));
  ASSERT_EQ(mkfifo(dir.File("fifo.000").c_str(), 0600), 0);
  plan.stored_name = "x\r\ny\x1B[2J";
  plan.comment = "line 1\nline 2\r\nFile number : 9\x07";
  ASSERT_EQ(WriteSet(dir.File("evil."), Data(2000), plan).size(), 2u);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Result r = Vadelmik(dir.path(), {"info", row.file});
    EXPECT_EQ(r.code, row.code);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, row.err);
  }
  Result json = Vadelmik(dir.path(), {"info", "--json", "none.000"});
  EXPECT_EQ(json.code, 1);
  EXPECT_EQ(json.err, U8(u8"ファイルオープンエラー (No such file or directory)\n"));
}

// ---------------------------------------------------------------- usage

TEST(Usage, BadCommandLines) {
  struct Row {
    Strings args;
    int code;
    std::string first_line;  // of stderr
  };
  const std::string long_part = std::string(1020, 'p') + ".000";
  const std::string long_dir = std::string(1024, 'd');
  const Row rows[] = {
      {{}, 2, "vadelmik: missing command (split, join, test, info or repair)"},
      {{"merge", "data.000"}, 2, "vadelmik: unknown command merge"},
      {{"join"}, 2, "vadelmik: missing PART"},
      {{"join", ""}, 2, "vadelmik: PART is empty"},
      {{"join", "a.000", "b.000"}, 2, "vadelmik: unexpected argument b.000"},
      {{"join", "-x", "a.000"}, 2, "vadelmik: unknown option -x"},
      {{"join", "a.000", "--frob"}, 2, "vadelmik: unknown option --frob"},
      {{"join", "a.000", "--yes=1"}, 2, "vadelmik: option --yes takes no value"},
      {{"join", "a.000", "-d"}, 2, "vadelmik: option -d needs a directory"},
      {{"join", "a.000", "--target-dir"}, 2, "vadelmik: option --target-dir needs a directory"},
      {{"info", "a.000", "-y"}, 2, "vadelmik: info takes no option -y"},
      {{"info"}, 2, "vadelmik: missing PART"},
      {{"split"}, 2, "vadelmik: missing FILE"},
      {{"test", "a.000", "--rm"}, 2, "vadelmik: test takes no option --rm"},
      {{"join", "a.000", "--json"}, 2, "vadelmik: join takes no option --json"},
      {{"split", "a", "-s"}, 2, "vadelmik: option -s needs a size"},
      {{"split", "a", "--scan"}, 2, "vadelmik: split takes no option --scan"},
      {{"split", "a", "-s", "0"}, 2, "vadelmik: bad part size 0 (1 to 2047M: digits with K, M or G)"},
      {{"split", "a", "-s", "2G"}, 2, "vadelmik: bad part size 2G (1 to 2047M: digits with K, M or G)"},
      {{"split", "a", "-s", "12X"}, 2, "vadelmik: bad part size 12X (1 to 2047M: digits with K, M or G)"},
      {{"split", "a", "--style", "001"}, 2, "vadelmik: --style is 000, r00 or aaa, not 001"},
      {{"join", "a.000", "-d", "x", "-d", "y"}, 2, "vadelmik: option -d is given more than once"},
      {{"join", "a.000", "-d", "x", "--target-dir=y"}, 2,
       "vadelmik: option --target-dir is given more than once"},
      {{"split", "a", "-s1K", "-s", "2K"}, 2, "vadelmik: option -s is given more than once"},
      // Controls of an argument (a globbed name) never reach the terminal raw.
      {{"join", "a.000", "b\x1b[2J\a\r.000"}, 2, "vadelmik: unexpected argument b?[2J??.000"},
      {{"join", "a.000", "--x\x1b\xc2\x9b"}, 2, "vadelmik: unknown option --x??"},
      {{"merge\x7f", "a.000"}, 2, "vadelmik: unknown command merge?"},
      // Too long for the engine's path buffers: refused whole, never cut.
      {{"join", long_part}, 1,
       "vadelmik: the path of PART is longer than this system's paths may be"},
      {{"info", long_part}, 1,
       "vadelmik: the path of PART is longer than this system's paths may be"},
      {{"join", "a.000", "-d", long_dir}, 1,
       "vadelmik: the target directory is longer than this system's paths may be"},
  };
  ScratchDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(Joined(row.args).substr(0, 60));
    Result r = Vadelmik(dir.path(), row.args);
    EXPECT_EQ(r.code, row.code);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), row.first_line);
    if (row.code == 2) {
      EXPECT_EQ(r.err.find("\nusage: vadelmik split FILE"), row.first_line.size());
    }
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(ListDir(dir.path()), Strings{});
}

TEST(Usage, HelpAndVersion) {
  ScratchDir dir;
  Result help = Vadelmik(dir.path(), {"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.rfind("usage: vadelmik split FILE", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("Exit status"), std::string::npos);
  EXPECT_EQ(help.err, "");
  // A command's help: its usage alone, then its options, whatever follows.
  const Strings command_help[][2] = {
      {{"join", "--help"}, {"usage: vadelmik join PART "}},
      {{"split", "-h"}, {"usage: vadelmik split FILE "}},
      {{"test", "a.000", "--scan", "--help"}, {"usage: vadelmik test PART "}},
      {{"--help", "info"}, {"usage: vadelmik info PART "}},
  };
  for (const auto& [args, start] : command_help) {
    SCOPED_TRACE(Joined(args));
    Result r = Vadelmik(dir.path(), args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind(start[0], 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("       vadelmik "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  -h, --help "), std::string::npos) << r.out;
  }
  Result unknown = Vadelmik(dir.path(), {"merge", "--help"});
  EXPECT_EQ(unknown.code, 2);
  EXPECT_EQ(unknown.err.rfind("vadelmik: unknown command merge\n", 0), 0u) << unknown.err;
  Result version = Vadelmik(dir.path(), {"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "vadelmik " VADELMIK_VERSION "\n");
}

// Output that stdout refuses (here a full disk) fails with a text on
// stderr, never silently and never with success: test's 1 alone would read
// as problems found.
TEST(Usage, StdoutThatRefusesTheTextFailsAndSaysSo) {
  ScratchDir dir;
  WriteValidSet(dir.path(), 3);
  ASSERT_TRUE(WriteFileBytes(dir.File("file.bin"), Data(10)));
  const std::string refused = "vadelmik: cannot write to stdout\n";
  const std::pair<Strings, std::string> rows[] = {
      {{"--help"}, refused},
      {{"join", "--help"}, refused},
      {{"--version"}, refused},
      {{"info", "-q", "data.000"}, refused},
      {{"info", "--json", "data.000"}, refused},
      {{"test", "-q", "data.000"}, refused},
      {{"test", "--json", "data.000"}, refused},
      {{"split", "-q", "file.bin"},
       "vadelmik: cannot write the parts' names to stdout; the parts are written\n"},
  };
  for (const auto& [args, err] : rows) {
    SCOPED_TRACE(Joined(args));
    int errs[2];
    ASSERT_EQ(pipe2(errs, O_CLOEXEC), 0);
    pid_t pid = fork();
    if (pid == 0) {
      int full = open("/dev/full", O_WRONLY);
      int null = open("/dev/null", O_RDONLY);
      if (full < 0 || null < 0) _exit(125);
      dup2(null, 0);
      dup2(full, 1);
      dup2(errs[1], 2);
      Exec(VADELMIK_PATH, dir.path(), args);
    }
    close(errs[1]);
    std::string text;
    bool done = Pump({{errs[0], &text}}, nullptr, 60000);
    int code = Finish(Child{pid, -1, errs[0]}, done);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(text, err);
  }
}

// A path of exactly 1023 bytes, the POSIX limit, is handed to the join as
// it is.
TEST(Usage, PathOfTheLimitIsJoined) {
  ScratchDir dir;
  std::string sub = dir.path();
  std::string rel;
  // Components of 50 bytes keep each one within the file system's limit.
  while (rel.size() + 51 + 8 <= 1023) {
    rel += std::string(50, 'x') + "/";
    sub = JoinPath(dir.path(), rel.substr(0, rel.size() - 1));
    ASSERT_EQ(mkdir(sub.c_str(), 0777), 0);
  }
  std::string name = std::string(1023 - rel.size() - 4, 'y') + ".000";
  std::string first = rel + name;
  ASSERT_EQ(first.size(), 1023u);
  SetPlan plan;
  plan.stored_name = "joined.bin";
  ASSERT_EQ(WriteSet(JoinPath(sub, name.substr(0, name.size() - 3)), Data(100), plan).size(), 1u);
  Result r = Vadelmik(dir.path(), {"join", "-q", first});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(FileExists(dir.File("joined.bin")));
}

// ---------------------------------------------------------------- terminal

TEST(Terminal, OverwriteQuestionAnswered) {
  if (!TerminalsAvailable()) GTEST_SKIP() << "this machine offers no pseudo-terminals";
  struct Row {
    const char* name;
    std::string typed;
    int code;
    bool replaced;
  };
  const Row rows[] = {
      {"yes", "y\r", 0, true},
      {"YES in capitals", "YES\r", 0, true},
      {"no", "n\r", 3, false},
      {"Enter takes the default", "\r", 3, false},
      {"Ctrl-C at the question", "\x03", 3, false},
  };
  const std::string prompt = U8(u8"out/joined.binを上書きしてよろしいですか？ [y/N] ");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.File("out").c_str(), 0777), 0);
    WriteValidSet(dir.path(), 2);
    ASSERT_TRUE(WriteFileBytes(dir.File("out/joined.bin"), Bytes{'o', 'l', 'd'}));

    Child child = SpawnOnTerminal(dir.path(), {"join", "data.000", "-d", "out"}, 80);
    ASSERT_GT(child.pid, 0);
    std::string seen;
    bool asked = Pump({{child.out, &seen}}, [&] { return seen.find(prompt) != std::string::npos; },
                      30000);
    EXPECT_TRUE(asked) << seen;
    ASSERT_EQ(write(child.out, row.typed.data(), row.typed.size()),
              static_cast<ssize_t>(row.typed.size()));
    bool done = Pump({{child.out, &seen}}, nullptr, 30000);
    EXPECT_EQ(Finish(child, done), row.code) << seen;

    Bytes data = Data(2000);
    EXPECT_EQ(ReadText(dir.File("out/joined.bin")),
              row.replaced ? std::string(data.begin(), data.end()) : "old");
    EXPECT_EQ(ListDir(dir.File("out")), Strings{"joined.bin"});
  }
}

// split --recovery: the parts' progress, then the recovery data's on the
// same line; -q shows neither.
TEST(Terminal, SplitRecoveryProgress) {
  if (!TerminalsAvailable()) GTEST_SKIP() << "this machine offers no pseudo-terminals";
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "-q" : "with progress");
    ScratchDir dir;
    // Small blocks, so that the recovery data takes long enough to be drawn.
    Bytes data = Data(8 << 20);
    ASSERT_TRUE(WriteFileBytes(dir.File("f.bin"), data));
    Strings args = {"split", "f.bin", "-s", "4M", "--recovery", "50", "--block-size", "4K"};
    if (quiet) args.push_back("-q");
    Child child = SpawnOnTerminal(dir.path(), args, 120);
    ASSERT_GT(child.pid, 0);
    std::string seen;
    bool done = Pump({{child.out, &seen}}, nullptr, 30000);
    EXPECT_EQ(Finish(child, done), 0) << seen;
    std::string drawn = seen.substr(0, seen.find("f.bin.000\r\n"));
    EXPECT_EQ(drawn.find("making recovery data") != std::string::npos, !quiet) << seen;
    EXPECT_EQ(drawn.find("f.bin.000") != std::string::npos, !quiet) << seen;
    EXPECT_NE(seen.find("f.bin.par2\r\n"), std::string::npos) << seen;
  }
}

TEST(Terminal, ProgressLineInPlace) {
  if (!TerminalsAvailable()) GTEST_SKIP() << "this machine offers no pseudo-terminals";
  const std::string parts_dir = "a-directory-with-a-name-long-enough-to-be-shortened";
  const std::string first = parts_dir + "/data.000";
  struct Row {
    int columns;
    Strings args;
    Strings drawn;  // fragments of the progress drawing; none: no display at all
  };
  const Row rows[] = {
      {120, {"join", first, "-d", "out"},
       {U8(u8"\r処理中:") + parts_dir + "/data.000  1000/5000 bytes [####................]  20%"}},
      // Narrow: a shorter bar, and the path loses its beginning, not its end.
      {60, {"join", first, "-d", "out"},
       {U8(u8"\r処理中:...tened/data.000  1000/5000 bytes [##........]  20%")}},
      {80, {"join", "--quiet", first, "-d", "out"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.columns) + " columns: " + Joined(row.args));
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.File("out").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(dir.File(parts_dir).c_str(), 0777), 0);
    WriteValidSet(dir.File(parts_dir), 5);

    Child child = SpawnOnTerminal(dir.path(), row.args, row.columns);
    ASSERT_GT(child.pid, 0);
    std::string seen;
    bool done = Pump({{child.out, &seen}}, nullptr, 30000);
    EXPECT_EQ(Finish(child, done), 0) << seen;
    EXPECT_EQ(ListDir(dir.File("out")), Strings{"joined.bin"});
    if (row.drawn.empty()) {
      EXPECT_EQ(seen, "");
      continue;
    }
    // The first report is drawn at once; later ones only a few times a second.
    for (const std::string& fragment : row.drawn) {
      EXPECT_NE(seen.find(fragment), std::string::npos) << fragment << "\nin\n" << seen;
    }
    EXPECT_NE(seen.find(U8(u8"結合:out/joined.bin\r\n")), std::string::npos) << seen;
    // No drawing reaches the last column, where the terminal would wrap.
    size_t from = 0;
    while (from < seen.size()) {
      size_t to = seen.find_first_of("\r\n", from);
      if (to == std::string::npos) to = seen.size();
      EXPECT_LT(DisplayColumns(seen.substr(from, to - from)), row.columns)
          << seen.substr(from, to - from);
      from = to + 1;
    }
    // The line is wiped at the end: the output ends with blanks and \r.
    EXPECT_EQ(seen.back(), '\r');
  }
}

// Ctrl-C while a long join runs. The test stops reading the child's stderr
// so that the child stalls on its next status line, in the middle of the
// set, with its temporary output open. One interrupt: the join stops at its
// next chunk, and the worker removes what it wrote. A second one (SIGTERM
// after SIGINT) ends vadelmik at once, and the temporary output goes too.
TEST(Cancel, CtrlCDuringALongJoinLeavesNothing) {
  constexpr size_t kParts = 900;
  struct Row {
    const char* what;
    std::vector<int> signals;
  };
  const Row rows[] = {{"one Ctrl-C", {SIGINT}}, {"Ctrl-C, then SIGTERM", {SIGINT, SIGTERM}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.File("out").c_str(), 0777), 0);
    WriteValidSet(dir.path(), kParts, 64);
    Strings before = ListDir(dir.path());

    Child child =
        SpawnWithPipes(VADELMIK_PATH, dir.path(), {"join", "data.000", "-d", "out"}, 4096);
    ASSERT_GT(child.pid, 0);
    std::string out, err;
    const std::string started = U8(u8"処理中:data.010\n");
    bool running =
        Pump({{child.out, &out}, {child.err, &err}},
             [&] { return err.find(started) != std::string::npos; }, 30000);
    EXPECT_TRUE(running) << err;
    usleep(200 * 1000);  // the stderr pipe fills up and the join stalls
    EXPECT_EQ(ListDir(dir.File("out")), Strings{"~vdl0000.tmp"});
    for (int signal_number : row.signals) {
      kill(child.pid, signal_number);
      usleep(50 * 1000);
    }
    if (row.signals.size() == 1 || kSignalsWaitForTheCallTheyInterrupt) {
      bool done = Pump({{child.out, &out}, {child.err, &err}}, nullptr, 60000);
      EXPECT_EQ(Finish(child, done), 3);
    } else {
      // At once: with its stderr still unread, so that nothing but the
      // second interrupt can end the stalled join.
      EXPECT_EQ(ExitWithoutReading(child, 10000), 3);
    }

    if (row.signals.size() == 1) {
      EXPECT_NE(err.find("vadelmik: cancelling: removing the partial output (Ctrl-C again stops "
                         "at once)\n"),
                std::string::npos);
      const std::string tail = "vadelmik: cancelled; nothing joined\n";
      ASSERT_GE(err.size(), tail.size());
      EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
    } else {
      EXPECT_EQ(err.find("vadelmik: cancelled; nothing joined"), std::string::npos);
    }
    EXPECT_EQ(err.find(U8(u8"処理中:data.899")), std::string::npos);
    EXPECT_EQ(ListDir(dir.File("out")), Strings{});
    EXPECT_EQ(ListDir(dir.path()), before);
  }
}

// ---------------------------------------------------------------- split, test, scan, rm

// dir/big.bin of a few MB cut into 1 MiB parts big.bin.000 ... .003.
Bytes SplitBig(const std::string& dir, const Strings& extra = {}) {
  Bytes data = PseudoRandomBytes(3 * 1024 * 1024 + 12345, 5);
  EXPECT_TRUE(WriteFileBytes(JoinPath(dir, "big.bin"), data));
  Strings args = {"split", "big.bin", "-s", "1M", "-q"};
  args.insert(args.end(), extra.begin(), extra.end());
  Result made = Vadelmik(dir, args);
  EXPECT_EQ(made.code, 0) << made.err;
  return data;
}

void Corrupt(const std::string& path) {
  Bytes b;
  ASSERT_TRUE(ReadFileBytes(path, &b));
  b[b.size() / 2] ^= 0x40;
  ASSERT_TRUE(WriteFileBytes(path, b));
}

TEST(Split, EachStyleMaskedOrNotJoinsBackByteForByte) {
  struct Row {
    Strings options;
    Strings parts;
  };
  const Row rows[] = {
      {{}, {"big.bin.000", "big.bin.001", "big.bin.002", "big.bin.003"}},
      {{"--mask"}, {"big.bin.000", "big.bin.001", "big.bin.002", "big.bin.003"}},
      {{"--style", "r00"}, {"big.bin.r00", "big.bin.r01", "big.bin.r02", "big.bin.r03"}},
      {{"--style=r00", "--mask"}, {"big.bin.r00", "big.bin.r01", "big.bin.r02", "big.bin.r03"}},
      {{"--style", "aaa"}, {"big.bin.aaa", "big.bin.aab", "big.bin.aac", "big.bin.aad"}},
      {{"--style", "aaa", "--mask", "--comment", U8(u8"テスト")},
       {"big.bin.aaa", "big.bin.aab", "big.bin.aac", "big.bin.aad"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Joined(row.options));
    ScratchDir dir;
    Bytes data = SplitBig(dir.path(), row.options);
    Strings listed = row.parts;
    listed.push_back("big.bin");
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(ListDir(dir.path()), listed);
    ASSERT_EQ(mkdir(dir.File("out").c_str(), 0777), 0);
    Result r = Vadelmik(dir.path(), {"join", "-q", row.parts[0], "-d", "out"});
    EXPECT_EQ(r.code, 0) << r.err;
    Bytes joined;
    ASSERT_TRUE(ReadFileBytes(dir.File("out/big.bin"), &joined));
    EXPECT_TRUE(joined == data);
  }
}

TEST(Split, ExistingPartsNeedYesAndNamesMustConvert) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("f.txt"), Data(3000)));
  ASSERT_TRUE(WriteFileBytes(dir.File("f.txt.001"), Bytes{'o', 'l', 'd'}));
  Result refused = Vadelmik(dir.path(), {"split", "f.txt", "-s", "1K"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "vadelmik: f.txt.001 exists; -y replaces existing parts\n");
  EXPECT_EQ(ListDir(dir.path()), (Strings{"f.txt", "f.txt.001"}));
  Result replaced = Vadelmik(dir.path(), {"split", "f.txt", "-s", "1K", "-y"});
  EXPECT_EQ(replaced.code, 0) << replaced.err;
  EXPECT_EQ(replaced.out, "f.txt.000\nf.txt.001\nf.txt.002\n");
  EXPECT_EQ(Vadelmik(dir.path(), {"test", "-q", "f.txt.000"}).code, 0);

  // A part that cannot be created: the system's reason follows.
  Result into_file = Vadelmik(dir.path(), {"split", "f.txt", "-d", "f.txt"});
  EXPECT_EQ(into_file.code, 1);
  EXPECT_EQ(into_file.err, "vadelmik: f.txt/f.txt.000: cannot be created (Not a directory)\n");

  // A name code page 932 cannot hold is refused before anything is written.
  ASSERT_TRUE(WriteFileBytes(dir.File(U8(u8"é.txt")), Data(10)));
  Result name = Vadelmik(dir.path(), {"split", U8(u8"é.txt")});
  EXPECT_EQ(name.code, 1);
  EXPECT_NE(name.err.find("cannot be stored"), std::string::npos) << name.err;
  EXPECT_FALSE(FileExists(dir.File(U8(u8"é.txt.000"))));
}

// A signal while split writes its temporary parts: it stops, removes
// them, and the old set it was to replace stays as it was.
TEST(Split, SigintAndSigtermLeaveTheOldSetAndNoTemporaryPart) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    ScratchDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.File("f.bin"), Data(4000)));
    ASSERT_TRUE(WriteFileBytes(dir.File("f.bin.aaa"), Bytes{'o', 'l', 'd'}));
    Strings before = ListDir(dir.path());
    // One-byte parts, each flushed: long enough to be caught midway.
    Child child = SpawnWithPipes(VADELMIK_PATH, dir.path(), {"split", "f.bin", "-s", "1", "--style", "aaa", "-y"});
    ASSERT_GT(child.pid, 0);
    bool writing = false;
    for (int i = 0; i < 2000 && !writing; ++i) {
      for (const std::string& name : ListDir(dir.path())) writing = writing || name.rfind("~vdl", 0) == 0;
      if (!writing) usleep(1000);
    }
    EXPECT_TRUE(writing);
    kill(child.pid, signal_number);
    std::string out, err;
    bool done = Pump({{child.out, &out}, {child.err, &err}}, nullptr, 60000);
    EXPECT_EQ(Finish(child, done), 3);
    EXPECT_EQ(err, "vadelmik: cancelled; no part written\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(ListDir(dir.path()), before);
    EXPECT_EQ(ReadText(dir.File("f.bin.aaa")), "old");
  }
}

TEST(Test, ListsAMissingAndACorruptPartInOneRun) {
  ScratchDir dir;
  SplitBig(dir.path());
  Result sound = Vadelmik(dir.path(), {"test", "big.bin.000"});
  EXPECT_EQ(sound.code, 0) << sound.out << sound.err;
  EXPECT_EQ(sound.out, "the set would join: 4 parts, 3158073 bytes, set id " +
                           sound.out.substr(sound.out.size() - 7));

  unlink(dir.File("big.bin.001").c_str());
  Corrupt(dir.File("big.bin.002"));
  Strings before = ListDir(dir.path());
  Result r = Vadelmik(dir.path(), {"test", "big.bin.000"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("big.bin.001: missing (position 1); 4 parts expected; last position seen 3\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("big.bin.002: data CRC error: stored 0x"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 problems; the set would not join\n"), std::string::npos) << r.out;
  EXPECT_EQ(ListDir(dir.path()), before);  // test writes nothing

  // A part that cannot be opened: the system's reason, as join gives it.
  ASSERT_EQ(symlink("big.bin.001", dir.File("big.bin.001").c_str()), 0);
  const std::string loop = " (Too many levels of symbolic links)";
  Result unopened = Vadelmik(dir.path(), {"test", "big.bin.000"});
  EXPECT_NE(unopened.out.find("big.bin.001: cannot be read: cannot be opened" + loop +
                              " (position 1)\n"),
            std::string::npos)
      << unopened.out;
  ASSERT_EQ(mkdir(dir.File("out").c_str(), 0777), 0);
  Result join = Vadelmik(dir.path(), {"join", "-q", "big.bin.000", "-d", "out"});
  EXPECT_EQ(join.err, U8(u8"big.bin.001が見つかりません。") + loop + "\n");
  unlink(dir.File("big.bin.001").c_str());

  // No part at all: no position was seen, and the text says so in words.
  Result none = Vadelmik(dir.path(), {"test", "none.000"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.out,
            "none.000: missing (position 0)\n"
            "no part carries the last-part mark (no part of the set was found)\n"
            "2 problems; the set would not join\n");
}

TEST(Join, FromAMiddlePartJoinsTheWholeSet) {
  ScratchDir dir;
  Bytes data = SplitBig(dir.path(), {"--mask"});
  ASSERT_EQ(mkdir(dir.File("out").c_str(), 0777), 0);
  Result r = Vadelmik(dir.path(), {"join", "big.bin.002", "-d", "out"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.rfind("vadelmik: big.bin.002 stands at position 2 of its set; starting from "
                        "big.bin.000\n",
                        0),
            0u)
      << r.err;
  Bytes joined;
  ASSERT_TRUE(ReadFileBytes(dir.File("out/big.bin"), &joined));
  EXPECT_TRUE(joined == data);
  Result info = Vadelmik(dir.path(), {"info", "big.bin.003"});
  EXPECT_EQ(info.code, 0);
  EXPECT_EQ(info.out.rfind("File number : 1\r\n* First file. \r\n", 0), 0u) << info.out;

  // A first part of another set, or none, says nothing of this set's
  // file: info describes the part named, and says why.
  PartPlan other;
  other.set_id = 0x0777;
  other.flags = PART_FIRST | PART_LAST;
  other.data = Data(10);
  ASSERT_TRUE(WriteFileBytes(dir.File("big.bin.000"), BuildPart(other)));
  const std::pair<bool, std::string> firsts[] = {
      {true, "; big.bin.000 is a part of another set (set id 0x0777, not 0x"},
      {false, "; big.bin.000 is missing, so this describes big.bin.003\n"},
  };
  for (const auto& [there, why] : firsts) {
    SCOPED_TRACE(why);
    if (!there) unlink(dir.File("big.bin.000").c_str());
    Result named = Vadelmik(dir.path(), {"info", "big.bin.003"});
    EXPECT_EQ(named.code, 0);
    EXPECT_EQ(named.out.rfind("File number : 4\r\n", 0), 0u) << named.out;
    EXPECT_EQ(named.err.rfind("vadelmik: big.bin.003 stands at position 3" + why, 0), 0u) << named.err;
    if (!there) continue;
    // The set meant is the named part's: test and join both blame part 0.
    Result test = Vadelmik(dir.path(), {"test", "big.bin.003"});
    EXPECT_EQ(test.code, 1);
    EXPECT_EQ(test.out.rfind("big.bin.000: part of another set (set id 0x0777, not 0x", 0), 0u)
        << test.out;
    EXPECT_EQ(test.out.find("another set", 30), std::string::npos) << test.out;
    Result join = Vadelmik(dir.path(), {"join", "-q", "big.bin.003", "-d", "out"});
    EXPECT_EQ(join.code, 1);
    EXPECT_EQ(join.err, U8(u8"big.bin.000は違う分割ファイルです。。\n"));
  }
}

TEST(Scan, ARenamedPartIsFoundByItsHeader) {
  // A later part, and the first part named as it should be called: then
  // the set is told by the later parts, and only --scan asks them.
  for (const std::string position : {"002", "000"}) {
    SCOPED_TRACE(position);
    ScratchDir dir;
    Bytes data = SplitBig(dir.path());
    const std::string name = "big.bin." + position, renamed = "big.bin(1)." + position;
    ASSERT_EQ(rename(dir.File(name).c_str(), dir.File(renamed).c_str()), 0);
    ASSERT_EQ(mkdir(dir.File("out").c_str(), 0777), 0);

    Result plain = Vadelmik(dir.path(), {"join", "-q", "big.bin.000", "-d", "out"});
    EXPECT_EQ(plain.code, 1);
    EXPECT_EQ(plain.err, name + U8(u8"が見つかりません。 (No such file or directory)\n"));
    Result hint = Vadelmik(dir.path(), {"test", "big.bin.000"});
    EXPECT_EQ(hint.code, 1);
    EXPECT_EQ(hint.out.find("; --scan would use " + renamed + "\n") != std::string::npos,
              position != "000")
        << hint.out;

    Result scanned = Vadelmik(dir.path(), {"test", "--scan", "big.bin.000"});
    EXPECT_EQ(scanned.code, 0) << scanned.out;
    EXPECT_EQ(scanned.err, "vadelmik: " + renamed + " stands in for position " +
                               std::to_string(std::stoi(position)) + " (found by --scan)\n");
    Result joined = Vadelmik(dir.path(), {"join", "--scan", "big.bin.000", "-d", "out"});
    EXPECT_EQ(joined.code, 0) << joined.err;
    EXPECT_NE(joined.err.find(U8(u8"処理中:") + renamed + "\n"), std::string::npos) << joined.err;
    Bytes out;
    ASSERT_TRUE(ReadFileBytes(dir.File("out/big.bin"), &out));
    EXPECT_TRUE(out == data);
    if (position != "000") continue;
    // Nothing else of the set there: nothing to tell the set by.
    for (const char* later : {"big.bin.001", "big.bin.002", "big.bin.003"}) {
      unlink(dir.File(later).c_str());
    }
    Result alone = Vadelmik(dir.path(), {"join", "-q", "--scan", "big.bin.000", "-d", "out"});
    EXPECT_EQ(alone.code, 1);
    EXPECT_EQ(alone.err, U8(u8"big.bin.000が見つかりません。 (No such file or directory)\n"));
  }
}

// Two sound stand-ins for one position: either could be another set's
// data, so --scan takes neither, and both commands name every candidate.
TEST(Scan, TwoStandInsForOnePositionAreNamedAndNeitherIsUsed) {
  ScratchDir dir;
  SplitBig(dir.path());
  ASSERT_EQ(rename(dir.File("big.bin.002").c_str(), dir.File("big.bin(1).002").c_str()), 0);
  Bytes copy;
  ASSERT_TRUE(ReadFileBytes(dir.File("big.bin(1).002"), &copy));
  ASSERT_TRUE(WriteFileBytes(dir.File("big.bin(2).002"), copy));
  ASSERT_EQ(mkdir(dir.File("out").c_str(), 0777), 0);

  Result test = Vadelmik(dir.path(), {"test", "--scan", "big.bin.000"});
  EXPECT_EQ(test.code, 1);
  EXPECT_NE(test.out.find("big.bin.002: missing (position 2); several files could stand in: "
                          "big.bin(1).002, big.bin(2).002; rename the one to use to big.bin.002\n"),
            std::string::npos)
      << test.out;
  Result join = Vadelmik(dir.path(), {"join", "--scan", "big.bin.000", "-d", "out"});
  EXPECT_EQ(join.code, 1);
  EXPECT_NE(join.err.find(U8(u8"big.bin.002の代わりになるファイルが複数あります。使うファイルをその名前に"
                             u8"変えてください。\n  big.bin(1).002\n  big.bin(2).002\n")),
            std::string::npos)
      << join.err;
  EXPECT_TRUE(ListDir(dir.File("out")).empty());
}

TEST(Test, OnePartIsSingular) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("one.bin"), Data(10)));
  ASSERT_EQ(Vadelmik(dir.path(), {"split", "-q", "one.bin"}).code, 0);
  Result r = Vadelmik(dir.path(), {"test", "one.bin.000"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind("the set would join: 1 part, 10 bytes, set id 0x", 0), 0u) << r.out;
}

// A name its own join would refuse makes no set: nothing is written.
TEST(Split, RefusesANameTheJoinWouldRefuse) {
  ScratchDir dir;
  for (const std::string name : {"esc\x1b[31m.txt", "bell\x07", "~vdl0007.tmp"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(WriteFileBytes(dir.File(name), Data(10)));
    Result r = Vadelmik(dir.path(), {"split", name});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("(a join would refuse the set)"), std::string::npos) << r.err;
    EXPECT_EQ(ListDir(dir.path()), Strings{name});
    unlink(dir.File(name).c_str());
  }
  // Part names with a '*', in the name or in -d: a join puts the counter
  // at the '*', so it could not find them.
  ASSERT_EQ(mkdir(dir.File("x*y").c_str(), 0777), 0);
  ASSERT_TRUE(WriteFileBytes(dir.File("a*b"), Data(10)));
  ASSERT_TRUE(WriteFileBytes(dir.File("plain"), Data(10)));
  const std::pair<Strings, std::string> stars[] = {
      {{"split", "a*b"}, "a*b.000"},
      {{"split", "plain", "-d", "x*y", "--style", "aaa"}, "x*y/plain.aaa"},
  };
  for (const auto& [args, first] : stars) {
    SCOPED_TRACE(Joined(args));
    Result r = Vadelmik(dir.path(), args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "vadelmik: " + first +
                         ": a join takes the '*' in this path for the place of the counter, so it "
                         "could not find the parts\n");
  }
  EXPECT_EQ(ListDir(dir.path()), (Strings{"a*b", "plain", "x*y"}));
  EXPECT_EQ(ListDir(dir.File("x*y")), Strings{});
}

// ---------------------------------------------------------------- shared

// A case of shared_cases.txt, which vadelmik_exe_test.sh runs as well.
struct SharedCase {
  std::string name;
  int code = -1;
  std::string stream;  // stdout or stderr
  std::string text;    // empty: the exit code only
  std::string same;    // a file that must equal the source
  Strings words;       // empty: the run before, checked once more
};

std::string Trimmed(const std::string& field) {
  size_t from = field.find_first_not_of(' ');
  if (from == std::string::npos) return "";
  return field.substr(from, field.find_last_not_of(' ') - from + 1);
}

// {/} is the platform's separator, here '/'.
std::string WithSeparator(std::string text) {
  for (size_t at; (at = text.find("{/}")) != std::string::npos;) text.replace(at, 3, "/");
  return text;
}

std::vector<SharedCase> ReadSharedCases(const char* path) {
  std::vector<SharedCase> cases;
  Bytes bytes;
  if (!ReadFileBytes(path, &bytes)) return cases;
  std::string all(bytes.begin(), bytes.end());
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    Strings fields;
    for (size_t from = 0;;) {
      size_t bar = line.find('|', from);
      fields.push_back(WithSeparator(Trimmed(line.substr(from, bar - from))));
      if (bar == std::string::npos) break;
      from = bar + 1;
    }
    fields.resize(std::max<size_t>(fields.size(), 5));
    SharedCase c{fields[0], std::atoi(fields[1].c_str()), fields[2], fields[3], fields[4], {}};
    for (size_t i = 5; i < fields.size(); ++i) {
      if (!fields[i].empty()) c.words.push_back(fields[i]);
    }
    cases.push_back(c);
  }
  return cases;
}

TEST(Shared, CasesThatReadTheSameOnEveryPlatform) {
  std::vector<SharedCase> cases = ReadSharedCases(VADEL_SHARED_CASES);
  ASSERT_FALSE(cases.empty()) << "no cases in " << VADEL_SHARED_CASES;
  ScratchDir dir;
  const std::string source = U8(u8"結合済み.bin");
  Bytes data = Data(2500);
  ASSERT_TRUE(WriteFileBytes(dir.File(source), data));
  ASSERT_EQ(mkdir(dir.File("out").c_str(), 0777), 0);
  Result last{-1, "", ""};
  for (const SharedCase& c : cases) {
    SCOPED_TRACE(c.name + ": " + Joined(c.words));
    if (!c.words.empty()) last = Vadelmik(dir.path(), c.words);
    EXPECT_EQ(last.code, c.code) << last.err;
    const std::string& output = c.stream == "stdout" ? last.out : last.err;
    EXPECT_NE(output.find(c.text), std::string::npos) << c.stream << ":\n" << output;
    if (!c.same.empty()) {
      EXPECT_EQ(ReadText(dir.File(c.same)), std::string(data.begin(), data.end())) << c.same;
    }
  }
}

TEST(Json, InfoAndTestPrintOneDocumentThatParses) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File(U8(u8"名前.txt")), Data(2500)));
  timespec times[2] = {{1104635099, 0}, {1104635099, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.File(U8(u8"名前.txt")).c_str(), times, 0), 0);
  ASSERT_EQ(Vadelmik(dir.path(), {"split", "-q", U8(u8"名前.txt"), "-s", "1000", "--mask"}).code, 0);
  const std::string first = U8(u8"名前.txt.000");
  Corrupt(dir.File(U8(u8"名前.txt.001")));

  Result info = Vadelmik(dir.path(), {"info", "--json", U8(u8"名前.txt.002")});
  EXPECT_EQ(info.code, 0) << info.err;
  nlohmann::json doc = nlohmann::json::parse(info.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << info.out;
  EXPECT_EQ(doc["started_from_position"], 2);
  EXPECT_EQ(doc["part"]["path"], first);
  EXPECT_EQ(doc["part"]["part_number"], 0);
  EXPECT_EQ(doc["part"]["flags"]["first"], true);
  EXPECT_EQ(doc["part"]["flags"]["masked"], true);
  EXPECT_EQ(doc["part"]["data_crc"]["ok"], true);
  EXPECT_EQ(doc["file"]["name"]["text"], U8(u8"名前.txt"));
  EXPECT_EQ(doc["file"]["name"]["cp932_hex"], "96bc914f2e747874");
  EXPECT_EQ(doc["file"]["size"], 2500);
  EXPECT_EQ(doc["file"]["last_write_time"], "2005-01-02T03:04:59Z");
  EXPECT_EQ(doc["problems"].size(), 0u);

  Result test = Vadelmik(dir.path(), {"test", "--json", first});
  EXPECT_EQ(test.code, 1);
  EXPECT_EQ(test.err, "");
  doc = nlohmann::json::parse(test.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << test.out;
  EXPECT_EQ(doc["joinable"], false);
  EXPECT_EQ(doc["expected_parts"], 3);
  ASSERT_EQ(doc["parts"].size(), 3u);
  EXPECT_EQ(doc["parts"][1]["data_crc"]["ok"], false);
  EXPECT_EQ(doc["parts"][2]["flags"]["last"], true);
  ASSERT_EQ(doc["problems"].size(), 1u);
  EXPECT_EQ(doc["problems"][0]["kind"], "data_crc");
  EXPECT_EQ(doc["problems"][0]["position"], 1);
  EXPECT_EQ(doc["problems"][0]["path"], U8(u8"名前.txt.001"));
}

TEST(Remove, PartsGoOnlyAfterASuccessfulJoin) {
  struct Row {
    const char* what;
    std::function<void(const std::string& dir)> prepare;
    Strings args;
    int code;
    bool removed;
  };
  const Row rows[] = {
      {"joined", [](const std::string&) {}, {"join", "--rm", "big.bin.001", "-d", "out"}, 0, true},
      {"failed", [](const std::string& d) { Corrupt(JoinPath(d, "big.bin.002")); },
       {"join", "--rm", "big.bin.000", "-d", "out"}, 1, false},
      {"declined",
       [](const std::string& d) { WriteFileBytes(JoinPath(d, "out/big.bin"), Bytes{'o'}); },
       {"join", "--rm", "big.bin.000", "-d", "out"}, 3, false},
      // The last part, renamed to the stored name, is found by --scan; the
      // joined file then replaces it, and every part is kept.
      {"output is a part",
       [](const std::string& d) {
         unlink(JoinPath(d, "big.bin").c_str());
         rename(JoinPath(d, "big.bin.003").c_str(), JoinPath(d, "big.bin").c_str());
       },
       {"join", "--rm", "--scan", "-y", "big.bin.000"}, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir dir;
    SplitBig(dir.path());
    ASSERT_EQ(mkdir(dir.File("out").c_str(), 0777), 0);
    row.prepare(dir.path());
    Result r = Vadelmik(dir.path(), row.args);
    EXPECT_EQ(r.code, row.code) << r.err;
    EXPECT_EQ(FileExists(dir.File("big.bin.000")), !row.removed);
    EXPECT_EQ(FileExists(dir.File("big.bin.001")), !row.removed);
    if (row.removed) {
      EXPECT_NE(r.err.find("vadelmik: removed big.bin.000\n"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("vadelmik: removed big.bin.003\n"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err.find("vadelmik: removed"), std::string::npos) << r.err;
    }
  }
}

// A set named in another case than its counter forms joins through the
// search without regard to case; --rm then removes the files it read.
TEST(Remove, PartsFoundInAnotherCaseGoByTheirOwnNames) {
  ScratchDir dir;
  SplitBig(dir.path(), {"--style", "r00"});
  for (const char* counter : {"r00", "r01", "r02", "r03"}) {
    std::string upper = std::string("R") + (counter + 1);
    ASSERT_EQ(rename(dir.File(std::string("big.bin.") + counter).c_str(),
                     dir.File("big.bin." + upper).c_str()),
              0);
  }
  ASSERT_EQ(mkdir(dir.File("out").c_str(), 0777), 0);
  Result r = Vadelmik(dir.path(), {"join", "--rm", "big.bin.R00", "-d", "out"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("vadelmik: removed big.bin.R01\n"), std::string::npos) << r.err;
  EXPECT_EQ(ListDir(dir.path()), (Strings{"big.bin", "out"}));
}

// Two sets of one stored name joined with --rm into one folder at the
// same time: whatever the timing, no set is lost. A set whose parts went
// is the joined file; the other kept its parts, or sits beside it under a
// numbered name.
TEST(Remove, ConcurrentJoinsOfOneNameNeverBothWin) {
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.File("out").c_str(), 0777), 0);
    std::vector<Bytes> data;
    for (const char* sub : {"a", "b"}) {
      ASSERT_EQ(mkdir(dir.File(sub).c_str(), 0777), 0);
      SetPlan plan;
      plan.part_size = 256 * 1024;
      plan.set_id = static_cast<uint16_t>(kSetId + data.size());
      plan.stored_name = "joined.bin";
      data.push_back(PseudoRandomBytes(2 * 1024 * 1024, static_cast<uint32_t>(data.size() + 7)));
      ASSERT_EQ(WriteSet(JoinPath(dir.File(sub), "data."), data.back(), plan).size(), 8u);
    }
    Child a = SpawnWithPipes(VADELMIK_PATH, dir.path(), {"join", "-q", "--rm", "a/data.000", "-d", "out"});
    Child b = SpawnWithPipes(VADELMIK_PATH, dir.path(), {"join", "-q", "--rm", "b/data.000", "-d", "out"});
    std::string out_a, err_a, out_b, err_b;
    bool done = Pump({{a.out, &out_a}, {a.err, &err_a}, {b.out, &out_b}, {b.err, &err_b}},
                     nullptr, 60000);
    int code_a = Finish(a, done);
    int code_b = Finish(b, done);
    EXPECT_FALSE(code_a == 0 && code_b == 0) << err_a << err_b;
    Strings outputs = ListDir(dir.File("out"));
    for (size_t i = 0; i < 2; ++i) {
      std::string sub = i == 0 ? "a" : "b";
      bool parts_kept = FileExists(dir.File(sub + "/data.000"));
      EXPECT_EQ(parts_kept, (i == 0 ? code_a : code_b) != 0);
      bool found = false;
      for (const std::string& name : outputs) {
        Bytes bytes;
        found = found || (ReadFileBytes(dir.File("out/" + name), &bytes) && bytes == data[i]);
      }
      if (!parts_kept) {
        Bytes joined;
        EXPECT_TRUE(ReadFileBytes(dir.File("out/joined.bin"), &joined) && joined == data[i]);
      }
      EXPECT_TRUE(parts_kept || found) << sub;
    }
    for (const std::string& name : outputs) EXPECT_NE(name.rfind("~vdl", 0), 0u) << name;
  }
}

TEST(Progress, RateAndTimeLeftOfTheWholeJob) {
  EXPECT_EQ(FormatRateAndTimeLeft(1000, 2000, 100), "");  // too early to tell
  EXPECT_EQ(FormatRateAndTimeLeft(0, 2000, 5000), "");
  EXPECT_EQ(FormatRateAndTimeLeft(10 << 20, 30 << 20, 2000), "  5.0 MiB/s, 0:04 left");
  EXPECT_EQ(FormatRateAndTimeLeft(512 * 1024, 0xFFFFFFFFu, 1000), "  512.0 KiB/s, 2:16:31 left");
  EXPECT_EQ(FormatRateAndTimeLeft(30 << 20, 30 << 20, 3000), "  10.0 MiB/s");
}

}  // namespace
