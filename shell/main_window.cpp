// main_window.cpp - the main window's procedure and its commands: the file
// picker, the folder picker, Information, Merge and Cancel, and a first part
// handed over from outside (the argument, a dropped file).
//
// The controls hold UTF-16; a path becomes the core's UTF-8 only when a
// command reads it, and is refused, never cut, when it has more than 259
// units, the system's limit.
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "format/part_format.h"
#include "join/join_worker.h"
#include "join/part_info.h"
#include "join/set_check.h"
#include "naming/name_pattern.h"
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

// Refusals of a path the core cannot take whole: in the information box
// for Information and a path handed over from outside, in a box for Merge.
constexpr char PATH_TOO_LONG_TEXT[] = "エラー: パスが長すぎます。";
constexpr char PATH_UNUSABLE_TEXT[] = "エラー: パスに使えない文字があります。";

constexpr char MERGE_CAPTION[] = "VADEL Win. ";

// Between a later part's report and the report of position 0.
constexpr char LATER_PART_NOTE[] =
    "--- このファイルは%d番目のファイルです。セットを最初のファイルから表示します。---\r\n";
// The note filled in: %d becomes at most 11 characters.
constexpr size_t LATER_PART_NOTE_SIZE = sizeof LATER_PART_NOTE + 11;

// Posted to the main window itself when typing ran past the path limit.
constexpr UINT WM_PATH_TOO_LONG = WM_APP + 0x100;

// In the information box once a join has put its file in place; no box,
// so nothing holds up the next join.
constexpr char JOINED_TEXT[] = "結合しました: ";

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
// bytes, room for the UTF-8 of 259 units).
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

static_assert(NAME_BUFFER_SIZE == PATH_BUFFER_SIZE, "a part's name is a path of the core");

// The name of position 0 of the set that the part at path belongs to, when
// its sound header says it is a later part, and that set's id; 0 otherwise.
int FirstPartOf(const char* path, char* first, int32_t* position, uint16_t* set_id) {
  NamePattern pattern;
  PartProbe probe;
  if (!PatternForAnyPart(path, &pattern, position, &probe) || *position == 0) return 0;
  FormatPartName(&pattern, first, 0);
  *set_id = probe.header.set_id;
  return 1;
}

// The given part's own report; for a later part, the note and the report
// of position 0 below it, as a join would start there.
void ShowInformation(HWND window) {
  HANDLE heap = GetProcessHeap();
  char* text = static_cast<char*>(HeapAlloc(heap, 0, 2 * INFO_TEXT_SIZE + LATER_PART_NOTE_SIZE));
  char* first_report = static_cast<char*>(HeapAlloc(heap, 0, INFO_TEXT_SIZE));
  char path[PATH_BUFFER_SIZE];
  PathConversion conversion = ReadPath(window, IDC_FIRST_FILE, path);
  if (text == nullptr || first_report == nullptr) {
    // The report's own text for the same failure.
    ShowInfoText(window, ReadFailureText(READ_NO_MEMORY));
  } else if (conversion != PATH_CONVERTED) {
    ShowInfoText(window, RefusalText(conversion));
  } else {
    DescribePart(path, text);
    char first[NAME_BUFFER_SIZE];
    int32_t position = 0;
    uint16_t set_id = 0;
    if (FirstPartOf(path, first, &position, &set_id)) {
      DescribePart(first, first_report);
      size_t length = std::strlen(text);
      // The position as the report above counts it: "File number : 2".
      std::snprintf(text + length, LATER_PART_NOTE_SIZE, LATER_PART_NOTE,
                    static_cast<int>(position + 1));
      std::strcat(text, first_report);
    }
    ShowInfoText(window, text);
  }
  if (first_report != nullptr) HeapFree(heap, 0, first_report);
  if (text != nullptr) HeapFree(heap, 0, text);
}

