// fuzz_support.h - what the fuzz targets share: a failing check that
// stops the run with a message, a scratch directory of the process, whole
// files, and snapshots of a directory tree to compare before and after.
// POSIX only; the fuzz preset builds on Linux.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

using FuzzBytes = std::vector<uint8_t>;

// A broken invariant: prints what and where, then aborts, which libFuzzer
// reports as a crash and keeps the input of.
[[noreturn]] void FuzzFail(const char* file, int line, const std::string& what);
#define FUZZ_CHECK(condition, what)                                  \
  do {                                                               \
    if (!(condition)) FuzzFail(__FILE__, __LINE__, (what));          \
  } while (0)

// A new empty directory of this process under TMPDIR (or /tmp), removed
// with its contents at exit. Aborts when none can be made.
const std::string& FuzzScratchDir();

// Makes dir the current directory for the object's lifetime. Targets take
// it for one input at a time, so that libFuzzer's own relative paths (the
// corpus, the artifacts) keep meaning what they meant at start.
class InScratchDir {
 public:
  explicit InScratchDir(const std::string& dir);
  ~InScratchDir();
  InScratchDir(const InScratchDir&) = delete;
  InScratchDir& operator=(const InScratchDir&) = delete;

 private:
  int saved_;  // descriptor of the directory to return to
};

bool WriteWhole(const std::string& path, const void* data, size_t size);
bool ReadWhole(const std::string& path, FuzzBytes* bytes);
bool MakeDirectory(const std::string& path);
// Removes everything below dir, keeping dir itself; makes entries writable
// first, since a join may leave its output read-only.
void EmptyDirectory(const std::string& dir);

struct TreeEntry {
  bool directory;
  uint32_t mode;    // permission bits
  FuzzBytes bytes;  // a file's contents
};
// Relative path (from the snapshot's root, '/'-separated) to entry.
using TreeSnapshot = std::map<std::string, TreeEntry>;

TreeSnapshot SnapshotTree(const std::string& root);
// Empty when equal; else the first path that differs and how. Modes are
// compared unless the path is ignore_mode_of.
std::string TreeDifference(const TreeSnapshot& expected, const TreeSnapshot& actual,
                           const std::string& ignore_mode_of = "");

// A printable form of bytes for messages: ASCII as is, the rest as \xNN.
std::string Printable(const std::string& bytes);
