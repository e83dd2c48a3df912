// folder_index.cpp - one listing of a folder, and names found in it without
// regard to ASCII case.
#include "join/folder_index.h"

#include <algorithm>
#include <cstring>

#include "naming/name_pattern.h"
#include "platform/platform.h"

namespace {

std::string Folded(const char* name) {
  std::string out = name;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

int Collect(void* context, const char* name) {
  FolderIndex* index = static_cast<FolderIndex*>(context);
  index->names.emplace_back(Folded(name), name);
  return 1;
}

// The directory part of path as it is spelled, without the final separator
// (but "/" for the root), and where its final component starts.
std::string DirectoryOf(const char* path, const char** final_component) {
  *final_component = NativeFinalComponent(path, PLATFORM_SEPARATOR);
  size_t cut = static_cast<size_t>(*final_component - path);
  if (cut == 0) return "";
  std::string dir(path, cut);
  if (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\') && dir[dir.size() - 2] != ':') {
    dir.pop_back();
  }
  return dir;
}

std::string InDirectory(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  std::string full = dir;
  if (PlatformDirNeedsSeparator(full.c_str())) full.push_back(PLATFORM_SEPARATOR);
  return full + name;
}

}  // namespace

void ListFolder(FolderIndex* index, const std::string& dir) {
  if (!index->directory_set) {
    index->directory = dir;
    index->directory_set = true;
  }
  if (index->listed) return;
  index->listed = true;
  index->list_ok = PlatformListDirectory(index->directory.c_str(), Collect, index) != 0;
  std::sort(index->names.begin(), index->names.end());
}

int FindInFolder(FolderIndex* index, const char* path, std::string* found) {
  const char* name = nullptr;
  std::string dir = DirectoryOf(path, &name);
  if (*name == 0) return 0;
  if (index->directory_set && dir != index->directory) {
    if (!PlatformNameExists(path)) return 0;
    *found = path;
    return 1;
  }
  // Windows' own lookup ignores case and costs no listing.
  if (PLATFORM_CASE_BLIND_NAMES) {
    if (!PlatformNameExists(path)) return 0;
    *found = path;
    return 1;
  }
  if (!index->listed) {
    if (!index->directory_set) {
      index->directory = dir;
      index->directory_set = true;
    }
    if (PlatformOutputExists(path)) {
      *found = path;
      return 1;
    }
    ListFolder(index, dir);
  }
  if (!index->list_ok) return PlatformNameExists(path) ? (*found = path, 1) : 0;
  std::string folded = Folded(name);
  auto range = std::equal_range(
      index->names.begin(), index->names.end(), std::make_pair(folded, std::string()),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  if (range.first == range.second) {
    // Listings leave folders out, and a file may have come since: the
    // exact name is asked of the system, which costs no listing.
    if (!PlatformOutputExists(path)) return 0;
    *found = path;
    return 1;
  }
  auto chosen = range.first;
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == name) chosen = it;
  }
  *found = InDirectory(index->directory, chosen->second);
  return 1;
}
