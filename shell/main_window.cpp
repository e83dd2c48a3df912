// main_window.cpp - the main window's procedure and its commands: the file
// picker, the folder picker, Information, Merge and Cancel, and a first part
// handed over from outside (the argument, a dropped file).
//
// The controls hold UTF-16; a path becomes the core's UTF-8 only when a
// command reads it, and is refused, never cut, when that takes more than
// 259 bytes.
#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>

#include <cstddef>

#include "join/join_worker.h"
#include "join/part_info.h"
#include "platform/win32/wide_text.h"
#include "resources/resource.h"
#include "shell/shell.h"

namespace {

// The record without the fields that later systems added after
// lpTemplateName.
constexpr DWORD OPEN_FILE_NAME_SIZE = 76;
static_assert(offsetof(OPENFILENAMEW, lpTemplateName) + sizeof(LPCWSTR) == OPEN_FILE_NAME_SIZE);

// One entry and the empty string that ends the list.
constexpr wchar_t FILE_FILTER[] = L"All Files (*.*) \0*.*\0";

// Shown in place of the report when its buffer cannot be had: the report's
// own text for the same failure.
constexpr char NO_MEMORY_TEXT[] = "エラー: メモリを確保できません。";

// Refusals of a path the core cannot take whole: in the information box
// for Information and a path handed over from outside, in a box for Merge.
constexpr char PATH_TOO_LONG_TEXT[] = "エラー: パスが長すぎます。";
constexpr char PATH_UNUSABLE_TEXT[] = "エラー: パスに使えない文字があります。";

constexpr char MERGE_CAPTION[] = "VADEL Win. ";

const char* RefusalText(PathConversion conversion) {
  return conversion == PATH_TOO_LONG ? PATH_TOO_LONG_TEXT : PATH_UNUSABLE_TEXT;
}

// The information box's text goes to the debugger output as well.
void ShowInfoText(HWND window, const char* text) {
  wchar_t* wide = Cp932TextToWide(text);
  if (wide != nullptr) OutputDebugStringW(wide);
  SetDlgItemTextW(window, IDC_INFO_TEXT, wide != nullptr ? wide : L"");
  FreeWideText(wide);
}

// The text of control id as a path of the core in out (PATH_BUFFER_SIZE
// bytes). A text of 260 units or more needs more than 259 bytes in any
// encoding, so the buffer below never cuts one that would fit.
PathConversion ReadPath(HWND window, int id, char* out) {
  out[0] = '\0';
  HWND control = GetDlgItem(window, id);
  if (GetWindowTextLengthW(control) >= static_cast<int>(WIDE_PATH_SIZE)) return PATH_TOO_LONG;
  wchar_t wide[WIDE_PATH_SIZE];
  GetWindowTextW(control, wide, static_cast<int>(WIDE_PATH_SIZE));
  return WidePathToUtf8(wide, out, PATH_BUFFER_SIZE);
}

void ChooseFirstPart(HWND window) {
  wchar_t path[WIDE_PATH_SIZE];
  OPENFILENAMEW picker;
  ZeroMemory(&picker, sizeof picker);
  picker.lStructSize = OPEN_FILE_NAME_SIZE;
  picker.hwndOwner = window;
  picker.lpstrFilter = FILE_FILTER;
  picker.lpstrFile = path;
  picker.nMaxFile = WIDE_PATH_SIZE;
  picker.lpstrInitialDir = nullptr;
  picker.Flags = OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
  GetDlgItemTextW(window, IDC_FIRST_FILE, path, static_cast<int>(WIDE_PATH_SIZE));
  if (!GetOpenFileNameW(&picker)) return;
  OpenFirstPart(window, path);
}

void ChooseTargetDir(HWND window) {
  wchar_t path[WIDE_PATH_SIZE];
  // The box keeps the UTF-16 path; Merge converts it.
  if (BrowseForFolder(window, path, nullptr)) SetDlgItemTextW(window, IDC_TARGET_DIR, path);
}

void ShowInformation(HWND window) {
  HANDLE heap = GetProcessHeap();
  char* text = static_cast<char*>(HeapAlloc(heap, 0, INFO_TEXT_SIZE));
  if (text == nullptr) {
    ShowInfoText(window, NO_MEMORY_TEXT);
    return;
  }
  char path[PATH_BUFFER_SIZE];
  PathConversion conversion = ReadPath(window, IDC_FIRST_FILE, path);
  if (conversion == PATH_CONVERTED) {
    DescribePart(path, text);
    ShowInfoText(window, text);
  } else {
    ShowInfoText(window, RefusalText(conversion));
  }
  HeapFree(heap, 0, text);
}

void Merge(HWND window) {
  // Both buffers stay put until RunProgressDialog returns: the worker reads
  // them through its job without copying.
  char first_part[PATH_BUFFER_SIZE];
  char target_dir[PATH_BUFFER_SIZE];
  PathConversion first = ReadPath(window, IDC_FIRST_FILE, first_part);
  PathConversion target = ReadPath(window, IDC_TARGET_DIR, target_dir);
  if (first == PATH_CONVERTED && first_part[0] == '\0') {
    ShowMessageBox(window, "PLEASE FILL IN THE FIRST FILE.", MERGE_CAPTION, MB_OK | MB_ICONWARNING);
    return;
  }
  if (first != PATH_CONVERTED || target != PATH_CONVERTED) {
    ShowMessageBox(window, RefusalText(first != PATH_CONVERTED ? first : target), MERGE_CAPTION,
                   MB_OK | MB_ICONWARNING);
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
      SendMessageW(window, WM_CLOSE, 0, 0);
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
    wchar_t path[WIDE_PATH_SIZE];
    if (DragQueryFileW(drop, 0, nullptr, 0) >= WIDE_PATH_SIZE) {
      ShowInfoText(window, PATH_TOO_LONG_TEXT);
    } else if (DragQueryFileW(drop, 0, path, WIDE_PATH_SIZE) > 0) {
      OpenFirstPart(window, path);
    }
  }
  DragFinish(drop);
}

}  // namespace

