// cp932.h - the one fact of code page 932 that every layer needs: which
// bytes begin a double-byte character (whose second byte may be 0x5C, a
// backslash, and must not be taken for one).
#pragma once

inline bool IsCp932LeadByte(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}
