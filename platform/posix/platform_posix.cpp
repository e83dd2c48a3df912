// platform_posix.cpp - the platform seam on POSIX (Linux).
// This file is built for POSIX only; CMake never compiles it for Windows.
//
// Windows' sharing modes are emulated with flock: an output is written under
// an exclusive lock, so no cooperating program reads it half-written; parts
// are read under a shared one, so readers of one set never shut each other
// out (and a shared flock, unlike an exclusive one, needs no write access on
// NFS, where flock becomes a byte-range lock).
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/ascii.h"
#include "platform/cp932.h"
#include "platform/platform.h"
#include "platform/platform_shared.h"

struct PlatformFileRec {
  int fd;
  uint64_t reserved;  // bytes set aside by PlatformReserveSpace, 0 for none
  std::string path;   // as opened: found without regard to case, the real name
};

namespace {

int Failed(PlatformOperation operation) {
  return PlatformRecordFailure(operation, static_cast<uint32_t>(errno));
}

// Takes fd over: closed again when no record can be had.
PlatformFile Wrap(int fd, const char* path) {
  PlatformFile file = new (std::nothrow) PlatformFileRec;
  if (file == nullptr) {
    close(fd);
    PlatformRecordFailure(OP_ALLOCATE, ENOMEM);
    return nullptr;
  }
  file->fd = fd;
  file->reserved = 0;
  file->path = path;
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
  size_t dir_length = slash == nullptr ? 0 : static_cast<size_t>(slash - path);
  std::string dir = slash == nullptr ? "." : std::string(path, dir_length == 0 ? 1 : dir_length);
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
  std::string full = slash == nullptr ? best : std::string(path, dir_length + 1) + best;
  if (full.size() + 1 > found_size) return 0;
  std::memcpy(found, full.c_str(), full.size() + 1);
  return 1;
}

// O_NONBLOCK, so that opening a FIFO with no writer or a device that waits
// for its line does not hang the join; the flag is cleared again once the
// file is known to be a regular one, where it means nothing anyway.
int OpenRegularForReading(const char* path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  int flags = -1;
  if (fstat(fd, &st) != 0 || (flags = fcntl(fd, F_GETFL)) < 0) {
    Failed(OP_OPEN_READ);
  } else if (!S_ISREG(st.st_mode)) {
    PlatformRecordFailure(OP_NOT_A_FILE, 0);  // the seam's refusal, not the system's
  } else if (fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || flock(fd, LOCK_SH | LOCK_NB) != 0) {
    Failed(OP_OPEN_READ);
  } else {
    return fd;
  }
  close(fd);
  return -2;
}

}  // namespace

namespace {

int OpenRead(const char* path, bool exact, PlatformFile* file) {
  *file = nullptr;
  const char* opened = path;
  int fd = OpenRegularForReading(path);
  char other_case[4096];
  if (fd == -1 && errno == ENOENT && !exact &&
      FindIgnoringCase(path, other_case, sizeof other_case)) {
    opened = other_case;
    fd = OpenRegularForReading(other_case);
  }
  if (fd == -1) return Failed(OP_OPEN_READ);
  if (fd < 0) return 0;  // the reason is recorded
  // Parts are read once, front to back: a larger read-ahead, and pages
  // that may go once read. Only advice; a refusal changes nothing.
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  *file = Wrap(fd, opened);
  return *file != nullptr;
}

}  // namespace

int PlatformOpenRead(const char* path, PlatformFile* file) { return OpenRead(path, false, file); }

int PlatformOpenReadExact(const char* path, PlatformFile* file) {
  return OpenRead(path, true, file);
}

int PlatformFileSize(PlatformFile file, uint64_t* size) {
  struct stat st;
  if (fstat(file->fd, &st) != 0) return Failed(OP_FILE_SIZE);
  *size = static_cast<uint64_t>(st.st_size);
  return 1;
}

int PlatformReadFull(PlatformFile file, void* buffer, uint32_t count, uint32_t* done) {
  // Linux hands out at most 0x7FFFF000 bytes per read(); keep reading so that
  // a part just under 2 GiB is not taken for a short read.
  *done = 0;
  char* p = static_cast<char*>(buffer);
  while (*done < count) {
    ssize_t got = read(file->fd, p + *done, count - *done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Failed(OP_READ);
    if (got == 0) break;  // end of file
    *done += static_cast<uint32_t>(got);
  }
  return 1;
}

int PlatformCreateNewFile(const char* path, PlatformFile* file) {
  *file = nullptr;
  // Made exclusively, so it is empty already: no truncate, which would make
  // ext4 flush the whole file on close (its replace-by-truncate heuristic),
  // a second or so per GiB.
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return Failed(OP_CREATE);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    Failed(OP_CREATE);
    close(fd);
    unlink(path);  // the name was free before this call
    return 0;
  }
  *file = Wrap(fd, path);
  if (*file == nullptr) unlink(path);
  return *file != nullptr;
}