void ShowJoined(HWND window, const char* joined_path) {
  char text[sizeof JOINED_TEXT + PATH_BUFFER_SIZE];
  uint32_t start = sizeof JOINED_TEXT - 1;
  std::snprintf(text, sizeof text, "%s%s", JOINED_TEXT, joined_path);
  SetItemText(window, IDC_INFO_TEXT, text, start, static_cast<uint32_t>(std::strlen(text)) - start);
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
  // A later part: the whole set from position 0, as vadelmik joins it.
  char position_zero[NAME_BUFFER_SIZE];
  int32_t position = 0;
  // The set meant is the named part's: a part 0 of another set is the odd one out.
  JoinPartFiles files = {nullptr, 0, nullptr, 1, 0};
  bool later = FirstPartOf(first_part, position_zero, &position, &files.set_id) != 0;
  if (later) std::memcpy(first_part, position_zero, PATH_BUFFER_SIZE);
  const char* paths[2] = {first_part, target_dir};
  char joined_path[PATH_BUFFER_SIZE];
  EnableWindow(window, FALSE);
  RunProgressDialog(window, paths, later ? &files : nullptr, joined_path);
  EnableWindow(window, TRUE);
  if (joined_path[0] != '\0') ShowJoined(window, joined_path);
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

// During a join the close goes to its dialog, which cancels the join and
// closes this window once the worker has removed its temporary file.
void OnClose(HWND window) {
  HWND join = RunningJoinDialog(window);
  if (join != nullptr) {
    PostMessageW(join, WM_CLOSE, 0, 0);
    return;
  }
  DestroyWindow(window);
}

// Units of text the clipboard holds, or 0.
size_t ClipboardTextLength(HWND owner) {
  if (!OpenClipboard(owner)) return 0;
  size_t length = 0;
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  const wchar_t* text = data != nullptr ? static_cast<const wchar_t*>(GlobalLock(data)) : nullptr;
  if (text != nullptr) {
    length = wcslen(text);
    GlobalUnlock(data);
  }
  CloseClipboard();
  return length;
}

// A paste that would make the path longer than a path may be is refused
// whole, with the reason, rather than cut at the limit by the edit.
LRESULT CALLBACK PathEditProc(HWND edit, UINT message, WPARAM wparam, LPARAM lparam,
                              UINT_PTR, DWORD_PTR) {
  if (message == WM_PASTE) {
    DWORD from = 0, to = 0;
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    size_t kept = static_cast<size_t>(GetWindowTextLengthW(edit)) - (to - from);
    if (kept + ClipboardTextLength(edit) >= WIDE_PATH_SIZE) {
      ShowInfoText(GetParent(edit), PATH_TOO_LONG_TEXT);
      return 0;
    }
  }
  return DefSubclassProc(edit, message, wparam, lparam);
}

}  // namespace

void LimitPathEdits(HWND window) {
  for (int id : {IDC_FIRST_FILE, IDC_TARGET_DIR}) {
    SendDlgItemMessageW(window, id, EM_LIMITTEXT, WIDE_PATH_SIZE - 1, 0);
    SetWindowSubclass(GetDlgItem(window, id), PathEditProc, 0, 0);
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
      OnClose(window);
      return 0;
    case WM_SYSCOMMAND:
      // The system menu's Close, Alt+F4 and the taskbar's "Close window",
      // which the default procedure would drop while a join disables the
      // window.
      if ((wparam & 0xFFF0) == SC_CLOSE) {
        OnClose(window);
        return 0;
      }
      break;
    case WM_QUERYENDSESSION:
      // The session may end; a join still running is cancelled now, as
      // the system asks its dialog too, and the program ends once the
      // worker has removed its temporary file.
      if (RunningJoinDialog(window) != nullptr) {
        SendMessageW(RunningJoinDialog(window), WM_QUERYENDSESSION, wparam, lparam);
      }
      return TRUE;
    case WM_ENDSESSION:
      // The process ends when this returns: a join still running cleans
      // up first.
      if (wparam && RunningJoinDialog(window) != nullptr) {
        SendMessageW(RunningJoinDialog(window), WM_ENDSESSION, wparam, lparam);
      }
      return 0;
    case WM_COMMAND:
      if (HIWORD(wparam) == EN_CHANGE && LOWORD(wparam) == IDC_FIRST_FILE) {
        // The report was of the path as it was.
        SetDlgItemTextW(window, IDC_INFO_TEXT, L"");
        return 0;
      }
      if (HIWORD(wparam) == EN_MAXTEXT) {
        // Typing past the limit: the edit took nothing more; say why, once
        // the edit's own notifications (an EN_CHANGE, which clears the
        // information) are through.
        PostMessageW(window, WM_PATH_TOO_LONG, 0, 0);
        return 0;
      }
      if (OnCommand(window, LOWORD(wparam))) return 0;
      break;
    case WM_CREATE:
      OnCreate(window);
      break;  // and on to the default procedure, which sets the window up
    case WM_PATH_TOO_LONG:
      ShowInfoText(window, PATH_TOO_LONG_TEXT);
      return 0;
    case WM_DROPFILES:
      OnDropFiles(window, reinterpret_cast<HDROP>(wparam));
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}
