// gui_driver.cpp - window finding, texts, clicks and message boxes of a
// VadelWin.exe running in another process.
#include "tests/gui/gui_driver.h"

#include <commctrl.h>
#include <winioctl.h>
#include <shlobj.h>

#include <cstdlib>
#include <vector>

#include "builder/part_builder.h"
#include "format/crc16.h"
#include "tests/test_support.h"

namespace {

constexpr int MESSAGE_BOX_TEXT_ID = 0xFFFF;  // the static that holds a box's text

// A failed call leaves the zeroed buffer alone, so a window that has just gone gives an empty
// string, which matches none of the classes compared here.
std::string ClassOf(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

constexpr UINT CODE_PAGE_932 = 932;

// For a window of another process GetWindowTextW reads the stored caption and sends no message, so
// a busy program cannot block this. Text inside a control needs ControlTextW instead. Captions are
// cut at 255 characters.
std::string TitleOf(HWND window) {
  wchar_t text[256] = {};
  GetWindowTextW(window, text, 256);
  return Narrow(text);
}

struct Search {
  DWORD pid;
  bool visible_only;
  std::vector<HWND> found;
};

// EnumWindows hands back the Search pointer as raw, and the matches gather in its found list.
BOOL CALLBACK CollectWindow(HWND window, LPARAM raw) {
  Search* search = reinterpret_cast<Search*>(raw);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == search->pid && (!search->visible_only || IsWindowVisible(window))) {
    search->found.push_back(window);
  }
  // FALSE would end the enumeration at this window.
  return TRUE;
}

// The top-level windows of process pid, or only its visible ones.
std::vector<HWND> TopWindows(DWORD pid, bool visible_only) {
  Search search{pid, visible_only, {}};
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Class #32770 is that of dialogs in general, the progress dialog included, so the text static is
// what tells a message box apart. Hidden boxes are passed over, and null means none is open yet.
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
  // The package test drives the program unpacked from the zip instead.
  const char* other = std::getenv("VADEL_EXE_UNDER_TEST");
  // A variable that is set but empty counts as not set.
  std::string path = other != nullptr && other[0] != 0 ? other : VADELWIN_EXE;
  if (!path.empty() && path[0] == '/') path.insert(0, "Z:");  // Wine's drive for /
  // Together with the drive prefix, /build/a.exe becomes Z:\build\a.exe, while a path that begins
  // with a drive letter only has its slashes turned.
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

namespace {

// Converts in two passes: the first call only measures, the second fills a string of that length.
// As size is passed explicitly, no terminating NUL is counted or written. An empty input returns
// early because MultiByteToWideChar treats a size of 0 as an error.
std::wstring WidenFrom(UINT code_page, const char* text, size_t size) {
  if (size == 0) return std::wstring();
  int length = MultiByteToWideChar(code_page, 0, text, static_cast<int>(size), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(code_page, 0, text, static_cast<int>(size), wide.data(), length);
  return wide;
}

}  // namespace

std::wstring Widen(const std::string& text) {
  return WidenFrom(CODE_PAGE_932, text.data(), text.size());
}

std::wstring WidenUtf8(const char8_t* text) {
  const char* bytes = reinterpret_cast<const char*>(text);
  return WidenFrom(CP_UTF8, bytes, std::char_traits<char>::length(bytes));
}

// The byte length can exceed the character count, since code page 932 uses two bytes for a kanji:
// "A" and one kanji are 2 units but 3 bytes. A character the code page lacks becomes 0x7F, not a
// lookalike, so a comparison shows the loss.
std::string Narrow(const std::wstring& text) {
  if (text.empty()) return std::string();
  int size = static_cast<int>(text.size());
  int length = WideCharToMultiByte(CODE_PAGE_932, WC_NO_BEST_FIT_CHARS, text.data(), size, nullptr,
                                   0, "\x7F", nullptr);
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CODE_PAGE_932, WC_NO_BEST_FIT_CHARS, text.data(), size, narrow.data(), length,
                      "\x7F", nullptr);
  return narrow;
}

App::~App() {
  if (process_.hProcess == nullptr) return;
  // A timeout of 0 only asks whether the process is still running.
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

// Returns true once a visible main window is found, and main_ then holds it. If the process starts
// but shows no such window in time, the result is false, yet process_ keeps its handles and the
// destructor still ends the program.
bool App::Start(const std::string& cwd, const std::wstring& arguments) {
  // Wide, so that an argument can hold what code page 932 cannot.
  std::wstring command = L"\"" + Widen(VadelWinPath()) + L"\"";
  // The arguments go in as they are, so the caller must quote any that contain spaces.
  if (!arguments.empty()) command += L" " + arguments;
  std::wstring directory = Widen(cwd);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // CreateProcessW may write into the command line, hence the mutable buffer.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      directory.c_str(), &startup, &process_)) {
    return false;
  }
  // The result is not needed: idle input does not prove that the main window is up, so the polling
  // below decides.
  WaitForInputIdle(process_.hProcess, 20000);
  return WaitUntil([this] {
    for (HWND window : TopWindows(process_.dwProcessId, true)) {
      if (ClassOf(window) == "VadelWin") main_ = window;
    }
    return main_ != nullptr;
  });
}

// False means either a timeout or an unreadable code. The code is read only after the process has
// ended, because a live one would report STILL_ACTIVE.
bool App::WaitForExit(DWORD timeout_ms, DWORD* exit_code) {
  if (WaitForSingleObject(process_.hProcess, timeout_ms) != WAIT_OBJECT_0) return false;
  return GetExitCodeProcess(process_.hProcess, exit_code) != 0;
}

// The condition is tested at least once, even with a timeout of 0, and once more after each sleep
// before the time is checked.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeout_ms) {
  DWORD start = GetTickCount();
  while (!condition()) {
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives 32
    // ms.
    if (GetTickCount() - start > timeout_ms) return false;
    Sleep(10);
  }
  return true;
}

// This sends WM_GETTEXT, which works across processes but waits for the program to answer. Text
// past 65535 units is cut, and a missing control gives an empty string.
std::wstring ControlTextW(HWND parent, int id) {
  std::wstring text(65536, L'\0');
  UINT length = GetDlgItemTextW(parent, id, text.data(), static_cast<int>(text.size()));
  text.resize(length);
  return text;
}

void SetControlTextW(HWND parent, int id, const std::wstring& text) {
  SetDlgItemTextW(parent, id, text.c_str());
}

std::string ControlText(HWND parent, int id) { return Narrow(ControlTextW(parent, id)); }

void SetControlText(HWND parent, int id, const std::string& text) {
  SetControlTextW(parent, id, Widen(text));
}

// Each UTF-16 unit is posted as its own WM_CHAR, so a surrogate pair arrives as two messages. The
// control handles them as keyboard input, possibly after this returns, so callers must wait for
// the effect.
void TypeText(HWND parent, int id, const std::wstring& text) {
  HWND control = GetDlgItem(parent, id);
  for (wchar_t unit : text) PostMessageW(control, WM_CHAR, unit, 1);
}

// Posted, not sent: if the click opens a modal box, a sent message would not return until that box
// closed.
void Click(HWND parent, int id) { PostMessageA(GetDlgItem(parent, id), BM_CLICK, 0, 0); }

bool DropFiles(HWND window, const std::vector<std::wstring>& files) {
  // DROPFILES, then each name with its NUL, then the NUL that ends the list.
  std::vector<BYTE> block(sizeof(DROPFILES));
  DROPFILES header{};
  // The offset from the start of the block to the first name.
  header.pFiles = sizeof(DROPFILES);
  header.pt = POINT{20, 20};
  header.fNC = FALSE;
  header.fWide = TRUE;
  CopyMemory(block.data(), &header, sizeof header);
  auto append = [&block](const wchar_t* text, size_t count) {
    const BYTE* bytes = reinterpret_cast<const BYTE*>(text);
    block.insert(block.end(), bytes, bytes + count * sizeof(wchar_t));
  };
  // The names "a" and "bc" give a, NUL, b, c, NUL and the final NUL: 6 units, 12 bytes after the
  // header.
  for (const std::wstring& file : files) append(file.c_str(), file.size() + 1);
  append(L"", 1);

  // An HDROP is memory of the receiving process, and Wine does not carry
  // one made here across as Windows does. So the block is written into the
  // program's own memory, where DragQueryFile finds it through GlobalLock
  // as a fixed block. It starts past the region's first bytes because
  // DragFinish's GlobalFree looks just before it for a heap header (finds
  // none and lets it be); the region is left to the program's end.
  constexpr size_t kOffset = 16;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
  if (process == nullptr) return false;
  BYTE* remote = static_cast<BYTE*>(VirtualAllocEx(process, nullptr, kOffset + block.size(),
                                                   MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  // The order matters: the message is posted only once the whole block is in place. True means
  // posted, not yet handled.
  bool ok = remote != nullptr &&
            WriteProcessMemory(process, remote + kOffset, block.data(), block.size(), nullptr) &&
            PostMessageA(window, WM_DROPFILES, reinterpret_cast<WPARAM>(remote + kOffset), 0);
  // After a successful post the program may read the region at any time, so it is released only on
  // failure.
  if (!ok && remote != nullptr) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  CloseHandle(process);
  return ok;
}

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

namespace {

bool PutOnClipboard(const std::wstring& text) {
  // Another program may hold it for a moment.
  if (!WaitUntil([] { return OpenClipboard(nullptr) != 0; }, 5000)) return false;
  EmptyClipboard();
  size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  // The clipboard requires movable memory.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
  bool put = false;
  if (block != nullptr) {
    CopyMemory(GlobalLock(block), text.c_str(), bytes);
    GlobalUnlock(block);
    put = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
    // On success the system owns the block and it must not be freed here.
    if (!put) GlobalFree(block);
  }
  CloseClipboard();
  return put;
}

}  // namespace

// The named mutex is shared by test processes running side by side, and it covers both filling the
// clipboard and pasting, so that one test does not paste another's text.
bool PasteText(HWND parent, int id, const std::wstring& text) {
  HANDLE lock = CreateMutexW(nullptr, FALSE, L"VadelWinTestClipboard");
  if (lock == nullptr) return false;
  WaitForSingleObject(lock, 30000);
  bool put = PutOnClipboard(text);
  // Sent, not posted, so the control has taken the text before the mutex is released.
  if (put) SendDlgItemMessageW(parent, id, WM_PASTE, 0, 0);
  ReleaseMutex(lock);
  CloseHandle(lock);
  return put;
}

// Reads the text the window manager holds, without a message to the window, so it works even while
// the program is not answering. At most 1023 characters are returned.
std::wstring StoredText(HWND window) {
  wchar_t text[1024];
  int length = InternalGetWindowText(window, text, 1024);
  return std::wstring(text, static_cast<size_t>(length > 0 ? length : 0));
}

// The value is in the units of the bar's own range.
int ProgressBarPosition(HWND dialog) {
  return static_cast<int>(SendDlgItemMessageA(dialog, 204, PBM_GETPOS, 0, 0));
}

// A box can be found before its caption and text are complete, so it is reported only after
// staying the same. The first look fills last, and three matching looks must follow, about 30 ms
// in all. A box with empty text never counts as settled, and *box is untouched on a timeout.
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
        seen.wide_text = ControlTextW(seen.window, MESSAGE_BOX_TEXT_ID);
        seen.text = Narrow(seen.wide_text);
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

// The button is its control id, such as IDOK. Waiting until the window is destroyed keeps a
// following WaitForMessageBox from finding the old box again. False means no such button, or a box
// that stayed open.
bool Answer(const MessageBoxView& box, int button) {
  HWND control = GetDlgItem(box.window, button);
  if (control == nullptr) return false;
  PostMessageA(control, BM_CLICK, 0, 0);
  return WaitUntil([&] { return !IsWindow(box.window); });
}

namespace {

constexpr uint32_t kBlock = 1 << 20;

}  // namespace

// Feeds one zero block repeatedly, so memory use does not grow with count: 2500000 runs as
// 1048576, 1048576 and 402848 bytes. A count of 0 returns the initial value.
uint16_t CrcOfZeros(uint32_t count) {
  std::vector<uint8_t> zeros(kBlock, 0);
  uint16_t crc = CRC16_INITIAL;
  for (uint32_t left = count; left > 0;) {
    uint32_t n = left < kBlock ? left : kBlock;
    crc = Crc16Update(crc, zeros.data(), n);
    left -= n;
  }
  return crc;
}

// Makes a part with a large run of zeros without holding or writing them. The plan is a copy, so
// clearing its data leaves the caller's alone; its length and CRC describe the zeros that the file
// is later extended by.
bool WriteZeroPart(const std::string& path, PartPlan plan, uint32_t zeros) {
  plan.data.clear();
  plan.data_length = zeros;
  plan.data_crc = CrcOfZeros(zeros);
  Bytes header = BuildPart(plan);
  if (!WriteFileBytes(path, header)) return false;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD ignored = 0;
  // Without the sparse flag NTFS would write every zero.
  DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  LARGE_INTEGER end;
  // Widened to 64 bits before adding, so a total over 4 GiB does not wrap.
  end.QuadPart = static_cast<LONGLONG>(header.size()) + zeros;
  // Moving the end past the written bytes leaves a gap that reads back as zeros.
  bool ok = SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  CloseHandle(h);
  return ok;
}

// Reads block by block, so the file may be larger than memory. An empty file gives size 0 and the
// initial CRC; if the file cannot be opened, neither output is written.
bool SizeAndCrc(const std::string& path, uint64_t* size, uint16_t* crc) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::vector<uint8_t> block(kBlock);
  *size = 0;
  *crc = CRC16_INITIAL;
  DWORD got = 0;
  while (ReadFile(h, block.data(), kBlock, &got, nullptr) && got > 0) {
    *crc = Crc16Update(*crc, block.data(), got);
    *size += got;
  }
  CloseHandle(h);
  return true;
}
