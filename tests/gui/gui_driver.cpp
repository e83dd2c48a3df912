// gui_driver.cpp - window finding, texts, clicks and message boxes of a
// VadelWin.exe running in another process.
#include "tests/gui/gui_driver.h"

#include <commctrl.h>

#include <vector>

namespace {

constexpr int MESSAGE_BOX_TEXT_ID = 0xFFFF;  // the static that holds a box's text

std::string ClassOf(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

std::string TitleOf(HWND window) {
  char text[256] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

struct Search {
  DWORD pid;
  bool visible_only;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM raw) {
  Search* search = reinterpret_cast<Search*>(raw);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == search->pid && (!search->visible_only || IsWindowVisible(window))) {
    search->found.push_back(window);
  }
  return TRUE;
}

// The top-level windows of process pid, or only its visible ones.
std::vector<HWND> TopWindows(DWORD pid, bool visible_only) {
  Search search{pid, visible_only, {}};
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND FindMessageBox(DWORD pid) {
  for (HWND window : TopWindows(pid, true)) {
    if (ClassOf(window) == "#32770" && GetDlgItem(window, MESSAGE_BOX_TEXT_ID) != nullptr) {
      return window;
    }
  }
  return nullptr;
}

}  // namespace

std::string VadelWinPath() {
  std::string path = VADELWIN_EXE;
  if (!path.empty() && path[0] == '/') path.insert(0, "Z:");  // Wine's drive for /
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

App::~App() {
  if (process_.hProcess == nullptr) return;
  if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
    if (main_ != nullptr) PostMessageA(main_, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process_.hProcess, 5000) == WAIT_TIMEOUT) {
      TerminateProcess(process_.hProcess, 1);  // a box or dialog still open
      WaitForSingleObject(process_.hProcess, 5000);
    }
  }
  CloseHandle(process_.hThread);
  CloseHandle(process_.hProcess);
}

bool App::Start(const std::string& cwd) {
  std::string command = VadelWinPath();
  command.insert(command.begin(), '"');
  command.push_back('"');
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, cwd.c_str(),
                      &startup, &process_)) {
    return false;
  }
  WaitForInputIdle(process_.hProcess, 20000);
  return WaitUntil([this] {
    for (HWND window : TopWindows(process_.dwProcessId, true)) {
      if (ClassOf(window) == "VadelWin") main_ = window;
    }
    return main_ != nullptr;
  });
}

bool App::WaitForExit(DWORD timeout_ms, DWORD* exit_code) {
  if (WaitForSingleObject(process_.hProcess, timeout_ms) != WAIT_OBJECT_0) return false;
  return GetExitCodeProcess(process_.hProcess, exit_code) != 0;
}

bool WaitUntil(const std::function<bool()>& condition, DWORD timeout_ms) {
  DWORD start = GetTickCount();
  while (!condition()) {
    if (GetTickCount() - start > timeout_ms) return false;
    Sleep(10);
  }
  return true;
}

std::string ControlText(HWND parent, int id) {
  std::string text(65536, '\0');
  UINT length = GetDlgItemTextA(parent, id, text.data(), static_cast<int>(text.size()));
  text.resize(length);
  return text;
}

void SetControlText(HWND parent, int id, const std::string& text) {
  SetDlgItemTextA(parent, id, text.c_str());
}

void Click(HWND parent, int id) { PostMessageA(GetDlgItem(parent, id), BM_CLICK, 0, 0); }

bool IsProgressDialog(HWND window) {
  return window != nullptr && ClassOf(window) == "#32770" && TitleOf(window) == "Merging Files";
}

// Shown or not: a join that fails or asks at its first part can post its
// box before the modal loop has first shown the dialog.
HWND FindProgressDialog(DWORD pid) {
  for (HWND window : TopWindows(pid, false)) {
    if (IsProgressDialog(window)) return window;
  }
  return nullptr;
}

int ProgressBarPosition(HWND dialog) {
  return static_cast<int>(SendDlgItemMessageA(dialog, 204, PBM_GETPOS, 0, 0));
}

bool WaitForMessageBox(DWORD pid, MessageBoxView* box, DWORD timeout_ms) {
  MessageBoxView last;
  int same = 0;
  return WaitUntil(
      [&] {
        MessageBoxView seen;
        seen.window = FindMessageBox(pid);
        if (seen.window == nullptr) return false;
        seen.owner = GetWindow(seen.window, GW_OWNER);
        seen.caption = TitleOf(seen.window);
        seen.text = ControlText(seen.window, MESSAGE_BOX_TEXT_ID);
        bool settled = seen.window == last.window && seen.caption == last.caption &&
                       seen.text == last.text && !seen.text.empty();
        same = settled ? same + 1 : 0;
        last = seen;
        if (same < 3) return false;
        *box = seen;
        return true;
      },
      timeout_ms);
}

bool MessageBoxOpen(DWORD pid) { return FindMessageBox(pid) != nullptr; }

bool Answer(const MessageBoxView& box, int button) {
  HWND control = GetDlgItem(box.window, button);
  if (control == nullptr) return false;
  PostMessageA(control, BM_CLICK, 0, 0);
  return WaitUntil([&] { return !IsWindow(box.window); });
}
