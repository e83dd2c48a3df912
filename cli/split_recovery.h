// split_recovery.h - "vadelmik split --recovery": PAR2 recovery data for
// the parts a split wrote, NAME.par2 and NAME.volNN+MM.par2 beside them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Console;

constexpr uint64_t SPLIT_LARGEST_BLOCK = 64ull << 20;

struct SplitRecoveryRequest {
  uint32_t percent;     // 1-100
  uint64_t block_size;  // 0: the engine's choice for the set
  std::string output_dir;  // where the parts are; empty: the current directory
  std::string base_name;   // NAME: the input's final component, the parts' name without the counter
  bool overwrite;          // -y
  bool quiet;
  Console* console;
};

// PERCENT: 1 to 100; 0 for anything else.
uint32_t ParseRecoveryPercent(const std::string& text);

// SIZE: digits with an optional K or M (binary, either case, an optional
// trailing B), a multiple of 4 from 4 to SPLIT_LARGEST_BLOCK; 0 otherwise.
uint64_t ParseBlockSize(const std::string& text);

// Before the split: the first PAR2 name of the request that is taken
// (NAME.par2 or a NAME.volNN+MM.par2), or "" when none is.
std::string TakenRecoveryName(const SplitRecoveryRequest& request);

struct SplitRecoveryResult {
  int exit_code;                     // 0 written; 1 failed; 3 cancelled
  std::vector<std::string> written;  // the PAR2 files, NAME.par2 first
  std::string summary;               // "recovery: ..." for the status line
};

// Makes the recovery data for the parts in files, still under temporary
// names, described by the final components of names (the paths they are
// about to take), with progress and Ctrl-C on the console. On failure or
// cancel no PAR2 file is left and the reason is on the console. With
// overwrite, volumes of an earlier NAME.par2 that this one did not write
// again are removed once all are in place.
void MakeSplitRecovery(const SplitRecoveryRequest& request, const std::vector<std::string>& files,
                       const std::vector<std::string>& names, SplitRecoveryResult* result);
