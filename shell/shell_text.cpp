// shell_text.cpp - the shell's code page 932 texts on the screen: each is
// converted from code page 932 (and its path from UTF-8) to UTF-16, never
// through the system's code page.
#include "platform/win32/wide_text.h"
#include "shell/shell.h"

void SetItemText(HWND window, int id, const char* text, uint32_t path_start,
                 uint32_t path_length) {
  wchar_t* wide = DisplayTextToWide(text, path_start, path_length);
  // Out of memory: an empty line rather than the previous text, which
  // would now be wrong.
  SetDlgItemTextW(window, id, wide != nullptr ? wide : L"");
  FreeWideText(wide);
}

static_assert((MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == 0x134, "the questions' box style");

int ShowMessageBox(HWND owner, const char* text, const char* caption, UINT style,
                   uint32_t path_start, uint32_t path_length) {
  wchar_t* wide_text = DisplayTextToWide(text, path_start, path_length);
  wchar_t* wide_caption = caption != nullptr ? Cp932TextToWide(caption) : nullptr;
  // Out of memory: a question that cannot be shown gets the safe answer.
  if (wide_text == nullptr && (style & MB_YESNO) != 0) {
    FreeWideText(wide_caption);
    return IDNO;
  }
  int answer = MessageBoxW(owner, wide_text != nullptr ? wide_text : L"", wide_caption, style);
  FreeWideText(wide_caption);
  FreeWideText(wide_text);
  return answer;
}
