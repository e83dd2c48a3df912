// platform.h - what the core needs of the operating system, in our own names.
//
// The core (format/, naming/, join/) reaches files, windows and threads
// only through this header. The seam shows no window and asks nothing:
// the front end answers the worker's questions (join_worker.h). Exactly
// one implementation is linked: platform/win32/ or platform/posix/, chosen
// by CMake (tests and fuzzers get the same one behind the fault wrapper of
// platform/fault/). Nothing here exposes <windows.h>, HANDLE or errno; each
// call is a whole task and reports its outcome as 1 (done) or 0 (failed).
// Every call that fails records, for the calling thread, which operation
// failed and the system's own error code (errno, GetLastError), so that a
// front end can say why; queries that answer "no" are no failures and
// record nothing.
//
// All paths are NUL-terminated UTF-8 byte strings, on Windows as on POSIX,
// so that any name a user can type or pick reaches the file system whole
// whatever the system's code page. Win32 turns them into UTF-16 for the
// wide functions and refuses what is not well-formed UTF-8. Each platform
// has one path limit, the system's own (PlatformPathFits); a longer path
// is refused, never cut, and PLATFORM_PATH_BUFFER_SIZE holds any path
// that passes. The separator and the drive colon are ASCII, and no byte of
// a multi-byte UTF-8 character is, so a byte-wise search for them (or for
// a counter token) is exact. Texts (messages, questions, the information
// report, stored names) stay code page 932; a text that embeds a path says
// where the path sits, so that each part is converted by its own rule.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- failures

enum PlatformOperation : uint32_t {
  OP_NONE,  // no failure recorded
  OP_OPEN_READ,
  OP_FILE_SIZE,
  OP_READ,
  OP_CREATE,
  OP_WRITE,
  OP_SET_TIMES,
  OP_CLOSE,
  OP_SET_ATTRIBUTES,
  OP_DELETE,
  OP_OPENABLE,  // PlatformFileOpenable's answer 0 for an existing name
  OP_REPLACE,
  OP_FREE_SPACE,
  OP_ALLOCATE,
  OP_START_THREAD,
  OP_FILE_STAMP,
  OP_LIST_DIRECTORY,
  OP_NOT_A_FILE,  // PlatformOpenRead found a directory, FIFO, device or socket; code 0
  OP_OPEN_RECEIVER,
  OP_FLUSH,      // PlatformFlushFile
  OP_FLUSH_DIR,  // the directory of a placed or replaced file, made durable
  OP_PLACE,      // PlatformPlaceNewFile
  OP_IDENTIFY,   // PlatformIdentifyFile found nothing it could identify
  OPERATION_COUNT
};

struct PlatformFailure {
  PlatformOperation operation;
  uint32_t code;  // errno or GetLastError; 0 where the seam itself refused (OP_NOT_A_FILE)
};

// The last failure recorded on the calling thread (OP_NONE when none
// since PlatformClearFailure).
PlatformFailure PlatformLastFailure();
void PlatformClearFailure();

// Whether failure is the file system running out of room (a full disk or
// an exhausted quota), as the system said it.
int PlatformFailureIsDiskFull(const PlatformFailure* failure);

// The system's text for failure into text (size bytes, NUL-terminated):
// UTF-8, without a final period or line end, for example "Not a
// directory". POSIX: strerror's text; Win32: FormatMessage's in US English
// where the system has it, else in its own language, else "error N". Both:
// "Not a regular file" for OP_NOT_A_FILE, "no failure" for OP_NONE.
void PlatformDescribeFailure(const PlatformFailure* failure, char* text, size_t size);

// ---------------------------------------------------------------- memory

// A heap block of bytes bytes (0 counts as 1), or null, recorded as
// OP_ALLOCATE with ENOMEM or ERROR_NOT_ENOUGH_MEMORY; release it with
// PlatformRelease, which takes null too.
void* PlatformAllocate(size_t bytes);
void PlatformRelease(void* block);

// ---------------------------------------------------------------- files

