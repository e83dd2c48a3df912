// test_support.cpp - scratch directories with std::filesystem, which both
// toolchains provide.
#include "tests/test_support.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>

#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {
// Shared by every ScratchDir in the process, so two objects built at the same address still try
// different names.
std::atomic<int> g_serial{0};
}

ScratchDir::ScratchDir() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = fs::current_path();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    fs::path candidate = base / ("vadel-test-" + std::to_string(static_cast<long>(
                                     reinterpret_cast<uintptr_t>(this) % 100000)) +
                                 "-" + std::to_string(g_serial++));
    // create_directory returns false for a directory that already exists, so a leftover one is
    // never adopted and the next serial is tried. If all 1000 attempts fail, path_ stays empty.
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate.string();
      return;
    }
  }
}

ScratchDir::~ScratchDir() {
  // An empty path_ means the constructor made no directory, so there is nothing to remove.
  if (path_.empty()) return;
  std::error_code ec;
  // Read-only files left by attribute tests must not keep their directory.
  for (const auto& entry : fs::recursive_directory_iterator(path_, ec)) {
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

std::string ScratchDir::File(const std::string& name) const { return JoinPath(path_, name); }

// The old directory is saved before the change; a dir that can't be entered throws.
InDirectory::InDirectory(const std::string& dir) : saved_(fs::current_path().string()) {
  fs::current_path(dir);
}

InDirectory::~InDirectory() { fs::current_path(saved_); }

Bytes PseudoRandomBytes(size_t size, uint32_t seed) {
  Bytes data(size);
  for (uint8_t& b : data) {
    seed = seed * 1103515245u + 12345u;
    // The low bits of a generator modulo 2^32 repeat after short periods, so the byte comes from
    // bits 16 to 23. Seed 1 becomes 1103527590, which gives 0xC6 first.
    b = static_cast<uint8_t>(seed >> 16);
  }
  return data;
}

Bytes Concat(const std::vector<Bytes>& pieces) {
  Bytes all;
  for (const Bytes& p : pieces) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  return dir + PLATFORM_SEPARATOR + name;
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // A directory that can't be opened yields an empty list, not an exception.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  // Iteration order is unspecified; sorting lets callers compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

const char* ObservedCallName(PlatformOperation operation) {
  switch (operation) {
    case OP_FLUSH: return "flush";
    case OP_FLUSH_DIR: return "flushdir";
    case OP_PLACE: return "place";
    case OP_REPLACE: return "replace";
    case OP_DELETE: return "delete";
    default: return "?";
  }
}
