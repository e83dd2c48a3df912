// recovery_cli_test.cpp - vadelmik with PAR2 recovery data, against the
// PAR2 tool of the system: recovery made by par2 repairs sets for test,
// repair and join --repair, and what split --recovery writes is verified
// and repaired by par2. The sets are cut by vadelmik split itself.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli/run_program.h"
#include "tests/test_support.h"

namespace {

using Strings = std::vector<std::string>;

// A cross build runs vadelmik as it runs this test: under the emulator
// that VADELMIK_EMULATOR names (words split at spaces), when it is set.
Strings VadelmikCommand(const Strings& args) {
  Strings argv;
  const char* emulator = getenv("VADELMIK_EMULATOR");
  for (const char* p = emulator != nullptr ? emulator : ""; *p != 0;) {
    size_t n = std::strcspn(p, " ");
    if (n > 0) argv.emplace_back(p, n);
    p += n + (p[n] == ' ');
  }
  argv.push_back(VADELMIK_PATH);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

ProgramRun Vadelmik(const std::string& cwd, const Strings& args) {
  return RunProgramIn(cwd, VadelmikCommand(args));
}

// One thread: par2's thread pool spins on a busy machine and turns a
// small set's milliseconds into seconds.
ProgramRun Par2(const std::string& cwd, const Strings& args) {
  Strings argv{PAR2_PATH, args.at(0), "-t1"};
  argv.insert(argv.end(), args.begin() + 1, args.end());
  return RunProgramIn(cwd, argv);
}

bool HasPar2() {
  if (access(PAR2_PATH, X_OK) == 0) return true;
  ADD_FAILURE() << "par2 is missing (" PAR2_PATH "): bash scripts/setup.sh installs it";
  return false;
}

std::string Joined(const Strings& args) {
  std::string all;
  for (const std::string& a : args) all += (all.empty() ? "" : " ") + a;
  return all;
}

bool Contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// Every file of dir with its bytes: what "changes nothing" compares.
std::vector<std::pair<std::string, Bytes>> Snapshot(const std::string& dir) {
  std::vector<std::pair<std::string, Bytes>> files;
  for (const std::string& name : ListDir(dir)) {
    Bytes bytes;
    ReadFileBytes(JoinPath(dir, name), &bytes);
    files.emplace_back(name, bytes);
  }
  return files;
}

Strings Par2FilesIn(const std::string& dir) {
  Strings found;
  for (const std::string& name : ListDir(dir)) {
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".par2") == 0) found.push_back(name);
  }
  return found;
}

// ---------------------------------------------------------------- the sets

constexpr uint32_t kPartSize = 256 * 1024;
constexpr size_t kParts = 5;
constexpr const char* kPar2Block = "16384";  // 17 blocks a part, headers included

Strings PartNames() {
  Strings names;
  for (size_t i = 0; i < kParts; ++i) names.push_back("big.bin.00" + std::to_string(i));
  return names;
}

// dir/big.bin cut by vadelmik split into five parts of 256 KiB (the last
// one short); big.bin itself is moved to dir/original.bin. Returns its bytes.
Bytes CutSet(const std::string& dir, const Strings& extra = {}) {
  Bytes data = PseudoRandomBytes(4 * kPartSize + 12345, 11);
  EXPECT_TRUE(WriteFileBytes(JoinPath(dir, "big.bin"), data));
  Strings args = {"split", "big.bin", "-s", "256K", "-q"};
  args.insert(args.end(), extra.begin(), extra.end());
  ProgramRun made = Vadelmik(dir, args);
  EXPECT_EQ(made.code, 0) << made.err;
  EXPECT_EQ(rename(JoinPath(dir, "big.bin").c_str(), JoinPath(dir, "original.bin").c_str()), 0);
  return data;
}