struct PlatformFileRec;
typedef PlatformFileRec* PlatformFile;  // null: no file

// Opens an existing regular file for reading, sharing it with other
// readers: a second join of the same set, or a backup program, may read it
// at the same time, but not while a writer of ours holds it (Win32: no
// write sharing; POSIX: a shared flock, which the writer's exclusive one
// refuses). Never blocks: a directory, FIFO, device or socket is refused
// without being read, recorded as OP_NOT_A_FILE with code 0 on both.
// Missing, locked or unreadable files fail as OP_OPEN_READ. The final
// component is found without regard to ASCII case: Win32 by the file
// system itself (which ignores case in every component); POSIX tries the
// exact name, then the final component's directory for a name that
// differs only in ASCII case, the smallest such name winning. The file is
// read front to back, and both tell the system so (read-ahead), which
// never changes what a read returns.
int PlatformOpenRead(const char* path, PlatformFile* file);

// PlatformOpenRead of exactly this name: no search for one that differs in
// case, for a caller that has looked the name up in a listing of its own.
// Win32, whose file system ignores case, opens it as PlatformOpenRead does.
int PlatformOpenReadExact(const char* path, PlatformFile* file);

// Full size of an open file, 64 bits, so that callers can refuse what does
// not fit their 32-bit counts instead of seeing a truncated size. Read back
// from the file system: for an output, what has been written so far.
int PlatformFileSize(PlatformFile file, uint64_t* size);

// Reads count bytes from the current position, looping over partial reads
// until count bytes or the end of the file; *done receives the bytes read,
// fewer than count only when the file ends first (a short read, not a
// failure). 0 (OP_READ) when the system refuses a read.
int PlatformReadFull(PlatformFile file, void* buffer, uint32_t count, uint32_t* done);

// Creates a new file for writing that nobody else may read or write while
// it is open (Win32: only delete sharing; POSIX: an exclusive flock); fails
// (OP_CREATE) if the name exists, so that no foreign file is ever
// clobbered (outputs are written under a fresh temporary name and put in
// place with PlatformReplaceFile).
int PlatformCreateNewFile(const char* path, PlatformFile* file);

// Writes all count bytes, looping over partial writes; 0 (OP_WRITE) on any
// failure, and a write that takes nothing counts as a full disk (ENOSPC,
// ERROR_DISK_FULL).
int PlatformWriteAll(PlatformFile file, const void* data, uint32_t count);

// Sets aside room for size bytes in an open output without changing its
// size, so that the file system lays the file out at once instead of write
// by write. Only advice: 0 when nothing was set aside (POSIX sets nothing
// aside on tmpfs, where it would only zero pages early), records nothing,
// and the writes work either way. Room left unused is given back when the
// file is closed.
int PlatformReserveSpace(PlatformFile file, uint64_t size);

// Sets creation, last access and last write time (FILETIME values, UTC) of
// an open file. POSIX has no settable creation time and ignores it.
int PlatformSetFileTimes(PlatformFile file, uint64_t creation, uint64_t last_access,
                         uint64_t last_write);

// Gives back room that PlatformReserveSpace set aside past what was
// written, so that the size is final before the times are set: cutting a
// file afterwards would make its last write time now. 0 (OP_WRITE) when
// the cut fails.
int PlatformTrimReserve(PlatformFile file);

// The path under which file was opened: for a part found without regard to
// case, the name it really has.
const char* PlatformFilePath(PlatformFile file);

// Closes the file; 0 (OP_CLOSE) when the close reported a failure (data may
// be lost). The handle is released either way; null is refused with 0 and
// records nothing.
int PlatformClose(PlatformFile file);

// Windows file attribute bits. Win32 sets them as given; POSIX maps
// FILE_ATTRIBUTE_READONLY (1) to clearing the three write permissions, and
// without it changes nothing (the other bits have no POSIX meaning).
int PlatformSetAttributes(const char* path, uint32_t attributes);

// Deletes a file (not a directory); 0 (OP_DELETE) when it cannot.
int PlatformDeleteFile(const char* path);

