// test_hooks.h - hooks for tests into the seam: faults that name the
// operation and the path they break, and a fixed answer for the free-space
// query. They live in the fault wrapper (platform/fault/), which only test
// and fuzz binaries link: the programs hold none of them.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Arms a fault: the nth call (1: the next) of operation whose path ends with
// path_end fails as if the system had refused it, recording an injected
// failure. path_end null: any call of operation; calls that name no path
// (OP_ALLOCATE) match only a null path_end. Operations that take hooks:
// OP_OPEN_READ, OP_READ (PlatformReadFull and PlatformReadAt), OP_CREATE,
// OP_WRITE (PlatformWriteAll and PlatformWriteAt), OP_CLOSE (the handle is
// released all the same), OP_REPLACE and OP_PLACE (the path is the
// target), OP_FLUSH, OP_DELETE and OP_ALLOCATE. One fault per operation;
// nth 0 disarms it.
void PlatformInjectFault(PlatformOperation operation, const char* path_end, int nth);
void PlatformClearFaults();

// Arms OP_WRITE as PlatformInjectFault does, failing with the system's own
// code for a full disk, so that the failure reads as a real one.
void PlatformInjectDiskFull(const char* path_end, int nth);

// 1 while the fault armed for operation has not fired yet.
int PlatformFaultArmed(PlatformOperation operation);

// Whether failure was made by PlatformInjectFault (not by the system, nor
// by PlatformInjectDiskFull, whose failures read as real ones).
int PlatformFailureInjected(const PlatformFailure* failure);

// Calls observer(context, operation, path) as each step that a power cut
// or a concurrent program could catch half done begins: OP_FLUSH (the
// file's path), OP_PLACE and OP_REPLACE (the target), OP_DELETE (the
// path); and OP_FLUSH_DIR (the target) once a durable place or replace,
// which flushes its directory, is done. A test sees their order and may
// change the file system in their way. Null: none.
typedef void (*CallObserver)(void* context, PlatformOperation operation, const char* path);
void PlatformObserveCalls(CallObserver observer, void* context);

// mode 0: real query; 1: report free_bytes; 2: report that the query failed.
void PlatformOverrideFreeSpace(int mode, uint64_t free_bytes);
