// message_port.cpp - the POSIX receiver: a queue of worker notifications
// that the thread which opened it pumps, with the delivery rules of window
// messages, so that the worker's threading protocol is the same one the
// dialog lives with on Win32 (and ThreadSanitizer can check it).
// This file is built for POSIX only; CMake never compiles it for Windows.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>

#include "platform/platform.h"
#include "platform/platform_shared.h"

namespace {

struct Notification {
  uint32_t message;
  uint32_t wparam;
  uint32_t lparam;
  uint64_t ticket;  // sends wait for their own ticket to be handled
};

}  // namespace

struct PlatformReceiverRec {
  NotificationHandler handler;
  void* context;
  std::mutex lock;
  std::condition_variable queued;
  std::condition_variable handled;
  std::deque<Notification> queue;
  uint64_t next_ticket = 1;
  uint64_t handled_up_to = 0;  // tickets are handled in order
};

namespace {

PlatformReceiver ReceiverOf(PlatformWindow window) {
  return reinterpret_cast<PlatformReceiver>(window);
}

uint64_t Enqueue(PlatformReceiver receiver, uint32_t message, uint32_t wparam, uint32_t lparam) {
  uint64_t ticket = receiver->next_ticket++;
  receiver->queue.push_back(Notification{message, wparam, lparam, ticket});
  receiver->queued.notify_all();
  return ticket;
}

// Takes the next notification off the queue, waiting up to timeout_ms
// (negative: without limit). 0 on timeout.
int Dequeue(PlatformReceiver receiver, int timeout_ms, Notification* next) {
  std::unique_lock<std::mutex> guard(receiver->lock);
  auto ready = [&] { return !receiver->queue.empty(); };
  if (timeout_ms < 0) {
    receiver->queued.wait(guard, ready);
  } else if (!receiver->queued.wait_for(guard, std::chrono::milliseconds(timeout_ms), ready)) {
    return 0;
  }
  *next = receiver->queue.front();
  receiver->queue.pop_front();
  return 1;
}

void Handle(PlatformReceiver receiver, const Notification& next) {
  receiver->handler(receiver->context, next.message, next.wparam, next.lparam);
  std::lock_guard<std::mutex> guard(receiver->lock);
  receiver->handled_up_to = next.ticket;
  receiver->handled.notify_all();
}

}  // namespace

PlatformReceiver PlatformOpenReceiver(NotificationHandler handler, void* context) {
  PlatformReceiver receiver = new (std::nothrow) PlatformReceiverRec;
  if (receiver == nullptr) {
    PlatformRecordFailure(OP_OPEN_RECEIVER, ENOMEM);
    return nullptr;
  }
  receiver->handler = handler;
  receiver->context = context;
  return receiver;
}

PlatformWindow PlatformReceiverWindow(PlatformReceiver receiver) {
  return reinterpret_cast<PlatformWindow>(receiver);
}

int PlatformPumpReceiver(PlatformReceiver receiver, int timeout_ms) {
  int count = 0;
  Notification next;
  for (int wait = timeout_ms; Dequeue(receiver, wait, &next); wait = 0) {
    Handle(receiver, next);
    ++count;
  }
  return count;
}

void PlatformCloseReceiver(PlatformReceiver receiver) { delete receiver; }

void PlatformSendNotification(PlatformWindow window, uint32_t message, uint32_t wparam,
                              uint32_t lparam) {
  PlatformReceiver receiver = ReceiverOf(window);
  std::unique_lock<std::mutex> guard(receiver->lock);
  uint64_t ticket = Enqueue(receiver, message, wparam, lparam);
  receiver->handled.wait(guard, [&] { return receiver->handled_up_to >= ticket; });
}

void PlatformPostNotification(PlatformWindow window, uint32_t message, uint32_t wparam,
                              uint32_t lparam) {
  PlatformReceiver receiver = ReceiverOf(window);
  std::lock_guard<std::mutex> guard(receiver->lock);
  Enqueue(receiver, message, wparam, lparam);
  // The poster must not touch the receiver after this: once the pumping
  // thread has seen the final post it may close the receiver.
}
