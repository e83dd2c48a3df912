// set_check_test.cpp - the set tools on both platforms: split writes sets
// whose every part passes the checks and whose data comes back, it refuses
// before touching anything and cleans up after a failure; the set check
// lists every problem of a broken set in one pass, starts from a later
// part and finds renamed parts by their headers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "join/set_check.h"
#include "join/split_file.h"
#include "naming/name_pattern.h"
#include "platform/platform.h"
#include "platform/test_hooks.h"
#include "tests/test_support.h"

namespace {

// The data of a set as a join puts it together: every part read whole,
// its data area unmasked.
Bytes JoinedData(const SetCheck& check) {
  Bytes all;
  for (const SetPart& part : check.parts) {
    Bytes bytes;
    EXPECT_TRUE(ReadFileBytes(part.path, &bytes));
    const PartProbe& p = part.probe;
    size_t from = p.header_offset + DataAreaOffset(&p.header);
    Bytes data(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + p.header.data_length));
    if (p.header.flags & PART_MASKED) {
      UnmaskData(data.data(), static_cast<uint32_t>(data.size()), MaskKeyOf(p.header.set_id));
    }
    all.insert(all.end(), data.begin(), data.end());
  }
  return all;
}

std::vector<SetProblemKind> Kinds(const SetCheck& check) {
  std::vector<SetProblemKind> kinds;
  for (const SetProblem& p : check.problems) kinds.push_back(p.kind);
  return kinds;
}

SplitRequest Request(const std::string& input, uint32_t part_size) {
  SplitRequest r{};
  r.input = input.c_str();
  r.part_size = part_size;
  r.style = COUNTER_DIGITS;
  r.set_id = 0x3A41;
  return r;
}

TEST(Split, EveryStyleMaskedOrNotGivesASetThatChecksWholeAndJoinsBack) {
  struct Row {
    int32_t style;
    bool masked;
    size_t size;
    uint32_t part_size;
    std::vector<std::string> suffixes;
  };
  const Row rows[] = {
      {COUNTER_DIGITS, false, 2500, 1000, {"000", "001", "002"}},
      {COUNTER_R_DIGITS, true, 2000, 1000, {"r00", "r01"}},
      {COUNTER_LETTERS, true, 3001, 1000, {"aaa", "aab", "aac", "aad"}},
      {COUNTER_DIGITS, true, 0, 1000, {"000"}},  // an empty file is one part
      {COUNTER_DIGITS, false, 3 << 20, 1 << 20, {"000", "001", "002"}},  // chunk-sized parts
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.style) + (row.masked ? " masked " : " ") +
                 std::to_string(row.size));
    ScratchDir dir;
    std::string input = dir.File("source.bin");
    Bytes data = PseudoRandomBytes(row.size, 3);
    ASSERT_TRUE(WriteFileBytes(input, data));
    SplitRequest request = Request(input, row.part_size);
    request.style = row.style;
    request.masked = row.masked;
    request.comment = "a comment";
    SplitResult result;
    SplitFile(request, nullptr, &result);
    ASSERT_EQ(result.error, SPLIT_OK) << result.path;
    std::vector<std::string> expected;
    for (const std::string& s : row.suffixes) expected.push_back(input + "." + s);
    EXPECT_EQ(result.parts, expected);

    SetCheck check;
    CheckSet(result.parts.back().c_str(), SetCheckOptions{}, &check);
    EXPECT_TRUE(SetIsWhole(check)) << (check.problems.empty() ? "" : check.problems[0].path);
    EXPECT_EQ(check.given_position, static_cast<int32_t>(row.suffixes.size() - 1));
    ASSERT_EQ(check.parts.size(), row.suffixes.size());
    EXPECT_EQ(JoinedData(check), data);
    const PartProbe& first = check.parts[0].probe;
    EXPECT_EQ(first.name, "source.bin");
    EXPECT_EQ(first.comment, "a comment");
    EXPECT_EQ(first.file_info.size, row.size);
    EXPECT_EQ(first.file_info.attributes & 0x20u, 0x20u);  // archive
    EXPECT_NE(first.file_info.last_write_time, 0u);
    EXPECT_EQ(first.header.set_id, 0x3A41);
    EXPECT_EQ(first.header.flags & PART_MASKED, row.masked ? PART_MASKED : 0);
  }
}

