// fuzz_support.cpp - scratch directory, whole files and tree snapshots for
// the fuzz targets.
#include "fuzz/fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Gives a fuzz target a private directory to work in and a way to tell what a run changed there.
// The path stays empty until FuzzScratchDir makes the directory, which also registers its removal
// at exit. SnapshotTree reads a tree into a sorted map through Walk, and TreeDifference compares
// two such maps. RemoveTree and EmptyDirectory call each other to delete a tree from the leaves
// up.
std::string g_scratch;

void RemoveTree(const std::string& path) {
  struct stat st;
  // lstat does not follow a symbolic link, so a link is itself unlinked and its target left alone.
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // Listing a directory and deleting its entries need read, write and search permission on it,
    // so these are restored before it is emptied.
    chmod(path.c_str(), 0700);
    EmptyDirectory(path);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

void RemoveScratch() {
  if (!g_scratch.empty()) RemoveTree(g_scratch);
}

// Keys are relative to root: with root "/t", relative "a" and an entry "b", the key is "a/b" and
// the path looked at "/t/a/b".
void Walk(const std::string& root, const std::string& relative, TreeSnapshot* out) {
  std::string dir = relative.empty() ? root : root + "/" + relative;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* entry = readdir(d)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    std::string name = relative.empty() ? entry->d_name : relative + "/" + entry->d_name;
    std::string full = root + "/" + name;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) continue;
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
    TreeEntry e{S_ISDIR(st.st_mode), static_cast<uint32_t>(st.st_mode & 07777), {}};
    if (e.directory) {
      Walk(root, name, out);
    } else if (!ReadWhole(full, &e.bytes)) {
      e.bytes.assign({'?', '?'});  // unreadable: still an entry of its own
    }
    (*out)[name] = e;
  }
  closedir(d);
}

}  // namespace

void FuzzFail(const char* file, int line, const std::string& what) {
  std::fprintf(stderr, "\n%s:%d: invariant broken: %s\n", file, line, what.c_str());
  std::fflush(stderr);
  // abort runs no atexit handlers, so the scratch directory stays on disk after a failure.
  std::abort();
}

const std::string& FuzzScratchDir() {
  if (!g_scratch.empty()) return g_scratch;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/vadel-fuzz-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  // mkdtemp writes the final name over the X characters in place, so it needs a writable,
  // NUL-terminated copy.
  name.push_back(0);
  if (mkdtemp(name.data()) == nullptr) {
    std::fprintf(stderr, "cannot make a scratch directory from %s: %s\n", pattern.c_str(),
                 std::strerror(errno));
    std::abort();
  }
  g_scratch = name.data();
  std::atexit(RemoveScratch);
  return g_scratch;
}

// A descriptor, unlike a path, still leads back if the starting directory is renamed meanwhile.
InScratchDir::InScratchDir(const std::string& dir) : saved_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (saved_ < 0 || chdir(dir.c_str()) != 0) FuzzFail(__FILE__, __LINE__, "cannot enter " + dir);
}

InScratchDir::~InScratchDir() {
  if (fchdir(saved_) != 0) FuzzFail(__FILE__, __LINE__, "cannot return from the scratch directory");
  close(saved_);
}

bool WriteWhole(const std::string& path, const void* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const char* p = static_cast<const char*>(data);
  bool ok = true;
  while (size > 0) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; an
    // interrupted call is simply repeated.
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  // close stands first so that it runs even after a failed write, and its own failure also makes
  // the result false.
  return close(fd) == 0 && ok;
}

bool ReadWhole(const std::string& path, FuzzBytes* bytes) {
  bytes->clear();
  // O_NONBLOCK keeps the open from waiting when the path is a FIFO with no writer.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  uint8_t chunk[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    bytes->insert(bytes->end(), chunk, chunk + n);
  }
  close(fd);
  return ok;
}

bool MakeDirectory(const std::string& path) { return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

void EmptyDirectory(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* entry = readdir(d)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.push_back(entry->d_name);
    }
  }
  closedir(d);
  // Deleting starts only after the listing is complete and closed, so readdir never walks a
  // changing directory and no descriptor is held per level of recursion.
  for (const std::string& name : names) RemoveTree(dir + "/" + name);
}

TreeSnapshot SnapshotTree(const std::string& root) {
  TreeSnapshot out;
  Walk(root, "", &out);
  return out;
}

std::string TreeDifference(const TreeSnapshot& expected, const TreeSnapshot& actual,
                           const std::string& ignore_mode_of) {
  // The map order makes the reported path the same on every run. Kind is compared before contents,
  // and mode last.
  for (const auto& [name, e] : expected) {
    auto it = actual.find(name);
    if (it == actual.end()) return "missing: " + Printable(name);
    const TreeEntry& a = it->second;
    if (a.directory != e.directory) return "changed kind: " + Printable(name);
    if (a.bytes != e.bytes) {
      return "changed contents: " + Printable(name) + " (" + std::to_string(a.bytes.size()) +
             " bytes, expected " + std::to_string(e.bytes.size()) + ")";
    }
    if (name != ignore_mode_of && a.mode != e.mode) return "changed mode: " + Printable(name);
  }
  // Shared names were compared above, so only names missing from expected are left to find.
  for (const auto& entry : actual) {
    if (expected.count(entry.first) == 0) return "appeared: " + Printable(entry.first);
  }
  return "";
}

std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    // The backslash is escaped too, as \x5C, so a literal one cannot be mistaken for the start of
    // an escape.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}
