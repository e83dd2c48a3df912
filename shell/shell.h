// shell.h - the parts of VadelWin.exe's shell that call each other across
// files: the main window's procedure, the folder picker and the progress
// dialog.
#pragma once

#include <windows.h>

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Lets the user pick a file-system folder; 1 with its path in path (at
// least 260 bytes), 0 when cancelled or when the item has no path. title
// (may be null) is shown above the folder tree.
int BrowseForFolder(HWND owner, char* path, const char* title);

// Runs the progress dialog modally over owner for one join. paths: the
// first part's path and the target directory, which must stay valid until
// it returns. Returns the dialog's result, 0.
INT_PTR RunProgressDialog(HWND owner, const char* const* paths);

INT_PTR CALLBACK ProgressDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
