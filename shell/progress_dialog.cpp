// progress_dialog.cpp - the progress dialog that hosts one join: it keeps
// the join's job, starts the worker, shows the worker's notifications,
// asks the worker's questions in boxes of its own, and passes Cancel on.
// Closing it, or the program, or the session, during a join is a cancel:
// the dialog waits, pumping messages, until the worker has removed its
// temporary file, and the program closes after it.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "join/join_worker.h"
#include "platform/win32/wide_text.h"
#include "resources/resource.h"
#include "shell/progress_line.h"
#include "shell/shell.h"

namespace {

constexpr char CAPTION[] = "Vadelmik";
constexpr char CANCELLING_TEXT[] = "キャンセルしています…";
constexpr char NOTHING_CREATED_TEXT[] = "ファイルは作成されませんでした。";
constexpr char EXISTING_KEPT_TEXT[] = "既存のファイルは変更されていません。";

// While the dialog closes, a question box the worker opens after the
// cancel (it may be on its way) is answered No as well.
constexpr UINT_PTR CLOSE_TIMER = 1;
constexpr UINT CLOSE_TIMER_MS = 50;

// The main window's note of the dialog of the join that runs, so that
// closing the main window closes the join first.
constexpr wchar_t JOIN_PROPERTY[] = L"VadelWin.Join";

// What RunProgressDialog hands the dialog: the Merge command's two paths,
// and the job, which lives on RunProgressDialog's stack for as long as the
// dialog does and is kept in the dialog's DWLP_USER slot.
struct ProgressSession {
  const char* const* paths;
  const JoinPartFiles* files;
  HWND dialog;
  ULONGLONG started;  // GetTickCount64 when the join began, for the rate
  bool cancelling;    // Cancel or a close: the part line says so, the button is off
  bool closing;       // the program ends once the worker has
  bool ended;         // the final notification has come
  JoinJob job;
};

ProgressSession* SessionOf(HWND dialog) {
  return reinterpret_cast<ProgressSession*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

// Runs on the worker thread: the box is modal to the dialog, whose own
// thread goes on running meanwhile. After a cancel nothing more is asked.
int AskInBox(void* context, const char* text, TextSpan path) {
  ProgressSession* session = static_cast<ProgressSession*>(context);
  if (session->job.run_flag.load() == 0) return 0;
  return ShowMessageBox(session->dialog, text, CAPTION, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2,
                        path.start, path.length) == IDYES;
}

void BeginJoin(HWND dialog, ProgressSession* session) {
  SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(session));
  session->dialog = dialog;
  session->started = GetTickCount64();
  SetPropW(GetWindow(dialog, GW_OWNER), JOIN_PROPERTY, dialog);
  // Ask before replacing, on unknown records, and before a stand-in for a missing part.
  const JoinOptions options = {1, 0, 0, 1};
  const JoinQuestions questions = {AskInBox, session, RepairSetForJoin};
  if (!StartJoin(&session->job, reinterpret_cast<PlatformWindow>(dialog), session->paths[0],
                 session->files, session->paths[1], &options, &questions)) {
    // No notification would ever come to end the dialog: show the failure
    // as the worker's own.
    PostMessageW(dialog, JM_FAILED, 0, 0);
  }
}

// The system's reason for failure in the user's language, or empty.
std::wstring SystemReason(const PlatformFailure& failure) {
  // Injected faults and the seam's own refusals carry no system code; a
  // part that is not there is said by the text itself.
  if (failure.operation == OP_NONE || failure.code == 0) return L"";
  if (failure.operation == OP_OPEN_READ && failure.code == ERROR_FILE_NOT_FOUND) return L"";
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, failure.code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring reason = length != 0 && text != nullptr ? std::wstring(text, length) : L"";
  LocalFree(text);
  while (!reason.empty() && (reason.back() == L'\r' || reason.back() == L'\n')) reason.pop_back();
  return reason;
}

std::wstring Wide(const char* cp932_text) {
  wchar_t* wide = Cp932TextToWide(cp932_text);
  std::wstring text = wide != nullptr ? wide : L"";
  FreeWideText(wide);
  return text;
}

// The worker's text, then a line each: why the system refused, that no
// file was made, and that the one there before is unchanged.
void ShowFailure(HWND dialog, const JoinJob* job) {
  wchar_t* worker = DisplayTextToWide(job->status_text, job->status_path.start,
                                      job->status_path.length);
  std::wstring text = worker != nullptr ? worker : L"";
  FreeWideText(worker);
  while (!text.empty() && text.back() == L'\n') text.pop_back();
  std::wstring reason = SystemReason(job->failure);
  if (!reason.empty()) text += L"\n" + reason;
  text += L"\n" + Wide(NOTHING_CREATED_TEXT);
  std::wstring kept = Wide(EXISTING_KEPT_TEXT);
  if (job->existing_kept && text.find(kept) == std::wstring::npos) text += L"\n" + kept;
  MessageBoxW(dialog, text.c_str(), Wide(CAPTION).c_str(), MB_OK | MB_ICONWARNING);
}

// Whether text fits control on one line, in the control's font.
bool FitsLine(HWND control, const std::wstring& text) {
  RECT area;
  GetClientRect(control, &area);
  HDC dc = GetDC(control);
  if (dc == nullptr) return true;
  HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0));
  HGDIOBJ old = font != nullptr ? SelectObject(dc, font) : nullptr;
  SIZE size = {0, 0};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  if (old != nullptr) SelectObject(dc, old);
  ReleaseDC(control, dc);
  return size.cx <= area.right - area.left;
}

