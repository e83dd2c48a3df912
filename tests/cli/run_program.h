// run_program.h - a program run as a script runs it: in a directory of its
// own, stdin on /dev/null, stdout and stderr read whole from pipes.
#pragma once

#include <string>
#include <vector>

struct ProgramRun {
  int code;         // the exit status; 128 + the signal when killed; -1: not started
  std::string out;  // all of stdout
  std::string err;  // all of stderr
};

// argv[0] is the program's path. A program still running after timeout_ms
// is killed and the run fails the current test.
ProgramRun RunProgramIn(const std::string& cwd, const std::vector<std::string>& argv,
                        int timeout_ms = 120000);
