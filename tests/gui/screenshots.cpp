// screenshots.cpp - not a test: takes the documentation's pictures of the
// main window with an information text and of the progress dialog during a
// join. Disabled; tests/gui/screenshot.sh runs it with the directory for
// the captures (24-bit BMP files) in VADEL_SCREENSHOT_DIR.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "resources/resource.h"
#include "tests/gui/gui_driver.h"
#include "tests/test_support.h"

namespace {

// The screen's pixels inside rect, as a bottom-up 24-bit BMP file.
bool CaptureScreen(const RECT& rect, const std::string& path) {
  int width = rect.right - rect.left;
  int height = rect.bottom - rect.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  bool ok = BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY) != 0;
  SelectObject(memory, previous);
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = width;
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~DWORD{3};
  std::vector<BYTE> pixels(stride * static_cast<DWORD>(height));
  ok = ok && GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
                       reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS) == height;
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  if (!ok) return false;
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  ok = std::fwrite(&file, sizeof file, 1, out) == 1 && std::fwrite(&info, sizeof info, 1, out) == 1 &&
       std::fwrite(pixels.data(), 1, pixels.size(), out) == pixels.size();
  return std::fclose(out) == 0 && ok;
}

RECT WindowRect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

// A text cut into 200 parts of 64 KiB: long enough to be caught halfway.
Bytes SampleText() {
  std::string text;
  char line[64];
  for (int i = 1; text.size() < 200 * 65536; ++i) {
    std::snprintf(line, sizeof line, "line %06d of the sample joined by VadelWin\n", i);
    text += line;
  }
  text.resize(200 * 65536);
  return Bytes(text.begin(), text.end());
}

TEST(Screenshots, DISABLED_MainWindowAndProgressDialog) {
  const char* shots = std::getenv("VADEL_SCREENSHOT_DIR");
  ASSERT_NE(nullptr, shots) << "set VADEL_SCREENSHOT_DIR";
  // Short paths read well in the pictures; the prefix is the script's own.
  const std::string work = "C:\\VadelWin";
  const std::string target = work + "\\joined";
  CreateDirectoryA(work.c_str(), nullptr);
  CreateDirectoryA(target.c_str(), nullptr);
  SetPlan plan;
  plan.part_size = 65536;
  plan.stored_name = "サンプル.txt";
  plan.comment = "VadelWin sample set";
  plan.file_info.attributes = FILE_ATTRIBUTE_ARCHIVE;
  plan.file_info.creation_time = plan.file_info.last_access_time = plan.file_info.last_write_time =
      FileTimeFromUtc(2005, 1, 2, 3, 4, 59);
  ASSERT_FALSE(WriteSet(work + "\\sample.", SampleText(), plan).empty());
  // An older copy of the output: its question holds the join until the
  // driver is ready to catch it.
  // Its name through UTF-16, so that it is the joined file's name under
  // any code page.
  HANDLE old_copy = CreateFileW(Widen(target + "\\" + plan.stored_name).c_str(), GENERIC_WRITE, 0,
                                nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, old_copy);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(old_copy, "old", 3, &written, nullptr));
  CloseHandle(old_copy);

  App app;
  ASSERT_TRUE(app.Start(work));
  SetControlText(app.main(), IDC_FIRST_FILE, work + "\\sample.000");
  SetControlText(app.main(), IDC_TARGET_DIR, target);
  Click(app.main(), IDC_INFORMATION);
  ASSERT_TRUE(WaitUntil([&] { return !ControlText(app.main(), IDC_INFO_TEXT).empty(); }));
  Sleep(500);  // let it paint
  EXPECT_TRUE(CaptureScreen(WindowRect(app.main()), std::string(shots) + "\\main-window.bmp"));

  Click(app.main(), IDC_MERGE);
  MessageBoxView question;
  ASSERT_TRUE(WaitForMessageBox(app.pid(), &question));
  HWND dialog = question.owner;
  ASSERT_TRUE(IsProgressDialog(dialog));
  // The question runs on the worker's thread: stop that thread halfway.
  HANDLE worker = OpenThread(THREAD_SUSPEND_RESUME, FALSE,
                             GetWindowThreadProcessId(question.window, nullptr));
  ASSERT_NE(nullptr, worker);
  ASSERT_TRUE(Answer(question, IDYES));
  ASSERT_TRUE(WaitUntil([&] { return ProgressBarPosition(dialog) >= 40; }, 60000));
  SuspendThread(worker);
  Sleep(500);
  RECT both = WindowRect(app.main());
  RECT inner = WindowRect(dialog);
  UnionRect(&both, &both, &inner);
  EXPECT_TRUE(CaptureScreen(both, std::string(shots) + "\\progress-dialog.bmp"));
  ResumeThread(worker);
  CloseHandle(worker);
  EXPECT_TRUE(WaitUntil([&] { return FindProgressDialog(app.pid()) == nullptr; }, 60000));
}

}  // namespace
