// text_convert.h - turning the engine's code page 932 texts into UTF-8 for
// the terminal.
//
// Two kinds of text come out of the engine. The information report is pure
// code page 932: its names and comments are copied from the part as stored.
// The worker's status, failure and question texts are code page 932
// templates with at most one native path filled in, and the job (or the
// question) says where that path sits, so that each part is converted by
// its own rule: the template as code page 932, the path as a native path.
//
// Every conversion replaces control characters with '?', so that bytes
// taken from a part file or a file name cannot drive the terminal or forge
// a line, and bytes that decode as nothing with U+FFFD. TAB, LF and CR stay
// in code page 932 text, where they are the engine's own layout (the
// information report marks those of the part's names and comments itself);
// in paths they become '?' too.
#pragma once

#include <cstddef>
#include <string>

#include "platform/platform.h"

// The information report: every byte is code page 932.
std::string Cp932ToUtf8(const char* text);
std::string Cp932ToUtf8(const char* bytes, size_t count);

// A native path, or a text of vadelmik's own: ASCII words around native
// paths. Native paths are UTF-8 on both platforms, so well-formed UTF-8 is
// kept; other bytes (a name a legacy program gave on POSIX) are read as
// code page 932. Every control byte becomes '?'.
std::string NativeTextToUtf8(const char* bytes, size_t count);
std::string NativeTextToUtf8(const std::string& text);

// A worker text whose native path sits at path (length 0: none).
std::string WorkerTextToUtf8(const char* text, TextSpan path);

// " (Not a directory)": the system's reason for failure, to follow a
// message; empty when there is none (OP_NONE).
std::string FailureSuffix(const PlatformFailure& failure);
