// split_command.h - "vadelmik split": a file cut into a set of parts.
#pragma once

#include <cstdint>
#include <string>

struct Console;

struct SplitCommand {
  const char* input;
  const char* target_dir;  // null: beside the input
  uint32_t part_size;      // from ParsePartSize
  int32_t style;           // from ParseCounterStyle
  const char* comment;     // native text, or null
  bool masked;
  bool overwrite;  // -y
  bool quiet;
  Console* console;
  uint32_t recovery_percent = 0;  // --recovery: 1-100; 0: no recovery data
  uint64_t block_size = 0;        // --block-size; 0: chosen for the set
};

// Parses SIZE: digits with an optional K, M or G (binary multiples, either
// case, an optional trailing B). 0 when it is not a size in range.
// Digits with an optional K, M or G (a trailing B allowed); 0 when
// malformed, 0 or above largest.
uint64_t ParseSize(const std::string& text, uint64_t largest);
uint32_t ParsePartSize(const std::string& text);

// "000", "r00" or "aaa" as a COUNTER_ value; -1 for anything else.
int32_t ParseCounterStyle(const std::string& text);

int RunSplit(const SplitCommand& command);
