// real_names.h - forced (-include) into every source of the real seam when
// CMake builds it a second time for the fault wrapper: the calls that the
// wrapper takes over are named Real..., and the file record becomes the
// real one that the wrapper's own record holds. No source includes it, so
// the programs' seam is built from the same sources without it.
#pragma once

#define PlatformFileRec RealPlatformFileRec
#define PlatformAllocate RealPlatformAllocate
#define PlatformOpenRead RealPlatformOpenRead
#define PlatformOpenReadExact RealPlatformOpenReadExact
#define PlatformCreateNewFile RealPlatformCreateNewFile
#define PlatformFileSize RealPlatformFileSize
#define PlatformReadFull RealPlatformReadFull
#define PlatformWriteAll RealPlatformWriteAll
#define PlatformWriteAt RealPlatformWriteAt
#define PlatformReadAt RealPlatformReadAt
#define PlatformReserveSpace RealPlatformReserveSpace
#define PlatformSetFileTimes RealPlatformSetFileTimes
#define PlatformFileStamp RealPlatformFileStamp
#define PlatformClose RealPlatformClose
#define PlatformReplaceFile RealPlatformReplaceFile
#define PlatformPlaceNewFile RealPlatformPlaceNewFile
#define PlatformFlushFile RealPlatformFlushFile
#define PlatformTrimReserve RealPlatformTrimReserve
#define PlatformFilePath RealPlatformFilePath
#define PlatformKeepPermissions RealPlatformKeepPermissions
#define PlatformDeleteFile RealPlatformDeleteFile
#define PlatformFreeSpace RealPlatformFreeSpace
#define PlatformDescribeFailure RealPlatformDescribeFailure
