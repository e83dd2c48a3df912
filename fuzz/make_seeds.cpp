// make_seeds.cpp - writes the seed corpora of the fuzz targets from the
// part builder: sound parts and sets, and the near misses that lead the
// fuzzer into each check.
//
//   vadel_fuzz_seeds CORPUS_DIR    (writes CORPUS_DIR/<target>/seed-*)
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "naming/name_pattern.h"
#include "builder/part_builder.h"
#include "recovery/recovery.h"

namespace {

// Builds small input files for four fuzz targets (part_checks, part_info, name, join) from part
// plans, and for a fifth, par2_packets, by running the recovery engine on two scratch files. Each
// group of seeds has its own function, and all of them write through Put, which files the bytes
// under the root directory that main stores here. The root must therefore be set before any group
// runs; the groups don't depend on one another. The join and name seeds follow the input layouts
// that join_fuzz.cpp and name_fuzz.cpp decode, so a change of layout there has to be repeated
// here.
std::string g_root;

void Put(const std::string& target, const std::string& name, const Bytes& bytes) {
  std::string dir = g_root + "/" + target;
  // The result is ignored because the directory already exists from the second seed of a target
  // on. A directory that really can't be made shows up as a failed write below.
  mkdir(dir.c_str(), 0755);
  if (!WriteFileBytes(dir + "/seed-" + name, bytes)) {
    std::fprintf(stderr, "cannot write %s/seed-%s\n", dir.c_str(), name.c_str());
  }
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Bytes that differ from part to part and from place to place.
Bytes Sample(size_t size, uint8_t seed) {
  Bytes bytes(size);
  // The shifted term keeps the pattern from repeating every 256 bytes: with seed 1, byte 0 is 101
  // while byte 256 is 133. A block copied from the wrong place is thus likely to differ.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + seed * 101 + (i >> 3));
  return bytes;
}

// The three times are fixed and all different, so the seeds come out the same on each run and two
// swapped time fields would be noticeable.
FileInfo Info(uint32_t size, uint32_t attributes = 0x20) {
  FileInfo info{};
  info.attributes = attributes;
  info.creation_time = FileTimeFromUtc(2001, 2, 3, 4, 5, 6);
  info.last_access_time = FileTimeFromUtc(2002, 3, 4, 5, 6, 7);
  info.last_write_time = FileTimeFromUtc(2003, 4, 5, 6, 7, 8);
  info.size = size;
  return info;
}

// A sound set: part 0 first with the name and the size, the last part last.
std::vector<PartPlan> Set(const std::vector<Bytes>& chunks, const std::string& stored,
                          bool masked = false) {
  // There must be at least one chunk, since the name and size records go into parts[0] below.
  std::vector<PartPlan> parts(chunks.size());
  uint32_t total = 0;
  // The file info record carries the size of the whole joined file, not of one part: chunks of 50,
  // 50 and 7 bytes give 107.
  for (const Bytes& c : chunks) total += static_cast<uint32_t>(c.size());
  for (size_t i = 0; i < chunks.size(); ++i) {
    PartPlan& p = parts[i];
    p.set_id = 0x4D21;
    p.part_number = static_cast<uint16_t>(i);
    // A set of one chunk gets both PART_FIRST and PART_LAST on its only part.
    p.flags = static_cast<uint8_t>((i == 0 ? PART_FIRST : 0) | (i + 1 == chunks.size() ? PART_LAST : 0) |
                                   (masked ? PART_MASKED : 0));
    p.data = chunks[i];
    if (p.data.empty()) p.trailing.push_back(0);
  }
  parts[0].records.push_back(SourceNameRecord(stored));
  parts[0].records.push_back(FileInfoRecord(Info(total)));
  return parts;
}

void PartSeeds() {
  PartPlan sound;
  // The plans below are copies of this one with a single aspect changed, so each leads to one
  // particular check.
  sound.records = {SourceNameRecord("data.bin"), FileInfoRecord(Info(40)), CommentRecord("a comment")};
  sound.data = Sample(40, 1);
  PartPlan masked = sound;
  masked.flags |= PART_MASKED;
  PartPlan prefixed = sound;
  prefixed.prefix = Text("MZ foreign bytes before the header ");
  PartPlan unknown = sound;
  unknown.records.push_back(UnknownRecord(0x42, Text("future")));
  PartPlan short_info = sound;
  // Seven bytes can't hold the attributes, three times and size of a file info record. This list
  // also replaces the name and the comment.
  short_info.records = {RecordPlan{RECORD_FILE_INFO, Bytes(7, 0x11), std::nullopt}};
  PartPlan cut = sound;
  // Thirty bytes are fewer than the 40 bytes of data alone, so the cut part can't be complete.
  cut.truncate_to = 30;
  PartPlan bad_length = sound;
  bad_length.records[0].length = 2;
  PartPlan japanese = sound;
  japanese.records[0] = SourceNameRecord("\x83\x5C\x83\x74\x83\x67.txt");  // "ソフト.txt"
  const std::pair<const char*, const PartPlan*> plans[] = {
      {"sound", &sound},   {"masked", &masked},         {"prefixed", &prefixed},
      {"unknown", &unknown}, {"short-info", &short_info}, {"cut", &cut},
      {"bad-length", &bad_length}, {"japanese", &japanese}};
  for (const auto& [name, plan] : plans) {
    Bytes bytes = BuildPart(*plan);
    Put("part_checks", name, bytes);
    Put("part_info", name, bytes);
  }
  // A comment longer than the report's buffer, so the report is cut.
  PartPlan long_comment = sound;
  std::string comment;
  // The size is tested before each line is added, so the comment ends a little past 40000 bytes.
  // The growing number and the two-byte CP932 character vary where a cut falls within a line.
  for (int i = 0; comment.size() < 40000; ++i) comment += "\x82\xA0 line " + std::to_string(i) + "\r\n";
  long_comment.records = {CommentRecord(comment)};
  Put("part_info", "long-comment", BuildPart(long_comment));
}

void NameSeeds() {
  // The first byte picks the extra counter index, which the target multiplies by 71: 0x05 gives
  // 355. In the cp932 seed the second byte of the character equals a backslash, so a bytewise
  // search for separators would split it; its literal is broken in two because the hex escape
  // would otherwise swallow the zeros. The long path has 252 + 4 = 256 bytes, one more than the
  // length up to which the target insists that a path is accepted.
  const std::pair<const char*, std::string> paths[] = {
      {"digits", std::string("\x05") + "dir/data.000"},
      {"r-digits", std::string("\x10") + "DATA.R00"},
      {"letters", std::string("\x20") + "c:\\files\\data.aaa"},
      {"star", std::string("\x01") + "part*.bin"},
      {"two-tokens", std::string("\x02") + "r00/aaa.000"},
      {"no-token", std::string("\x03") + "noext"},
      {"cp932", std::string("\x04") + "\x83\x5C" "000\\\x83\x5C.000"},
      {"long", std::string("\x06") + std::string(252, 'x') + ".000"},
  };
  for (const auto& [name, path] : paths) Put("name", name, Text(path));
}

// control byte: parts - 1, fix CRCs (4), style << 3, older file (0x20),
// foreign temporary file (0x40); then the answers and the free space.
Bytes JoinInput(uint8_t control, uint8_t answers, uint8_t space, const std::vector<PartPlan>& parts) {
  // The low two bits of control must match the number of parts, or the target splits the input
  // differently from how it was put together.
  Bytes in = {control, answers, space};
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      // Has to equal PART_SEPARATOR in join_fuzz.cpp.
      Bytes sep = Text("=PART=");
      in.insert(in.end(), sep.begin(), sep.end());
    }
    Bytes part = BuildPart(parts[i]);
    in.insert(in.end(), part.begin(), part.end());
  }
  return in;
}