// PAR2 recovery of percent over the parts, made by par2 create.
void ProtectWithPar2(const std::string& dir, int percent, const std::string& base = "big.bin") {
  Strings args = {"create", "-qq", "-s" + std::string(kPar2Block), "-r" + std::to_string(percent),
                  base + ".par2"};
  for (const std::string& part : PartNames()) args.push_back(part);
  ProgramRun made = Par2(dir, args);
  ASSERT_EQ(made.code, 0) << made.out << made.err;
}

void FlipBytes(const std::string& path, size_t offset, size_t count) {
  Bytes b;
  ASSERT_TRUE(ReadFileBytes(path, &b));
  ASSERT_LE(offset + count, b.size());
  for (size_t i = offset; i < offset + count; ++i) b[i] ^= 0xA5;
  ASSERT_TRUE(WriteFileBytes(path, b));
}

// The damage every repair here must undo: part 1 deleted, bytes flipped
// in the middle of part 2's data.
void Damage(const std::string& dir) {
  ASSERT_EQ(unlink(JoinPath(dir, "big.bin.001").c_str()), 0);
  FlipBytes(JoinPath(dir, "big.bin.002"), 100000, 64);
}

void ExpectPartsAsCut(const std::string& dir, const std::string& reference_dir) {
  for (const std::string& part : PartNames()) {
    Bytes have, want;
    EXPECT_TRUE(ReadFileBytes(JoinPath(dir, part), &have)) << part;
    ASSERT_TRUE(ReadFileBytes(JoinPath(reference_dir, part), &want)) << part;
    EXPECT_TRUE(have == want) << part << " differs from the part as it was cut";
  }
}

// ---------------------------------------------------------------- join --repair

