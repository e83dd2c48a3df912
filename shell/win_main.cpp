// win_main.cpp - start-up of VadelWin.exe: the window class, the main
// window built from its dialog template, the first part named on the
// command line, and the message loop.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include "resources/resource.h"
#include "shell/shell.h"

namespace {

int RegisterMainClass(HINSTANCE instance) {
  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = MainWndProc;
  window_class.cbClsExtra = 0;
  window_class.cbWndExtra = DLGWINDOWEXTRA;  // the dialog manager's share of a templated window
  window_class.hInstance = instance;
  window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_APP));
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
  window_class.lpszMenuName = nullptr;
  window_class.lpszClassName = L"VadelWin";
  window_class.hIconSm = nullptr;  // the system takes the small size from hIcon's group
  return RegisterClassExW(&window_class) != 0;
}

// The bare loop: no IsDialogMessage and no accelerators, so Tab, Enter and
// Esc do nothing in the main window. A GetMessage failure (-1) ends it too.
int RunMessageLoop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

// "Open with", a drop onto the program's icon and shortcuts all start it
// with the part's path as the first argument. The wide command line is
// parsed by the system's own rules (quotes, backslashes before quotes),
// which the ANSI one cannot be: a code page 932 trail byte may be 0x5C.
void OpenArgument(HWND window) {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return;
  if (count >= 2) OpenFirstPart(window, arguments[1]);  // [0] is the program
  LocalFree(arguments);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show_command) {
  if (!RegisterMainClass(instance)) {
    ShowMessageBox(nullptr, "ウィンドウクラスの作成に失敗しました。", nullptr, MB_OK);
    return 0;
  }
  // The template names the class, so MainWndProc gets every message of the
  // window; there is no dialog procedure. A Unicode window, so that typed
  // text reaches the edits whole whatever the system's code page.
  HWND window = CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_MAIN), nullptr, nullptr, 0);
  if (window == nullptr) {
    ShowMessageBox(nullptr, "ダイアログボックスの作成に失敗しました。", nullptr, MB_OK);
    return 0;
  }
  LimitPathEdits(window);
  ShowWindow(window, show_command);
  InitCommonControls();  // the progress bar class, before any progress dialog
  OpenArgument(window);
  return RunMessageLoop();
}
