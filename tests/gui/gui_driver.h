// gui_driver.h - drives a running VadelWin.exe from another process, the
// way a user would: finds its windows, types into its edits by control id,
// clicks its buttons, reads back texts, message boxes and the progress bar,
// and answers the boxes.
//
// Texts cross in UTF-16 only, so the driver reads what is on the screen
// whatever the system's code page; the narrow forms are code page 932,
// converted explicitly, as the program's own texts are.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// One VadelWin.exe started by a test; stopped (and killed if need be) when
// the object goes away.
class App {
 public:
  App() = default;
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Starts the program in directory cwd, with arguments (as typed after the
  // program's name, quotes and all), and waits for its main window.
  bool Start(const std::string& cwd, const std::wstring& arguments = L"");
  // Waits for the process to end; false on timeout.
  bool WaitForExit(DWORD timeout_ms, DWORD* exit_code);

  HWND main() const { return main_; }
  DWORD pid() const { return process_.dwProcessId; }

 private:
  PROCESS_INFORMATION process_{};
  HWND main_ = nullptr;
};

// The exe under test, as a Windows path: the one built beside the driver,
// or the one named in VADEL_EXE_UNDER_TEST.
std::string VadelWinPath();

// A code page 932 text as UTF-16, and back; a character that code page
// 932 lacks comes back as "\x7F", which no expected text holds.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);
// A UTF-8 text (u8"" literals) as UTF-16.
std::wstring WidenUtf8(const char8_t* text);

// Polls condition every 10 ms until it holds; false after timeout_ms.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeout_ms = 20000);

std::wstring ControlTextW(HWND parent, int id);
void SetControlTextW(HWND parent, int id, const std::wstring& text);
// The same through code page 932.
std::string ControlText(HWND parent, int id);
void SetControlText(HWND parent, int id, const std::string& text);
// Types text into control id as the keyboard (or an input method) would:
// one WM_CHAR of UTF-16 per unit, through the program's message loop.
void TypeText(HWND parent, int id, const std::wstring& text);
// A click as it reaches the button from the mouse: posted, so that a
// command that runs a modal loop does not hold up the driver.
void Click(HWND parent, int id);
// Drops files onto window as the shell does: a WM_DROPFILES whose HDROP
// lists them. false when it could not be sent.
bool DropFiles(HWND window, const std::vector<std::wstring>& files);

// Pastes text into control id as a user would: onto the clipboard, then
// WM_PASTE. The clipboard is the display's, shared by suites that run side
// by side, so each paste holds a lock of all of them from copy to paste.
bool PasteText(HWND parent, int id, const std::wstring& text);

// A window's text as the system keeps it, read without a message to the
// window's thread, so that it can be read while that thread is busy.
std::wstring StoredText(HWND window);

// The progress dialog of process pid, if one exists.
HWND FindProgressDialog(DWORD pid);
bool IsProgressDialog(HWND window);
int ProgressBarPosition(HWND dialog);

struct MessageBoxView {
  HWND window = nullptr;
  HWND owner = nullptr;
  std::string caption;
  std::string text;         // code page 932
  std::wstring wide_text;   // as shown
};
// Waits for a message box of process pid and reads it once its text has
// settled (the box fills its texts in after it becomes visible).
bool WaitForMessageBox(DWORD pid, MessageBoxView* box, DWORD timeout_ms = 20000);
// Whether any message box of process pid is open.
bool MessageBoxOpen(DWORD pid);
// Presses button (IDOK, IDYES, IDNO) of the box and waits until it is gone.
bool Answer(const MessageBoxView& box, int button);

// ---------------------------------------------------------------- large parts

struct PartPlan;

// The CRC of count zero bytes.
uint16_t CrcOfZeros(uint32_t count);

// Writes the part plan describes with a data area of zeros zero bytes that
// are never written: the header, then the file extended over them as a
// sparse run, so that a part of a gigabyte costs next to nothing to make.
bool WriteZeroPart(const std::string& path, PartPlan plan, uint32_t zeros);

// Size and CRC of a file, read a block at a time.
bool SizeAndCrc(const std::string& path, uint64_t* size, uint16_t* crc);
