// work_pool.cpp - a counter of tasks handed out under one lock. The seam's
// threads give no handle to wait on, so the record is shared by count:
// whichever side lets go last frees it.
#include "recovery/work_pool.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "platform/platform.h"

struct WorkPool {
  std::mutex lock;
  std::condition_variable work;  // a new round, or the end
  std::condition_variable done;  // a round's last task finished
  void (*task)(void*, uint32_t) = nullptr;
  void* context = nullptr;
  uint32_t count = 0;     // tasks of the current round
  uint32_t next = 0;      // the next task to hand out
  uint32_t finished = 0;  // tasks of the round that returned
  uint64_t round = 0;     // bumped for each RunWork
  bool stopping = false;
  std::atomic<uint32_t> holders{1};  // the owner and each started worker
};

namespace {

void LetGo(WorkPool* pool) {
  if (pool->holders.fetch_sub(1) == 1) {
    pool->~WorkPool();
    PlatformRelease(pool);
  }
}

// Takes and runs tasks of the round until none is left; the lock is held
// on entry and on return.
void Drain(WorkPool* pool, std::unique_lock<std::mutex>& guard) {
  while (pool->next < pool->count) {
    uint32_t index = pool->next++;
    void (*task)(void*, uint32_t) = pool->task;
    void* context = pool->context;
    guard.unlock();
    task(context, index);
    guard.lock();
    if (++pool->finished == pool->count) pool->done.notify_all();
  }
}

void WorkerBody(void* raw) {
  WorkPool* pool = static_cast<WorkPool*>(raw);
  {
    std::unique_lock<std::mutex> guard(pool->lock);
    uint64_t seen = 0;
    for (;;) {
      pool->work.wait(guard, [&] { return pool->stopping || pool->round != seen; });
      if (pool->stopping) break;
      seen = pool->round;
      Drain(pool, guard);
    }
  }
  LetGo(pool);
}

}  // namespace

WorkPool* StartWorkPool(uint32_t threads) {
  if (threads == 0) return nullptr;
  void* raw = PlatformAllocate(sizeof(WorkPool));
  if (raw == nullptr) return nullptr;
  WorkPool* pool = new (raw) WorkPool;
  uint32_t started = 0;
  for (; started < threads; ++started) {
    pool->holders.fetch_add(1);
    if (!PlatformStartThread(WorkerBody, pool)) {
      pool->holders.fetch_sub(1);
      break;
    }
  }
  if (started == 0) {
    LetGo(pool);
    return nullptr;
  }
  return pool;
}

void RunWork(WorkPool* pool, uint32_t count, void (*task)(void*, uint32_t), void* context) {
  if (pool == nullptr) {
    for (uint32_t i = 0; i < count; ++i) task(context, i);
    return;
  }
  if (count == 0) return;
  std::unique_lock<std::mutex> guard(pool->lock);
  pool->task = task;
  pool->context = context;
  pool->count = count;
  pool->next = 0;
  pool->finished = 0;
  ++pool->round;
  pool->work.notify_all();
  Drain(pool, guard);
  pool->done.wait(guard, [&] { return pool->finished == pool->count; });
}

void StopWorkPool(WorkPool* pool) {
  if (pool == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(pool->lock);
    pool->stopping = true;
    pool->work.notify_all();
  }
  LetGo(pool);
}

uint32_t DefaultWorkerCount() {
  unsigned cores = std::thread::hardware_concurrency();
  if (cores <= 1) return 0;
  return cores > 64 ? 63 : cores - 1;
}
