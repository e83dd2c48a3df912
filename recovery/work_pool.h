// work_pool.h - worker threads that run numbered tasks with the calling
// thread, which helps and returns once every task is done. The threads come
// from the seam; when none can be had, the caller runs every task alone,
// so a pool is never needed for the work to get done.
#pragma once

#include <cstdint>

struct WorkPool;

// Up to threads workers beside the caller (0: none). Null when not even one
// could be started or the memory could not be had.
WorkPool* StartWorkPool(uint32_t threads);

// Runs task(context, i) for every i below count, on the workers and the
// calling thread, in no particular order; returns when all have returned.
// pool may be null. One RunWork at a time per pool.
void RunWork(WorkPool* pool, uint32_t count, void (*task)(void* context, uint32_t index),
             void* context);

// Ends the workers and releases the pool; takes null.
void StopWorkPool(WorkPool* pool);

// Worker threads a call should use by default: one per core beside the
// caller, at least 0.
uint32_t DefaultWorkerCount();
