// json_report.h - the JSON documents of `vadelmik info --json` and
// `vadelmik test --json`. The keys are listed in the README.
#pragma once

#include <string>

#include "join/part_probe.h"
#include "join/set_check.h"

// The problems of one part read on its own, in the words of a set check
// (position: the part's own number).
std::vector<SetProblem> ProbeProblems(const PartProbe& probe, const std::string& path);

std::string InfoJson(const std::string& path, const PartProbe& probe, int32_t started_from);
// What the recovery data beside a set that is not whole can do for it.
struct TestRecovery {
  bool found;             // PAR2 data describes the set's parts
  bool repairable;
  uint32_t blocks_needed;     // as the recovery data counts them
  uint32_t blocks_available;
};

// recovery: null when none was looked for (the set is whole).
std::string TestJson(const std::string& given, const SetCheck& check,
                     const TestRecovery* recovery = nullptr);

// Short English text of a problem, for the terminal and the JSON "message".
std::string ProblemText(const SetProblem& problem, const SetCheck* check);
// Stable key of a problem kind ("missing", "data_crc", ...).
const char* ProblemKey(SetProblemKind kind);
