// progress_dialog.cpp - the progress dialog that hosts one join: it fills
// JoinJob, starts the worker, shows the worker's notifications and passes
// Cancel on as a cleared run flag.
#include <windows.h>
#include <commctrl.h>

#include "join/join_worker.h"
#include "resources/resource.h"
#include "shell/progress_line.h"
#include "shell/shell.h"

namespace {

// Shown, like a failure of the worker, when its thread cannot be started:
// no notification would ever come to end the dialog.
constexpr char NO_THREAD_TEXT[] = "スレッドを作成できません。";

void StartJoin(HWND dialog, const char* const* paths) {
  g_join_job.dialog_window = reinterpret_cast<Window>(dialog);
  g_join_job.run_flag = 1;
  g_join_job.first_part_path = paths[0];
  g_join_job.target_dir = paths[1];
  if (!PlatformStartThread(JoinWorker, &g_join_job)) {
    lstrcpynA(g_join_job.status_text, NO_THREAD_TEXT, STATUS_TEXT_SIZE);
    PostMessageA(dialog, JM_FAILED, 0, 0);
  }
}

// The worker has ended: it touches nothing of the job after its post.
void ShowFailure(HWND dialog) {
  ShowMessageBox(dialog, g_join_job.status_text, "Vadelmik", MB_OK | MB_ICONWARNING);
  EndDialog(dialog, 0);
}

void ShowProgress(HWND dialog, uint32_t written, uint32_t total) {
  uint32_t position = 0;
  if (FormatProgressLine(written, total, g_join_job.status_text, STATUS_TEXT_SIZE, &position)) {
    SendDlgItemMessageA(dialog, IDC_PROGRESS, PBM_SETPOS, ClampBarPosition(position), 0);
  }
  SetItemText(dialog, IDC_STATUS_BYTES, g_join_job.status_text);
}

}  // namespace

INT_PTR RunProgressDialog(HWND owner, const char* const* paths) {
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongA(owner, GWL_HINSTANCE));
  return DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_PROGRESS), owner, ProgressDlgProc,
                         reinterpret_cast<LPARAM>(paths));
}

// The notifications are WM_APP based, so the dialog manager's own DM_
// messages (WM_USER and up) never reach the cases below.
INT_PTR CALLBACK ProgressDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      StartJoin(dialog, reinterpret_cast<const char* const*>(lparam));
      return TRUE;  // the focus goes to the only tab stop, Cancel
    case WM_COMMAND:
      if (LOWORD(wparam) != IDCANCEL) return FALSE;
      g_join_job.run_flag = 0;  // the worker ends at its next part; the dialog stays
      return TRUE;
    case JM_FAILED:
      ShowFailure(dialog);
      return TRUE;
    case JM_CLOSE:
      EndDialog(dialog, 0);
      return TRUE;
    case JM_OUTPUT_NAME:
      SetItemText(dialog, IDC_STATUS_OUTPUT, g_join_job.status_text);
      return TRUE;
    case JM_PART_NAME:
      SetItemText(dialog, IDC_STATUS_PART, g_join_job.status_text);
      return TRUE;
    case JM_PROGRESS:
      ShowProgress(dialog, static_cast<uint32_t>(wparam), static_cast<uint32_t>(lparam));
      return TRUE;
    default:
      return FALSE;
  }
}
