// join_command.h - "vadelmik join": runs the join worker on its own thread
// and shows its notifications and questions on the terminal.
#pragma once

#include <string>
#include <vector>

struct JoinRequest {
  const char* first_part;  // at most 259 bytes, not empty
  const char* target_dir;  // at most 259 bytes; empty: the current directory
  bool yes;                // answer Yes to every question
  bool quiet;              // no status lines, no progress display
  bool scan;               // renamed parts found by their headers
  bool remove_parts;       // --rm: the parts go once the joined file is in place
  // --rm: removed after the parts (the recovery files of join --repair); may be null.
  const std::vector<std::string>* also_remove = nullptr;
};

int RunJoin(const JoinRequest& request);
