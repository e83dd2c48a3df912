// exit_codes.h - what vadelmik's exit status tells a script, the same for
// every command.
#pragma once

constexpr int EXIT_OK = 0;          // done: joined, split, tested whole, or information printed
constexpr int EXIT_FAILED = 1;      // the command (or its report) failed
constexpr int EXIT_USAGE = 2;       // bad usage
constexpr int EXIT_NOT_JOINED = 3;  // a question was answered No, or cancelled