TEST(Split, IntoATargetDirectoryWithTheInputsTimes) {
  ScratchDir dir;
  std::string input = dir.File("in.txt");
  ASSERT_TRUE(WriteFileBytes(input, PseudoRandomBytes(10, 1)));
  ASSERT_TRUE(PlatformSetAttributes(input.c_str(), 0x1));  // read-only
  SplitRequest request = Request(input, 4);
  std::string target = dir.path();
  request.target_dir = target.c_str();
  SplitResult result;
  SplitFile(request, nullptr, &result);
  ASSERT_EQ(result.error, SPLIT_OK);
  EXPECT_EQ(result.parts.size(), 3u);
  PartProbe probe;
  ProbePart(result.parts[0].c_str(), true, 0, &probe);
  EXPECT_TRUE(ProbeSound(probe));
  EXPECT_EQ(probe.file_info.attributes, 0x21u);  // read-only and archive
}

TEST(Split, RefusesBeforeWritingAndRemovesWhatAFailureLeaves) {
  ScratchDir dir;
  std::string input = dir.File("f");
  ASSERT_TRUE(WriteFileBytes(input, PseudoRandomBytes(3000, 2)));
  ASSERT_TRUE(WriteFileBytes(dir.File("f.002"), Bytes{'o', 'l', 'd'}));

  SplitResult result;
  SplitFile(Request(input, 1000), nullptr, &result);
  EXPECT_EQ(result.error, SPLIT_EXISTS);
  EXPECT_EQ(result.path, dir.File("f.002"));
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"f", "f.002"}));

  SplitRequest many = Request(input, 2);
  SplitFile(many, nullptr, &result);
  EXPECT_EQ(result.error, SPLIT_TOO_MANY_PARTS);
  EXPECT_EQ(result.value, 1500u);

  // The third write of f.000 puts its finished header in place; it fails.
  // The part is written under its temporary name, ~vdlTTTT.00000.
  SplitRequest replace = Request(input, 1000);
  replace.overwrite = true;
  PlatformInjectFault(OP_WRITE, ".00000", 3);
  SplitFile(replace, nullptr, &result);
  PlatformClearFaults();
  EXPECT_EQ(result.error, SPLIT_WRITE_ERROR);
  // f.000 was written and goes again; f.002 was never reached and stays.
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"f", "f.002"}));
  Bytes old;
  ASSERT_TRUE(ReadFileBytes(dir.File("f.002"), &old));
  EXPECT_EQ(old, (Bytes{'o', 'l', 'd'}));

  SplitFile(replace, nullptr, &result);
  EXPECT_EQ(result.error, SPLIT_OK);
  EXPECT_EQ(result.parts.size(), 3u);
}

void LogSplitCall(void* context, PlatformOperation operation, const char* path) {
  const char* name = ObservedCallName(operation);
  std::string file = operation == OP_FLUSH_DIR ? "" : NativeFinalComponent(path, PLATFORM_SEPARATOR);
  auto* calls = static_cast<std::vector<std::string>*>(context);
  calls->push_back(file.empty() ? name : std::string(name) + " " + file);
}

// Splits as request says; what the split's steps did, in order, as the
// seam saw them begin.
std::vector<std::string> LoggedSplit(const SplitRequest& request, SplitResult* result) {
  std::vector<std::string> calls;
  PlatformObserveCalls(LogSplitCall, &calls);
  SplitFile(request, nullptr, result);
  PlatformObserveCalls(nullptr, nullptr);
  return calls;
}

