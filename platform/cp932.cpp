// cp932.cpp - code page 932 to and from Unicode by the table of
// cp932_table.inc (generated from Microsoft's), and UTF-8 read and
// written by its definition.
#include "platform/cp932.h"

#include <cstring>
#include <initializer_list>

namespace {

#include "platform/cp932_table.inc"

constexpr unsigned kTrailCount = 0xFC - 0x40 + 1;
static_assert(sizeof kCp932Double[0] / sizeof kCp932Double[0][0] == kTrailCount);

unsigned RowOf(unsigned char lead) { return lead <= 0x9F ? lead - 0x81u : lead - 0xE0u + 31u; }

unsigned char LeadOf(unsigned row) {
  return static_cast<unsigned char>(row < 31 ? 0x81 + row : 0xE0 + row - 31);
}

uint32_t Mapped(uint16_t value) { return value != 0 ? value : NO_CHARACTER; }

// The code of value, 1 or 2 bytes into out, or 0. Where a character has
// two codes the first in byte order wins, except that rows 0xED and 0xEE,
// the NEC-selected copy of the IBM extensions, come last: Windows writes
// those characters from rows 0xFA-0xFC.
size_t Cp932CodeOf(uint32_t value, char* out) {
  if (value < 0x80) {
    out[0] = static_cast<char>(value);
    return 1;
  }
  if (value > 0xFFFF) return 0;
  for (unsigned i = 0; i < 128; ++i) {
    if (kCp932Single[i] == value) {
      out[0] = static_cast<char>(0x80 + i);
      return 1;
    }
  }
  for (bool nec_copy : {false, true}) {
    for (unsigned row = 0; row < sizeof kCp932Double / sizeof kCp932Double[0]; ++row) {
      unsigned char lead = LeadOf(row);
      if ((lead == 0xED || lead == 0xEE) != nec_copy) continue;
      for (unsigned column = 0; column < kTrailCount; ++column) {
        if (kCp932Double[row][column] != value) continue;
        out[0] = static_cast<char>(lead);
        out[1] = static_cast<char>(0x40 + column);
        return 2;
      }
    }
  }
  return 0;
}

bool IsContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

}  // namespace

uint32_t Cp932CharAt(const unsigned char* p, size_t left, size_t* length) {
  unsigned char c = p[0];
  *length = 1;
  if (c < 0x80) return c;
  if (!IsCp932LeadByte(c)) return Mapped(kCp932Single[c - 0x80]);
  if (left < 2 || !IsCp932TrailByte(p[1])) return NO_CHARACTER;
  *length = 2;
  return Mapped(kCp932Double[RowOf(c)][p[1] - 0x40]);
}

uint32_t Utf8CharAt(const unsigned char* p, size_t left, size_t* length) {
  unsigned char c = p[0];
  *length = 1;
  if (c < 0x80) return c;
  size_t n;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  uint32_t value;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    value = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    value = c & 0x0Fu;
    if (c == 0xE0) low = 0xA0;  // shortest form
    if (c == 0xED) high = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    value = c & 0x07u;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;  // at most U+10FFFF
  } else {
    return NO_CHARACTER;
  }
  if (left < n || p[1] < low || p[1] > high) return NO_CHARACTER;
  for (size_t i = 1; i < n; ++i) {
    if (!IsContinuation(p[i])) return NO_CHARACTER;
    value = (value << 6) | (p[i] & 0x3Fu);
  }
  *length = n;
  return value;
}

size_t PutUtf8(uint32_t value, char* out) {
  auto byte = [](uint32_t v) { return static_cast<char>(static_cast<unsigned char>(v)); };
  if (value < 0x80) {
    out[0] = byte(value);
    return 1;
  }
  if (value < 0x800) {
    out[0] = byte(0xC0 | (value >> 6));
    out[1] = byte(0x80 | (value & 0x3F));
    return 2;
  }
  if (value < 0x10000) {
    out[0] = byte(0xE0 | (value >> 12));
    out[1] = byte(0x80 | ((value >> 6) & 0x3F));
    out[2] = byte(0x80 | (value & 0x3F));
    return 3;
  }
  out[0] = byte(0xF0 | (value >> 18));
  out[1] = byte(0x80 | ((value >> 12) & 0x3F));
  out[2] = byte(0x80 | ((value >> 6) & 0x3F));
  out[3] = byte(0x80 | (value & 0x3F));
  return 4;
}

namespace {

// text converted character by character into out: read gives each
// character's value and length, write its code in the other encoding
// (4 bytes of room; 0: it has none).
template <typename Read, typename Write>
int ConvertText(const char* text, char* out, size_t out_size, Read read, Write write) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  size_t left = std::strlen(text);
  size_t used = 0;
  while (left > 0) {
    size_t length = 0;
    uint32_t value = read(p, left, &length);
    char code[4];
    size_t n = value != NO_CHARACTER ? write(value, code) : 0;
    if (n == 0 || used + n >= out_size) return 0;
    for (size_t i = 0; i < n; ++i) out[used++] = code[i];
    p += length;
    left -= length;
  }
  if (used >= out_size) return 0;
  out[used] = 0;
  return 1;
}

}  // namespace

int Cp932TextToUtf8(const char* text, char* out, size_t out_size) {
  return ConvertText(text, out, out_size, Cp932CharAt, PutUtf8);
}

int Utf8TextToCp932(const char* text, char* out, size_t out_size) {
  return ConvertText(text, out, out_size, Utf8CharAt, Cp932CodeOf);
}