TEST(JoinRepair, RecoveryMadeByPar2GivesTheExactFile) {
  if (!HasPar2()) return;
  struct Row {
    Strings options;
    bool rename_part;  // part 3 downloaded as big.bin(1).003
    bool removed;      // --rm: parts, PAR2 files and kept originals gone
  };
  const Row rows[] = {
      {{}, false, false},
      {{"--scan"}, true, false},
      {{"--rm"}, false, true},
      {{"--scan", "--rm"}, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Joined(row.options));
    ScratchDir dir;
    Bytes data = CutSet(dir.path());
    ProtectWithPar2(dir.path(), 40);
    Damage(dir.path());
    if (row.rename_part) {
      ASSERT_EQ(rename(dir.File("big.bin.003").c_str(), dir.File("big.bin(1).003").c_str()), 0);
    }
    ASSERT_EQ(mkdir(dir.File("out").c_str(), 0777), 0);

    Strings args = {"join", "--repair", "big.bin.000", "-d", "out"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    ProgramRun r = Vadelmik(dir.path(), args);
    EXPECT_EQ(r.code, 0) << r.err;
    Bytes joined;
    ASSERT_TRUE(ReadFileBytes(dir.File("out/big.bin"), &joined));
    EXPECT_TRUE(joined == data);
    EXPECT_TRUE(Contains(r.err, "vadelmik: recovery: repairable; ")) << r.err;
    EXPECT_TRUE(Contains(r.err, "vadelmik: rebuilt big.bin.001\n")) << r.err;
    EXPECT_TRUE(Contains(r.err, "vadelmik: rebuilt big.bin.002\n")) << r.err;
    EXPECT_FALSE(Contains(r.err, "rebuilt big.bin.003")) << r.err;
    if (row.removed) {
      EXPECT_EQ(ListDir(dir.path()), (Strings{"original.bin", "out"}));
      EXPECT_TRUE(Contains(r.err, "vadelmik: removed big.bin.par2\n")) << r.err;
    } else {
      EXPECT_TRUE(FileExists(dir.File("big.bin.002.damaged")));
      EXPECT_EQ(Par2FilesIn(dir.path()).empty(), false);
    }
  }
}

// Without enough recovery data the join fails as it would without
// --repair, after a line that says why no repair came first.
TEST(JoinRepair, TooFewBlocksJoinsNothingAndChangesNothing) {
  if (!HasPar2()) return;
  ScratchDir dir;
  CutSet(dir.path());
  ProtectWithPar2(dir.path(), 5);
  Damage(dir.path());
  ASSERT_EQ(mkdir(dir.File("out").c_str(), 0777), 0);
  auto before = Snapshot(dir.path());
  ProgramRun r = Vadelmik(dir.path(), {"join", "--repair", "-q", "big.bin.000", "-d", "out"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Contains(r.err, "vadelmik: recovery: not repairable; 18 blocks needed, 3 available, "
                              "15 more needed; nothing repaired\n"))
      << r.err;
  EXPECT_TRUE(Contains(r.err, "big.bin.001"));
  EXPECT_TRUE(Snapshot(dir.path()) == before);
}

// ---------------------------------------------------------------- test

TEST(TestRecovery, SaysWhetherTheProblemsCanBeRepaired) {
  if (!HasPar2()) return;
  struct Row {
    int percent;  // 0: no PAR2 files
    std::string line;
    bool repairable;
  };
  const Row rows[] = {
      {40, "recovery: repairable; 18 blocks needed, 28 available\n", true},
      {5, "recovery: not repairable; 18 blocks needed, 3 available, 15 more needed\n", false},
      {0, "recovery: none; no PAR2 file beside the parts describes them\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.percent);
    ScratchDir dir;
    CutSet(dir.path());
    if (row.percent > 0) ProtectWithPar2(dir.path(), row.percent);
    Damage(dir.path());
    auto before = Snapshot(dir.path());

    ProgramRun text = Vadelmik(dir.path(), {"test", "big.bin.003"});
    EXPECT_EQ(text.code, 1);  // not whole as it stands, repairable or not
    EXPECT_TRUE(Contains(text.out, "2 problems; the set would not join\n" + row.line)) << text.out;

    ProgramRun json = Vadelmik(dir.path(), {"test", "--json", "big.bin.000"});
    EXPECT_EQ(json.code, 1);
    nlohmann::json doc = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << json.out;
    EXPECT_EQ(doc["joinable"], false);
    EXPECT_EQ(doc["repairable"], row.repairable);
    if (row.percent > 0) {
      EXPECT_EQ(doc["recovery_blocks_needed"], 18);
      EXPECT_EQ(doc["recovery_blocks_available"], row.percent == 40 ? 28 : 3);
    } else {
      EXPECT_TRUE(doc["recovery_blocks_needed"].is_null());
      EXPECT_TRUE(doc["recovery_blocks_available"].is_null());
    }
    EXPECT_TRUE(Snapshot(dir.path()) == before);
  }
  // A whole set is not looked at for repair.
  ScratchDir whole;
  CutSet(whole.path());
  ProgramRun json = Vadelmik(whole.path(), {"test", "--json", "big.bin.000"});
  EXPECT_EQ(json.code, 0);
  nlohmann::json doc = nlohmann::json::parse(json.out, nullptr, false);
  EXPECT_EQ(doc["repairable"], false);
  EXPECT_TRUE(doc["recovery_blocks_needed"].is_null());
}

// A one-part set whose only part is lost: no part is left to find the set
// by, but its PAR2 files still describe it, and test says what repair does.
TEST(TestRecovery, ASetWithNoPartLeftIsJudgedByItsPar2Files) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("f.bin"), PseudoRandomBytes(5000, 21)));
  ProgramRun made = Vadelmik(dir.path(), {"split", "f.bin", "-s", "10K", "--recovery", "10"});
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_TRUE(Contains(made.err, "; recovery: 1 block of 4 KiB for 2 (10 %) in 2 PAR2 files\n"))
      << made.err;
  for (const std::string& name : Par2FilesIn(dir.path())) unlink(dir.File(name).c_str());
  ASSERT_EQ(Vadelmik(dir.path(), {"split", "-q", "-y", "f.bin", "-s", "10K", "--recovery", "100"}).code, 0);
  Bytes part;
  ASSERT_TRUE(ReadFileBytes(dir.File("f.bin.000"), &part));
  ASSERT_EQ(unlink(dir.File("f.bin.000").c_str()), 0);

  ProgramRun text = Vadelmik(dir.path(), {"test", "f.bin.000"});
  EXPECT_EQ(text.code, 1);
  EXPECT_TRUE(Contains(text.out, "recovery: repairable; 2 blocks needed, 2 available\n")) << text.out;
  ProgramRun json = Vadelmik(dir.path(), {"test", "--json", "f.bin.000"});
  nlohmann::json doc = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << json.out;
  EXPECT_EQ(doc["repairable"], true);
  EXPECT_EQ(doc["recovery_blocks_needed"], 2);

  ProgramRun r = Vadelmik(dir.path(), {"repair", "f.bin.000"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "vadelmik: the set is whole: 1 part, 5000 bytes")) << r.err;
  Bytes rebuilt;
  ASSERT_TRUE(ReadFileBytes(dir.File("f.bin.000"), &rebuilt));
  EXPECT_TRUE(rebuilt == part);
}

