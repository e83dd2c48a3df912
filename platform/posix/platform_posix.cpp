// platform_posix.cpp - the platform seam on POSIX (Linux).
// This file is built for POSIX only; CMake never compiles it for Windows.
//
// "No sharing" is emulated with an exclusive flock: two cooperating
// programs cannot hold the same part or output at once, as on Windows.
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/fault.h"
#include "platform/platform.h"

struct PlatformFileRec {
  int fd;
};

namespace {

PlatformFile Wrap(int fd) {
  PlatformFile file = new (std::nothrow) PlatformFileRec;
  if (file == nullptr) {
    close(fd);
    return nullptr;
  }
  file->fd = fd;
  return file;
}

constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;  // 1970-01-01 in 100 ns units

timespec ToTimespec(uint64_t filetime) {
  // Times before 1970 become negative seconds; the division rounds toward
  // minus infinity so that the nanoseconds stay in 0..999999999.
  long long ticks = static_cast<long long>(filetime - kUnixEpochAsFileTime);
  long long seconds = ticks / 10000000;
  long long rest = ticks % 10000000;
  if (rest < 0) {
    rest += 10000000;
    seconds -= 1;
  }
  timespec t;
  t.tv_sec = static_cast<time_t>(seconds);
  t.tv_nsec = static_cast<long>(rest * 100);
  return t;
}

// Times before 1601 cannot be stored and become 0.
uint64_t ToFileTime(const timespec& t) {
  long long ticks = static_cast<long long>(t.tv_sec) * 10000000 + t.tv_nsec / 100;
  long long filetime = ticks + static_cast<long long>(kUnixEpochAsFileTime);
  return filetime > 0 ? static_cast<uint64_t>(filetime) : 0;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

int SameNameIgnoringCase(const char* a, const char* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    if (LowerAscii(*a) != LowerAscii(*b)) return 0;
  }
  return *a == *b;
}

// Windows finds FILE.R01 when asked for FILE.r01, and sets are named by
// Windows users. When the exact name is missing, look for the final
// component in its directory without regard to ASCII case (directories
// stay exact); of several candidates the smallest name wins, so the choice
// never depends on directory order. 1 with the found path in found.
int FindIgnoringCase(const char* path, char* found, size_t found_size) {
  const char* slash = std::strrchr(path, '/');
  std::string dir = slash == nullptr ? "." : std::string(path, slash == path ? 1 : slash - path);
  const char* name = slash == nullptr ? path : slash + 1;
  if (*name == 0) return 0;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return 0;
  std::string best;
  while (dirent* entry = readdir(d)) {
    if (SameNameIgnoringCase(entry->d_name, name) && (best.empty() || best > entry->d_name)) {
      best = entry->d_name;
    }
  }
  closedir(d);
  if (best.empty()) return 0;
  std::string full = slash == nullptr ? best : std::string(path, slash - path + 1) + best;
  if (full.size() + 1 > found_size) return 0;
  std::memcpy(found, full.c_str(), full.size() + 1);
  return 1;
}

}  // namespace

int PlatformOpenRead(const char* path, PlatformFile* file) {
  *file = nullptr;
  if (PlatformFaultFires(FAULT_OPEN_READ)) return 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  char other_case[4096];
  if (fd < 0 && errno == ENOENT && FindIgnoringCase(path, other_case, sizeof other_case)) {
    fd = open(other_case, O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return 0;
  }
  *file = Wrap(fd);
  return *file != nullptr;
}

int PlatformFileSize(PlatformFile file, uint64_t* size) {
  struct stat st;
  if (fstat(file->fd, &st) != 0) return 0;
  *size = static_cast<uint64_t>(st.st_size);
  return 1;
}

int PlatformReadOnce(PlatformFile file, void* buffer, uint32_t count, uint32_t* done) {
  // Linux hands out at most 0x7FFFF000 bytes per read(); keep reading so that
  // a part just under 2 GiB is not taken for a short read.
  *done = 0;
  char* p = static_cast<char*>(buffer);
  while (*done < count) {
    ssize_t got = read(file->fd, p + *done, count - *done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return 0;
    if (got == 0) break;  // end of file
    *done += static_cast<uint32_t>(got);
  }
  return 1;
}

int PlatformCreateOutput(const char* path, int exclusive, PlatformFile* file) {
  *file = nullptr;
  if (PlatformFaultFires(FAULT_CREATE)) return 0;
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : 0);
  // Take the lock before emptying the file, so that a file someone else
  // holds is refused rather than truncated under them.
  int fd = open(path, flags, 0666);
  if (fd < 0) return 0;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, 0) != 0) {
    close(fd);
    if (exclusive) unlink(path);  // the name was free before this call
    return 0;
  }
  *file = Wrap(fd);
  return *file != nullptr;
}

int PlatformWriteAll(PlatformFile file, const void* data, uint32_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    if (PlatformFaultFires(FAULT_WRITE)) return 0;
    ssize_t written = write(file->fd, p, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return 0;
    p += written;
    count -= static_cast<uint32_t>(written);
  }
  return 1;
}

int PlatformCurrentSize(PlatformFile file, uint32_t* size) {
  uint64_t full = 0;
  if (!PlatformFileSize(file, &full)) return 0;
  *size = static_cast<uint32_t>(full);
  return 1;
}

