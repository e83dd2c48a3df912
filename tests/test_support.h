// test_support.h - scratch directories and small file helpers shared by the
// unit tests on both platforms.
#pragma once

#include <string>

#include "builder/part_builder.h"
#include "platform/platform.h"

// A new empty directory of its own for one test, removed with its contents
// when the object goes away.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + native separator + name
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

// Makes the process's current directory dir for its lifetime.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir);
  ~InDirectory();
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::string saved_;
};

// size bytes from a small linear congruential generator: data that no
// CRC or mask bug passes by luck, the same for every run with one seed.
Bytes PseudoRandomBytes(size_t size, uint32_t seed);

// The pieces one after another.
Bytes Concat(const std::vector<Bytes>& pieces);

std::string JoinPath(const std::string& dir, const std::string& name);
bool FileExists(const std::string& path);
// Names in dir (not . and ..), sorted.
std::vector<std::string> ListDir(const std::string& dir);

// How a test's log of the calls PlatformObserveCalls reports names them:
// "flush", "flushdir", "place", "replace", "delete"; "?" for any other.
const char* ObservedCallName(PlatformOperation operation);
