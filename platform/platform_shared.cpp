// platform_shared.cpp - what the Win32 and POSIX implementations share: the
// per-thread failure record and the heap calls.
#include "platform/platform_shared.h"

#include <new>

namespace {

thread_local PlatformFailure t_last_failure = {OP_NONE, 0};

}  // namespace

int PlatformRecordFailure(PlatformOperation operation, uint32_t code) {
  t_last_failure = PlatformFailure{operation, code};
  return 0;
}

PlatformFailure PlatformLastFailure() { return t_last_failure; }

void PlatformClearFailure() { t_last_failure = PlatformFailure{OP_NONE, 0}; }

void* PlatformAllocate(size_t bytes) {
  void* block = ::operator new(bytes == 0 ? 1 : bytes, std::nothrow);
  if (block == nullptr) PlatformRecordFailure(OP_ALLOCATE, PlatformNoMemoryCode());
  return block;
}

void PlatformRelease(void* block) { ::operator delete(block, std::nothrow); }
