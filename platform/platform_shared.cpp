// platform_shared.cpp - what the Win32 and POSIX implementations share: the
// per-thread failure record, the heap calls and the question handler slot.
#include "platform/platform_shared.h"

#include <atomic>
#include <new>

namespace {

thread_local PlatformFailure t_last_failure = {OP_NONE, 0};

std::atomic<QuestionHandler> g_question_handler{nullptr};
std::atomic<void*> g_question_context{nullptr};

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

void PlatformSetQuestionHandler(QuestionHandler handler, void* context) {
  g_question_context.store(context);
  g_question_handler.store(handler);
}

QuestionHandler PlatformQuestionHandler(void** context) {
  QuestionHandler handler = g_question_handler.load();
  *context = g_question_context.load();
  return handler;
}