void LimitPathEdits(HWND window) {
  for (int id : {IDC_FIRST_FILE, IDC_TARGET_DIR}) {
    SendDlgItemMessageW(window, id, EM_LIMITTEXT, PATH_BUFFER_SIZE - 1, 0);
  }
}

void OpenFirstPart(HWND window, const wchar_t* path) {
  // A relative argument names a file in the current directory; the box
  // shows where it really is, as a pick with Browse would.
  wchar_t full[WIDE_PATH_SIZE];
  const wchar_t* chosen = path;
  if (path[0] != L'\0') {
    DWORD length = GetFullPathNameW(path, WIDE_PATH_SIZE, full, nullptr);
    if (length >= WIDE_PATH_SIZE) {
      ShowInfoText(window, PATH_TOO_LONG_TEXT);
      return;
    }
    if (length != 0) chosen = full;  // else as given: Information says why it cannot be read
  }
  // Checked now, so that the box never shows a path that Information and
  // Merge would refuse.
  char core_path[PATH_BUFFER_SIZE];
  PathConversion conversion = WidePathToUtf8(chosen, core_path, PATH_BUFFER_SIZE);
  if (conversion != PATH_CONVERTED) {
    ShowInfoText(window, RefusalText(conversion));
    return;
  }
  SetDlgItemTextW(window, IDC_FIRST_FILE, chosen);
  // Posted: Information runs for the new path once this command is done.
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_INFORMATION, 0), 0);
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
      if (HIWORD(wparam) == EN_MAXTEXT) {
        // A paste that ran past the limit was cut; say so.
        ShowInfoText(window, PATH_TOO_LONG_TEXT);
        return 0;
      }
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
  return DefWindowProcW(window, message, wparam, lparam);
}
