// cp932.h - the two encodings of the program's texts: code page 932 (the
// stored names and comments, the messages) and UTF-8 (the paths), with one
// conversion between them for every platform, by Microsoft's table, so
// that a stored name becomes the same file name on POSIX as on Windows.
// Every layer that needs to know where a character ends asks here.
#pragma once

#include <cstddef>
#include <cstdint>

// Whether a byte begins a double-byte character, whose second byte may be
// 0x5C, a backslash, and must not be taken for one.
inline bool IsCp932LeadByte(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// Whether a byte may follow a lead byte as its second.
inline bool IsCp932TrailByte(unsigned char c) {
  return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
}

constexpr uint32_t NO_CHARACTER = 0xFFFFFFFF;  // bytes that are no character

// The Unicode value of the code page 932 character at p (left bytes, at
// least 1), or NO_CHARACTER. *length receives the bytes it spans: 2 for a
// lead byte followed by a trail byte, mapped or not, else 1.
uint32_t Cp932CharAt(const unsigned char* p, size_t left, size_t* length);

// The value of the well-formed UTF-8 character at p (left bytes, at least
// 1: shortest form, no surrogate, at most U+10FFFF), with *length its
// bytes; else NO_CHARACTER with *length 1.
uint32_t Utf8CharAt(const unsigned char* p, size_t left, size_t* length);

// Writes value (at most U+10FFFF) as UTF-8 into out (4 bytes of room) and
// returns its length.
size_t PutUtf8(uint32_t value, char* out);

// A NUL-terminated text converted whole into out (out_size bytes with its
// NUL): 0 when a byte is no character of its encoding, a character has no
// code in the other one (no stand-in is taken), or the result does not fit.
int Cp932TextToUtf8(const char* text, char* out, size_t out_size);
int Utf8TextToCp932(const char* text, char* out, size_t out_size);
