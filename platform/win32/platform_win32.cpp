// platform_win32.cpp - the platform seam on Win32 (kernel32, user32).
// This file is built for Windows only; CMake never compiles it elsewhere.
// Only wide functions: the core's UTF-8 paths and the program's code page
// 932 texts are converted explicitly, never through the system's code page.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

#include "platform/ascii.h"
#include "platform/cp932.h"
#include "platform/platform.h"
#include "platform/platform_shared.h"
#include "platform/win32/wide_text.h"

struct PlatformFileRec {
  HANDLE handle;
  std::string path;  // as opened; the file system itself ignores case
};

namespace {

int Failed(PlatformOperation operation) {
  return PlatformRecordFailure(operation, GetLastError());
}

// Takes handle over: closed again when no record can be had.
PlatformFile Wrap(HANDLE handle, const char* path) {
  PlatformFile file = new (std::nothrow) PlatformFileRec;
  if (file == nullptr) {
    CloseHandle(handle);
    PlatformRecordFailure(OP_ALLOCATE, ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  file->handle = handle;
  file->path = path;
  return file;
}

// A path that is not well-formed UTF-8, or too long for Windows, fails the
// call as a missing file would, with the conversion's own reason.
HANDLE CreateFileUtf8(const char* path, DWORD access, DWORD disposition, DWORD flags,
                      DWORD share = 0) {
  wchar_t wide[WIDE_PATH_SIZE];
  if (!Utf8PathToWide(path, wide)) return INVALID_HANDLE_VALUE;
  return CreateFileW(wide, access, share, nullptr, disposition, flags, nullptr);
}

// The base of a name as Windows reads it for devices: up to the first dot,
// without the spaces before that dot ("con .txt" is CON as well).
bool IsDeviceBase(const char* name, size_t length) {
  while (length > 0 && name[length - 1] == ' ') --length;
  char base[5] = {};
  if (length < 3 || length > 4) return false;
  for (size_t i = 0; i < length; ++i) {
    base[i] = LowerAscii(name[i]);
  }
  if (length == 3) {
    return std::strcmp(base, "con") == 0 || std::strcmp(base, "prn") == 0 ||
           std::strcmp(base, "aux") == 0 || std::strcmp(base, "nul") == 0;
  }
  bool numbered = base[3] >= '1' && base[3] <= '9';
  return numbered && (std::strncmp(base, "com", 3) == 0 || std::strncmp(base, "lpt", 3) == 0);
}

int DeleteUtf8(const char* path) {
  wchar_t wide[WIDE_PATH_SIZE];
  return Utf8PathToWide(path, wide) && DeleteFileW(wide) != 0;
}

}  // namespace

int PlatformOpenRead(const char* path, PlatformFile* file) {
  *file = nullptr;
  // Shared with other readers: a second join of the set, or a backup
  // program, may read the part at the same time. Parts are read once, front
  // to back; the cache manager reads ahead further and drops pages sooner
  // when told so.
  HANDLE h = CreateFileUtf8(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                            FILE_SHARE_READ);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    wchar_t wide[WIDE_PATH_SIZE];
    DWORD attributes = error == ERROR_ACCESS_DENIED && Utf8PathToWide(path, wide)
                           ? GetFileAttributesW(wide)
                           : INVALID_FILE_ATTRIBUTES;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return PlatformRecordFailure(OP_NOT_A_FILE, 0);  // the seam's refusal, as on POSIX
    }
    return PlatformRecordFailure(OP_OPEN_READ, error);
  }
  // A console, a pipe or a serial port would be read as a part and could
  // wait for input for ever.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return PlatformRecordFailure(OP_NOT_A_FILE, 0);
  }
  *file = Wrap(h, path);
  return *file != nullptr;
}

int PlatformOpenReadExact(const char* path, PlatformFile* file) {
  return PlatformOpenRead(path, file);
}

