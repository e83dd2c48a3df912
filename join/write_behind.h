// write_behind.h - the output written on a thread of its own, in order, so
// that reading a part and taking its CRC overlap with the writing of what
// was read before. The worker hands over chunks and takes free buffers back;
// it learns at a drain whether every write since the last drain succeeded.
#pragma once

#include <cstdint>

#include "platform/platform.h"

struct WriteBehind;

// Buffers of buffer_size bytes (page-aligned, from AllocatePartBuffer) that
// may be in flight at once. Null when the thread or the memory could not be
// had: the caller then writes itself.
WriteBehind* StartWriteBehind(uint32_t buffer_size);

// A buffer not in flight, waiting for the writer to give one back.
uint8_t* AcquireWriteBuffer(WriteBehind* writer);

// Gives back a buffer from AcquireWriteBuffer that holds nothing to write.
void ReturnWriteBuffer(WriteBehind* writer, uint8_t* buffer);

// Queues the write of count bytes at data to file, after those queued
// before. release: the buffer from AcquireWriteBuffer that data lies in,
// given back once written; null when data is the caller's, which then keeps
// it untouched until the next drain. After a failed write the later ones
// are dropped until the drain, as a full disk would fail them anyway.
void QueueWrite(WriteBehind* writer, PlatformFile file, const uint8_t* data, uint32_t count,
                uint8_t* release);

// Waits until every queued write is done. 1 when all of them succeeded
// since the last drain; 0 with *failure the reason the system gave on the
// writer's thread.
int DrainWriteBehind(WriteBehind* writer, PlatformFailure* failure);

// Waits for the queued writes, ends the thread and releases the buffers;
// takes null.
void StopWriteBehind(WriteBehind* writer);
