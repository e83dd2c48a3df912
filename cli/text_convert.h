// text_convert.h - turning the engine's code page 932 texts into UTF-8 for
// the terminal.
//
// Two kinds of text come out of the engine. The information report is pure
// code page 932: its names and comments are copied from the part as stored.
// The worker's status, failure and question texts are code page 932
// templates with native paths filled in, and native paths on POSIX are
// UTF-8, so one text can hold both encodings; converting it as code page
// 932 alone would garble every non-ASCII directory or joined-file name.
//
// Both conversions replace control characters other than TAB, LF and CR
// with '?', so that bytes taken from a part file cannot drive the terminal,
// and bytes that decode as neither encoding with U+FFFD.
#pragma once

#include <string>

// The information report: every byte is code page 932.
std::string Cp932ToUtf8(const char* text);

// A worker text: well-formed UTF-8 sequences are kept (they are native
// paths), everything else is read as code page 932. No template text of
// the worker holds a byte run that is also well-formed UTF-8, which the
// tests check for each one.
std::string WorkerTextToUtf8(const char* text);