int PlatformFileSize(PlatformFile file, uint64_t* size) {
  DWORD high = 0;
  // A low part of 0xFFFFFFFF is a real size unless an error is set now,
  // not one left over from an earlier call.
  SetLastError(NO_ERROR);
  DWORD low = GetFileSize(file->handle, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return Failed(OP_FILE_SIZE);
  *size = (static_cast<uint64_t>(high) << 32) | low;
  return 1;
}

int PlatformReadFull(PlatformFile file, void* buffer, uint32_t count, uint32_t* done) {
  // ReadFile may return fewer bytes than asked before the end (pipes,
  // network redirectors); only 0 bytes mean the end of the file.
  *done = 0;
  char* p = static_cast<char*>(buffer);
  while (*done < count) {
    DWORD got = 0;
    if (!ReadFile(file->handle, p + *done, count - *done, &got, nullptr)) return Failed(OP_READ);
    if (got == 0) break;
    *done += got;
  }
  return 1;
}

int PlatformCreateNewFile(const char* path, PlatformFile* file) {
  *file = nullptr;
  // Nobody may read or write it meanwhile; deleting is shared, so that a
  // front end that must end at once can remove it while it is open.
  HANDLE h = CreateFileUtf8(path, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                            FILE_SHARE_DELETE);
  if (h == INVALID_HANDLE_VALUE) return Failed(OP_CREATE);
  *file = Wrap(h, path);
  if (*file == nullptr) DeleteUtf8(path);  // keeps the allocation's reason
  return *file != nullptr;
}

int PlatformWriteAll(PlatformFile file, const void* data, uint32_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    DWORD written = 0;
    if (!WriteFile(file->handle, p, count, &written, nullptr)) return Failed(OP_WRITE);
    if (written == 0) return PlatformRecordFailure(OP_WRITE, ERROR_DISK_FULL);
    p += written;
    count -= written;
  }
  return 1;
}

int PlatformReserveSpace(PlatformFile file, uint64_t size) {
  // The allocation past the end of the file is given back when the last
  // handle closes, so an unused part of it costs nothing.
  FILE_ALLOCATION_INFO info;
  info.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  return size != 0 &&
         SetFileInformationByHandle(file->handle, FileAllocationInfo, &info, sizeof info) != 0;
}

int PlatformSetFileTimes(PlatformFile file, uint64_t creation, uint64_t last_access,
                         uint64_t last_write) {
  FILETIME c = {static_cast<DWORD>(creation), static_cast<DWORD>(creation >> 32)};
  FILETIME a = {static_cast<DWORD>(last_access), static_cast<DWORD>(last_access >> 32)};
  FILETIME w = {static_cast<DWORD>(last_write), static_cast<DWORD>(last_write >> 32)};
  return SetFileTime(file->handle, &c, &a, &w) != 0 ? 1 : Failed(OP_SET_TIMES);
}

int PlatformWriteAt(PlatformFile file, uint64_t offset, const void* data, uint32_t count) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file->handle, to, nullptr, FILE_BEGIN)) return Failed(OP_WRITE);
  return PlatformWriteAll(file, data, count);
}

int PlatformReadAt(PlatformFile file, uint64_t offset, void* buffer, uint32_t count,
                   uint32_t* done) {
  *done = 0;
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file->handle, to, nullptr, FILE_BEGIN)) return Failed(OP_READ);
  return PlatformReadFull(file, buffer, count, done);
}

int PlatformFileStamp(PlatformFile file, uint64_t* creation, uint64_t* last_access,
                      uint64_t* last_write, uint32_t* attributes) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file->handle, &info)) return Failed(OP_FILE_STAMP);
  auto value = [](const FILETIME& t) {
    return static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
  };
  *creation = value(info.ftCreationTime);
  *last_access = value(info.ftLastAccessTime);
  *last_write = value(info.ftLastWriteTime);
  *attributes = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_ARCHIVE;
  return 1;
}

// The allocation past the end goes back when the last handle closes,
// which changes no time; set to the size now, it is given back at once.
int PlatformTrimReserve(PlatformFile file) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file->handle, &size)) return Failed(OP_FILE_SIZE);
  FILE_ALLOCATION_INFO info;
  info.AllocationSize = size;
  SetFileInformationByHandle(file->handle, FileAllocationInfo, &info, sizeof info);
  return 1;
}

const char* PlatformFilePath(PlatformFile file) { return file->path.c_str(); }

int PlatformClose(PlatformFile file) {
  if (file == nullptr) return 0;
  BOOL ok = CloseHandle(file->handle);
  if (!ok) Failed(OP_CLOSE);
  delete file;
  return ok != 0;
}

int PlatformSetAttributes(const char* path, uint32_t attributes) {
  wchar_t wide[WIDE_PATH_SIZE];
  int ok = Utf8PathToWide(path, wide) && SetFileAttributesW(wide, attributes) != 0;
  return ok ? 1 : Failed(OP_SET_ATTRIBUTES);
}

int PlatformDeleteFile(const char* path) { return DeleteUtf8(path) ? 1 : Failed(OP_DELETE); }

int PlatformNameExists(const char* path) {
  wchar_t wide[WIDE_PATH_SIZE];
  return Utf8PathToWide(path, wide) && GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
}

int PlatformOutputExists(const char* path) { return PlatformNameExists(path); }