// ---------------------------------------------------------------- repair

TEST(Repair, RebuildsTheDamagedPartsAndKeepsTheOriginal) {
  if (!HasPar2()) return;
  ScratchDir dir, reference;
  CutSet(dir.path());
  ProtectWithPar2(dir.path(), 40);
  for (const std::string& part : PartNames()) {
    Bytes b;
    ASSERT_TRUE(ReadFileBytes(dir.File(part), &b));
    ASSERT_TRUE(WriteFileBytes(reference.File(part), b));
  }
  Damage(dir.path());
  Bytes damaged;
  ASSERT_TRUE(ReadFileBytes(dir.File("big.bin.002"), &damaged));

  ProgramRun r = Vadelmik(dir.path(), {"repair", "big.bin.004"});
  EXPECT_EQ(r.code, 0) << r.err;
  ExpectPartsAsCut(dir.path(), reference.path());
  Bytes kept;
  ASSERT_TRUE(ReadFileBytes(dir.File("big.bin.002.damaged"), &kept));
  EXPECT_TRUE(kept == damaged);
  EXPECT_TRUE(Contains(r.err, "vadelmik: kept the damaged original as big.bin.002.damaged\n"))
      << r.err;
  EXPECT_TRUE(Contains(r.err, "vadelmik: the set is whole: 5 parts, 1060921 bytes")) << r.err;

  ProgramRun again = Vadelmik(dir.path(), {"repair", "-q", "big.bin.000"});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.err, "");
}

