// platform_win32.cpp - the platform seam on Win32 (kernel32, user32).
// This file is built for Windows only; CMake never compiles it elsewhere.
#include <windows.h>

#include <cstring>
#include <new>

#include "platform/cp932.h"
#include "platform/fault.h"
#include "platform/platform.h"

struct PlatformFileRec {
  HANDLE handle;
};

namespace {

PlatformFile Wrap(HANDLE handle) {
  PlatformFile file = new (std::nothrow) PlatformFileRec;
  if (file == nullptr) {
    CloseHandle(handle);
    return nullptr;
  }
  file->handle = handle;
  return file;
}

}  // namespace

int PlatformOpenRead(const char* path, PlatformFile* file) {
  *file = nullptr;
  if (PlatformFaultFires(FAULT_OPEN_READ)) return 0;
  HANDLE h = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  *file = Wrap(h);
  return *file != nullptr;
}

int PlatformFileSize(PlatformFile file, uint64_t* size) {
  DWORD high = 0;
  // A low part of 0xFFFFFFFF is a real size unless an error is set now,
  // not one left over from an earlier call.
  SetLastError(NO_ERROR);
  DWORD low = GetFileSize(file->handle, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return 0;
  *size = (static_cast<uint64_t>(high) << 32) | low;
  return 1;
}

int PlatformReadOnce(PlatformFile file, void* buffer, uint32_t count, uint32_t* done) {
  DWORD got = 0;
  BOOL ok = ReadFile(file->handle, buffer, count, &got, nullptr);
  *done = got;
  return ok != 0;
}

int PlatformCreateOutput(const char* path, int exclusive, PlatformFile* file) {
  *file = nullptr;
  if (PlatformFaultFires(FAULT_CREATE)) return 0;
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, exclusive ? CREATE_NEW : CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  *file = Wrap(h);
  return *file != nullptr;
}

int PlatformWriteAll(PlatformFile file, const void* data, uint32_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    if (PlatformFaultFires(FAULT_WRITE)) return 0;
    DWORD written = 0;
    if (!WriteFile(file->handle, p, count, &written, nullptr) || written == 0) return 0;
    p += written;
    count -= written;
  }
  return 1;
}

int PlatformCurrentSize(PlatformFile file, uint32_t* size) {
  SetLastError(NO_ERROR);
  DWORD low = GetFileSize(file->handle, nullptr);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return 0;
  *size = low;
  return 1;
}

int PlatformSetFileTimes(PlatformFile file, uint64_t creation, uint64_t last_access,
                         uint64_t last_write) {
  FILETIME c = {static_cast<DWORD>(creation), static_cast<DWORD>(creation >> 32)};
  FILETIME a = {static_cast<DWORD>(last_access), static_cast<DWORD>(last_access >> 32)};
  FILETIME w = {static_cast<DWORD>(last_write), static_cast<DWORD>(last_write >> 32)};
  return SetFileTime(file->handle, &c, &a, &w) != 0;
}

int PlatformWriteAt(PlatformFile file, uint64_t offset, const void* data, uint32_t count) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file->handle, to, nullptr, FILE_BEGIN)) return 0;
  return PlatformWriteAll(file, data, count);
}

int PlatformFileStamp(PlatformFile file, uint64_t* creation, uint64_t* last_access,
                      uint64_t* last_write, uint32_t* attributes) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file->handle, &info)) return 0;
  auto value = [](const FILETIME& t) {
    return static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
  };
  *creation = value(info.ftCreationTime);
  *last_access = value(info.ftLastAccessTime);
  *last_write = value(info.ftLastWriteTime);
  *attributes = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_ARCHIVE;
  return 1;
}

int PlatformClose(PlatformFile file) {
  if (file == nullptr) return 0;
  BOOL ok = CloseHandle(file->handle);
  delete file;
  if (PlatformFaultFires(FAULT_CLOSE)) return 0;
  return ok != 0;
}

int PlatformSetAttributes(const char* path, uint32_t attributes) {
  return SetFileAttributesA(path, attributes) != 0;
}

int PlatformDeleteFile(const char* path) { return DeleteFileA(path) != 0; }

