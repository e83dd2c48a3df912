// platform_shared.h - what both implementations of the seam share: the
// failure record, the test hooks' state and the question handler slot.
// Read by the implementations only.
#pragma once

#include "platform/platform.h"
#include "platform/test_hooks.h"

// Records a failure of operation with the system's code on the calling
// thread; returns 0, the failed call's result.
int PlatformRecordFailure(PlatformOperation operation, uint32_t code);

// 1 when this call of operation on path (null: a call without one) must
// fail; the injected failure is then recorded.
int PlatformFaultFires(PlatformOperation operation, const char* path);

// Tells the observer of PlatformObserveCalls, if any, that operation on
// path begins.
void PlatformNoteCall(PlatformOperation operation, const char* path);

// Each implementation's code for a full disk (ENOSPC, ERROR_DISK_FULL).
uint32_t PlatformDiskFullCode();

// 0: no override; 1: *free_bytes set; 2: the query is to fail.
int PlatformFreeSpaceOverride(uint64_t* free_bytes);

// The installed question handler, or null.
QuestionHandler PlatformQuestionHandler(void** context);
