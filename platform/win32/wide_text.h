// wide_text.h - the conversions at the Win32 boundary, for the seam and
// the shell alike.
//
// Windows is spoken to in UTF-16 only, so that nothing depends on the
// system's ANSI code page. Each conversion names its encoding: the
// program's texts, the information report and the stored names are code
// page 932; the core's paths are UTF-8. A worker text is a code page 932
// template with one UTF-8 path in it, and each piece is converted by its
// own rule.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// UTF-16 units for a path, NUL included: the system's limit, MAX_PATH.
constexpr size_t WIDE_PATH_SIZE = 260;

// Why a path from Windows cannot become a path of the core.
enum PathConversion {
  PATH_CONVERTED,
  PATH_TOO_LONG,  // more than size - 1 bytes of UTF-8
  PATH_NOT_TEXT,  // a lone surrogate, which UTF-8 cannot hold
};

// The core's UTF-8 path as UTF-16 in out (WIDE_PATH_SIZE units). 0, with
// the last error set, when path is not well-formed UTF-8 or too long.
int Utf8PathToWide(const char* path, wchar_t* out);

// A path from Windows (a control, a picker, an argument) as the core's
// UTF-8 in out (size bytes with its NUL); nothing is cut or replaced.
PathConversion WidePathToUtf8(const wchar_t* path, char* out, size_t size);

// Text to show: code page 932, except length bytes from path_start, which
// are a UTF-8 path (length 0: none). Bytes that are not text of their
// encoding are shown as the replacement mark, not dropped. The result is
// from the process heap, or null when out of memory; free it with
// FreeWideText.
wchar_t* DisplayTextToWide(const char* text, uint32_t path_start, uint32_t path_length);
inline wchar_t* Cp932TextToWide(const char* text) { return DisplayTextToWide(text, 0, 0); }
void FreeWideText(wchar_t* text);