int PlatformFileOpenable(const char* path) {
  HANDLE h = CreateFileUtf8(path, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return Failed(OP_OPENABLE);
  CloseHandle(h);
  return 1;
}

namespace {

int IdentityOf(const char* path, PlatformFileId* id);

}  // namespace

int PlatformPlaceNewFile(const char* from, const char* to, int durable) {
  wchar_t wide_from[WIDE_PATH_SIZE];
  wchar_t wide_to[WIDE_PATH_SIZE];
  // Without MOVEFILE_REPLACE_EXISTING the move fails for a taken name, in
  // the same step that would have made it.
  DWORD flags = durable ? MOVEFILE_WRITE_THROUGH : 0;
  int ok = Utf8PathToWide(from, wide_from) && Utf8PathToWide(to, wide_to) &&
           MoveFileExW(wide_from, wide_to, flags) != 0;
  return ok ? 1 : Failed(OP_PLACE);
}

int PlatformReplaceFile(const char* from, const char* to, const PlatformFileId* expected,
                        int durable) {
  PlatformFileId now;
  if (!IdentityOf(to, &now) || now.volume != expected->volume || now.index != expected->index) {
    return PlatformRecordFailure(OP_REPLACE, ERROR_ALREADY_EXISTS);
  }
  wchar_t wide_from[WIDE_PATH_SIZE];
  wchar_t wide_to[WIDE_PATH_SIZE];
  DWORD flags = MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0);
  int ok = Utf8PathToWide(from, wide_from) && Utf8PathToWide(to, wide_to) &&
           MoveFileExW(wide_from, wide_to, flags) != 0;
  return ok ? 1 : Failed(OP_REPLACE);
}

int PlatformFailureIsNameTaken(const PlatformFailure* failure) {
  return (failure->operation == OP_PLACE || failure->operation == OP_REPLACE) &&
         (failure->code == ERROR_ALREADY_EXISTS || failure->code == ERROR_FILE_EXISTS);
}

int PlatformIdentifyFile(const char* path, PlatformFileId* id) {
  return IdentityOf(path, id) ? 1 : Failed(OP_IDENTIFY);
}

int PlatformKeepPermissions(PlatformFile, const PlatformFileId*) { return 1; }

int PlatformFlushFile(PlatformFile file) {
  return FlushFileBuffers(file->handle) != 0 ? 1 : Failed(OP_FLUSH);
}

int PlatformFreeSpace(const char* target_dir, uint64_t* free_bytes) {
  // Asked of the directory itself, so that a folder with a volume mounted
  // on it, or a network share, answers for its own volume. A share's name
  // must end with a backslash; any directory may.
  wchar_t wide[WIDE_PATH_SIZE + 1];
  const wchar_t* dir = nullptr;  // the current directory's volume
  if (target_dir[0] != 0) {
    if (!Utf8PathToWide(target_dir, wide)) return Failed(OP_FREE_SPACE);
    size_t length = std::wcslen(wide);
    if (wide[length - 1] != L'\\' && wide[length - 1] != L'/') {
      wide[length] = L'\\';
      wide[length + 1] = 0;
    }
    dir = wide;
  }
  ULARGE_INTEGER available;  // to this user: a quota counts
  if (!GetDiskFreeSpaceExW(dir, &available, nullptr, nullptr)) return Failed(OP_FREE_SPACE);
  *free_bytes = available.QuadPart;
  return 1;
}

int PlatformNameIsDevice(const char* name) {
  const char* dot = std::strchr(name, '.');
  size_t length = dot != nullptr ? static_cast<size_t>(dot - name) : std::strlen(name);
  return IsDeviceBase(name, length);
}

int PlatformNameIsRefused(const char* name) {
  if (std::strpbrk(name, "<>|?*\"") != nullptr) return 1;
  size_t length = std::strlen(name);
  return length > 0 && (name[length - 1] == '.' || name[length - 1] == ' ');
}

int PlatformNameFits(const char* target_dir, const char* name) {
  (void)target_dir;  // every file system Windows writes to allows 255 units
  int units = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
  return units > 0 && units - 1 <= 255;
}

namespace {

constexpr size_t PATH_BUFFER_BYTES = 260;  // a path of the core with its NUL

int FileIdentity(const char* path, BY_HANDLE_FILE_INFORMATION* info) {
  wchar_t wide[WIDE_PATH_SIZE];
  if (!Utf8PathToWide(path, wide)) return 0;
  HANDLE h = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  int ok = GetFileInformationByHandle(h, info) != 0;
  CloseHandle(h);
  return ok;
}

int IdentityOf(const char* path, PlatformFileId* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!FileIdentity(path, &info)) return 0;
  id->volume = info.dwVolumeSerialNumber;
  id->index = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  id->birth = 0;
  id->mode = 0;
  return 1;
}

}  // namespace

