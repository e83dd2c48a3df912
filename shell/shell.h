// shell.h - the parts of VadelWin.exe's shell that call each other across
// files: the main window's procedure, taking a first part from outside,
// the folder picker and the progress dialog.
#pragma once

#include <windows.h>

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Takes path (the program's argument or a dropped file, any length) as the
// first part the way a pick with Browse does: made absolute, put into the
// first-file box, and Information posted for it. A path that has no code
// page 932 form or needs more than 259 bytes is refused in the information
// box instead, and the first-file box keeps its text.
void OpenFirstPart(HWND window, const wchar_t* path);

// Lets the user pick a file-system folder; 1 with its path in path (at
// least 260 bytes), 0 when cancelled or when the item has no path. title
// (may be null) is shown above the folder tree.
int BrowseForFolder(HWND owner, char* path, const char* title);

// Runs the progress dialog modally over owner for one join. paths: the
// first part's path and the target directory, which must stay valid until
// it returns. Returns the dialog's result, 0.
INT_PTR RunProgressDialog(HWND owner, const char* const* paths);

INT_PTR CALLBACK ProgressDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