int PlatformWriteAll(PlatformFile file, const void* data, uint32_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    ssize_t written = write(file->fd, p, count);
    if (written < 0 && errno == EINTR) continue;
    if (written == 0) errno = ENOSPC;  // a write that takes nothing: the disk is full
    if (written <= 0) return Failed(OP_WRITE);
    p += written;
    count -= static_cast<uint32_t>(written);
  }
  return 1;
}

int PlatformWriteAt(PlatformFile file, uint64_t offset, const void* data, uint32_t count) {
  if (lseek(file->fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(-1)) {
    return Failed(OP_WRITE);
  }
  return PlatformWriteAll(file, data, count);
}

int PlatformReadAt(PlatformFile file, uint64_t offset, void* buffer, uint32_t count,
                   uint32_t* done) {
  *done = 0;
  if (lseek(file->fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(-1)) {
    return Failed(OP_READ);
  }
  return PlatformReadFull(file, buffer, count, done);
}

int PlatformFileStamp(PlatformFile file, uint64_t* creation, uint64_t* last_access,
                      uint64_t* last_write, uint32_t* attributes) {
  struct stat st;
  if (fstat(file->fd, &st) != 0) return Failed(OP_FILE_STAMP);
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

namespace {

// As Win32 lists: directories are left out, links to them too. A link, or
// a file system that gives no type in the entry, is asked what it leads to.
bool IsDirectoryEntry(DIR* d, const dirent* entry) {
  if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return entry->d_type == DT_DIR;
  struct stat st;
  return fstatat(dirfd(d), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int PlatformListDirectory(const char* dir, DirectoryVisitor visit, void* context) {
  DIR* d = opendir(dir[0] != 0 ? dir : ".");
  if (d == nullptr) return Failed(OP_LIST_DIRECTORY);
  int error = 0;  // readdir's, kept before the visitor or closedir set errno
  for (;;) {
    errno = 0;
    dirent* entry = readdir(d);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    if (IsDirectoryEntry(d, entry)) continue;  // "." and ".." among them
    if (!visit(context, entry->d_name)) break;
  }
  closedir(d);
  if (error != 0) return PlatformRecordFailure(OP_LIST_DIRECTORY, static_cast<uint32_t>(error));
  return 1;
}

int PlatformReserveSpace(PlatformFile file, uint64_t size) {
  // tmpfs would only zero its pages early, which the writes then redo.
  struct statfs fs;
  if (size == 0 || (fstatfs(file->fd, &fs) == 0 && fs.f_type == TMPFS_MAGIC)) return 0;
  if (fallocate(file->fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0) return 0;
  file->reserved = size;
  return 1;
}

int PlatformSetFileTimes(PlatformFile file, uint64_t creation, uint64_t last_access,
                         uint64_t last_write) {
  (void)creation;  // POSIX offers no way to set a birth time
  timespec times[2] = {ToTimespec(last_access), ToTimespec(last_write)};
  return futimens(file->fd, times) == 0 ? 1 : Failed(OP_SET_TIMES);
}

int PlatformTrimReserve(PlatformFile file) {
  // Space set aside past what was written stays allocated on ext4 until
  // the file is cut to its size; only a set whose file information
  // claimed more than its data leaves any.
  struct stat st;
  if (file->reserved == 0 || fstat(file->fd, &st) != 0) return 1;
  if (static_cast<uint64_t>(st.st_size) < file->reserved && ftruncate(file->fd, st.st_size) != 0) {
    return Failed(OP_WRITE);
  }
  file->reserved = 0;
  return 1;
}

const char* PlatformFilePath(PlatformFile file) { return file->path.c_str(); }

int PlatformClose(PlatformFile file) {
  if (file == nullptr) return 0;
  PlatformTrimReserve(file);  // an output that failed before its end
  int ok = close(file->fd) == 0;
  if (!ok) Failed(OP_CLOSE);
  delete file;
  return ok;
}

int PlatformSetAttributes(const char* path, uint32_t attributes) {
  constexpr uint32_t kReadOnly = 0x1;  // FILE_ATTRIBUTE_READONLY
  if ((attributes & kReadOnly) == 0) return 1;
  struct stat st;
  if (stat(path, &st) != 0) return Failed(OP_SET_ATTRIBUTES);
  return chmod(path, st.st_mode & ~static_cast<mode_t>(0222)) == 0 ? 1
                                                                     : Failed(OP_SET_ATTRIBUTES);
}

int PlatformDeleteFile(const char* path) { return unlink(path) == 0 ? 1 : Failed(OP_DELETE); }

int PlatformOutputExists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;  // a link, even a dangling one, is in the way too
}

int PlatformNameExists(const char* path) {
  struct stat st;
  if (stat(path, &st) == 0) return 1;
  char other_case[4096];
  return errno == ENOENT && FindIgnoringCase(path, other_case, sizeof other_case);
}

// As on Win32, where a file opened with no access rights and no sharing
// fails while someone holds it open: the lock of a cooperating program
// counts as holding it. A file we may not read is still openable there.
int PlatformFileOpenable(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) {
    // A dangling link is in the way as a link to a file is, and no one
    // holds it.
    int reason = errno;
    if (reason == ENOENT && lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) return 1;
    errno = reason;
    return Failed(OP_OPENABLE);
  }
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return Failed(OP_OPENABLE);
  }
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == EACCES ? 1 : Failed(OP_OPENABLE);
  int held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  if (held) Failed(OP_OPENABLE);
  close(fd);
  return !held;
}

namespace {

// The directory that holds path's final component.
std::string DirectoryOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return ".";
  if (slash == path) return "/";
  return std::string(path, static_cast<size_t>(slash - path));
}

// A rename or an unlink is on disk only once its directory is.
int FlushDirectoryOf(const char* path) {
  std::string dir = DirectoryOf(path);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failed(OP_FLUSH_DIR);
  int ok = fsync(fd) == 0;
  if (!ok) Failed(OP_FLUSH_DIR);
  close(fd);
  return ok;
}

// renameat2 where the file system knows RENAME_NOREPLACE; link and unlink
// where it does not; where links are not made either (FAT), a test for the
// name and a plain rename, the one way left.
int RenameNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 1;
  if (errno != EINVAL && errno != ENOSYS) return 0;
  if (link(from, to) == 0) {
    unlink(from);
    return 1;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EXDEV) return 0;
  struct stat st;
  if (lstat(to, &st) == 0) {
    errno = EEXIST;
    return 0;
  }
  return rename(from, to) == 0;
}

}  // namespace

int PlatformPlaceNewFile(const char* from, const char* to, int durable) {
  if (!RenameNoReplace(from, to)) return Failed(OP_PLACE);
  return durable ? FlushDirectoryOf(to) : 1;
}

int PlatformReplaceFile(const char* from, const char* to, const PlatformFileId* expected,
                        int durable) {
  PlatformFileId now;
  if (!PlatformIdentifyFile(to, &now) || now.volume != expected->volume ||
      now.index != expected->index || now.birth != expected->birth) {
    return PlatformRecordFailure(OP_REPLACE, EEXIST);
  }
  if (rename(from, to) != 0) return Failed(OP_REPLACE);
  return durable ? FlushDirectoryOf(to) : 1;
}

int PlatformFailureIsNameTaken(const PlatformFailure* failure) {
  return (failure->operation == OP_PLACE || failure->operation == OP_REPLACE) &&
         (failure->code == EEXIST || failure->code == ENOTEMPTY);
}

int PlatformIdentifyFile(const char* path, PlatformFileId* id) {
  struct statx st;
  if (statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_MODE | STATX_BTIME, &st) != 0) {
    if (errno != ENOSYS) return Failed(OP_IDENTIFY);
    struct stat old;  // a kernel or sandbox without statx: no birth time
    if (lstat(path, &old) != 0) return Failed(OP_IDENTIFY);
    id->volume = static_cast<uint64_t>(old.st_dev);
    id->index = static_cast<uint64_t>(old.st_ino);
    id->birth = 0;
    id->mode = static_cast<uint32_t>(old.st_mode & (S_IFMT | 07777));
    return 1;
  }
  id->volume = makedev(st.stx_dev_major, st.stx_dev_minor);
  id->index = st.stx_ino;
  id->birth = (st.stx_mask & STATX_BTIME) != 0
                  ? static_cast<uint64_t>(st.stx_btime.tv_sec) * 1000000000u + st.stx_btime.tv_nsec
                  : 0;
  id->mode = static_cast<uint32_t>(st.stx_mode & (S_IFMT | 07777));
  return 1;
}

int PlatformKeepPermissions(PlatformFile file, const PlatformFileId* id) {
  // A link's own bits are 0777 and say nothing about who may write: the
  // file that replaces it keeps the bits a new file gets.
  if (!S_ISREG(static_cast<mode_t>(id->mode))) return 1;
  return fchmod(file->fd, static_cast<mode_t>(id->mode)) == 0 ? 1 : Failed(OP_SET_ATTRIBUTES);
}

int PlatformFlushFile(PlatformFile file) {
  return fsync(file->fd) == 0 ? 1 : Failed(OP_FLUSH);
}

int PlatformFreeSpace(const char* target_dir, uint64_t* free_bytes) {
  struct statvfs vfs;
  if (statvfs(target_dir[0] != 0 ? target_dir : ".", &vfs) != 0) return Failed(OP_FREE_SPACE);
  *free_bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  return 1;
}

int PlatformNameIsDevice(const char*) { return 0; }

int PlatformNameIsRefused(const char*) { return 0; }

int PlatformNameFits(const char* target_dir, const char* name) {
  long name_max = target_dir == nullptr
                      ? 255
                      : pathconf(target_dir[0] != 0 ? target_dir : ".", _PC_NAME_MAX);
  if (name_max <= 0) name_max = 255;  // no answer, or no limit: the common one
  return std::strlen(name) <= static_cast<size_t>(name_max);
}

const char PLATFORM_SEPARATOR = '/';
const int PLATFORM_CASE_BLIND_NAMES = 0;

int PlatformDirNeedsSeparator(const char* dir) {
  size_t length = std::strlen(dir);
  return length > 0 && dir[length - 1] != '/';
}

int PlatformPathFits(const char* path) { return std::strlen(path) < PLATFORM_PATH_BUFFER_SIZE; }

int PlatformStoredNameToNative(const char* stored, char* out, size_t out_size) {
  return Cp932TextToUtf8(stored, out, out_size);
}

int PlatformNativeTextToStored(const char* native, char* out, size_t out_size) {
  return Utf8TextToCp932(native, out, out_size);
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
  if (start == nullptr) return PlatformRecordFailure(OP_START_THREAD, ENOMEM);
  pthread_t thread;
  int error = pthread_create(&thread, nullptr, ThreadTrampoline, start);
  if (error != 0) {
    delete start;
    return PlatformRecordFailure(OP_START_THREAD, static_cast<uint32_t>(error));
  }
  pthread_detach(thread);  // nobody waits for the worker
  return 1;
}

struct PlatformMonitorRec {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
};

PlatformMonitor PlatformOpenMonitor() { return new (std::nothrow) PlatformMonitorRec; }

void PlatformEnterMonitor(PlatformMonitor monitor) { pthread_mutex_lock(&monitor->lock); }

void PlatformLeaveMonitor(PlatformMonitor monitor) { pthread_mutex_unlock(&monitor->lock); }

void PlatformWaitMonitor(PlatformMonitor monitor) {
  pthread_cond_wait(&monitor->condition, &monitor->lock);
}

void PlatformNotifyMonitor(PlatformMonitor monitor) { pthread_cond_broadcast(&monitor->condition); }

void PlatformCloseMonitor(PlatformMonitor monitor) {
  if (monitor == nullptr) return;
  pthread_cond_destroy(&monitor->condition);
  pthread_mutex_destroy(&monitor->lock);
  delete monitor;
}

uint32_t PlatformNoMemoryCode() { return ENOMEM; }

int PlatformFailureIsDiskFull(const PlatformFailure* failure) {
  return failure->operation != OP_NONE && (failure->code == ENOSPC || failure->code == EDQUOT);
}

void PlatformDescribeFailure(const PlatformFailure* failure, char* text, size_t size) {
  if (size == 0) return;
  const char* reason = "no failure";
  char buffer[256];
  if (failure->operation == OP_NOT_A_FILE) {
    reason = "Not a regular file";
  } else if (failure->operation != OP_NONE) {
    // The GNU strerror_r: returns the text, which may or may not be in buffer.
    reason = strerror_r(static_cast<int>(failure->code), buffer, sizeof buffer);
  }
  std::snprintf(text, size, "%s", reason);
}