// -y over an old set of four parts with three new ones: a failure at any
// step, a full disk, a cancel or an input that changes leaves the old set
// as it was and no temporary part; a success replaces it only once every
// new part is on disk, and the old part past the new end goes last.
TEST(Split, AnOldSetStaysWholeUntilTheNewOneIsOnDisk) {
  struct Row {
    const char* what;
    std::function<void()> arm;  // before the split
    std::function<void(const std::string& input, std::atomic<int32_t>* run)> at_part_2;
    SplitError error;
  };
  const std::vector<Row> rows = {
      {"write fails", [] { PlatformInjectFault(OP_WRITE, ".00002", 1); }, nullptr, SPLIT_WRITE_ERROR},
      {"disk full", [] { PlatformInjectDiskFull(".00001", 2); }, nullptr, SPLIT_WRITE_ERROR},
      {"flush fails", [] { PlatformInjectFault(OP_FLUSH, ".00002", 1); }, nullptr, SPLIT_WRITE_ERROR},
      {"create fails", [] { PlatformInjectFault(OP_CREATE, ".00001", 1); }, nullptr,
       SPLIT_CANNOT_CREATE},
      {"cancelled", [] {}, [](const std::string&, std::atomic<int32_t>* run) { run->store(0); },
       SPLIT_CANCELLED},
#ifndef _WIN32  // Windows shares the input with readers only: no writer gets in
      {"input grows",
       [] {},
       [](const std::string& input, std::atomic<int32_t>*) {
         Bytes bytes;
         ASSERT_TRUE(ReadFileBytes(input, &bytes));
         bytes.push_back(1);
         ASSERT_TRUE(WriteFileBytes(input, bytes));
       },
       SPLIT_SOURCE_CHANGED},
      {"input shrinks",
       [] {},
       [](const std::string& input, std::atomic<int32_t>*) {
         ASSERT_TRUE(WriteFileBytes(input, PseudoRandomBytes(1500, 3)));
       },
       SPLIT_SOURCE_CHANGED},
      {"input rewritten, same size",
       [] {},
       [](const std::string& input, std::atomic<int32_t>*) {
         // An hour back, so that a coarse clock cannot hide the change.
         auto time = std::filesystem::last_write_time(input);
         ASSERT_TRUE(WriteFileBytes(input, PseudoRandomBytes(2500, 4)));
         std::filesystem::last_write_time(input, time - std::chrono::hours(1));
       },
       SPLIT_SOURCE_CHANGED},
#endif
  };
  ScratchDir dir;
  std::string input = dir.File("f");
  const std::vector<std::string> all = {"f", "f.000", "f.001", "f.002", "f.003"};
  auto put_old_set = [&] {
    for (size_t i = 1; i < all.size(); ++i) ASSERT_TRUE(WriteFileBytes(dir.File(all[i]), Bytes{'o', static_cast<uint8_t>('0' + i)}));
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(WriteFileBytes(input, PseudoRandomBytes(2500, 3)));
    put_old_set();
    std::atomic<int32_t> run{1};
    SplitRequest request = Request(input, 1000);
    request.overwrite = true;
    request.run_flag = &run;
    struct Hook {
      const Row* row;
      std::string input;
      std::atomic<int32_t>* run;
    } hook{&row, input, &run};
    SplitProgress progress{[](void* context, const char* path, uint64_t, uint64_t) {
                             Hook* h = static_cast<Hook*>(context);
                             std::string name = NativeFinalComponent(path, PLATFORM_SEPARATOR);
                             if (name == "f.002" && h->row->at_part_2) h->row->at_part_2(h->input, h->run);
                           },
                           nullptr, &hook};
    row.arm();
    SplitResult result;
    SplitFile(request, &progress, &result);
    PlatformClearFaults();
    EXPECT_EQ(result.error, row.error);
    EXPECT_TRUE(result.parts.empty());
    EXPECT_EQ(ListDir(dir.path()), all);
    for (size_t i = 1; i < all.size(); ++i) {
      Bytes old;
      ASSERT_TRUE(ReadFileBytes(dir.File(all[i]), &old));
      EXPECT_EQ(old, (Bytes{'o', static_cast<uint8_t>('0' + i)})) << all[i];
    }
  }

  ASSERT_TRUE(WriteFileBytes(input, PseudoRandomBytes(2500, 3)));
  put_old_set();
  SplitRequest request = Request(input, 1000);
  request.overwrite = true;
  SplitResult result;
  std::vector<std::string> calls = LoggedSplit(request, &result);
  EXPECT_EQ(result.error, SPLIT_OK);
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"f", "f.000", "f.001", "f.002"}));
  std::vector<std::string> expected = {"flush ~vdl3A41.00000", "flush ~vdl3A41.00001",
                                       "flush ~vdl3A41.00002", "replace f.000", "replace f.001",
                                       "replace f.002", "flushdir", "delete f.003"};
  EXPECT_EQ(calls, expected);
  SetCheck check;
  CheckSet(dir.File("f.000").c_str(), SetCheckOptions{}, &check);
  EXPECT_TRUE(check.problems.empty());
}

