// fault_platform.cpp - the seam for tests and fuzzers: the real
// implementation underneath (built again with real_names.h, so that its
// hooked calls are named Real...), and in front of it faults armed by
// operation and path, and a fixed answer for the free-space query. Only
// test and fuzz binaries link this library; the programs call the real
// seam directly, with no lock and no hook on any call.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "platform/platform.h"
#include "platform/platform_shared.h"
#include "platform/test_hooks.h"

// The real seam's calls, as real_names.h names them.
struct RealPlatformFileRec;
typedef RealPlatformFileRec* RealFile;
void* RealPlatformAllocate(size_t bytes);
int RealPlatformOpenRead(const char* path, RealFile* file);
int RealPlatformOpenReadExact(const char* path, RealFile* file);
int RealPlatformCreateNewFile(const char* path, RealFile* file);
int RealPlatformFileSize(RealFile file, uint64_t* size);
int RealPlatformReadFull(RealFile file, void* buffer, uint32_t count, uint32_t* done);
int RealPlatformWriteAll(RealFile file, const void* data, uint32_t count);
int RealPlatformWriteAt(RealFile file, uint64_t offset, const void* data, uint32_t count);
int RealPlatformReadAt(RealFile file, uint64_t offset, void* buffer, uint32_t count,
                       uint32_t* done);
int RealPlatformReserveSpace(RealFile file, uint64_t size);
int RealPlatformSetFileTimes(RealFile file, uint64_t creation, uint64_t last_access,
                             uint64_t last_write);
int RealPlatformFileStamp(RealFile file, uint64_t* creation, uint64_t* last_access,
                          uint64_t* last_write, uint32_t* attributes);
int RealPlatformClose(RealFile file);
int RealPlatformReplaceFile(const char* from, const char* to, const PlatformFileId* expected,
                            int durable);
int RealPlatformPlaceNewFile(const char* from, const char* to, int durable);
int RealPlatformFlushFile(RealFile file);
int RealPlatformTrimReserve(RealFile file);
const char* RealPlatformFilePath(RealFile file);
int RealPlatformKeepPermissions(RealFile file, const PlatformFileId* id);
int RealPlatformDeleteFile(const char* path);
int RealPlatformFreeSpace(const char* target_dir, uint64_t* free_bytes);
void RealPlatformDescribeFailure(const PlatformFailure* failure, char* text, size_t size);

// The wrapper's file: the real one and the path it was opened by, which the
// faults that name a file match.
struct PlatformFileRec {
  RealFile real;
  std::string path;
};

namespace {

// Bit 29 marks an application's own code: no Windows error has it, and no
// errno comes near it.
constexpr uint32_t kInjectedCode = 0x2000FA17u;

#ifdef _WIN32
constexpr uint32_t kDiskFullCode = 112;  // ERROR_DISK_FULL
#else
constexpr uint32_t kDiskFullCode = ENOSPC;
#endif

struct Fault {
  int left;              // calls until it fires; 0: disarmed
  bool any_path;         // path_end was null
  std::string path_end;  // else the end a path must have
  uint32_t code;         // recorded when it fires
};

std::mutex g_fault_lock;  // tests arm faults while a worker runs
Fault g_faults[OPERATION_COUNT];
int g_free_mode = 0;  // under g_fault_lock, as PlatformOverrideFreeSpace set it
uint64_t g_free_bytes = 0;
std::mutex g_observer_lock;  // a worker's calls are noted while the test thread sets it
CallObserver g_observer = nullptr;
void* g_observer_context = nullptr;

// Tells the observer, if any, that operation on path begins (or, for
// OP_FLUSH_DIR, is done).
void Note(PlatformOperation operation, const char* path) {
  CallObserver observer;
  void* context;
  {
    std::lock_guard<std::mutex> guard(g_observer_lock);
    observer = g_observer;
    context = g_observer_context;
  }
  if (observer != nullptr) observer(context, operation, path);
}

bool PathMatches(const Fault& fault, const char* path) {
  if (fault.any_path) return true;
  if (path == nullptr) return false;
  size_t length = std::strlen(path);
  return length >= fault.path_end.size() &&
         fault.path_end.compare(0, std::string::npos, path + length - fault.path_end.size()) == 0;
}

// 1 when this call of operation on path (null: a call without one) must
// fail; its failure is then recorded.
int Fires(PlatformOperation operation, const char* path) {
  uint32_t code = 0;
  {
    std::lock_guard<std::mutex> guard(g_fault_lock);
    Fault& fault = g_faults[operation];
    if (fault.left == 0 || !PathMatches(fault, path)) return 0;
    if (--fault.left != 0) return 0;
    code = fault.code;
  }
  PlatformRecordFailure(operation, code);
  return 1;
}

// Takes real over: closed again when no record can be had.
PlatformFile Wrap(RealFile real, const char* path) {
  PlatformFile file = new (std::nothrow) PlatformFileRec{real, path};
  if (file == nullptr) {
    RealPlatformClose(real);
    PlatformRecordFailure(OP_ALLOCATE, PlatformNoMemoryCode());
  }
  return file;
}

}  // namespace

