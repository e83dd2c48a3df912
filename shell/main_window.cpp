// main_window.cpp - the main window's procedure and its commands: the file
// picker, the folder picker, Information, Merge and Cancel.
#include <windows.h>
#include <commdlg.h>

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
  SetDlgItemTextA(window, IDC_FIRST_FILE, path);
  // Posted: Information runs for the new path once this command is done.
  PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDC_INFORMATION, 0), 0);
}

void ChooseTargetDir(HWND window) {
  char path[PATH_BUFFER_SIZE];
  if (BrowseForFolder(window, path, nullptr)) SetDlgItemTextA(window, IDC_TARGET_DIR, path);
}

void ShowInformation(HWND window) {
  HANDLE heap = GetProcessHeap();
  char* text = static_cast<char*>(HeapAlloc(heap, 0, INFO_TEXT_SIZE));
  if (text == nullptr) {
    OutputDebugStringA(NO_MEMORY_TEXT);
    SetDlgItemTextA(window, IDC_INFO_TEXT, NO_MEMORY_TEXT);
    return;
  }
  char path[PATH_BUFFER_SIZE];
  GetDlgItemTextA(window, IDC_FIRST_FILE, path, PATH_BUFFER_SIZE);
  DescribePart(path, text);
  OutputDebugStringA(text);
  SetDlgItemTextA(window, IDC_INFO_TEXT, text);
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

}  // namespace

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
    default:
      break;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}
