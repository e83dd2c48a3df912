// set_test.h - "vadelmik test" (every part of a set checked, nothing
// written) and the part that "info" describes when given a later part.
#pragma once

#include <string>

struct Console;

struct SetCommand {
  const char* given;  // the part named on the command line
  bool json;          // one JSON document on stdout, no progress
  bool scan;          // use renamed stand-ins for missing parts
  bool quiet;         // no notes on stderr
  Console* console;   // for notes and progress
};

int RunTest(const SetCommand& command);

// info: describes position 0 of the set when given a later part (saying so
// on stderr), else the given part; as text or as JSON.
int RunInfo(const SetCommand& command);