// Recovery data that cannot serve: a clear text, exit 1, and every file as
// it was.
TEST(Repair, BadRecoveryDataGivesAClearTextAndChangesNothing) {
  if (!HasPar2()) return;
  struct Row {
    const char* what;
    std::function<void(const std::string& dir)> prepare;  // after the set is cut
    std::string text;  // in stderr
    bool test_says_repairable = false;  // what only the rebuilt bytes can show
  };
  auto cut_every_par2 = [](const std::string& d) {
    for (const std::string& name : Par2FilesIn(d)) {
      ASSERT_EQ(truncate(JoinPath(d, name).c_str(), 1000), 0);
    }
  };
  auto flip_every_par2 = [](const std::string& d) {
    for (const std::string& name : Par2FilesIn(d)) {
      Bytes b;
      ReadFileBytes(JoinPath(d, name), &b);
      for (size_t i = 70; i < b.size(); i += 997) b[i] ^= 0xFF;  // every packet's body
      WriteFileBytes(JoinPath(d, name), b);
    }
  };
  const Row rows[] = {
      {"too few blocks", [](const std::string& d) { ProtectWithPar2(d, 5); },
       "vadelmik: recovery: not repairable; 18 blocks needed, 3 available, 15 more needed; "
       "nothing changed\n"},
      {"truncated PAR2 files",
       [&](const std::string& d) {
         ProtectWithPar2(d, 40);
         cut_every_par2(d);
       },
       "vadelmik: recovery: "},
      {"corrupt PAR2 files",
       [&](const std::string& d) {
         ProtectWithPar2(d, 40);
         flip_every_par2(d);
       },
       "vadelmik: recovery: "},
      // PAR2 data of other files of the same names: an earlier cut.
      {"PAR2 of another set of the same names",
       [](const std::string& d) {
         Bytes other = PseudoRandomBytes(4 * kPartSize + 12345, 99);
         ScratchDir old;
         WriteFileBytes(old.File("big.bin"), other);
         ASSERT_EQ(Vadelmik(old.path(), {"split", "-q", "big.bin", "-s", "256K"}).code, 0);
         ProtectWithPar2(old.path(), 40);
         for (const std::string& name : Par2FilesIn(old.path())) {
           Bytes b;
           ReadFileBytes(old.File(name), &b);
           WriteFileBytes(JoinPath(d, name), b);
         }
       },
       "vadelmik: recovery: not usable; it describes big.bin.000 otherwise, though that part is "
       "sound: it was made for another set; nothing changed\n"},
      // PAR2 data of files with other names is not this set's.
      {"foreign PAR2 file",
       [](const std::string& d) {
         WriteFileBytes(JoinPath(d, "other.txt"), PseudoRandomBytes(50000, 3));
         ASSERT_EQ(Par2(d, {"create", "-qq", "-r50", "other.txt.par2", "other.txt"}).code, 0);
       },
       "vadelmik: recovery: none; no PAR2 file beside the parts describes them; nothing "
       "changed\n"},
      // PAR2 data made over a part already broken: the rebuilt bytes match
      // its hashes, but not the part's own CRC.
      {"PAR2 of a broken part",
       [](const std::string& d) {
         FlipBytes(JoinPath(d, "big.bin.001"), 200000, 1);
         ProtectWithPar2(d, 40);
       },
       "vadelmik: big.bin.001: the rebuilt part fails its own header or CRC check, or stands at "
       "another position or in another set; nothing changed\n",
       true},
      {"not PAR2 at all",
       [](const std::string& d) { WriteFileBytes(JoinPath(d, "big.bin.par2"), PseudoRandomBytes(9000, 4)); },
       "vadelmik: recovery: none; no PAR2 file beside the parts describes them; nothing "
       "changed\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir dir;
    CutSet(dir.path());
    row.prepare(dir.path());
    Damage(dir.path());
    auto before = Snapshot(dir.path());
    ProgramRun r = Vadelmik(dir.path(), {"repair", "big.bin.000"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Contains(r.err, "vadelmik: big.bin.001: missing (position 1)")) << r.err;
    EXPECT_TRUE(Contains(r.err, row.text)) << r.err;
    EXPECT_TRUE(Snapshot(dir.path()) == before);
    ProgramRun json = Vadelmik(dir.path(), {"test", "--json", "big.bin.000"});
    nlohmann::json doc = nlohmann::json::parse(json.out, nullptr, false);
    EXPECT_EQ(doc["repairable"], row.test_says_repairable) << json.out;
  }
}

// A sound part with bytes added after its end is still this set's: its
// blocks all stand where the PAR2 data puts them. It does not make the
// recovery data "another set's" and so stop the repair of a lost part.
TEST(Repair, APartWithBytesAddedDoesNotMakeThePar2DataForeign) {
  ScratchDir dir, reference;
  CutSet(dir.path(), {"--recovery", "40"});
  for (const std::string& part : PartNames()) {
    Bytes b;
    ASSERT_TRUE(ReadFileBytes(dir.File(part), &b));
    ASSERT_TRUE(WriteFileBytes(reference.File(part), b));
  }
  ASSERT_EQ(unlink(dir.File("big.bin.001").c_str()), 0);
  Bytes grown;
  ASSERT_TRUE(ReadFileBytes(dir.File("big.bin.003"), &grown));
  grown.insert(grown.end(), {'x', 'y', 'z'});
  ASSERT_TRUE(WriteFileBytes(dir.File("big.bin.003"), grown));

  ProgramRun text = Vadelmik(dir.path(), {"test", "big.bin.000"});
  EXPECT_TRUE(Contains(text.out, "recovery: repairable; ")) << text.out;
  ProgramRun r = Vadelmik(dir.path(), {"repair", "big.bin.000"});
  EXPECT_EQ(r.code, 0) << r.err;
  ExpectPartsAsCut(dir.path(), reference.path());
  Bytes kept;
  ASSERT_TRUE(ReadFileBytes(dir.File("big.bin.003.damaged"), &kept));
  EXPECT_TRUE(kept == grown);
}

// The last part lost: the set also misses its last-part mark, which is
// the set's problem and no file's to rebuild.
TEST(Repair, ALostLastPartIsRebuilt) {
  ScratchDir dir, reference;
  CutSet(dir.path(), {"--recovery", "40"});
  for (const std::string& part : PartNames()) {
    Bytes b;
    ASSERT_TRUE(ReadFileBytes(dir.File(part), &b));
    ASSERT_TRUE(WriteFileBytes(reference.File(part), b));
  }
  ASSERT_EQ(unlink(dir.File("big.bin.004").c_str()), 0);
  ProgramRun text = Vadelmik(dir.path(), {"test", "big.bin.000"});
  EXPECT_TRUE(Contains(text.out, "no part carries the last-part mark")) << text.out;
  EXPECT_TRUE(Contains(text.out, "recovery: repairable; ")) << text.out;
  ProgramRun r = Vadelmik(dir.path(), {"repair", "big.bin.000"});
  EXPECT_EQ(r.code, 0) << r.err;
  ExpectPartsAsCut(dir.path(), reference.path());
}

// Ctrl-C while a part is rebuilt: one line says so, and the folder is as
// it was (the temporary file gone).
TEST(Repair, InterruptChangesNothingAndSaysSoOnce) {
  ScratchDir dir, logs;
  ASSERT_TRUE(WriteFileBytes(dir.File("f.bin"), PseudoRandomBytes(64u << 20, 22)));
  ASSERT_EQ(Vadelmik(dir.path(), {"split", "-q", "f.bin", "-s", "16M", "--recovery", "26",
                                  "--block-size", "16K"})
                .code,
            0);
  ASSERT_EQ(unlink(dir.File("f.bin").c_str()), 0);
  ASSERT_EQ(unlink(dir.File("f.bin.001").c_str()), 0);
  auto before = Snapshot(dir.path());
  Strings command = VadelmikCommand({"repair", "f.bin.000"});
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::string err_path = logs.File("err");
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    int null = open("/dev/null", O_RDWR);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(null, 1);
    dup2(err, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  auto rebuilding = [&] {
    for (const std::string& name : ListDir(dir.path())) {
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) return true;
    }
    return false;
  };
  int status = 0;
  pid_t ended = 0;
  while (!rebuilding() && (ended = waitpid(pid, &status, WNOHANG)) == 0) usleep(1000);
  if (ended == 0) {
    kill(pid, SIGINT);
    for (int i = 0; i < 1200 && ended == 0; ++i) {
      ended = waitpid(pid, &status, WNOHANG);
      if (ended == 0) usleep(50 * 1000);
    }
  }
  if (ended == 0) {
    ADD_FAILURE() << "repair did not stop after Ctrl-C";
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 3) << "the repair ended before the signal came";
  Bytes err;
  ASSERT_TRUE(ReadFileBytes(err_path, &err));
  std::string text(err.begin(), err.end());
  size_t first = text.find("cancelled");
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("cancelled", first + 1), std::string::npos) << text;
  EXPECT_TRUE(Snapshot(dir.path()) == before);
}

// ---------------------------------------------------------------- split --recovery

TEST(SplitRecovery, Par2VerifiesAndRepairsWhatSplitWrites) {
  if (!HasPar2()) return;
  ScratchDir dir, reference;
  Bytes data = CutSet(dir.path(), {"--recovery", "25", "--block-size", "16K"});
  Strings par2 = Par2FilesIn(dir.path());
  ASSERT_FALSE(par2.empty());
  EXPECT_EQ(par2[0], "big.bin.par2");
  for (size_t i = 1; i < par2.size(); ++i) {
    EXPECT_EQ(par2[i].rfind("big.bin.vol", 0), 0u) << par2[i];
  }
  for (const std::string& part : PartNames()) {
    Bytes b;
    ASSERT_TRUE(ReadFileBytes(dir.File(part), &b));
    ASSERT_TRUE(WriteFileBytes(reference.File(part), b));
  }
  ProgramRun verified = Par2(dir.path(), {"verify", "-qq", "big.bin.par2"});
  EXPECT_EQ(verified.code, 0) << verified.out << verified.err;

  // par2 rebuilds a deleted part from it ...
  ASSERT_EQ(unlink(dir.File("big.bin.003").c_str()), 0);
  ProgramRun repaired = Par2(dir.path(), {"repair", "-qq", "big.bin.par2"});
  EXPECT_EQ(repaired.code, 0) << repaired.out << repaired.err;
  ExpectPartsAsCut(dir.path(), reference.path());

  // ... and so does vadelmik, a flipped part besides.
  Damage(dir.path());
  ProgramRun ours = Vadelmik(dir.path(), {"repair", "big.bin.000"});
  EXPECT_EQ(ours.code, 0) << ours.err;
  ExpectPartsAsCut(dir.path(), reference.path());
  ASSERT_EQ(mkdir(dir.File("out").c_str(), 0777), 0);
  ASSERT_EQ(Vadelmik(dir.path(), {"join", "-q", "big.bin.000", "-d", "out"}).code, 0);
  Bytes joined;
  ASSERT_TRUE(ReadFileBytes(dir.File("out/big.bin"), &joined));
  EXPECT_TRUE(joined == data);
}

TEST(SplitRecovery, NamesOutputAndRefusals) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("f.iso"), PseudoRandomBytes(300000, 8)));
  ProgramRun made = Vadelmik(dir.path(), {"split", "f.iso", "-s", "100K", "--recovery", "10"});
  EXPECT_EQ(made.code, 0) << made.err;
  // The parts, then the PAR2 files, NAME.par2 first.
  EXPECT_EQ(made.out.rfind("f.iso.000\nf.iso.001\nf.iso.002\nf.iso.par2\nf.iso.vol", 0), 0u)
      << made.out;
  EXPECT_TRUE(Contains(made.err, "; recovery: ")) << made.err;
  Strings volumes_before = Par2FilesIn(dir.path());

  struct Row {
    Strings args;
    int code;
    std::string err;  // the first line of stderr
  };
  const Row rows[] = {
      {{"split", "f.iso", "--recovery", "0"}, 2, "vadelmik: bad recovery percentage 0 (1 to 100)"},
      {{"split", "f.iso", "--recovery", "101"}, 2, "vadelmik: bad recovery percentage 101 (1 to 100)"},
      {{"split", "f.iso", "--recovery", "10", "--block-size", "1023"}, 2,
       "vadelmik: bad block size 1023 (4 to 64M, a multiple of 4: digits with K or M)"},
      {{"split", "f.iso", "--recovery", "10", "--block-size", "65M"}, 2,
       "vadelmik: bad block size 65M (4 to 64M, a multiple of 4: digits with K or M)"},
      {{"split", "f.iso", "--block-size", "4K"}, 2, "vadelmik: --block-size needs --recovery"},
      {{"join", "f.iso.000", "--recovery", "5"}, 2, "vadelmik: join takes no option --recovery"},
      {{"split", "f.iso", "--repair"}, 2, "vadelmik: split takes no option --repair"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Joined(row.args));
    auto before = Snapshot(dir.path());
    ProgramRun r = Vadelmik(dir.path(), row.args);
    EXPECT_EQ(r.code, row.code);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), row.err);
    EXPECT_TRUE(Snapshot(dir.path()) == before);
  }
  // A PAR2 name that is taken is refused before anything is written, as
  // a part's is.
  for (const char* part : {"f.iso.000", "f.iso.001", "f.iso.002"}) unlink(dir.File(part).c_str());
  auto before = Snapshot(dir.path());
  ProgramRun taken = Vadelmik(dir.path(), {"split", "f.iso", "-s", "100K", "--recovery", "10"});
  EXPECT_EQ(taken.code, 1);
  EXPECT_EQ(taken.err, "vadelmik: f.iso.par2 exists; -y replaces it\n");
  EXPECT_TRUE(Snapshot(dir.path()) == before);

  // -y replaces them, and volumes of the old set that the new one does
  // not have go.
  ProgramRun replaced =
      Vadelmik(dir.path(), {"split", "-q", "-y", "f.iso", "-s", "100K", "--recovery", "50"});
  EXPECT_EQ(replaced.code, 0) << replaced.err;
  ProgramRun verified = Par2(dir.path(), {"verify", "-qq", "f.iso.par2"});
  EXPECT_EQ(verified.code, 0) << verified.out;
  for (const std::string& name : Par2FilesIn(dir.path())) EXPECT_TRUE(Contains(replaced.out, name + "\n")) << name;
}