int PlatformNameExists(const char* path) {
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

int PlatformFileOpenable(const char* path) {
  HANDLE h = CreateFileA(path, 0, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  CloseHandle(h);
  return 1;
}

int PlatformReplaceFile(const char* from, const char* to) {
  if (PlatformFaultFires(FAULT_REPLACE)) return 0;
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

int PlatformFreeSpace(const char* target_dir, int32_t drive, uint64_t* free_bytes) {
  (void)target_dir;
  int mode = PlatformFreeSpaceOverride(free_bytes);
  if (mode == 1) return 1;
  if (mode == 2) return 0;
  // The low five bits of a letter of either case name the drive: d and D
  // both give D:\ (0x40 + 4).
  char root[4] = {static_cast<char>(0x40 + (drive & 0x1F)), ':', '\\', 0};
  DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, total_clusters = 0;
  if (!GetDiskFreeSpaceA((drive & 0x1F) != 0 ? root : nullptr, &sectors_per_cluster,
                         &bytes_per_sector, &free_clusters, &total_clusters)) {
    return 0;
  }
  uint32_t bytes_per_cluster = sectors_per_cluster * bytes_per_sector;  // kept to 32 bits
  *free_bytes = static_cast<uint64_t>(bytes_per_cluster) * free_clusters;
  return 1;
}

namespace {

int FileIdentity(const char* path, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  int ok = GetFileInformationByHandle(h, info) != 0;
  CloseHandle(h);
  return ok;
}

}  // namespace

int PlatformSameFile(const char* a, const char* b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  if (!FileIdentity(a, &ia) || !FileIdentity(b, &ib)) return 0;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

int PlatformListDirectory(const char* dir, DirectoryVisitor visit, void* context) {
  char pattern[MAX_PATH];
  size_t length = std::strlen(dir);
  int separator = length > 0 && PlatformDirNeedsSeparator(dir);
  if (length + 3 > sizeof pattern) return 0;
  std::memcpy(pattern, dir, length);
  if (separator) pattern[length++] = '\\';
  pattern[length++] = '*';
  pattern[length] = 0;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (!visit(context, found.cFileName)) break;
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return 1;
}

const char PLATFORM_SEPARATOR = '\\';

int PlatformDirNeedsSeparator(const char* dir) {
  // Walk as the final-component rule does: a trailing 0x5C that is the second
  // byte of a double-byte character is no separator.
  const char* after = dir;
  int second_byte = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(dir); *p != 0; ++p) {
    if (second_byte) {
      second_byte = 0;
    } else if (IsCp932LeadByte(*p)) {
      second_byte = 1;
    } else if (*p == '\\' || *p == '/' || *p == ':') {
      after = reinterpret_cast<const char*>(p + 1);
    }
  }
  return *after != 0;
}

int PlatformStoredNameToNative(const char* stored, char* out, size_t out_size) {
  size_t length = std::strlen(stored);
  if (length + 1 > out_size) return 0;
  std::memcpy(out, stored, length + 1);
  return 1;
}

int PlatformNativeTextToStored(const char* native, char* out, size_t out_size) {
  return PlatformStoredNameToNative(native, out, out_size);  // both are code page 932
}

void PlatformSendNotification(Window window, uint32_t message, uint32_t wparam, uint32_t lparam) {
  SendMessageA(reinterpret_cast<HWND>(window), message, wparam, static_cast<LPARAM>(lparam));
}

void PlatformPostNotification(Window window, uint32_t message, uint32_t wparam, uint32_t lparam) {
  PostMessageA(reinterpret_cast<HWND>(window), message, wparam, static_cast<LPARAM>(lparam));
}

static_assert((MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == 0x134, "the questions' box style");

int PlatformAskYesNo(Window owner, const char* text) {
  void* context = nullptr;
  QuestionHandler handler = PlatformQuestionHandler(&context);
  if (handler != nullptr) return handler(context, owner, text) != 0;
  int answer = MessageBoxA(reinterpret_cast<HWND>(owner), text, "Vadelmik",
                           MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
  return answer == IDYES;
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
  if (start == nullptr) return 0;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, ThreadTrampoline, start, 0, &id);
  if (thread == nullptr) {
    delete start;
    return 0;
  }
  CloseHandle(thread);  // nobody waits for the worker
  return 1;
}

void PlatformDebugOutput(const char* text) { OutputDebugStringA(text); }
