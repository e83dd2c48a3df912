// platform_shared.h - what both implementations of the seam share: the
// failure record. Read by the implementations (and the fault wrapper)
// only.
#pragma once

#include "platform/platform.h"

// Records a failure of operation with the system's code on the calling
// thread; returns 0, the failed call's result.
int PlatformRecordFailure(PlatformOperation operation, uint32_t code);

// Each implementation's code for memory that cannot be had (ENOMEM,
// ERROR_NOT_ENOUGH_MEMORY).
uint32_t PlatformNoMemoryCode();