int PlatformWriteAt(PlatformFile file, uint64_t offset, const void* data, uint32_t count) {
  if (lseek(file->fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(-1)) return 0;
  return PlatformWriteAll(file, data, count);
}

int PlatformFileStamp(PlatformFile file, uint64_t* creation, uint64_t* last_access,
                      uint64_t* last_write, uint32_t* attributes) {
  struct stat st;
  if (fstat(file->fd, &st) != 0) return 0;
  *last_access = ToFileTime(st.st_atim);
  *last_write = ToFileTime(st.st_mtim);
  *creation = *last_write;
  constexpr uint32_t kReadOnly = 0x1, kArchive = 0x20;  // FILE_ATTRIBUTE_ bits
  *attributes = kArchive | ((st.st_mode & S_IWUSR) ? 0 : kReadOnly);
  return 1;
}

int PlatformSameFile(const char* a, const char* b) {
  struct stat sa, sb;
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return 0;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int PlatformListDirectory(const char* dir, DirectoryVisitor visit, void* context) {
  DIR* d = opendir(dir[0] != 0 ? dir : ".");
  if (d == nullptr) return 0;
  while (dirent* entry = readdir(d)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (!visit(context, entry->d_name)) break;
  }
  closedir(d);
  return 1;
}

int PlatformSetFileTimes(PlatformFile file, uint64_t creation, uint64_t last_access,
                         uint64_t last_write) {
  (void)creation;  // POSIX offers no way to set a birth time
  timespec times[2] = {ToTimespec(last_access), ToTimespec(last_write)};
  return futimens(file->fd, times) == 0;
}

int PlatformClose(PlatformFile file) {
  if (file == nullptr) return 0;
  int ok = close(file->fd) == 0;
  delete file;
  if (PlatformFaultFires(FAULT_CLOSE)) return 0;
  return ok;
}

int PlatformSetAttributes(const char* path, uint32_t attributes) {
  constexpr uint32_t kReadOnly = 0x1;  // FILE_ATTRIBUTE_READONLY
  if ((attributes & kReadOnly) == 0) return 1;
  struct stat st;
  if (stat(path, &st) != 0) return 0;
  return chmod(path, st.st_mode & ~static_cast<mode_t>(0222)) == 0;
}

int PlatformDeleteFile(const char* path) { return unlink(path) == 0; }

int PlatformNameExists(const char* path) {
  struct stat st;
  if (stat(path, &st) == 0) return 1;
  char other_case[4096];
  return errno == ENOENT && FindIgnoringCase(path, other_case, sizeof other_case);
}

int PlatformFileOpenable(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

int PlatformReplaceFile(const char* from, const char* to) {
  if (PlatformFaultFires(FAULT_REPLACE)) return 0;
  return rename(from, to) == 0;
}

int PlatformFreeSpace(const char* target_dir, int32_t drive, uint64_t* free_bytes) {
  (void)drive;
  int mode = PlatformFreeSpaceOverride(free_bytes);
  if (mode == 1) return 1;
  if (mode == 2) return 0;
  struct statvfs vfs;
  if (statvfs(target_dir[0] != 0 ? target_dir : ".", &vfs) != 0) return 0;
  *free_bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  return 1;
}

const char PLATFORM_SEPARATOR = '/';

int PlatformDirNeedsSeparator(const char* dir) {
  size_t length = std::strlen(dir);
  return length > 0 && dir[length - 1] != '/';
}

namespace {

// The whole of text converted with iconv, or 0; out holds the NUL-terminated
// result on success.
int ConvertText(const char* to_code, const char* from_code, const char* text, char* out,
                size_t out_size) {
  if (out_size == 0) return 0;
  iconv_t cd = iconv_open(to_code, from_code);
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  char* in = const_cast<char*>(text);
  size_t in_left = std::strlen(text);
  char* to = out;
  size_t to_left = out_size - 1;  // room for the NUL
  size_t r = iconv(cd, &in, &in_left, &to, &to_left);
  int ok = r != static_cast<size_t>(-1) && in_left == 0;
  if (ok) ok = iconv(cd, nullptr, nullptr, &to, &to_left) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (!ok) return 0;
  *to = 0;
  return 1;
}

}  // namespace

int PlatformStoredNameToNative(const char* stored, char* out, size_t out_size) {
  return ConvertText("UTF-8", "CP932", stored, out, out_size);
}

int PlatformNativeTextToStored(const char* native, char* out, size_t out_size) {
  return ConvertText("CP932", "UTF-8", native, out, out_size);
}

int PlatformAskYesNo(Window owner, const char* text) {
  void* context = nullptr;
  QuestionHandler handler = PlatformQuestionHandler(&context);
  if (handler == nullptr) return 0;  // nobody can answer: the safe answer
  return handler(context, owner, text) != 0;
}

namespace {

struct ThreadStart {
  void (*body)(void*);
  void* argument;
};

void* ThreadTrampoline(void* raw) {
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.body(start.argument);
  return nullptr;
}

}  // namespace

int PlatformStartThread(void (*body)(void*), void* argument) {
  ThreadStart* start = new (std::nothrow) ThreadStart{body, argument};
  if (start == nullptr) return 0;
  pthread_t thread;
  if (pthread_create(&thread, nullptr, ThreadTrampoline, start) != 0) {
    delete start;
    return 0;
  }
  pthread_detach(thread);  // nobody waits for the worker
  return 1;
}

void PlatformDebugOutput(const char* text) {
  if (std::getenv("VADEL_DEBUG_OUTPUT") != nullptr) std::fputs(text, stderr);
}