// A failure of the recovery step leaves neither PAR2 files nor parts.
TEST(SplitRecovery, FailureAndInterruptLeaveNothing) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("f.bin"), PseudoRandomBytes(300000, 9)));
  // 4-byte blocks: more than PAR2 allows.
  ProgramRun r = Vadelmik(dir.path(), {"split", "f.bin", "-s", "100K", "--recovery", "10",
                                       "--block-size", "4"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Contains(r.err, "choose a larger --block-size")) << r.err;
  EXPECT_TRUE(Contains(r.err, "vadelmik: no part written\n")) << r.err;
  EXPECT_EQ(ListDir(dir.path()), Strings{"f.bin"});
  // Over an old set with -y, the old set stays as it was.
  ASSERT_EQ(Vadelmik(dir.path(), {"split", "-q", "f.bin", "-s", "100K"}).code, 0);
  auto old_set = Snapshot(dir.path());
  ProgramRun over = Vadelmik(dir.path(), {"split", "-q", "-y", "f.bin", "-s", "50K", "--recovery",
                                          "10", "--block-size", "4"});
  EXPECT_EQ(over.code, 1);
  EXPECT_TRUE(Snapshot(dir.path()) == old_set);
  for (const std::string& name : ListDir(dir.path())) {
    if (name != "f.bin") unlink(dir.File(name).c_str());
  }

  // Ctrl-C while the recovery data is made: a long one, full recovery of
  // small blocks; the signal comes once its first temporary file is
  // there, when every part is written under its temporary name.
  ScratchDir big;
  const size_t size = 24u << 20;
  ASSERT_TRUE(WriteFileBytes(big.File("f.bin"), PseudoRandomBytes(size, 10)));
  Strings command = VadelmikCommand(
      {"split", "-q", "f.bin", "-s", "8M", "--recovery", "100", "--block-size", "4K"});
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(big.path().c_str()) != 0) _exit(126);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  auto recovery_started = [&] {
    for (const std::string& name : ListDir(big.path())) {
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) return true;
    }
    return false;
  };
  for (int i = 0; i < 600 && !recovery_started(); ++i) usleep(50 * 1000);
  EXPECT_TRUE(recovery_started());
  kill(pid, SIGINT);
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 1200 && ended == 0; ++i) {
    ended = waitpid(pid, &status, WNOHANG);
    if (ended == 0) usleep(50 * 1000);
  }
  if (ended == 0) {
    ADD_FAILURE() << "split --recovery did not stop after Ctrl-C";
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(ListDir(big.path()), Strings{"f.bin"});
}

}  // namespace