// Whether a file system object of this name exists (file or directory),
// its final component compared without regard to ASCII case; a failed query
// counts as absent. Used by the part-name style probe.
int PlatformNameExists(const char* path);

// Whether something of exactly this name exists (file, directory, link or
// other), so that an output of that name would replace it. Exact on POSIX,
// where OUT.BIN and out.bin are two names; Windows compares without regard
// to case by itself. A failed query counts as absent.
int PlatformOutputExists(const char* path);

// Whether path names an existing file (not a directory) that nobody holds
// open, so that it could be replaced now; the existence test before an
// output file is replaced. Rights to read it are not needed. Win32: it can
// be opened with no access rights and no sharing; POSIX: it is no
// directory and no cooperating program holds its lock. 0 records why
// (OP_OPENABLE).
int PlatformFileOpenable(const char* path);

// What makes a file the one it is, whatever its name: the device and inode
// number (POSIX), the volume serial number and file index (Win32). A file
// made where another was just removed may get its inode number, so POSIX
// adds the birth time where the file system keeps one (birth, in ns; 0
// where it keeps none). NTFS's file index holds a sequence number of its
// own. mode is its POSIX type and permission bits (0 on Win32), so that a
// file put in the place of a regular file can keep them.
struct PlatformFileId {
  uint64_t volume;
  uint64_t index;
  uint64_t birth;
  uint32_t mode;
};

// The identity of whatever has exactly this name (on POSIX a link itself,
// not what it leads to); 0 (OP_IDENTIFY) when nothing has.
int PlatformIdentifyFile(const char* path, PlatformFileId* id);

// Gives an open output the permission bits of the file id names, before
// it takes that file's place, so that a replaced file keeps who may read
// and write it. Nothing on Win32, where the attributes alone are set.
int PlatformKeepPermissions(PlatformFile file, const PlatformFileId* id);

// Forces what was written to an open output onto the disk, with its size
// and times (fsync; FlushFileBuffers), so that a power cut after this call
// costs it nothing; 0 (OP_FLUSH) when the system cannot. Costly: only for
// a file that is to take the place of the only good copy (a replaced file,
// parts about to be removed).
int PlatformFlushFile(PlatformFile file);

// Puts the closed file from in place under the name to, and only if that
// name is free: in one step where the system offers it (renameat2 with
// RENAME_NOREPLACE; MoveFileExW without MOVEFILE_REPLACE_EXISTING), by
// link and unlink where it does not, and where links cannot be made either
// (FAT on POSIX) by a test for the name and a rename. Never replaces
// anything. durable: the new name is on disk when it returns (POSIX: the
// directory is flushed, OP_FLUSH_DIR when that fails; Win32:
// MOVEFILE_WRITE_THROUGH). A taken name fails (OP_PLACE) with a code for
// which PlatformFailureIsNameTaken holds, and from stays as it was.
int PlatformPlaceNewFile(const char* from, const char* to, int durable);

// Renames from over to, replacing the file there (POSIX rename, Win32
// MoveFileExW with MOVEFILE_REPLACE_EXISTING), but only while to is still
// the file expected names: it is identified again just before the rename.
// Another file at to, or none, fails (OP_REPLACE) as a taken name does, and
// nothing is replaced. The check and the rename are two steps: a file put
// at to in the moment between them (microseconds, with no question and no
// data in between) is still replaced; no system call offers both in one.
// durable as for PlatformPlaceNewFile.
int PlatformReplaceFile(const char* from, const char* to, const PlatformFileId* expected,
                        int durable);

// Whether failure says that a name was taken (or no longer held the file
// that was to be replaced), so that nothing was put there.
int PlatformFailureIsNameTaken(const PlatformFailure* failure);

// Free bytes that this user may write into target_dir (empty: the current
// directory), asked of the directory itself, so that the answer is for the
// volume that holds it, a mounted one or a network share included: POSIX
// statvfs (the blocks available to unprivileged users), Win32
// GetDiskFreeSpaceExW (quotas count). 0 (OP_FREE_SPACE) when the system
// cannot say, a missing directory included.
int PlatformFreeSpace(const char* target_dir, uint64_t* free_bytes);

