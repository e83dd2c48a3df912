// fault.h - the shared state behind the test hooks of platform.h, read by
// both implementations at the top of each hooked call.
#pragma once

#include "platform/platform.h"

// 1 when this call of kind must fail (the countdown reached it).
int PlatformFaultFires(PlatformFault kind);

// 0: no override; 1: *free_bytes set; 2: the query is to fail.
int PlatformFreeSpaceOverride(uint64_t* free_bytes);

// The installed question handler, or null.
QuestionHandler PlatformQuestionHandler(void** context);