int PlatformSameFile(const char* a, const char* b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  if (!FileIdentity(a, &ia) || !FileIdentity(b, &ib)) return 0;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

int PlatformListDirectory(const char* dir, DirectoryVisitor visit, void* context) {
  char pattern[PATH_BUFFER_BYTES];
  size_t length = std::strlen(dir);
  int separator = PlatformDirNeedsSeparator(dir);
  wchar_t wide[WIDE_PATH_SIZE];
  if (length + 3 > sizeof pattern) SetLastError(ERROR_FILENAME_EXCED_RANGE);
  int converted = length + 3 <= sizeof pattern;
  if (converted) {
    std::memcpy(pattern, dir, length);
    if (separator) pattern[length++] = '\\';
    pattern[length++] = '*';
    pattern[length] = 0;
    converted = Utf8PathToWide(pattern, wide);
  }
  if (!converted) return Failed(OP_LIST_DIRECTORY);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(wide, &found);
  if (search == INVALID_HANDLE_VALUE) {
    // A folder with nothing in it, not even "." (a drive's root).
    return GetLastError() == ERROR_FILE_NOT_FOUND ? 1 : Failed(OP_LIST_DIRECTORY);
  }
  DWORD error = ERROR_NO_MORE_FILES;  // the end of the listing, or the visitor stopped it
  for (;;) {
    // A name that has no UTF-8 form, or no room in a path, is no part.
    char name[PATH_BUFFER_BYTES];
    int is_dir = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!is_dir && WidePathToUtf8(found.cFileName, name, sizeof name) == PATH_CONVERTED &&
        !visit(context, name)) {
      break;
    }
    if (!FindNextFileW(search, &found)) {
      error = GetLastError();
      break;
    }
  }
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) return PlatformRecordFailure(OP_LIST_DIRECTORY, error);
  return 1;
}

const char PLATFORM_SEPARATOR = '\\';
const int PLATFORM_CASE_BLIND_NAMES = 1;

int PlatformPathFits(const char* path) {
  wchar_t wide[WIDE_PATH_SIZE];
  return Utf8PathToWide(path, wide);
}

int PlatformDirNeedsSeparator(const char* dir) {
  size_t length = std::strlen(dir);
  if (length == 0) return 0;
  char last = dir[length - 1];  // UTF-8: never the second byte of a character
  return last != '\\' && last != '/' && last != ':';
}

int PlatformStoredNameToNative(const char* stored, char* out, size_t out_size) {
  return Cp932TextToUtf8(stored, out, out_size);
}

int PlatformNativeTextToStored(const char* native, char* out, size_t out_size) {
  return Utf8TextToCp932(native, out, out_size);
}

void PlatformSendNotification(PlatformWindow window, uint32_t message, uint32_t wparam,
                              uint32_t lparam) {
  SendMessageW(reinterpret_cast<HWND>(window), message, wparam, static_cast<LPARAM>(lparam));
}

void PlatformPostNotification(PlatformWindow window, uint32_t message, uint32_t wparam,
                              uint32_t lparam) {
  PostMessageW(reinterpret_cast<HWND>(window), message, wparam, static_cast<LPARAM>(lparam));
}

// The receiver: a message-only window, never shown, whose procedure hands
// the worker's notifications to the handler. Sent notifications reach it
// while the owning thread is inside PeekMessage, so pumping is what lets
// the worker go on.
struct PlatformReceiverRec {
  HWND window;
  NotificationHandler handler;
  void* context;
  int handled;  // notifications handled during the current pump
};