// The worker's text, a code page 932 template with the path where the job
// says, into line id: the folders give way to an ellipsis so that the
// file name is always seen.
void ShowStatusLine(HWND dialog, int id) {
  const JoinJob* job = &SessionOf(dialog)->job;
  std::string text = job->status_text;
  TextSpan span = job->status_path;
  if (span.start + span.length > text.size()) span = TextSpan{0, 0};
  std::wstring before = Wide(text.substr(0, span.start).c_str());
  wchar_t* path = DisplayTextToWide(text.substr(span.start, span.length).c_str(), 0, span.length);
  std::wstring wide_path = path != nullptr ? path : L"";
  FreeWideText(path);
  std::wstring after = Wide(text.substr(span.start + span.length).c_str());
  HWND line = GetDlgItem(dialog, id);
  std::wstring shown =
      ShortenPathLine(before + wide_path + after, before.size(), wide_path.size(),
                      [line](const std::wstring& candidate) { return FitsLine(line, candidate); });
  SetWindowTextW(line, shown.c_str());
}

// The bar shows a share while the total is known; past it, or without
// one, it runs as a marquee rather than jump back.
void ShowBar(HWND dialog, const ByteCounts& counts) {
  HWND bar = GetDlgItem(dialog, IDC_PROGRESS);
  LONG_PTR style = GetWindowLongPtrW(bar, GWL_STYLE);
  bool marquee = (style & PBS_MARQUEE) != 0;
  if (TotalKnown(counts)) {
    if (marquee) {
      SendMessageW(bar, PBM_SETMARQUEE, FALSE, 0);
      SetWindowLongPtrW(bar, GWL_STYLE, style & ~static_cast<LONG_PTR>(PBS_MARQUEE));
    }
    SendMessageW(bar, PBM_SETPOS, BarPosition(counts), 0);
  } else if (counts.total != 0 && !marquee) {
    SetWindowLongPtrW(bar, GWL_STYLE, style | PBS_MARQUEE);
    SendMessageW(bar, PBM_SETMARQUEE, TRUE, 0);
  }
}

void ShowProgress(HWND dialog) {
  ProgressSession* session = SessionOf(dialog);
  JoinJob* job = &session->job;
  ByteCounts counts = {job->bytes_done, job->bytes_total,
                       static_cast<int64_t>(GetTickCount64() - session->started)};
  HWND line = GetDlgItem(dialog, IDC_STATUS_BYTES);
  std::string text;
  for (int form = 0; form < BYTE_LINE_FORMS; ++form) {
    text = FormatByteLine(counts, form);
    if (FitsLine(line, Wide(text.c_str()))) break;
  }
  std::snprintf(job->status_text, STATUS_TEXT_SIZE, "%s", text.c_str());
  SetItemText(dialog, IDC_STATUS_BYTES, job->status_text);  // digits and units: no path
  ShowBar(dialog, counts);
}

// At once: the button goes off and the part line says so; the worker stops
// at its next chunk.
void Cancel(HWND dialog, ProgressSession* session) {
  if (session->cancelling) return;
  session->cancelling = true;
  CancelJoin(&session->job);
  HWND button = GetDlgItem(dialog, IDCANCEL);
  if (GetFocus() == button) SetFocus(dialog);
  EnableWindow(button, FALSE);
  SetItemText(dialog, IDC_STATUS_PART, CANCELLING_TEXT);
}

