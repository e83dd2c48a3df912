// write_behind.cpp - a writer thread fed through a small queue. The thread
// comes from the seam, which gives no handle to wait on, so the record is
// shared by count: whichever side lets go last frees it, and the writer's
// last act is that release. The hand-overs, a few for every chunk, go
// through the seam's monitor, which waits without a system object.
#include "join/write_behind.h"

#include <atomic>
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
  PlatformMonitor monitor = nullptr;  // notified at a queue or free-list change, or the end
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

// Holds the monitor for as long as it lives.
class Held {
 public:
  explicit Held(WriteBehind* w) : w_(w) { PlatformEnterMonitor(w->monitor); }
  ~Held() { PlatformLeaveMonitor(w_->monitor); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  template <typename Ready>
  void WaitFor(Ready ready) {
    while (!ready()) PlatformWaitMonitor(w_->monitor);
  }

 private:
  WriteBehind* w_;
};

void Free(WriteBehind* w) {
  for (uint8_t* buffer : w->buffers) FreePartBuffer(buffer);
  PlatformCloseMonitor(w->monitor);
  w->~WriteBehind();
  PlatformRelease(w);
}

void LetGo(WriteBehind* w) {
  if (w->holders.fetch_sub(1) == 1) Free(w);
}

void WriterBody(void* raw) {
  WriteBehind* w = static_cast<WriteBehind*>(raw);
  PlatformEnterMonitor(w->monitor);
  for (;;) {
    while (w->queued == 0 && !w->stopping) PlatformWaitMonitor(w->monitor);
    if (w->queued == 0) break;
    Item item = w->queue[w->head];
    w->busy = true;
    w->head = (w->head + 1) % kQueue;
    --w->queued;
    bool write = w->ok;
    PlatformLeaveMonitor(w->monitor);
    int written = 1;
    PlatformFailure failure{};
    if (write) {
      written = PlatformWriteAll(item.file, item.data, item.count);
      if (!written) failure = PlatformLastFailure();
    }
    PlatformEnterMonitor(w->monitor);
    if (!written && w->ok) {
      w->ok = false;
      w->failure = failure;
    }
    if (item.release != nullptr) w->free_buffers[w->free_count++] = item.release;
    w->busy = false;
    PlatformNotifyMonitor(w->monitor);
  }
  PlatformLeaveMonitor(w->monitor);
  LetGo(w);
}

}  // namespace

WriteBehind* StartWriteBehind(uint32_t buffer_size) {
  void* block = PlatformAllocate(sizeof(WriteBehind));
  if (block == nullptr) return nullptr;
  WriteBehind* w = new (block) WriteBehind;
  w->monitor = PlatformOpenMonitor();
  if (w->monitor == nullptr) {
    Free(w);
    return nullptr;
  }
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
  Held held(w);
  held.WaitFor([w] { return w->free_count > 0; });
  return w->free_buffers[--w->free_count];
}

void ReturnWriteBuffer(WriteBehind* w, uint8_t* buffer) {
  Held held(w);
  w->free_buffers[w->free_count++] = buffer;
  PlatformNotifyMonitor(w->monitor);
}

void QueueWrite(WriteBehind* w, PlatformFile file, const uint8_t* data, uint32_t count,
                uint8_t* release) {
  Held held(w);
  // Room is certain: at most kDepth buffers and the caller's one are out.
  held.WaitFor([w] { return w->queued < kQueue; });
  w->queue[(w->head + w->queued) % kQueue] = Item{file, data, count, release};
  ++w->queued;
  PlatformNotifyMonitor(w->monitor);
}

int DrainWriteBehind(WriteBehind* w, PlatformFailure* failure) {
  Held held(w);
  held.WaitFor([w] { return w->queued == 0 && !w->busy; });
  int ok = w->ok;
  if (!ok) *failure = w->failure;
  w->ok = true;
  w->failure = PlatformFailure{};
  return ok;
}

void StopWriteBehind(WriteBehind* w) {
  if (w == nullptr) return;
  {
    Held held(w);
    held.WaitFor([w] { return w->queued == 0 && !w->busy; });
    w->stopping = true;
    PlatformNotifyMonitor(w->monitor);
  }
  LetGo(w);
}
