// platform_shared.cpp - what the Win32 and POSIX implementations share: the
// per-thread failure record, the heap calls, the fault hooks, the
// free-space override and the question handler slot.
#include "platform/platform_shared.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace {

thread_local PlatformFailure t_last_failure = {OP_NONE, 0, 0};

struct Fault {
  int left;              // calls until it fires; 0: disarmed
  bool any_path;         // path_end was null
  std::string path_end;  // else the end a path must have
  uint32_t code;         // recorded when it fires; 0 for a plain injected fault
};

std::mutex g_fault_lock;  // tests arm faults while a worker runs
Fault g_faults[OPERATION_COUNT];
std::atomic<int> g_free_mode{0};
std::atomic<uint64_t> g_free_bytes{0};
std::atomic<QuestionHandler> g_question_handler{nullptr};
std::atomic<void*> g_question_context{nullptr};
std::mutex g_observer_lock;  // a worker's calls are noted while the test thread sets it
CallObserver g_observer = nullptr;
void* g_observer_context = nullptr;

bool PathMatches(const Fault& fault, const char* path) {
  if (fault.any_path) return true;
  if (path == nullptr) return false;
  size_t length = std::strlen(path);
  return length >= fault.path_end.size() &&
         fault.path_end.compare(0, std::string::npos, path + length - fault.path_end.size()) == 0;
}

}  // namespace

int PlatformRecordFailure(PlatformOperation operation, uint32_t code) {
  t_last_failure = PlatformFailure{operation, code, 0};
  return 0;
}

PlatformFailure PlatformLastFailure() { return t_last_failure; }

void PlatformClearFailure() { t_last_failure = PlatformFailure{OP_NONE, 0, 0}; }

void* PlatformAllocate(size_t bytes) {
  if (PlatformFaultFires(OP_ALLOCATE, nullptr)) return nullptr;
  void* block = ::operator new(bytes == 0 ? 1 : bytes, std::nothrow);
  if (block == nullptr) PlatformRecordFailure(OP_ALLOCATE, 0);
  return block;
}

void PlatformRelease(void* block) { ::operator delete(block, std::nothrow); }

void PlatformInjectFault(PlatformOperation operation, const char* path_end, int nth) {
  if (operation >= OPERATION_COUNT) return;
  std::lock_guard<std::mutex> guard(g_fault_lock);
  Fault& fault = g_faults[operation];
  fault.left = nth > 0 ? nth : 0;
  fault.any_path = path_end == nullptr;
  fault.path_end = path_end != nullptr ? path_end : "";
  fault.code = 0;
}

void PlatformInjectDiskFull(const char* path_end, int nth) {
  PlatformInjectFault(OP_WRITE, path_end, nth);
  std::lock_guard<std::mutex> guard(g_fault_lock);
  g_faults[OP_WRITE].code = PlatformDiskFullCode();
}

int PlatformFaultArmed(PlatformOperation operation) {
  if (operation >= OPERATION_COUNT) return 0;
  std::lock_guard<std::mutex> guard(g_fault_lock);
  return g_faults[operation].left != 0;
}

void PlatformClearFaults() {
  {
    std::lock_guard<std::mutex> guard(g_fault_lock);
    for (Fault& fault : g_faults) fault = Fault{0, true, "", 0};
  }
  g_free_mode.store(0);
}

int PlatformFaultFires(PlatformOperation operation, const char* path) {
  std::lock_guard<std::mutex> guard(g_fault_lock);
  Fault& fault = g_faults[operation];
  if (fault.left == 0 || !PathMatches(fault, path)) return 0;
  if (--fault.left != 0) return 0;
  t_last_failure = PlatformFailure{operation, fault.code, 1};
  return 1;
}

void PlatformOverrideFreeSpace(int mode, uint64_t free_bytes) {
  g_free_bytes.store(free_bytes);
  g_free_mode.store(mode);
}

int PlatformFreeSpaceOverride(uint64_t* free_bytes) {
  int mode = g_free_mode.load();
  if (mode == 1) *free_bytes = g_free_bytes.load();
  return mode;
}

void PlatformSetQuestionHandler(QuestionHandler handler, void* context) {
  g_question_context.store(context);
  g_question_handler.store(handler);
}

QuestionHandler PlatformQuestionHandler(void** context) {
  QuestionHandler handler = g_question_handler.load();
  *context = g_question_context.load();
  return handler;
}

void PlatformObserveCalls(CallObserver observer, void* context) {
  std::lock_guard<std::mutex> guard(g_observer_lock);
  g_observer = observer;
  g_observer_context = context;
}

void PlatformNoteCall(PlatformOperation operation, const char* path) {
  CallObserver observer;
  void* context;
  {
    std::lock_guard<std::mutex> guard(g_observer_lock);
    observer = g_observer;
    context = g_observer_context;
  }
  if (observer != nullptr) observer(context, operation, path);
}
