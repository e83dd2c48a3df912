// folder_picker.cpp - BrowseForFolder: the shell's folder browser, with
// every block from the shell allocator given back on every path.
#include <windows.h>
#include <shlobj.h>

#include "platform/win32/wide_text.h"
#include "shell/shell.h"

int BrowseForFolder(HWND owner, wchar_t* path, const wchar_t* title) {
  IMalloc* allocator = nullptr;
  if (SHGetMalloc(&allocator) != NOERROR || allocator == nullptr) return 0;
  wchar_t* display_name =
      static_cast<wchar_t*>(allocator->Alloc(WIDE_PATH_SIZE * sizeof(wchar_t)));
  if (display_name == nullptr) {
    allocator->Release();
    return 0;
  }
  BROWSEINFOW browse = {};
  browse.hwndOwner = owner;
  browse.pidlRoot = nullptr;  // the tree starts at the desktop
  browse.pszDisplayName = display_name;
  browse.lpszTitle = title;
  browse.ulFlags = BIF_RETURNONLYFSDIRS;
  browse.lpfn = nullptr;
  browse.lParam = 0;
  browse.iImage = 0;
  int result = 0;
  LPITEMIDLIST item = SHBrowseForFolderW(&browse);
  if (item != nullptr) {
    if (SHGetPathFromIDListW(item, display_name)) {
      lstrcpyW(path, display_name);
      result = 1;
    }
    allocator->Free(item);
  }
  allocator->Free(display_name);
  allocator->Release();
  return result;
}
