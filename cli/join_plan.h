// join_plan.h - what "vadelmik join" works out before the worker starts:
// position 0 when a later part was named, stand-ins for renamed parts
// (--scan), the exact files of the set (for --rm), and their removal once
// the joined file is in place.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct Console;
struct FolderIndex;

struct JoinPlan {
  std::string first_part;          // handed to the worker as the first part
  std::vector<std::string> paths;  // the file of each position; empty: by name
  std::vector<const char*> pointers;
  std::shared_ptr<FolderIndex> folder;  // the set's folder as listed, for the worker
  bool set_held = false;  // a later part was named: its set id, which part 0 is held to
  uint16_t set_id = 0;
  std::string refusal;  // not empty: the join must not start; the text says why
  std::vector<std::string> also_remove;  // removed after the parts, when they all went
};

// given: the part named on the command line. Notes on stderr unless quiet.
void PlanJoin(const char* given, bool scan, bool remove_parts, bool quiet, Console* console,
              JoinPlan* plan);

// Removes the parts a join read, by the names it opened them under, once
// it has put output_path in place (on disk), then also_remove (the set's
// recovery files) once every part went; nothing when the output is one of
// the parts. False when a file could not be removed.
bool RemoveParts(const std::vector<std::string>& parts_read,
                 const std::vector<std::string>& also_remove, const char* output_path, bool quiet,
                 Console* console);
