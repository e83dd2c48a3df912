// wide_text.cpp - UTF-16 to and from the core's UTF-8 paths and the
// program's code page 932 texts, with explicit code pages throughout.
#include "platform/win32/wide_text.h"

#include <cstring>

namespace {

constexpr UINT CODE_PAGE_932 = 932;

// UTF-16 units for count bytes of code page (no NUL); 0 for none.
int WideLength(UINT code_page, const char* bytes, size_t count) {
  if (count == 0) return 0;
  return MultiByteToWideChar(code_page, 0, bytes, static_cast<int>(count), nullptr, 0);
}

// Appends the UTF-16 form of count bytes at *out and moves *out past it.
void AppendWide(UINT code_page, const char* bytes, size_t count, wchar_t** out, int room) {
  if (count == 0) return;
  int written = MultiByteToWideChar(code_page, 0, bytes, static_cast<int>(count), *out, room);
  *out += written;
}

}  // namespace

int Utf8PathToWide(const char* path, wchar_t* out) {
  int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, out,
                                  static_cast<int>(WIDE_PATH_SIZE));
  if (units == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
  }
  return units != 0;
}

PathConversion WidePathToUtf8(const wchar_t* path, char* out, size_t size) {
  int needed = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path, -1, nullptr, 0, nullptr,
                                   nullptr);
  if (needed == 0) return PATH_NOT_TEXT;
  if (static_cast<size_t>(needed) > size) return PATH_TOO_LONG;
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path, -1, out, needed, nullptr, nullptr);
  return PATH_CONVERTED;
}

wchar_t* DisplayTextToWide(const char* text, uint32_t path_start, uint32_t path_length) {
  size_t length = std::strlen(text);
  // A span that does not lie inside the text is no span.
  if (path_start > length || path_length > length - path_start) path_length = 0;
  if (path_length == 0) path_start = static_cast<uint32_t>(length);
  const char* path = text + path_start;
  const char* rest = path + path_length;
  size_t rest_length = length - path_start - path_length;
  int before_units = WideLength(CODE_PAGE_932, text, path_start);
  int path_units = WideLength(CP_UTF8, path, path_length);
  int rest_units = WideLength(CODE_PAGE_932, rest, rest_length);
  size_t units = static_cast<size_t>(before_units) + static_cast<size_t>(path_units) +
                 static_cast<size_t>(rest_units) + 1;
  wchar_t* wide =
      static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, units * sizeof(wchar_t)));
  if (wide == nullptr) return nullptr;
  wchar_t* end = wide;
  AppendWide(CODE_PAGE_932, text, path_start, &end, before_units);
  AppendWide(CP_UTF8, path, path_length, &end, path_units);
  AppendWide(CODE_PAGE_932, rest, rest_length, &end, rest_units);
  *end = L'\0';
  return wide;
}

void FreeWideText(wchar_t* text) {
  if (text != nullptr) HeapFree(GetProcessHeap(), 0, text);
}