namespace {

constexpr wchar_t RECEIVER_CLASS[] = L"VadelReceiver";
constexpr UINT FIRST_NOTIFICATION = WM_APP;
constexpr UINT LAST_NOTIFICATION = 0xBFFF;  // RegisterWindowMessage numbers start above

LRESULT CALLBACK ReceiverProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* receiver = reinterpret_cast<PlatformReceiver>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (receiver != nullptr && message >= FIRST_NOTIFICATION && message <= LAST_NOTIFICATION) {
    receiver->handler(receiver->context, message, static_cast<uint32_t>(wparam),
                      static_cast<uint32_t>(lparam));
    ++receiver->handled;
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

int RegisterReceiverClass(HINSTANCE instance) {
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = ReceiverProc;
  window_class.hInstance = instance;
  window_class.lpszClassName = RECEIVER_CLASS;
  // A second receiver finds the class there already.
  return RegisterClassW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

PlatformReceiver PlatformOpenReceiver(NotificationHandler handler, void* context) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!RegisterReceiverClass(instance)) {
    Failed(OP_OPEN_RECEIVER);
    return nullptr;
  }
  PlatformReceiver receiver = new (std::nothrow) PlatformReceiverRec{nullptr, handler, context, 0};
  if (receiver == nullptr) {
    PlatformRecordFailure(OP_OPEN_RECEIVER, ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  receiver->window = CreateWindowExW(0, RECEIVER_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     instance, nullptr);
  if (receiver->window == nullptr) {
    Failed(OP_OPEN_RECEIVER);
    delete receiver;
    return nullptr;
  }
  SetWindowLongPtrW(receiver->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(receiver));
  return receiver;
}

PlatformWindow PlatformReceiverWindow(PlatformReceiver receiver) {
  return reinterpret_cast<PlatformWindow>(receiver->window);
}

int PlatformPumpReceiver(PlatformReceiver receiver, int timeout_ms) {
  receiver->handled = 0;
  DWORD wait = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
  MsgWaitForMultipleObjects(0, nullptr, FALSE, wait, QS_ALLINPUT);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return receiver->handled;
}

void PlatformCloseReceiver(PlatformReceiver receiver) {
  DestroyWindow(receiver->window);
  delete receiver;
}

namespace {

struct ThreadStart {
  void (*body)(void*);
  void* argument;
};

DWORD WINAPI ThreadTrampoline(LPVOID raw) {
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.body(start.argument);
  return 0;
}

}  // namespace

int PlatformStartThread(void (*body)(void*), void* argument) {
  ThreadStart* start = new (std::nothrow) ThreadStart{body, argument};
  if (start == nullptr) return PlatformRecordFailure(OP_START_THREAD, ERROR_NOT_ENOUGH_MEMORY);
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, ThreadTrampoline, start, 0, &id);
  if (thread == nullptr) {
    Failed(OP_START_THREAD);
    delete start;
    return 0;
  }
  CloseHandle(thread);  // nobody waits for the worker
  return 1;
}

struct PlatformMonitorRec {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE condition = CONDITION_VARIABLE_INIT;
};

PlatformMonitor PlatformOpenMonitor() { return new (std::nothrow) PlatformMonitorRec; }

void PlatformEnterMonitor(PlatformMonitor monitor) { AcquireSRWLockExclusive(&monitor->lock); }

void PlatformLeaveMonitor(PlatformMonitor monitor) { ReleaseSRWLockExclusive(&monitor->lock); }

void PlatformWaitMonitor(PlatformMonitor monitor) {
  SleepConditionVariableSRW(&monitor->condition, &monitor->lock, INFINITE, 0);
}

void PlatformNotifyMonitor(PlatformMonitor monitor) { WakeAllConditionVariable(&monitor->condition); }

void PlatformCloseMonitor(PlatformMonitor monitor) { delete monitor; }  // nothing to destroy

uint32_t PlatformNoMemoryCode() { return ERROR_NOT_ENOUGH_MEMORY; }

int PlatformFailureIsDiskFull(const PlatformFailure* failure) {
  return failure->operation != OP_NONE &&
         (failure->code == ERROR_DISK_FULL || failure->code == ERROR_HANDLE_DISK_FULL);
}

void PlatformDescribeFailure(const PlatformFailure* failure, char* text, size_t size) {
  if (size == 0) return;
  if (failure->operation == OP_NOT_A_FILE) {
    std::snprintf(text, size, "%s", "Not a regular file");
    return;
  }
  if (failure->operation == OP_NONE) {
    std::snprintf(text, size, "%s", "no failure");
    return;
  }
  // English where the system has it (a Japanese system may have only its
  // own texts), then the system's default language.
  wchar_t wide[512];
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD n = FormatMessageW(flags, nullptr, failure->code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                           wide, 512, nullptr);
  if (n == 0) n = FormatMessageW(flags, nullptr, failure->code, 0, wide, 512, nullptr);
  while (n > 0 && (wide[n - 1] == L'\r' || wide[n - 1] == L'\n' || wide[n - 1] == L' ' ||
                   wide[n - 1] == L'.')) {
    --n;
  }
  int produced = n == 0 ? 0
                        : WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), text,
                                              static_cast<int>(size - 1), nullptr, nullptr);
  if (produced <= 0) {
    std::snprintf(text, size, "error %lu", static_cast<unsigned long>(failure->code));
    return;
  }
  text[produced] = 0;
}
