// recovery_files.cpp - paths, temporary files and constants for making and
// repairing recovery data.
#include "recovery/recovery_files.h"

#include <cstdio>

// Joins and splits native paths, claims temporary files, lists slice exponents and fills failure
// records. CreateTemporary builds its names with RecoveryPath and reports through Fail, while both
// splitting functions rely on LastSeparator and so cut a path at the same place. Results go to the
// caller; no state is kept between calls.
std::string RecoveryPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  std::string path = dir;
  if (PlatformDirNeedsSeparator(dir.c_str())) path += PLATFORM_SEPARATOR;
  return path + name;
}

// Returns the index just past the last separator, or 0 for none, so it is also where the name
// starts: "a/bc" gives 2.
static size_t LastSeparator(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/' || c == PLATFORM_SEPARATOR || (PLATFORM_SEPARATOR == '\\' && c == ':')) return i;
  }
  return 0;
}

std::string RecoveryFinalComponent(const std::string& path) {
  return path.substr(LastSeparator(path));
}

std::string RecoveryDirectory(const std::string& path) {
  size_t end = LastSeparator(path);
  if (end == 0) return "";
  // Keep a root's separator ("/", "C:\") and a drive colon.
  if (end == 1 || path[end - 1] == ':') return path.substr(0, end);
  // For "C:\x" end is 3 and path[1] is the colon, so "C:\" stays whole; "C:" alone would mean the
  // drive's current directory.
  if (PLATFORM_SEPARATOR == '\\' && end >= 2 && path[end - 2] == ':') return path.substr(0, end);
  return path.substr(0, end - 1);
}

int CreateTemporary(const std::string& dir, std::string* path, PlatformFile* file,
                    RecoveryFailure* failure) {
  for (int n = 0; n < 10000; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "~vdl%04d.tmp", n);
    *path = RecoveryPath(dir, name);
    if (!PlatformPathFits(path->c_str())) {
      Fail(failure, RECOVERY_PATH_TOO_LONG, *path);
      return 0;
    }
    if (PlatformCreateNewFile(path->c_str(), file)) return 1;
    // Taken: try the next; anything else is the directory's refusal.
    if (!PlatformOutputExists(path->c_str())) break;
  }
  Fail(failure, RECOVERY_CANNOT_CREATE, *path);
  return 0;
}

std::vector<uint16_t> SliceExponents(uint32_t count) {
  std::vector<uint16_t> exponents;
  exponents.reserve(count);
  for (uint32_t n = 1; exponents.size() < count && n < 65535; ++n) {
    // 65535 is 3 * 5 * 17 * 257, so 2 * 4 * 16 * 256 = 32768 numbers pass, starting 1, 2, 4, 7, 8,
    // 11; a larger count gets a shorter list.
    if (n % 3 != 0 && n % 5 != 0 && n % 17 != 0 && n % 257 != 0) {
      exponents.push_back(static_cast<uint16_t>(n));
    }
  }
  return exponents;
}

// Leaves value and expected as they were.
void Fail(RecoveryFailure* failure, RecoveryError error, const std::string& path) {
  failure->error = error;
  failure->failure = PlatformLastFailure();
  failure->path = path;
}

// The system's reason comes from the coder's result, not PlatformLastFailure, because RunCoder
// closes files and releases buffers before it returns.
void FailFromCoder(const CoderResult& coder, const CoderJob& job, RecoveryFailure* failure) {
  // An index outside the job's sources gives an empty path.
  std::string path = coder.source < job.sources.size() ? job.sources[coder.source] : "";
  switch (coder.error) {
    case CODER_NO_MEMORY:
      *failure = RecoveryFailure{RECOVERY_NO_MEMORY, coder.failure, "", 0, 0};
      break;
    case CODER_CANNOT_OPEN:
      *failure = RecoveryFailure{RECOVERY_CANNOT_OPEN, coder.failure, path, 0, 0};
      break;
    case CODER_READ_ERROR:
      *failure = RecoveryFailure{RECOVERY_READ_ERROR, coder.failure, path, 0, 0};
      break;
    case CODER_CANCELLED:
      *failure = RecoveryFailure{RECOVERY_CANCELLED, PlatformFailure{}, "", 0, 0};
      break;
    case CODER_TOO_LARGE:
      *failure = RecoveryFailure{RECOVERY_TOO_LARGE, PlatformFailure{}, "", 0, 0};
      break;
    default:
      break;  // a hook failed and set the failure itself
  }
}

bool RecoveryCancelled(const RecoveryProgress* progress) {
  return progress != nullptr && progress->cancelled != nullptr &&
         progress->cancelled(progress->context);
}
