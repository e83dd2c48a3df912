// shell.h - the parts of VadelWin.exe's shell that call each other across
// files: the main window's procedure, taking a first part from outside,
// the folder picker, the progress dialog, and showing the program's code
// page 932 texts through the wide functions.
#pragma once

#include <windows.h>

#include <cstdint>

struct JoinPartFiles;

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Lets the two path edits take no more than a path may hold (259 units):
// typing past it stops there, a paste that would run past it is refused
// whole, and either says so in the information box.
void LimitPathEdits(HWND window);

// Takes path (the program's argument, a dropped or picked file, any
// length) as the first part: made absolute, put into the first-file box,
// and Information posted for it. A path of more than 259 units, or one
// that UTF-8 cannot hold, is refused in the information box instead, and
// the first-file box keeps its text.
void OpenFirstPart(HWND window, const wchar_t* path);

// Lets the user pick a file-system folder; 1 with its path in path (at
// least 260 units), 0 when cancelled or when the item has no path. title
// (may be null) is shown above the folder tree.
int BrowseForFolder(HWND owner, wchar_t* path, const wchar_t* title);

// Runs the progress dialog modally over owner for one join. paths: the
// first part's path and the target directory (UTF-8), which must stay
// valid until it returns. files: what Merge found of the set beforehand
// (a later part's set), or null. joined_path (PATH_BUFFER_SIZE bytes) receives
// where the joined file is, or an empty text when the join did not put one
// in place. Returns the dialog's result, 0. A close of the dialog (or of
// owner, or of the session) during the join cancels it, and owner is
// closed once the worker has cleaned up.
INT_PTR RunProgressDialog(HWND owner, const char* const* paths, const JoinPartFiles* files,
                          char* joined_path);

// A JoinQuestions repair (on the worker thread): when the PAR2 recovery
// data beside the set can rebuild part_path, asks through the job's ask
// whether to repair, and on Yes repairs with its progress in the dialog.
struct JoinJob;
int RepairSetForJoin(void* context, JoinJob* job, const char* part_path);

// The progress dialog of the join that runs over owner, or null.
HWND RunningJoinDialog(HWND owner);

INT_PTR CALLBACK ProgressDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// The program's texts are code page 932 whatever the system's code page;
// these show them, and worker texts with a UTF-8 path from path_start for
// path_length bytes, through the wide functions.
void SetItemText(HWND window, int id, const char* text, uint32_t path_start = 0,
                 uint32_t path_length = 0);
// caption null: the system's default caption.
int ShowMessageBox(HWND owner, const char* text, const char* caption, UINT style,
                   uint32_t path_start = 0, uint32_t path_length = 0);