// A temporary name that another split left behind is passed over, never
// touched; a name made meanwhile without -y undoes the new parts.
TEST(Split, TemporaryNamesOfOthersAndNamesTakenMeanwhile) {
  ScratchDir dir;
  std::string input = dir.File("f");
  ASSERT_TRUE(WriteFileBytes(input, PseudoRandomBytes(2500, 4)));
  ASSERT_TRUE(WriteFileBytes(dir.File("~vdl3A41.00001"), Bytes{'x'}));
  SplitResult result;
  SplitFile(Request(input, 1000), nullptr, &result);
  EXPECT_EQ(result.error, SPLIT_OK);
  EXPECT_EQ(ListDir(dir.path()),
            (std::vector<std::string>{"f", "f.000", "f.001", "f.002", "~vdl3A41.00001"}));
  for (const char* name : {"f.000", "f.001", "f.002"}) ASSERT_EQ(PlatformDeleteFile(dir.File(name).c_str()), 1);

  // f.001 is made as f.000 takes its name. -y when every name was free at
  // the start agreed to replace nothing.
  struct Taker {
    std::string when, path;
  } taker{dir.File("f.000"), dir.File("f.001")};
  PlatformObserveCalls(
      [](void* context, PlatformOperation operation, const char* path) {
        Taker* t = static_cast<Taker*>(context);
        if (operation == OP_PLACE && t->when == path) WriteFileBytes(t->path, Bytes{'n'});
      },
      &taker);
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    SplitRequest request = Request(input, 1000);
    request.overwrite = overwrite;
    SplitFile(request, nullptr, &result);
    EXPECT_EQ(result.error, SPLIT_EXISTS);
    EXPECT_EQ(result.path, dir.File("f.001"));
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"f", "f.001", "~vdl3A41.00001"}));
    Bytes taken;
    ASSERT_TRUE(ReadFileBytes(dir.File("f.001"), &taken));
    EXPECT_EQ(taken, Bytes{'n'});
    ASSERT_EQ(PlatformDeleteFile(dir.File("f.001").c_str()), 1);
  }
  PlatformObserveCalls(nullptr, nullptr);
}

// -y covers the files that held the names at the start: a name free then
// and taken meanwhile, or an old part swapped for another file meanwhile,
// is not replaced, whatever else the set replaces.
TEST(Split, YesCoversOnlyTheFilesThereAtTheStart) {
  struct Row {
    const char* what;
    std::vector<std::string> old;  // parts there at the start
  };
  const std::vector<Row> rows = {
      {"f.001 taken meanwhile", {"f.000"}},
      {"f.001 swapped meanwhile", {"f.000", "f.001"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir dir;
    std::string input = dir.File("f");
    ASSERT_TRUE(WriteFileBytes(input, PseudoRandomBytes(2500, 6)));
    for (const std::string& name : row.old) ASSERT_TRUE(WriteFileBytes(dir.File(name), Bytes{'o'}));
    struct Taker {
      std::string when, path;
    } taker{dir.File("f.000"), dir.File("f.001")};
    // As f.000 takes its name, f.001 becomes another file.
    PlatformObserveCalls(
        [](void* context, PlatformOperation operation, const char* path) {
          Taker* t = static_cast<Taker*>(context);
          if ((operation == OP_PLACE || operation == OP_REPLACE) && t->when == path) {
            // Made beside it first, so that it cannot get the old one's inode.
            WriteFileBytes(t->path + ".new", Bytes{'n'});
            std::error_code error;
            std::filesystem::rename(t->path + ".new", t->path, error);
          }
        },
        &taker);
    SplitRequest request = Request(input, 1000);
    request.overwrite = true;
    SplitResult result;
    SplitFile(request, nullptr, &result);
    PlatformObserveCalls(nullptr, nullptr);
    EXPECT_EQ(result.error, SPLIT_EXISTS);
    EXPECT_EQ(result.path, dir.File("f.001"));
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"f", "f.000", "f.001"}));
    Bytes taken;
    ASSERT_TRUE(ReadFileBytes(dir.File("f.001"), &taken));
    EXPECT_EQ(taken, Bytes{'n'});
  }
}