// ---------------------------------------------------------------- hooks

void PlatformInjectFault(PlatformOperation operation, const char* path_end, int nth) {
  if (operation >= OPERATION_COUNT) return;
  std::lock_guard<std::mutex> guard(g_fault_lock);
  g_faults[operation] = Fault{nth > 0 ? nth : 0, path_end == nullptr,
                              path_end != nullptr ? path_end : "", kInjectedCode};
}

void PlatformInjectDiskFull(const char* path_end, int nth) {
  PlatformInjectFault(OP_WRITE, path_end, nth);
  std::lock_guard<std::mutex> guard(g_fault_lock);
  g_faults[OP_WRITE].code = kDiskFullCode;
}

int PlatformFaultArmed(PlatformOperation operation) {
  if (operation >= OPERATION_COUNT) return 0;
  std::lock_guard<std::mutex> guard(g_fault_lock);
  return g_faults[operation].left != 0;
}

void PlatformClearFaults() {
  std::lock_guard<std::mutex> guard(g_fault_lock);
  for (Fault& fault : g_faults) fault = Fault{0, true, "", 0};
  g_free_mode = 0;
}

int PlatformFailureInjected(const PlatformFailure* failure) {
  return failure->operation != OP_NONE && failure->code == kInjectedCode;
}

void PlatformObserveCalls(CallObserver observer, void* context) {
  std::lock_guard<std::mutex> guard(g_observer_lock);
  g_observer = observer;
  g_observer_context = context;
}

void PlatformOverrideFreeSpace(int mode, uint64_t free_bytes) {
  std::lock_guard<std::mutex> guard(g_fault_lock);
  g_free_mode = mode;
  g_free_bytes = free_bytes;
}

// ---------------------------------------------------------------- the seam

void* PlatformAllocate(size_t bytes) {
  if (Fires(OP_ALLOCATE, nullptr)) return nullptr;
  return RealPlatformAllocate(bytes);
}

int PlatformOpenRead(const char* path, PlatformFile* file) {
  *file = nullptr;
  RealFile real = nullptr;
  if (Fires(OP_OPEN_READ, path) || !RealPlatformOpenRead(path, &real)) return 0;
  *file = Wrap(real, path);
  return *file != nullptr;
}

int PlatformOpenReadExact(const char* path, PlatformFile* file) {
  *file = nullptr;
  RealFile real = nullptr;
  if (Fires(OP_OPEN_READ, path) || !RealPlatformOpenReadExact(path, &real)) return 0;
  *file = Wrap(real, path);
  return *file != nullptr;
}

int PlatformCreateNewFile(const char* path, PlatformFile* file) {
  *file = nullptr;
  RealFile real = nullptr;
  if (Fires(OP_CREATE, path) || !RealPlatformCreateNewFile(path, &real)) return 0;
  *file = Wrap(real, path);
  return *file != nullptr;
}

int PlatformFileSize(PlatformFile file, uint64_t* size) {
  return RealPlatformFileSize(file->real, size);
}

