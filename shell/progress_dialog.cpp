// progress_dialog.cpp - the progress dialog that hosts one join: it keeps
// the join's job, starts the worker, shows the worker's notifications and
// passes Cancel on.
#include <windows.h>
#include <commctrl.h>

#include "join/join_worker.h"
#include "resources/resource.h"
#include "shell/progress_line.h"
#include "shell/shell.h"

namespace {

// What RunProgressDialog hands the dialog: the Merge command's two paths,
// and the job, which lives on RunProgressDialog's stack for as long as the
// dialog does and is kept in the dialog's DWLP_USER slot.
struct ProgressSession {
  const char* const* paths;
  JoinJob job;
};

JoinJob* JobOf(HWND dialog) {
  return &reinterpret_cast<ProgressSession*>(GetWindowLongPtrW(dialog, DWLP_USER))->job;
}

void BeginJoin(HWND dialog, ProgressSession* session) {
  SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(session));
  const JoinOptions options = {1, 0, 0};  // ask before replacing; ask on unknown records
  if (!StartJoin(&session->job, reinterpret_cast<PlatformWindow>(dialog), session->paths[0],
                 nullptr, session->paths[1], &options)) {
    // No notification would ever come to end the dialog: show the failure
    // as the worker's own.
    PostMessageW(dialog, JM_FAILED, 0, 0);
  }
}

// The worker has ended: it touches nothing of the job after its post.
void ShowFailure(HWND dialog) {
  const JoinJob* job = JobOf(dialog);
  ShowMessageBox(dialog, job->status_text, "Vadelmik", MB_OK | MB_ICONWARNING,
                 job->status_path.start, job->status_path.length);
  EndDialog(dialog, 0);
}

// The worker's text, a code page 932 template with the path where the job
// says, into line id.
void ShowStatusLine(HWND dialog, int id) {
  const JoinJob* job = JobOf(dialog);
  SetItemText(dialog, id, job->status_text, job->status_path.start, job->status_path.length);
}

void ShowProgress(HWND dialog, uint32_t written, uint32_t total) {
  JoinJob* job = JobOf(dialog);
  uint32_t position = 0;
  if (FormatByteLine(written, total, job->status_text, STATUS_TEXT_SIZE, &position)) {
    SendDlgItemMessageW(dialog, IDC_PROGRESS, PBM_SETPOS, ClampBarPosition(position), 0);
  }
  SetItemText(dialog, IDC_STATUS_BYTES, job->status_text);  // digits only: no path
}

}  // namespace

INT_PTR RunProgressDialog(HWND owner, const char* const* paths) {
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongW(owner, GWL_HINSTANCE));
  ProgressSession session{paths, {}};
  return DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_PROGRESS), owner, ProgressDlgProc,
                         reinterpret_cast<LPARAM>(&session));
}

// The notifications are WM_APP based, so the dialog manager's own DM_
// messages (WM_USER and up) never reach the cases below.
INT_PTR CALLBACK ProgressDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      BeginJoin(dialog, reinterpret_cast<ProgressSession*>(lparam));
      return TRUE;  // the focus goes to the only tab stop, Cancel
    case WM_COMMAND:
      if (LOWORD(wparam) != IDCANCEL) return FALSE;
      CancelJoin(JobOf(dialog));  // the worker ends at its next part; the dialog stays
      return TRUE;
    case JM_FAILED:
      ShowFailure(dialog);
      return TRUE;
    case JM_CLOSE:
      EndDialog(dialog, 0);
      return TRUE;
    case JM_OUTPUT_NAME:
      ShowStatusLine(dialog, IDC_STATUS_OUTPUT);
      return TRUE;
    case JM_PART_NAME:
      ShowStatusLine(dialog, IDC_STATUS_PART);
      return TRUE;
    case JM_PROGRESS:
      ShowProgress(dialog, static_cast<uint32_t>(wparam), static_cast<uint32_t>(lparam));
      return TRUE;
    default:
      return FALSE;
  }
}
