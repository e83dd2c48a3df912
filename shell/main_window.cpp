// main_window.cpp - the main window's procedure and its commands: the file
// picker, the folder picker, Information, Merge and Cancel, and a first part
// handed over from outside (the argument, a dropped file).
#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>

#include <cstddef>

#include "join/join_worker.h"
#include "join/part_info.h"
#include "resources/resource.h"
#include "shell/shell.h"

namespace {

// The record without the fields that later systems added after
// lpTemplateName.
constexpr DWORD OPEN_FILE_NAME_SIZE = 76;
static_assert(offsetof(OPENFILENAMEA, lpTemplateName) + sizeof(LPCSTR) == OPEN_FILE_NAME_SIZE);

// One entry and the empty string that ends the list.
constexpr char FILE_FILTER[] = "All Files (*.*) \0*.*\0";

// Shown in place of the report when its buffer cannot be had: the report's
// own text for the same failure.
constexpr char NO_MEMORY_TEXT[] = "エラー: メモリを確保できません。";

// Refusals of a path handed over from outside, shown where the report
// would be.
constexpr char PATH_TOO_LONG_TEXT[] = "エラー: パスが長すぎます。";
constexpr char PATH_NOT_CP932_TEXT[] = "エラー: パスに使えない文字があります。";

// The information box's text goes to the debugger output as well.
void ShowInfoText(HWND window, const char* text) {
  OutputDebugStringA(text);
  SetDlgItemTextA(window, IDC_INFO_TEXT, text);
}

// path becomes the first part: into its box, then Information for it.
void TakeFirstPart(HWND window, const char* path) {
  SetDlgItemTextA(window, IDC_FIRST_FILE, path);
  // Posted: Information runs for the new path once this command is done.
  PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDC_INFORMATION, 0), 0);
}

void ChooseFirstPart(HWND window) {
  char path[PATH_BUFFER_SIZE];
  OPENFILENAMEA picker;
  ZeroMemory(&picker, sizeof picker);
  picker.lStructSize = OPEN_FILE_NAME_SIZE;
  picker.hwndOwner = window;
  picker.lpstrFilter = FILE_FILTER;
  picker.lpstrFile = path;
  picker.nMaxFile = PATH_BUFFER_SIZE;
  picker.lpstrInitialDir = nullptr;
  picker.Flags = OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
  GetDlgItemTextA(window, IDC_FIRST_FILE, path, PATH_BUFFER_SIZE);
  if (!GetOpenFileNameA(&picker)) return;
  TakeFirstPart(window, path);
}

void ChooseTargetDir(HWND window) {
  char path[PATH_BUFFER_SIZE];
  if (BrowseForFolder(window, path, nullptr)) SetDlgItemTextA(window, IDC_TARGET_DIR, path);
}

void ShowInformation(HWND window) {
  HANDLE heap = GetProcessHeap();
  char* text = static_cast<char*>(HeapAlloc(heap, 0, INFO_TEXT_SIZE));
  if (text == nullptr) {
    ShowInfoText(window, NO_MEMORY_TEXT);
    return;
  }
  char path[PATH_BUFFER_SIZE];
  GetDlgItemTextA(window, IDC_FIRST_FILE, path, PATH_BUFFER_SIZE);
  DescribePart(path, text);
  ShowInfoText(window, text);
  HeapFree(heap, 0, text);
}

void Merge(HWND window) {
  // Both buffers stay put until RunProgressDialog returns: the worker reads
  // them through JoinJob without copying.
  char first_part[PATH_BUFFER_SIZE];
  char target_dir[PATH_BUFFER_SIZE];
  GetDlgItemTextA(window, IDC_FIRST_FILE, first_part, PATH_BUFFER_SIZE);
  GetDlgItemTextA(window, IDC_TARGET_DIR, target_dir, PATH_BUFFER_SIZE);
  if (first_part[0] == '\0') {
    MessageBoxA(window, "PLEASE FILL IN THE FIRST FILE.", "VADEL Win. ", MB_OK | MB_ICONWARNING);
    return;
  }
  const char* paths[2] = {first_part, target_dir};
  EnableWindow(window, FALSE);
  RunProgressDialog(window, paths);
  EnableWindow(window, TRUE);
}

// 1 when command is one of the window's own; the rest (the edits'
// notifications) go to the default procedure.
int OnCommand(HWND window, WORD command) {
  switch (command) {
    case IDCANCEL:
      SendMessageA(window, WM_CLOSE, 0, 0);
      return 1;
    case IDC_BROWSE_FILE:
      ChooseFirstPart(window);
      return 1;
    case IDC_BROWSE_DIR:
      ChooseTargetDir(window);
      return 1;
    case IDC_INFORMATION:
      ShowInformation(window);
      return 1;
    case IDC_MERGE:
      Merge(window);
      return 1;
    default:
      return 0;
  }
}

// On creation rather than on WM_INITDIALOG, which Wine's dialog manager
// sends only to a dialog procedure, and a templated window of our own class
// has none.
void OnCreate(HWND window) { DragAcceptFiles(window, TRUE); }

// The first file dropped is taken, the rest ignored. While a join runs the
// window is disabled and none of its commands may run: a drop that reaches
// it then is let go unused.
void OnDropFiles(HWND window, HDROP drop) {
  if (IsWindowEnabled(window) && DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) > 0) {
    wchar_t path[PATH_BUFFER_SIZE];
    if (DragQueryFileW(drop, 0, nullptr, 0) >= PATH_BUFFER_SIZE) {
      ShowInfoText(window, PATH_TOO_LONG_TEXT);
    } else if (DragQueryFileW(drop, 0, path, PATH_BUFFER_SIZE) > 0) {
      OpenFirstPart(window, path);
    }
  }
  DragFinish(drop);
}

}  // namespace

void OpenFirstPart(HWND window, const wchar_t* path) {
  // A relative argument names a file in the current directory; the box
  // shows where it really is, as a pick with Browse would.
  wchar_t full[PATH_BUFFER_SIZE];
  const wchar_t* chosen = path;
  if (path[0] != L'\0') {
    DWORD length = GetFullPathNameW(path, PATH_BUFFER_SIZE, full, nullptr);
    if (length >= PATH_BUFFER_SIZE) {
      ShowInfoText(window, PATH_TOO_LONG_TEXT);
      return;
    }
    if (length != 0) chosen = full;  // else as given: Information says why it cannot be read
  }
  // The core's paths are code page 932: a name with a character outside it
  // would become a different name (best fit, or '?') and is refused.
  char ansi[PATH_BUFFER_SIZE];
  BOOL lossy = FALSE;
  int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, chosen, -1, ansi,
                                  PATH_BUFFER_SIZE, nullptr, &lossy);
  if (bytes == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    ShowInfoText(window, PATH_TOO_LONG_TEXT);
  } else if (bytes == 0 || lossy) {
    ShowInfoText(window, PATH_NOT_CP932_TEXT);
  } else {
    TakeFirstPart(window, ansi);
  }
}

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_COMMAND:
      if (OnCommand(window, LOWORD(wparam))) return 0;
      break;
    case WM_CREATE:
      OnCreate(window);
      break;  // and on to the default procedure, as before
    case WM_DROPFILES:
      OnDropFiles(window, reinterpret_cast<HDROP>(wparam));
      return 0;
    default:
      break;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}