// A split into free names costs nothing that is not still in the input:
// it flushes nothing, with -y too. Only a set that replaces parts is
// flushed (above).
TEST(Split, IntoFreeNamesFlushesNothing) {
  ScratchDir dir;
  std::string input = dir.File("f");
  ASSERT_TRUE(WriteFileBytes(input, PseudoRandomBytes(2500, 5)));
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    SplitRequest request = Request(input, 1000);
    request.overwrite = overwrite;
    SplitResult result;
    std::vector<std::string> calls = LoggedSplit(request, &result);
    EXPECT_EQ(result.error, SPLIT_OK);
    EXPECT_EQ(calls, (std::vector<std::string>{"place f.000", "place f.001", "place f.002"}));
    for (const char* name : {"f.000", "f.001", "f.002"}) ASSERT_EQ(PlatformDeleteFile(dir.File(name).c_str()), 1);
  }
}

// A sound set of five parts of 100 bytes written with the part builder,
// so that single parts can be broken.
struct BrokenSet {
  ScratchDir dir;
  std::vector<PartPlan> plans;
  std::string Name(int i) const { return dir.File("d.00" + std::to_string(i)); }

  BrokenSet() {
    for (int i = 0; i < 5; ++i) {
      PartPlan p;
      p.set_id = 0x2222;
      p.part_number = static_cast<uint16_t>(i);
      p.flags = static_cast<uint8_t>((i == 0 ? PART_FIRST : 0) | (i == 4 ? PART_LAST : 0));
      p.data = PseudoRandomBytes(100, static_cast<uint32_t>(i));
      if (i == 0) {
        FileInfo info{};
        info.size = 500;
        p.records = {SourceNameRecord("joined.bin"), FileInfoRecord(info)};
      }
      plans.push_back(p);
    }
  }
  void Write() {
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_TRUE(WriteFileBytes(Name(static_cast<int>(i)), BuildPart(plans[i])));
    }
  }
};

