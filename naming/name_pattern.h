// name_pattern.h - part-name templates with one three-character counter
// slot, the counter styles, the retry that moves the slot to an earlier
// token, and the final component of a code page 932 path and of a native
// one.
//
// The first part's path is a native path, UTF-8 on every platform. Tokens
// are searched byte by byte, which is exact for UTF-8: no byte of a
// multi-byte character is ASCII. FinalComponent is for stored names, which
// are code page 932 whatever the platform, and so steps over double-byte
// characters, whose second byte may be a backslash.
//
// The template is held as one text with the slot's position beside it
// (prefix = the first slot bytes, suffix = the rest), so no byte of a name
// ever acts as a marker.
#pragma once

#include <cstdint>

#include "platform/platform.h"

constexpr int32_t COUNTER_DIGITS = 0;    // 000, 001, ... 999
constexpr int32_t COUNTER_R_DIGITS = 1;  // r00 ... r99, s00 ... z99, {00 ... {99
constexpr int32_t COUNTER_LETTERS = 2;   // aaa, aab, ... zzz

constexpr uint32_t NAME_BUFFER_SIZE = PLATFORM_PATH_BUFFER_SIZE;  // any path, with the NUL
constexpr uint32_t NAME_MAX_AFFIX = NAME_BUFFER_SIZE - 4;  // prefix + suffix: a counter and the NUL fit

struct NamePattern {
  char name_template[NAME_BUFFER_SIZE];  // prefix followed by suffix, NUL-terminated
  uint32_t slot;                         // length of the prefix: where the counter goes
  int32_t style;                         // COUNTER_ value
};

// 1 when the pattern is set from the first part's path; 0 when the path
// is null, holds more than one '*' or is one from which names longer than
// NAME_BUFFER_SIZE - 1 bytes would follow (the pattern is then not to be used).
int InitNamePattern(NamePattern* pattern, const char* first_path);

// 1 when the pattern is set from the path of a later part, whose header
// says it stands at index: the slot is the last place in the path that
// holds index's counter text in one of the styles (ASCII letters compared
// without regard to case). 0 when no place does, or names would not fit.
int InitNamePatternAt(NamePattern* pattern, const char* path, int32_t index);

// name: a NAME_BUFFER_SIZE-byte buffer; index: 0 for the first part, never negative.
void FormatPartName(const NamePattern* pattern, char* name, int32_t index);

// 1 when the slot moved to an earlier token (the style may change with it);
// 0 when there is none, and the pattern is unchanged.
int RetryNamePattern(NamePattern* pattern);

// The first byte after the last single-byte '\\', '/' or ':' of path; path
// itself when there is none; null for null.
const char* FinalComponent(const char* path);
char* FinalComponent(char* path);

// How many parts the counter of style can name (1000, 1000, 17576): a
// higher index would wrap round to the name of an earlier part.
int32_t CounterNames(int32_t style);

// The first byte after the last separator of a native path (UTF-8): '/',
// and where separator is '\\' (Win32) also '\\' and ':'. Byte by byte,
// which is exact for UTF-8 and would not be for code page 932. path itself
// when there is none.
const char* NativeFinalComponent(const char* path, char separator);

// The three counter characters of index in style (no NUL written).
void FormatCounter(int32_t style, int32_t index, char* out);