// Writes all count bytes at offset from the start of the file, as
// PlatformWriteAll does (OP_WRITE when the position cannot be set); the
// file position ends after them. Used to put a header in front of data
// whose CRC is known only once it is written.
int PlatformWriteAt(PlatformFile file, uint64_t offset, const void* data, uint32_t count);

// Reads count bytes at offset from the start of the file, as
// PlatformReadFull does (short only where the file ends; OP_READ also when
// the position cannot be set); the file position ends after them. One
// thread at a time per file.
int PlatformReadAt(PlatformFile file, uint64_t offset, void* buffer, uint32_t count,
                   uint32_t* done);

// Times (FILETIME, UTC) and Windows attribute bits of an open file. POSIX
// has no birth time and gives the last write time as creation time; its
// attributes are FILE_ATTRIBUTE_ARCHIVE, plus FILE_ATTRIBUTE_READONLY when
// the owner may not write. 0 (OP_FILE_STAMP) when the system cannot say.
int PlatformFileStamp(PlatformFile file, uint64_t* creation, uint64_t* last_access,
                      uint64_t* last_write, uint32_t* attributes);

// Calls visit with the name of each entry of dir (the current directory
// when empty) that is no directory, in no particular order; visit returns
// 0 to stop early. Win32 also leaves out names that have no UTF-8 form or
// no room in a path buffer. 0 (OP_LIST_DIRECTORY) when the directory
// cannot be read, at the start or on the way.
typedef int (*DirectoryVisitor)(void* context, const char* name);
int PlatformListDirectory(const char* dir, DirectoryVisitor visit, void* context);

// Whether both names lead to the same existing file (the same device and
// file number, the same volume and file index), however they are spelled;
// 0 when either is missing. A query: it records no failure.
int PlatformSameFile(const char* a, const char* b);

// ---------------------------------------------------------------- paths

// Bytes of a buffer that holds any path the seam takes, with its NUL, on
// either platform: 259 UTF-16 units take at most 777 bytes of UTF-8.
constexpr uint32_t PLATFORM_PATH_BUFFER_SIZE = 1024;

// Whether the system takes path whole: on Win32 at most 259 UTF-16 units
// (MAX_PATH with its NUL), on POSIX at most 1023 bytes. Win32's calls
// refuse a longer path as a missing name, with ERROR_FILENAME_EXCED_RANGE.
int PlatformPathFits(const char* path);

// The separator put between a directory and a file name.
extern const char PLATFORM_SEPARATOR;

// 1 where the file system itself finds a name without regard to ASCII case
// (Win32), so that a query of one name answers for every spelling; 0 on
// POSIX, where the core looks a name up in a listing of its folder.
extern const int PLATFORM_CASE_BLIND_NAMES;

// Whether a separator must be put after dir before a file name is appended:
// 0 when dir is empty or already ends with a separator (on Win32 '\\' or
// '/') or, on Win32, with a drive colon. The last byte decides: in UTF-8 it
// is never the second byte of a wider character.
int PlatformDirNeedsSeparator(const char* dir);

// Turns the final component of a stored name (code page 932) into a native
// file name in out (out_size bytes with its NUL): its UTF-8 form on both
// platforms. 0 when a byte is not code page 932 or the result does not fit.
int PlatformStoredNameToNative(const char* stored, char* out, size_t out_size);

// Whether a native file name (no directory) names a device rather than a
// file on this platform: on Win32 CON, PRN, AUX, NUL, COM1-COM9 and
// LPT1-LPT9, in any case, with or without an extension; never on POSIX.
int PlatformNameIsDevice(const char* name);

// Whether a native file name (no directory) is one this platform's file
// system refuses or changes, though it is no device: on Win32 one that
// holds < > | ? * or " or ends with a dot or a space (which Windows drops);
// never on POSIX.
int PlatformNameIsRefused(const char* name);

