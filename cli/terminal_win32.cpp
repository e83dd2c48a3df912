// terminal_win32.cpp - vadelmik's streams, console, interrupts and
// conversions on Win32 (see terminal.h for how text reaches a console and
// a pipe). This file is built for Windows only; CMake never compiles it
// elsewhere.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "cli/terminal.h"
#include "cli/text_convert.h"
#include "platform/platform.h"

namespace {

constexpr UINT CODE_PAGE_932 = 932;

HANDLE HandleOf(OutputStream stream) {
  return GetStdHandle(stream == STREAM_STDOUT ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

std::wstring Widen(UINT code_page, const char* bytes, size_t count) {
  if (count == 0) return std::wstring();
  int n = MultiByteToWideChar(code_page, 0, bytes, static_cast<int>(count), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(code_page, 0, bytes, static_cast<int>(count), wide.data(), n);
  return wide;
}

std::string Narrow(UINT code_page, const std::wstring& wide) {
  if (wide.empty()) return std::string();
  // The UTF-8 code page takes no default character.
  const char* fallback = code_page == CP_UTF8 ? nullptr : "?";
  int n = WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              fallback, nullptr);
  if (n <= 0) return std::string();
  std::string bytes(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), n,
                      fallback, nullptr);
  return bytes;
}

bool WriteConsoleAll(HANDLE console, const std::wstring& wide) {
  const wchar_t* p = wide.data();
  size_t left = wide.size();
  while (left > 0) {
    DWORD chunk = left > 8192 ? 8192 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteConsoleW(console, p, chunk, &written, nullptr) || written == 0) return false;
    p += written;
    left -= written;
  }
  return true;
}

bool WriteFileAll(HANDLE file, const std::string& bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    DWORD written = 0;
    if (!WriteFile(file, p, static_cast<DWORD>(left), &written, nullptr) || written == 0) {
      return false;
    }
    p += written;
    left -= written;
  }
  return true;
}

bool WriteTo(HANDLE handle, const std::string& utf8) {
  std::wstring wide = Widen(CP_UTF8, utf8.data(), utf8.size());
  if (IsConsole(handle)) return WriteConsoleAll(handle, wide);
  return WriteFileAll(handle, Narrow(CP_ACP, wide));
}

void (*g_on_interrupt)() = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  if (g_on_interrupt != nullptr) g_on_interrupt();
  return TRUE;
}

}  // namespace

bool WriteText(OutputStream stream, const std::string& utf8) {
  return WriteTo(HandleOf(stream), utf8);
}

bool StreamIsTerminal(OutputStream stream) { return IsConsole(HandleOf(stream)); }

bool StdinIsTerminal() { return IsConsole(GetStdHandle(STD_INPUT_HANDLE)); }

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(HandleOf(STREAM_STDERR), &info)) {
    int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return columns;
  }
  return 80;
}

// The console's line editing reads the line; Ctrl-C during it makes
// ReadConsoleW return with nothing read (ERROR_OPERATION_ABORTED).
bool AskTerminalLine(const std::string& prompt, const std::atomic<int>* interrupts,
                     std::string* answer) {
  HANDLE tty = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE out = tty != INVALID_HANDLE_VALUE ? tty : HandleOf(STREAM_STDERR);
  WriteTo(out, prompt);

  int at_entry = interrupts->load();
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  bool got_line = false;
  answer->clear();
  std::wstring typed;
  while (!got_line && interrupts->load() == at_entry) {
    wchar_t buffer[128];
    DWORD n = 0;
    if (!ReadConsoleW(in, buffer, 128, &n, nullptr) || n == 0) break;
    for (DWORD i = 0; i < n && !got_line; ++i) {
      if (buffer[i] == L'\n') {
        got_line = true;
      } else if (typed.size() < 16) {
        typed.push_back(buffer[i]);
      }
    }
  }
  got_line = got_line && interrupts->load() == at_entry;
  if (!got_line) WriteTo(out, "\n");
  if (tty != INVALID_HANDLE_VALUE) CloseHandle(tty);
  *answer = Narrow(CP_UTF8, typed);
  return got_line;
}

void CatchInterrupts(void (*on_interrupt)()) {
  g_on_interrupt = on_interrupt;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void ReleaseInterrupts() { SetConsoleCtrlHandler(OnConsoleEvent, FALSE); }

// The worker may hold the file open; it shares it for deletion, so the
// name goes now and the file with the handle when the process ends.
void EndAtOnce(const char* path, const char* message, int exit_code) {
  if (path != nullptr) PlatformDeleteFile(path);
  WriteTo(HandleOf(STREAM_STDERR), message);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exit_code));
  for (;;) Sleep(INFINITE);  // TerminateProcess does not return for the calling process
}

// Console events arrive on a thread of their own, never as an interruption
// of the worker's calls: nothing to hold back.
int StartThreadWithoutInterrupts(int (*start)(void*), void* argument) { return start(argument); }

std::string NativePathToUtf8(const char* bytes, size_t count) {
  return Utf8OrCp932ToUtf8(bytes, count);  // only the controls change
}

// The system's own parsing of the wide command line (quotes, backslashes
// before quotes); argv from the start-up code would be in the ANSI code
// page, which loses every character it lacks.
bool ArgumentsAsUtf8(int* argc, char*** argv) {
  static std::vector<std::string> texts;  // the arguments for the program's lifetime
  static std::vector<char*> pointers;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return false;
  bool ok = true;
  texts.assign(static_cast<size_t>(count), std::string());
  for (int i = 0; i < count && ok; ++i) {
    // A lone surrogate has no UTF-8 form: refused rather than replaced.
    int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide[i], -1, nullptr, 0, nullptr,
                                nullptr);
    ok = n > 0;
    if (!ok) continue;
    std::string& text = texts[static_cast<size_t>(i)];
    text.assign(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide[i], -1, text.data(), n, nullptr,
                        nullptr);
    text.resize(static_cast<size_t>(n - 1));  // without the converted NUL
  }
  LocalFree(wide);
  if (!ok) return false;
  pointers.clear();
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  *argc = count;
  *argv = pointers.data();
  return true;
}
