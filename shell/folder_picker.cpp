// folder_picker.cpp - BrowseForFolder: the shell's folder browser, with
// every block from the shell allocator given back on every path.
#include <windows.h>
#include <shlobj.h>

#include "join/join_worker.h"
#include "shell/shell.h"

int BrowseForFolder(HWND owner, char* path, const char* title) {
  IMalloc* allocator = nullptr;
  if (SHGetMalloc(&allocator) != NOERROR || allocator == nullptr) return 0;
  char* display_name = static_cast<char*>(allocator->Alloc(PATH_BUFFER_SIZE));
  if (display_name == nullptr) {
    allocator->Release();
    return 0;
  }
  BROWSEINFOA browse = {};
  browse.hwndOwner = owner;
  browse.pidlRoot = nullptr;  // the tree starts at the desktop
  browse.pszDisplayName = display_name;
  browse.lpszTitle = title;
  browse.ulFlags = BIF_RETURNONLYFSDIRS;
  browse.lpfn = nullptr;
  browse.lParam = 0;
  browse.iImage = 0;
  int result = 0;
  LPITEMIDLIST item = SHBrowseForFolderA(&browse);
  if (item != nullptr) {
    if (SHGetPathFromIDListA(item, display_name)) {
      lstrcpyA(path, display_name);
      result = 1;
    }
    allocator->Free(item);
  }
  allocator->Free(display_name);
  allocator->Release();
  return result;
}
