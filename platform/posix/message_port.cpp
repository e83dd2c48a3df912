// message_port.cpp - window-message delivery between two POSIX threads.
#include "platform/posix/message_port.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>

namespace {

struct Notification {
  uint32_t message;
  uint32_t wparam;
  uint32_t lparam;
  uint64_t ticket;  // sends wait for their own ticket to be handled
};

}  // namespace

struct MessagePort {
  std::mutex lock;
  std::condition_variable queued;
  std::condition_variable handled;
  std::deque<Notification> queue;
  uint64_t next_ticket = 1;
  uint64_t handled_up_to = 0;  // tickets are handled in order
};

MessagePort* MessagePortCreate() { return new (std::nothrow) MessagePort; }

void MessagePortDestroy(MessagePort* port) { delete port; }

Window MessagePortWindow(MessagePort* port) { return reinterpret_cast<Window>(port); }

namespace {

MessagePort* PortOf(Window window) { return reinterpret_cast<MessagePort*>(window); }

uint64_t Enqueue(MessagePort* port, uint32_t message, uint32_t wparam, uint32_t lparam) {
  uint64_t ticket = port->next_ticket++;
  port->queue.push_back(Notification{message, wparam, lparam, ticket});
  port->queued.notify_all();
  return ticket;
}

}  // namespace

void PlatformSendNotification(Window window, uint32_t message, uint32_t wparam, uint32_t lparam) {
  MessagePort* port = PortOf(window);
  std::unique_lock<std::mutex> guard(port->lock);
  uint64_t ticket = Enqueue(port, message, wparam, lparam);
  port->handled.wait(guard, [&] { return port->handled_up_to >= ticket; });
}

void PlatformPostNotification(Window window, uint32_t message, uint32_t wparam, uint32_t lparam) {
  MessagePort* port = PortOf(window);
  std::lock_guard<std::mutex> guard(port->lock);
  Enqueue(port, message, wparam, lparam);
  // The poster must not touch the port after this: once the receiver has
  // seen the final post it may destroy the port.
}

int MessagePortPumpOne(MessagePort* port, NotificationHandler handler, void* context,
                       int timeout_ms) {
  Notification next;
  {
    std::unique_lock<std::mutex> guard(port->lock);
    auto ready = [&] { return !port->queue.empty(); };
    if (timeout_ms < 0) {
      port->queued.wait(guard, ready);
    } else if (!port->queued.wait_for(guard, std::chrono::milliseconds(timeout_ms), ready)) {
      return 0;
    }
    next = port->queue.front();
    port->queue.pop_front();
  }
  handler(context, next.message, next.wparam, next.lparam);
  {
    std::lock_guard<std::mutex> guard(port->lock);
    port->handled_up_to = next.ticket;
    port->handled.notify_all();
  }
  return 1;
}
