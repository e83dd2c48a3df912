// join_command.h - "vadelmik join": runs the join worker on its own thread
// and shows its notifications and questions on the terminal.
#pragma once

#include <string>
#include <vector>

// Exit codes of vadelmik.
constexpr int EXIT_JOINED = 0;      // joined, or information printed
constexpr int EXIT_FAILED = 1;      // the join (or the report) failed
constexpr int EXIT_USAGE = 2;       // bad usage
constexpr int EXIT_NOT_JOINED = 3;  // a question was answered No, or cancelled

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
