// win32_copy.cpp - the floor of a 32-bit Windows program that copies files
// through its own buffer: each input read in 256 KiB chunks (the join's
// chunk) and written to the output, on one thread, with nothing else done.
// bench/windows_join_vs_cat.sh runs it under Wine beside vadelmik.exe, to
// tell what reading and writing through Wine cost by themselves.
//
//   win32_copy OUTPUT INPUT...
#include <windows.h>

#include <cstdio>

namespace {

constexpr DWORD CHUNK = 256 * 1024;

bool CopyInto(HANDLE out, const char* path, char* buffer) {
  HANDLE in = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buffer, CHUNK, &got, nullptr)) ok = false;
    if (!ok || got == 0) break;
    DWORD written = 0;
    if (!WriteFile(out, buffer, got, &written, nullptr) || written != got) {
      ok = false;
      break;
    }
  }
  CloseHandle(in);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: win32_copy OUTPUT INPUT...\n");
    return 2;
  }
  char* buffer = static_cast<char*>(VirtualAlloc(nullptr, CHUNK, MEM_COMMIT, PAGE_READWRITE));
  HANDLE out = CreateFileA(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (buffer == nullptr || out == INVALID_HANDLE_VALUE) return 1;
  bool ok = true;
  for (int i = 2; i < argc && ok; ++i) ok = CopyInto(out, argv[i], buffer);
  if (!CloseHandle(out)) ok = false;
  VirtualFree(buffer, 0, MEM_RELEASE);
  return ok ? 0 : 1;
}