TEST(CheckSet, ListsEveryProblemOfABrokenSetInOnePass) {
  struct Row {
    const char* what;
    void (*breaks)(BrokenSet*);
    std::vector<SetProblemKind> kinds;
  };
  const Row rows[] = {
      {"sound", [](BrokenSet*) {}, {}},
      {"a missing and a corrupt part",
       [](BrokenSet* s) {
         std::remove(s->Name(2).c_str());
         s->plans[3].data_crc = 0x1234;
         WriteFileBytes(s->Name(3), BuildPart(s->plans[3]));
       },
       {PROBLEM_MISSING, PROBLEM_DATA_CRC}},
      {"another set, a header CRC, a wrong version",
       [](BrokenSet* s) {
         s->plans[1].set_id = 0x9999;
         s->plans[2].header_crc = 0x0101;
         s->plans[3].format_version = 1;
         for (size_t i = 1; i < 4; ++i) {
           WriteFileBytes(s->Name(static_cast<int>(i)), BuildPart(s->plans[i]));
         }
       },
       {PROBLEM_OTHER_SET, PROBLEM_HEADER_CRC, PROBLEM_VERSION}},
      {"first mark missing and repeated, a wrong position",
       [](BrokenSet* s) {
         s->plans[0].flags = 0;
         s->plans[2].flags = PART_FIRST;
         s->plans[3].part_number = 7;
         for (size_t i : {0u, 2u, 3u}) {
           WriteFileBytes(s->Name(static_cast<int>(i)), BuildPart(s->plans[i]));
         }
       },
       {PROBLEM_FIRST_MISSING, PROBLEM_FIRST_AGAIN, PROBLEM_POSITION}},
      {"no last mark",
       [](BrokenSet* s) {
         s->plans[4].flags = 0;
         WriteFileBytes(s->Name(4), BuildPart(s->plans[4]));
       },
       {PROBLEM_NO_LAST}},
      {"sizes that do not add up, a part after the last",
       [](BrokenSet* s) {
         s->plans[4].data = PseudoRandomBytes(99, 4);
         WriteFileBytes(s->Name(4), BuildPart(s->plans[4]));
         PartPlan extra = s->plans[3];
         extra.part_number = 5;
         WriteFileBytes(s->dir.File("d.005"), BuildPart(extra));
       },
       {PROBLEM_AFTER_LAST, PROBLEM_SIZE_MISMATCH}},
      {"not a part, cut off",
       [](BrokenSet* s) {
         WriteFileBytes(s->Name(1), Bytes(50, 'x'));
         s->plans[2].truncate_to = 60;
         WriteFileBytes(s->Name(2), BuildPart(s->plans[2]));
       },
       {PROBLEM_NOT_A_PART, PROBLEM_BAD_SIZE}},
      {"a part that cannot be opened",
       [](BrokenSet*) { PlatformInjectFault(OP_OPEN_READ, "d.001", 1); },
       {PROBLEM_UNREADABLE}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    BrokenSet set;
    set.Write();
    row.breaks(&set);
    SetCheck check;
    CheckSet(set.Name(0).c_str(), SetCheckOptions{}, &check);
    PlatformClearFaults();
    EXPECT_EQ(Kinds(check), row.kinds);
    // A part that cannot be read keeps the system's reason, as a join shows it.
    for (const SetProblem& problem : check.problems) {
      if (problem.kind == PROBLEM_UNREADABLE) {
        EXPECT_EQ(problem.failure.operation, OP_OPEN_READ);
      }
    }
    // Sizes that do not add up and a part after the last are notes: a
    // join writes the data the parts hold.
    bool stops = false;
    for (SetProblemKind kind : row.kinds) stops = stops || ProblemStopsJoin(kind);
    EXPECT_EQ(SetIsWhole(check), !stops);
  }
}

// Part 0 of another set: named from part 0, that part names the set and
// the rest are the odd ones out; named from a later part, that part's set
// is the one meant, and part 0 alone is blamed.
TEST(CheckSet, APart0OfAnotherSetIsBlamedWhenALaterPartIsNamed) {
  struct Row {
    int named;
    std::vector<int32_t> blamed;
  };
  const Row rows[] = {{0, {1, 2, 3, 4}}, {2, {0}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.named);
    BrokenSet set;
    set.plans[0].set_id = 0x9999;
    set.Write();
    SetCheck check;
    CheckSet(set.Name(row.named).c_str(), SetCheckOptions{}, &check);
    std::vector<int32_t> blamed;
    for (const SetProblem& problem : check.problems) {
      EXPECT_EQ(problem.kind, PROBLEM_OTHER_SET) << problem.path;
      blamed.push_back(problem.position);
    }
    EXPECT_EQ(blamed, row.blamed);
    EXPECT_EQ(check.set_id, row.named == 0 ? 0x9999 : 0x2222);
  }
}

TEST(CheckSet, MissingPartsAreNamedWithTheCountExpectedAndTheLastSeen) {
  BrokenSet set;
  set.Write();
  std::remove(set.Name(4).c_str());
  std::remove(set.Name(1).c_str());
  SetCheck check;
  CheckSet(set.Name(2).c_str(), SetCheckOptions{}, &check);
  EXPECT_EQ(check.given_position, 2);
  EXPECT_EQ(check.first_path, set.Name(0));
  EXPECT_EQ(Kinds(check), (std::vector<SetProblemKind>{PROBLEM_MISSING, PROBLEM_MISSING,
                                                       PROBLEM_NO_LAST}));
  EXPECT_EQ(check.problems[0].position, 1);
  EXPECT_EQ(check.problems[0].path, set.Name(1));
  EXPECT_EQ(check.problems[1].position, 4);
  EXPECT_EQ(check.expected_parts, 5);  // from the file information
  EXPECT_TRUE(check.expected_estimated);
  EXPECT_EQ(check.highest_seen, 3);
}

TEST(CheckSet, ScanFindsARenamedPartByItsHeaderAndOnlyUsesItWhenAsked) {
  // A renamed later part, and a renamed first part named as it should be
  // called: then only --scan looks for the set among the later parts.
  struct Row {
    int position;
    bool hint_unasked;
  };
  for (const Row& row : {Row{3, true}, Row{0, false}}) {
    SCOPED_TRACE(row.position);
    BrokenSet set;
    set.Write();
    std::string suffix = ".00" + std::to_string(row.position);
    std::string renamed = set.dir.File("d(1)" + suffix);
    ASSERT_EQ(std::rename(set.Name(row.position).c_str(), renamed.c_str()), 0);
    // Decoys: the right position of another set, and a corrupt copy.
    PartPlan other = set.plans[static_cast<size_t>(row.position)];
    other.set_id = 0x7777;
    ASSERT_TRUE(WriteFileBytes(set.dir.File("a-other" + suffix), BuildPart(other)));
    PartPlan corrupt = set.plans[static_cast<size_t>(row.position)];
    corrupt.data_crc = 1;
    ASSERT_TRUE(WriteFileBytes(set.dir.File("b-corrupt" + suffix), BuildPart(corrupt)));

    SetCheck check;
    CheckSet(set.Name(0).c_str(), SetCheckOptions{}, &check);
    ASSERT_EQ(Kinds(check)[0], PROBLEM_MISSING);
    EXPECT_EQ(check.problems[0].stand_in, row.hint_unasked ? renamed : "");

    SetCheckOptions scan;
    scan.scan = true;
    CheckSet(set.Name(0).c_str(), scan, &check);
    EXPECT_TRUE(SetIsWhole(check));
    ASSERT_EQ(check.parts.size(), 5u);
    EXPECT_EQ(check.parts[static_cast<size_t>(row.position)].path, renamed);
    EXPECT_TRUE(check.parts[static_cast<size_t>(row.position)].stand_in);
    EXPECT_FALSE(check.parts[2].stand_in);

    // With nothing else of the set there, there is no set to scan for.
    if (row.position != 0) continue;
    for (int i = 1; i < 5; ++i) std::remove(set.Name(i).c_str());
    CheckSet(set.Name(0).c_str(), scan, &check);
    ASSERT_FALSE(check.problems.empty());
    EXPECT_EQ(check.problems[0].kind, PROBLEM_MISSING);
    EXPECT_EQ(check.problems[0].stand_in, "");
    EXPECT_TRUE(check.parts.empty());
  }
}

TEST(NamePatternAt, TheSlotIsWhereTheCounterOfThePositionStands) {
  struct Row {
    const char* path;
    int32_t index;
    const char* part0;  // null: no pattern
  };
  const Row rows[] = {
      {"data.003", 3, "data.000"},
      {"DATA.R07", 7, "DATA.r00"},
      {"x.aab", 1, "x.aaa"},
      {"003.003", 3, "003.000"},         // the last place wins
      {"data(1).012", 12, "data(1).000"},
      {"report2005.txt", 5, "report2000.txt"},
      {"data.004", 3, nullptr},          // the name does not say 3
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    NamePattern pattern;
    int ok = InitNamePatternAt(&pattern, row.path, row.index);
    ASSERT_EQ(ok, row.part0 != nullptr ? 1 : 0);
    if (!ok) continue;
    char name[NAME_BUFFER_SIZE];
    FormatPartName(&pattern, name, 0);
    EXPECT_STREQ(name, row.part0);
  }
}

}  // namespace
