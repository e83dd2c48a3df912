// write_behind.cpp - a writer thread fed through a small queue. The thread
// comes from the seam, which gives no handle to wait on, so the record is
// shared by count: whichever side lets go last frees it, and the writer's
// last act is that release.
#include "join/write_behind.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

#include "format/part_reader.h"

namespace {

constexpr uint32_t kDepth = 4;           // buffers in flight: enough to keep both threads busy
constexpr uint32_t kQueue = kDepth + 1;  // and the caller's own buffer

struct Item {
  PlatformFile file;
  const uint8_t* data;
  uint32_t count;
  uint8_t* release;
};

}  // namespace

struct WriteBehind {
  std::mutex lock;
  std::condition_variable changed;  // a queue or free-list change, or the end
  Item queue[kQueue];
  uint32_t head = 0, queued = 0;   // queue[head] is written next
  bool busy = false;               // the writer holds an item it took off the queue
  uint8_t* free_buffers[kDepth];
  uint32_t free_count = 0;
  uint8_t* buffers[kDepth] = {};
  bool ok = true;                  // every write since the last drain succeeded
  PlatformFailure failure{};       // the first failed write's reason
  bool stopping = false;
  std::atomic<int> holders{2};     // the worker and the writer thread
};

namespace {

void Free(WriteBehind* w) {
  for (uint8_t* buffer : w->buffers) FreePartBuffer(buffer);
  w->~WriteBehind();
  PlatformRelease(w);
}

void LetGo(WriteBehind* w) {
  if (w->holders.fetch_sub(1) == 1) Free(w);
}

void WriterBody(void* raw) {
  WriteBehind* w = static_cast<WriteBehind*>(raw);
  std::unique_lock<std::mutex> guard(w->lock);
  for (;;) {
    w->changed.wait(guard, [w] { return w->queued > 0 || w->stopping; });
    if (w->queued == 0) break;
    Item item = w->queue[w->head];
    w->busy = true;
    w->head = (w->head + 1) % kQueue;
    --w->queued;
    bool write = w->ok;
    guard.unlock();
    int written = 1;
    PlatformFailure failure{};
    if (write) {
      written = PlatformWriteAll(item.file, item.data, item.count);
      if (!written) failure = PlatformLastFailure();
    }
    guard.lock();
    if (!written && w->ok) {
      w->ok = false;
      w->failure = failure;
    }
    if (item.release != nullptr) w->free_buffers[w->free_count++] = item.release;
    w->busy = false;
    w->changed.notify_all();
  }
  guard.unlock();
  LetGo(w);
}

}  // namespace

WriteBehind* StartWriteBehind(uint32_t buffer_size) {
  void* block = PlatformAllocate(sizeof(WriteBehind));
  if (block == nullptr) return nullptr;
  WriteBehind* w = new (block) WriteBehind;
  for (uint8_t*& buffer : w->buffers) {
    buffer = AllocatePartBuffer(buffer_size);
    if (buffer == nullptr) {
      Free(w);
      return nullptr;
    }
    w->free_buffers[w->free_count++] = buffer;
  }
  if (!PlatformStartThread(WriterBody, w)) {
    Free(w);
    return nullptr;
  }
  return w;
}

uint8_t* AcquireWriteBuffer(WriteBehind* w) {
  std::unique_lock<std::mutex> guard(w->lock);
  w->changed.wait(guard, [w] { return w->free_count > 0; });
  return w->free_buffers[--w->free_count];
}

void ReturnWriteBuffer(WriteBehind* w, uint8_t* buffer) {
  std::lock_guard<std::mutex> guard(w->lock);
  w->free_buffers[w->free_count++] = buffer;
  w->changed.notify_all();
}

void QueueWrite(WriteBehind* w, PlatformFile file, const uint8_t* data, uint32_t count,
                uint8_t* release) {
  std::unique_lock<std::mutex> guard(w->lock);
  // Room is certain: at most kDepth buffers and the caller's one are out.
  w->changed.wait(guard, [w] { return w->queued < kQueue; });
  w->queue[(w->head + w->queued) % kQueue] = Item{file, data, count, release};
  ++w->queued;
  w->changed.notify_all();
}

int DrainWriteBehind(WriteBehind* w, PlatformFailure* failure) {
  std::unique_lock<std::mutex> guard(w->lock);
  w->changed.wait(guard, [w] { return w->queued == 0 && !w->busy; });
  int ok = w->ok;
  if (!ok) *failure = w->failure;
  w->ok = true;
  w->failure = PlatformFailure{};
  return ok;
}

void StopWriteBehind(WriteBehind* w) {
  if (w == nullptr) return;
  {
    std::unique_lock<std::mutex> guard(w->lock);
    w->changed.wait(guard, [w] { return w->queued == 0 && !w->busy; });
    w->stopping = true;
  }
  w->changed.notify_all();
  LetGo(w);
}