void JoinSeeds() {
  Put("join", "one", JoinInput(0x04, 0xFF, 1, Set({Sample(100, 1)}, "data.bin")));
  Put("join", "two-masked", JoinInput(0x05, 0xFF, 1, Set({Sample(64, 2), Sample(30, 3)}, "m.bin", true)));
  Put("join", "three-r", JoinInput(0x06 | (1 << 3), 0xFF, 1,
                                    Set({Sample(50, 4), Sample(50, 5), Sample(7, 6)}, "r.bin")));
  // The empty middle chunk makes a part without data between two that have some.
  Put("join", "three-letters", JoinInput(0x06 | (2 << 3), 0xFF, 1,
                                          Set({Sample(10, 7), {}, Sample(10, 8)}, "l.bin")));
  Put("join", "older-yes", JoinInput(0x24, 0xFF, 1, Set({Sample(20, 9)}, "old.bin")));
  // Answer bit 0 is No, and the first question is whether to replace the older file, so this join
  // is declined and the target stays as it was.
  Put("join", "older-no", JoinInput(0x24, 0x00, 1, Set({Sample(20, 9)}, "old.bin")));
  Put("join", "foreign-temp", JoinInput(0x44, 0xFF, 1, Set({Sample(20, 10)}, "t.bin")));
  // Space byte 130 means (130 - 128) * 64 = 128 free bytes, too few for the 200 of the file.
  Put("join", "no-space", JoinInput(0x04, 0xFF, 130, Set({Sample(200, 11)}, "big.bin")));
  Put("join", "space-unknown", JoinInput(0x04, 0xFF, 0, Set({Sample(20, 12)}, "s.bin")));
  auto unknown = Set({Sample(20, 13), Sample(20, 14)}, "u.bin");
  // The unknown record sits in the second part, so its question comes after the first part's data
  // has been joined.
  unknown[1].records.push_back(UnknownRecord(0x42, Text("future")));
  Put("join", "unknown-yes", JoinInput(0x05, 0xFF, 1, unknown));
  Put("join", "unknown-no", JoinInput(0x05, 0x00, 1, unknown));
  // Control 0x04 announces one part although two are built. The target writes everything,
  // separator included, as the first file; that part lacks PART_LAST, so the join looks for a
  // second file and fails.
  Put("join", "missing-last", JoinInput(0x04, 0xFF, 1, Set({Sample(20, 15), Sample(20, 16)}, "x.bin")));
  // Only the final component of a stored name counts: "../x", "/etc/x" and "a/../../x" all come
  // down to x inside the target, while ".." and "dir/" leave no usable name. The lone byte 0x81
  // begins a CP932 character that never ends, so its conversion fails.
  const std::pair<const char*, std::string> names[] = {
      {"name-dotdot", "../x"},     {"name-absolute", "/etc/x"}, {"name-climb", "a/../../x"},
      {"name-parent", ".."},        {"name-empty", "dir/"},      {"name-temp", "~vdl0000.tmp"},
      {"name-japanese", "\x83\x5C\x83\x74\x83\x67\\\x83\x5C.txt"}, {"name-invalid", "\x81"},
      {"name-control", "a\x1B[2Jb"},  {"name-line-end", "x\r\ny"},  {"name-device", "CON"},
  };
  for (const auto& [name, stored] : names) {
    // Control 0x64 asks for one part with its CRCs set, an older file at the output's name and a
    // foreign file at the first temporary name. Where the name is refused, the target finds no
    // output name and leaves out the older file.
    Put("join", name, JoinInput(0x64, 0xFF, 1, Set({Sample(30, 17)}, stored)));
  }
}

