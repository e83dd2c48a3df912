// fault.cpp - fault countdowns, free-space override and the question
// handler slot, shared by the Win32 and POSIX implementations.
#include "platform/fault.h"

#include <atomic>

namespace {

// Lock-free state that one thread arms and others poll: a countdown per fault kind, a free-space
// answer and a question handler with its context.
std::atomic<int> g_countdown[FAULT_KIND_COUNT];
std::atomic<int> g_free_mode{0};
std::atomic<uint64_t> g_free_bytes{0};
std::atomic<QuestionHandler> g_question_handler{nullptr};
std::atomic<void*> g_question_context{nullptr};

}  // namespace

void PlatformInjectFault(PlatformFault kind, int countdown) {
  if (kind >= 0 && kind < FAULT_KIND_COUNT) g_countdown[kind].store(countdown);
}

void PlatformClearFaults() {
  for (auto& c : g_countdown) c.store(0);
  g_free_mode.store(0);
}

int PlatformFaultFires(PlatformFault kind) {
  int left = g_countdown[kind].load();
  while (left > 0) {
    // A failed exchange reloads left, so each call takes its own step: armed with 2, the first
    // call returns 0, the second 1, later ones 0.
    if (g_countdown[kind].compare_exchange_weak(left, left - 1)) return left == 1;
  }
  return 0;
}

void PlatformOverrideFreeSpace(int mode, uint64_t free_bytes) {
  // Stored before the mode, so a reader that sees the new mode 1 finds these bytes.
  g_free_bytes.store(free_bytes);
  g_free_mode.store(mode);
}

int PlatformFreeSpaceOverride(uint64_t* free_bytes) {
  int mode = g_free_mode.load();
  if (mode == 1) *free_bytes = g_free_bytes.load();
  return mode;
}

void PlatformSetQuestionHandler(QuestionHandler handler, void* context) {
  // Context goes first, since readers load the handler first.
  g_question_context.store(context);
  g_question_handler.store(handler);
}

QuestionHandler PlatformQuestionHandler(void** context) {
  QuestionHandler handler = g_question_handler.load();
  *context = g_question_context.load();
  return handler;
}