// Whether a native file name (no directory) is short enough for the file
// system that holds target_dir (empty: the current directory; null: no
// folder in particular, 255 bytes): POSIX asks pathconf for NAME_MAX, 255
// bytes when it cannot say; Win32 allows 255 UTF-16 units.
int PlatformNameFits(const char* target_dir, const char* name);

// The other way: native text (a file name, a comment typed on the command
// line) as code page 932 for a part's records, converted from UTF-8 on both
// platforms. 0 when it cannot be converted or does not fit out_size bytes
// with its NUL.
int PlatformNativeTextToStored(const char* native, char* out, size_t out_size);

// ---------------------------------------------------------------- windows

// The receiver of the worker's notifications: a window of the thread that
// opened it (Win32: a hidden message-only window; POSIX: a message port).
// Delivery is that of window messages on both: a send returns after the
// receiving thread has handled that very notification, a post is queued
// and returns at once, and notifications are handled in the order they
// were sent or posted. A dialog's own HWND is a PlatformWindow as well.
struct PlatformWindowRec;
typedef PlatformWindowRec* PlatformWindow;

// Synchronous: returns after the receiving thread has handled the message.
void PlatformSendNotification(PlatformWindow window, uint32_t message, uint32_t wparam,
                              uint32_t lparam);

// Asynchronous: queued behind everything sent or posted before.
void PlatformPostNotification(PlatformWindow window, uint32_t message, uint32_t wparam,
                              uint32_t lparam);

typedef void (*NotificationHandler)(void* context, uint32_t message, uint32_t wparam,
                                    uint32_t lparam);

struct PlatformReceiverRec;
typedef PlatformReceiverRec* PlatformReceiver;

// Opens a receiver owned by the calling thread, which alone pumps it and
// closes it; handler(context, ...) runs on that thread for each
// notification (numbers from 0x8000, WM_APP). Null when it cannot be made,
// recorded as OP_OPEN_RECEIVER.
PlatformReceiver PlatformOpenReceiver(NotificationHandler handler, void* context);
PlatformWindow PlatformReceiverWindow(PlatformReceiver receiver);

// Waits up to timeout_ms (negative: without limit) for a notification, then
// handles every one that has arrived. Returns how many were handled.
int PlatformPumpReceiver(PlatformReceiver receiver, int timeout_ms);

// Only once no thread can send or post to it any more.
void PlatformCloseReceiver(PlatformReceiver receiver);

// ---------------------------------------------------------------- texts

// Where a native path sits in a text that is otherwise code page 932, so
// that a front end can convert each part by its own rule. length 0: none.
struct TextSpan {
  uint32_t start;
  uint32_t length;
};

// ---------------------------------------------------------------- threads

// Starts body(argument) on a new thread with the default stack size; nobody
// waits for it. 0 (OP_START_THREAD, with the memory code when the start
// record could not be had) when the thread could not be started.
int PlatformStartThread(void (*body)(void*), void* argument);

// A lock with one condition, for threads that hand work to each other many
// times a second (the join and its writer thread). On Windows a slim
// reader/writer lock and a condition variable, which wait in user mode
// rather than on a kernel object: under Wine a semaphore or an event costs
// a round trip to its server at every hand-over, which took a third of a
// join's time. POSIX: a pthread mutex and condition. null when there is no
// memory for it.
struct PlatformMonitorRec;
typedef PlatformMonitorRec* PlatformMonitor;
PlatformMonitor PlatformOpenMonitor();
void PlatformEnterMonitor(PlatformMonitor monitor);
void PlatformLeaveMonitor(PlatformMonitor monitor);
// Leaves the monitor, sleeps until a notification (or for no reason at
// all: test the condition in a loop), and enters it again.
void PlatformWaitMonitor(PlatformMonitor monitor);
// Wakes every thread waiting in the monitor.
void PlatformNotifyMonitor(PlatformMonitor monitor);
// Only once no thread is in it or waits for it.
void PlatformCloseMonitor(PlatformMonitor monitor);
