// platform.h - what the core needs of the operating system, in our own names.
//
// The core (format/, naming/, join/) reaches files, windows, questions and
// threads only through this header. Exactly one implementation is linked:
// platform/win32/ or platform/posix/, chosen by CMake. Nothing here exposes
// <windows.h>, HANDLE or errno; each call is a whole task and reports its
// outcome as 1 (done) or 0 (failed), keeping the raw error for diagnostics.
//
// All paths are NUL-terminated byte strings: code page 932 on Windows,
// UTF-8 on POSIX.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- files

struct PlatformFileRec;
typedef PlatformFileRec* PlatformFile;  // null: no file

// Opens an existing file for reading with no sharing: while it is open no
// other program may open it. Fails for missing, locked or unreadable files.
// The final component is found without regard to ASCII case, as on Windows.
int PlatformOpenRead(const char* path, PlatformFile* file);

// Full size of an open file, 64 bits, so that callers can refuse what does
// not fit their 32-bit counts instead of seeing a truncated size.
int PlatformFileSize(PlatformFile file, uint64_t* size);

// Reads count bytes at the current position as one task; *done receives the
// bytes read, fewer than count only when the file ends first (a short read,
// not a failure).
int PlatformReadOnce(PlatformFile file, void* buffer, uint32_t count, uint32_t* done);

// Creates a file for writing with no sharing. exclusive 0: an existing file
// is emptied and reused (create-always); exclusive 1: fails if the name
// exists (used for temporary names, so that no foreign file is clobbered).
int PlatformCreateOutput(const char* path, int exclusive, PlatformFile* file);

// Writes all count bytes, looping over partial writes; 0 on any failure or
// short write (a full disk).
int PlatformWriteAll(PlatformFile file, const void* data, uint32_t count);

// Current size of an open file, low 32 bits, read back from the file system.
int PlatformCurrentSize(PlatformFile file, uint32_t* size);

// Sets creation, last access and last write time (FILETIME values, UTC).
// POSIX has no settable creation time and ignores it.
int PlatformSetFileTimes(PlatformFile file, uint64_t creation, uint64_t last_access,
                         uint64_t last_write);

// Closes the file; 0 when the close reported a failure (data may be lost).
// The handle is released either way.
int PlatformClose(PlatformFile file);

// Windows file attribute bits; POSIX maps FILE_ATTRIBUTE_READONLY (1) to
// clearing the write permissions and ignores the other bits.
int PlatformSetAttributes(const char* path, uint32_t attributes);

int PlatformDeleteFile(const char* path);

// Whether a file system object of this name exists (file or directory),
// its final component compared without regard to ASCII case; a failed query
// counts as absent. Used by the part-name style probe.
int PlatformNameExists(const char* path);

// Whether an existing file can be opened with no access rights and no
// sharing; the existence test before an output file is replaced.
int PlatformFileOpenable(const char* path);

// Renames from over to, replacing an existing file of that name.
int PlatformReplaceFile(const char* from, const char* to);

// Free bytes for files written into target_dir. drive is the drive letter
// taken from target_dir (0 for none, meaning the current directory's
// drive); Win32 asks the drive's root, POSIX asks target_dir itself (the
// current directory when empty) and ignores drive.
int PlatformFreeSpace(const char* target_dir, int32_t drive, uint64_t* free_bytes);

// Writes all count bytes at offset from the start of the file, as
// PlatformWriteAll does; the file position ends after them. Used to put a
// header in front of data whose CRC is known only once it is written.
int PlatformWriteAt(PlatformFile file, uint64_t offset, const void* data, uint32_t count);

// Times (FILETIME, UTC) and Windows attribute bits of an open file. POSIX
// has no birth time and gives the last write time as creation time; its
// attributes are FILE_ATTRIBUTE_ARCHIVE, plus FILE_ATTRIBUTE_READONLY when
// the owner may not write.
int PlatformFileStamp(PlatformFile file, uint64_t* creation, uint64_t* last_access,
                      uint64_t* last_write, uint32_t* attributes);

// Calls visit with each name in dir (the current directory when empty),
// "." and ".." left out, in no particular order; directories may be among
// them on POSIX, never on Win32. visit returns 0 to stop early. 0 when the
// directory cannot be read.
typedef int (*DirectoryVisitor)(void* context, const char* name);
int PlatformListDirectory(const char* dir, DirectoryVisitor visit, void* context);

// Whether both names lead to the same existing file (the same device and
// file number), however they are spelled; 0 when either is missing.
int PlatformSameFile(const char* a, const char* b);

// ---------------------------------------------------------------- paths

// The separator put between a directory and a file name.
extern const char PLATFORM_SEPARATOR;

// Whether a separator must be put after dir before a file name is appended
// (0 when dir already ends with one, or, on Win32, with a drive colon).
int PlatformDirNeedsSeparator(const char* dir);

// Turns the final component of a stored name (code page 932) into a native
// file name in out (out_size bytes with its NUL): a copy on Win32, a
// conversion to UTF-8 on POSIX. 0 when it cannot be converted or does not fit.
int PlatformStoredNameToNative(const char* stored, char* out, size_t out_size);

// The other way: native text (a file name, a comment typed on the command
// line) as code page 932 for a part's records: a copy on Win32, a
// conversion from UTF-8 on POSIX. 0 when it cannot be converted or does not
// fit out_size bytes with its NUL.
int PlatformNativeTextToStored(const char* native, char* out, size_t out_size);

// ---------------------------------------------------------------- windows

// The receiver of the worker's notifications: an HWND on Win32, a message
// port (platform/posix/message_port.h) on POSIX.
struct PlatformWindowRec;
typedef PlatformWindowRec* Window;

// Synchronous: returns after the receiving thread has handled the message.
void PlatformSendNotification(Window window, uint32_t message, uint32_t wparam, uint32_t lparam);

// Asynchronous: queued behind everything sent or posted before.
void PlatformPostNotification(Window window, uint32_t message, uint32_t wparam, uint32_t lparam);

// ---------------------------------------------------------------- questions

// A yes/no question owned by owner, asked on the calling thread; No is the
// default. Win32: a message box (caption "Vadelmik", Yes/No, warning icon,
// No as default). A handler installed with PlatformSetQuestionHandler takes
// its place (always on POSIX, where no handler means No). Returns 1 for Yes.
int PlatformAskYesNo(Window owner, const char* text);

typedef int (*QuestionHandler)(void* context, Window owner, const char* text);
void PlatformSetQuestionHandler(QuestionHandler handler, void* context);

// ---------------------------------------------------------------- threads

// Starts body(argument) on a new thread with the default stack size; nobody
// waits for it. 0 when the thread could not be started.
int PlatformStartThread(void (*body)(void*), void* argument);

// ---------------------------------------------------------------- debugger

// Win32: OutputDebugStringA. POSIX: stderr when VADEL_DEBUG_OUTPUT is set.
void PlatformDebugOutput(const char* text);

// ---------------------------------------------------------------- faults

// Test hooks, honoured by both implementations: a countdown that makes the
// Nth call of one operation fail (1: the next call), and a fixed answer for
// the free-space query. Not used by the programs themselves.
enum PlatformFault {
  FAULT_OPEN_READ,
  FAULT_CREATE,
  FAULT_WRITE,
  FAULT_CLOSE,
  FAULT_REPLACE,
  FAULT_KIND_COUNT
};
void PlatformInjectFault(PlatformFault kind, int countdown);  // 0 disarms
void PlatformClearFaults();
// mode 0: real query; 1: report free_bytes; 2: report that the query failed.
void PlatformOverrideFreeSpace(int mode, uint64_t free_bytes);
