// terminal.h - what vadelmik needs of the operating system beyond the
// platform seam: its standard streams, the terminal's width and questions,
// interrupts (Ctrl-C), and the conversion of native paths into UTF-8. cli/terminal_posix.cpp and
// cli/terminal_win32.cpp implement it; CMake picks one.
//
// Inside vadelmik every text is UTF-8. How it leaves the program:
// - POSIX: the UTF-8 bytes as they are, to a terminal and to a pipe alike.
// - Win32, to a console: converted to UTF-16 and written with
//   WriteConsoleW, so that it reads right whatever the console's code page.
// - Win32, to a pipe or a file: converted to the ANSI code page (932 under
//   a Japanese locale; '?' for what it lacks), the bytes that other
//   programs of that system read from a pipe and that a file of text holds
//   there. vadelmik's own output is then byte for byte what the engine
//   wrote, for the engine's texts are code page 932 already.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

enum OutputStream { STREAM_STDOUT, STREAM_STDERR };

// Writes all of text; false when the stream refused it.
bool WriteText(OutputStream stream, const std::string& utf8);

// Whether the stream, or stdin, is a terminal (a console on Win32).
bool StreamIsTerminal(OutputStream stream);
bool StdinIsTerminal();

// Columns of the terminal on stderr; 80 when it cannot be asked.
int TerminalColumns();

// Shows prompt on the terminal (stderr when the terminal cannot be opened
// for it) and reads one line from stdin into answer, without its line end.
// false when no line came: end of input, an error, or interrupts moved away
// from the value it had on entry (Ctrl-C); a line end is then shown.
bool AskTerminalLine(const std::string& prompt, const std::atomic<int>* interrupts,
                     std::string* answer);

// From now until ReleaseInterrupts, Ctrl-C (and on POSIX SIGTERM and
// SIGHUP) call on_interrupt instead of ending the process; it must do no
// more than lock-free stores. On POSIX a closed pipe or the file-size
// limit no longer ends the process either: the writes fail instead.
void CatchInterrupts(void (*on_interrupt)());
void ReleaseInterrupts();

// For the interrupt handler when the user will not wait: removes the file
// at path (UTF-8; null for none), writes message to stderr and ends the
// process with exit_code, without running anything else of the program.
// Safe in a POSIX signal handler.
[[noreturn]] void EndAtOnce(const char* path, const char* message, int exit_code);

// Calls start(argument) with the caught interrupts held back from any
// thread it starts, so that they always reach the calling thread and never
// cut a worker's system call short.
int StartThreadWithoutInterrupts(int (*start)(void*), void* argument);

// The UTF-8 of a native path taken from a worker text: native paths are
// UTF-8 already on both platforms (bytes that are not are read as code
// page 932). Controls become '?'.
std::string NativePathToUtf8(const char* bytes, size_t count);

// Makes argc and argv the program's arguments in UTF-8, the encoding of
// the core's paths: POSIX leaves them as they are; Win32 reads the wide
// command line, so that a path with any character arrives whole, whatever
// the system's code page. false when an argument cannot be had in UTF-8.
bool ArgumentsAsUtf8(int* argc, char*** argv);
