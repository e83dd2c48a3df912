// folder_index.h - the folder of a set listed once, by name folded to ASCII
// lower case, so that every name a join or a set check looks for, and every
// file --scan reads for a stand-in, costs no further listing: a folder of
// 20,000 files is read once per command, not once per missing name.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct FolderIndex {
  std::string directory;  // native, "" for the current one; fixed by the first lookup
  bool directory_set = false;
  bool listed = false;     // the listing was tried (names holds it when list_ok)
  bool list_ok = false;
  // (folded name, name), sorted, so the names of one folded form are
  // together and the smallest comes first.
  std::vector<std::pair<std::string, std::string>> names;
};

// Lists index's folder now, if that was not tried yet. dir: the folder,
// used only when no lookup has fixed it yet.
void ListFolder(FolderIndex* index, const std::string& dir);

// Finds the file a part name stands for, as opening it would on Windows:
// the exact name, else (on POSIX) a name that differs only in ASCII case,
// the smallest of several. *found receives its path. Until the folder is
// listed an exact name costs one query; the first miss lists the folder of
// path, and from then on the listing answers, but for the exact name of a
// folder (which listings leave out), asked of the system. A path in another folder
// than the index's is asked of the system directly. 0 when nothing is
// there (nothing is recorded as a failure).
int FindInFolder(FolderIndex* index, const char* path, std::string* found);