BOOL CALLBACK AnswerNo(HWND window, LPARAM dialog) {
  wchar_t name[16];
  if (GetWindow(window, GW_OWNER) == reinterpret_cast<HWND>(dialog) &&
      GetClassNameW(window, name, 16) != 0 && std::wcscmp(name, L"#32770") == 0) {
    HWND no = GetDlgItem(window, IDNO);
    if (no != nullptr) PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED),
                                    reinterpret_cast<LPARAM>(no));
  }
  return TRUE;
}

// A question the worker has open is answered No.
void AnswerQuestionsNo(HWND dialog) { EnumWindows(AnswerNo, reinterpret_cast<LPARAM>(dialog)); }

void BeginClose(HWND dialog, ProgressSession* session) {
  if (session->ended) return;
  session->closing = true;
  Cancel(dialog, session);
  AnswerQuestionsNo(dialog);
  SetTimer(dialog, CLOSE_TIMER, CLOSE_TIMER_MS, nullptr);
}

// The session is ending: the process goes once this returns, so the
// worker's clean-up is waited for here, pumping, so that the worker's sent
// notifications and its boxes are served meanwhile.
void EndForSession(HWND dialog, ProgressSession* session) {
  BeginClose(dialog, session);
  while (!session->ended) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, CLOSE_TIMER_MS, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(message.wParam));  // for the loop that owns it
        break;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    AnswerQuestionsNo(dialog);
  }
}

// The worker has ended: it touches nothing of the job after its post.
void OnFinal(HWND dialog, bool failed) {
  ProgressSession* session = SessionOf(dialog);
  session->ended = true;
  KillTimer(dialog, CLOSE_TIMER);
  if (failed && !session->closing) ShowFailure(dialog, &session->job);
  HWND owner = GetWindow(dialog, GW_OWNER);
  RemovePropW(owner, JOIN_PROPERTY);
  EndDialog(dialog, 0);
  if (session->closing) PostMessageW(owner, WM_CLOSE, 0, 0);
}

void OnPartName(HWND dialog) {
  // The part line says that the join is being cancelled until it ends.
  if (!SessionOf(dialog)->cancelling) ShowStatusLine(dialog, IDC_STATUS_PART);
}

}  // namespace

INT_PTR RunProgressDialog(HWND owner, const char* const* paths, const JoinPartFiles* files,
                          char* joined_path) {
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongW(owner, GWL_HINSTANCE));
  ProgressSession session{paths, files, nullptr, 0, false, false, false, {}};
  INT_PTR result = DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_PROGRESS), owner,
                                   ProgressDlgProc, reinterpret_cast<LPARAM>(&session));
  joined_path[0] = 0;
  if (session.ended && session.job.outcome == JOIN_JOINED) {
    std::memcpy(joined_path, session.job.output_path, PATH_BUFFER_SIZE);
  }
  return result;
}

HWND RunningJoinDialog(HWND owner) { return static_cast<HWND>(GetPropW(owner, JOIN_PROPERTY)); }

// The notifications are WM_APP based, so the dialog manager's own DM_
// messages (WM_USER and up) never reach the cases below.
INT_PTR CALLBACK ProgressDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      BeginJoin(dialog, reinterpret_cast<ProgressSession*>(lparam));
      return TRUE;  // the focus goes to the only tab stop, Cancel
    case WM_COMMAND:
      if (LOWORD(wparam) != IDCANCEL) return FALSE;
      Cancel(dialog, SessionOf(dialog));  // the worker ends at its next chunk; the dialog stays
      return TRUE;
    case WM_CLOSE:  // Alt+F4, or the main window closed during the join
      BeginClose(dialog, SessionOf(dialog));
      return TRUE;
    case WM_QUERYENDSESSION:
      BeginClose(dialog, SessionOf(dialog));
      SetWindowLongPtrW(dialog, DWLP_MSGRESULT, TRUE);
      return TRUE;
    case WM_ENDSESSION:
      if (wparam) EndForSession(dialog, SessionOf(dialog));
      return TRUE;
    case WM_TIMER:
      if (wparam != CLOSE_TIMER) return FALSE;
      AnswerQuestionsNo(dialog);
      return TRUE;
    case JM_FAILED:
    case JM_CLOSE:
      OnFinal(dialog, message == JM_FAILED);
      return TRUE;
    case JM_OUTPUT_NAME:
      ShowStatusLine(dialog, IDC_STATUS_OUTPUT);
      return TRUE;
    case JM_PART_NAME:
      OnPartName(dialog);
      return TRUE;
    case JM_PROGRESS:
      ShowProgress(dialog);
      return TRUE;
    default:
      return FALSE;
  }
}