// PAR2 files made by the engine over two small files: the index file,
// each volume, and all of them end to end, as a reader may meet them.
void Par2Seeds() {
  std::string dir = g_root + "/.par2-scratch";
  mkdir(dir.c_str(), 0755);
  RecoveryCreateRequest request;
  for (int i = 0; i < 2; ++i) {
    // The two inputs take 6 and 3 blocks of 128 bytes, and neither size is a multiple of the
    // block, so both end in a partial block.
    std::string path = dir + "/f.bin.00" + std::to_string(i);
    WriteFileBytes(path, Sample(i == 0 ? 700 : 300, static_cast<uint8_t>(i)));
    request.files.push_back(path);
  }
  request.output_dir = dir;
  request.base_name = "f.bin";
  request.block_size = 128;
  request.percent = 40;
  RecoveryCreateResult result;
  RecoveryFailure failure;
  if (!CreateRecovery(request, nullptr, &result, &failure)) {
    std::fprintf(stderr, "cannot make the PAR2 seeds (error %d)\n", static_cast<int>(failure.error));
  }
  Bytes all;
  for (size_t i = 0; i < result.written.size(); ++i) {
    Bytes bytes;
    if (!ReadFileBytes(result.written[i], &bytes)) continue;
    // Relies on the engine listing the index file first in result.written.
    Put("par2_packets", i == 0 ? "index" : "volume-" + std::to_string(i), bytes);
    all.insert(all.end(), bytes.begin(), bytes.end());
    std::remove(result.written[i].c_str());
  }
  Put("par2_packets", "all", all);
  for (const std::string& path : request.files) std::remove(path.c_str());
  // rmdir removes only an empty directory, so the recovery files and both inputs have to go first.
  rmdir(dir.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vadel_fuzz_seeds CORPUS_DIR\n");
    return 2;
  }
  g_root = argv[1];
  // Makes just the last level of the path; its parent must exist already.
  mkdir(g_root.c_str(), 0755);
  PartSeeds();
  NameSeeds();
  JoinSeeds();
  Par2Seeds();
  return 0;
}