int PlatformReadFull(PlatformFile file, void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  if (Fires(OP_READ, file->path.c_str())) return 0;
  return RealPlatformReadFull(file->real, buffer, count, done);
}

int PlatformWriteAll(PlatformFile file, const void* data, uint32_t count) {
  if (Fires(OP_WRITE, file->path.c_str())) return 0;
  return RealPlatformWriteAll(file->real, data, count);
}

int PlatformWriteAt(PlatformFile file, uint64_t offset, const void* data, uint32_t count) {
  if (Fires(OP_WRITE, file->path.c_str())) return 0;
  return RealPlatformWriteAt(file->real, offset, data, count);
}

int PlatformReadAt(PlatformFile file, uint64_t offset, void* buffer, uint32_t count,
                   uint32_t* done) {
  *done = 0;
  if (Fires(OP_READ, file->path.c_str())) return 0;
  return RealPlatformReadAt(file->real, offset, buffer, count, done);
}

int PlatformReserveSpace(PlatformFile file, uint64_t size) {
  return RealPlatformReserveSpace(file->real, size);
}

int PlatformSetFileTimes(PlatformFile file, uint64_t creation, uint64_t last_access,
                         uint64_t last_write) {
  return RealPlatformSetFileTimes(file->real, creation, last_access, last_write);
}

int PlatformFileStamp(PlatformFile file, uint64_t* creation, uint64_t* last_access,
                      uint64_t* last_write, uint32_t* attributes) {
  return RealPlatformFileStamp(file->real, creation, last_access, last_write, attributes);
}

// The real close runs first: an injected close failure releases the
// handle, as a real one does.
int PlatformClose(PlatformFile file) {
  if (file == nullptr) return 0;
  int ok = RealPlatformClose(file->real);
  int fired = Fires(OP_CLOSE, file->path.c_str());
  delete file;
  return ok && !fired;
}

int PlatformTrimReserve(PlatformFile file) { return RealPlatformTrimReserve(file->real); }

const char* PlatformFilePath(PlatformFile file) { return RealPlatformFilePath(file->real); }

int PlatformKeepPermissions(PlatformFile file, const PlatformFileId* id) {
  return RealPlatformKeepPermissions(file->real, id);
}

int PlatformFlushFile(PlatformFile file) {
  Note(OP_FLUSH, file->path.c_str());
  if (Fires(OP_FLUSH, file->path.c_str())) return 0;
  return RealPlatformFlushFile(file->real);
}

int PlatformPlaceNewFile(const char* from, const char* to, int durable) {
  Note(OP_PLACE, to);
  if (Fires(OP_PLACE, to)) return 0;
  int placed = RealPlatformPlaceNewFile(from, to, durable);
  if (placed && durable) Note(OP_FLUSH_DIR, to);
  return placed;
}

int PlatformReplaceFile(const char* from, const char* to, const PlatformFileId* expected,
                        int durable) {
  Note(OP_REPLACE, to);
  if (Fires(OP_REPLACE, to)) return 0;
  int replaced = RealPlatformReplaceFile(from, to, expected, durable);
  if (replaced && durable) Note(OP_FLUSH_DIR, to);
  return replaced;
}

int PlatformDeleteFile(const char* path) {
  Note(OP_DELETE, path);
  if (Fires(OP_DELETE, path)) return 0;
  return RealPlatformDeleteFile(path);
}

int PlatformFreeSpace(const char* target_dir, uint64_t* free_bytes) {
  int mode = 0;
  uint64_t bytes = 0;
  {
    std::lock_guard<std::mutex> guard(g_fault_lock);
    mode = g_free_mode;
    bytes = g_free_bytes;
  }
  if (mode == 2) return PlatformRecordFailure(OP_FREE_SPACE, kInjectedCode);
  if (mode != 1) return RealPlatformFreeSpace(target_dir, free_bytes);
  *free_bytes = bytes;
  return 1;
}

void PlatformDescribeFailure(const PlatformFailure* failure, char* text, size_t size) {
  if (size != 0 && PlatformFailureInjected(failure)) {
    std::snprintf(text, size, "%s", "injected fault");
    return;
  }
  RealPlatformDescribeFailure(failure, text, size);
}
