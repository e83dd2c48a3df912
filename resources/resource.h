// resource.h - ids of VadelWin.exe's resources and of its dialogs' controls,
// shared by the resource script, the shell and the GUI tests.
#pragma once

// Icon group, and the class icon of the main window.
#define IDI_APP 1

// Dialog templates.
#define IDD_MAIN 2
#define IDD_PROGRESS 3

// Main window.
#define IDC_FIRST_FILE 101
#define IDC_BROWSE_FILE 102
#define IDC_TARGET_DIR 103
#define IDC_BROWSE_DIR 104
#define IDC_INFO_TEXT 105
#define IDC_INFORMATION 106
#define IDC_MERGE 107

// Progress dialog.
#define IDC_STATUS_OUTPUT 201
#define IDC_STATUS_PART 202
#define IDC_STATUS_BYTES 203
#define IDC_PROGRESS 204
