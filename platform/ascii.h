// ascii.h - the rules for ASCII bytes that every text of the program
// follows, whichever of its two encodings it is in: UTF-8 (paths) or code
// page 932 (stored names, comments, messages).
//
// No byte of a multi-byte UTF-8 character is ASCII, and no code page 932
// trail byte is below 0x40, so IsControlByte may look at either encoding
// byte by byte. LowerAscii may do so in UTF-8 only: a code page 932 trail
// byte may be a letter.
#pragma once

// The C0 controls and DEL: bytes that could drive a terminal or forge a
// line, and that Windows refuses in file names.
inline bool IsControlByte(unsigned char c) { return c < 0x20 || c == 0x7F; }

// c with A-Z made a-z; every other byte as it is.
inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
