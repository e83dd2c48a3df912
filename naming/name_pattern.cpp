// name_pattern.cpp - deriving, forming and retrying part names.
#include "naming/name_pattern.h"

#include <cstring>

#include "platform/ascii.h"
#include "platform/cp932.h"
#include "platform/platform.h"

namespace {

// Indexed by style; tested in this order everywhere.
constexpr char kTokens[3][4] = {"000", "r00", "aaa"};  // arrays: nothing to relocate

// Whether token matches text at k; text_length bytes precede the NUL.
int TokenAt(const char* text, uint32_t text_length, uint32_t k, const char* token) {
  // Only the text is lowered, so token must already be in lower case.
  if (k + 3 > text_length) return 0;
  for (uint32_t i = 0; i < 3; ++i) {
    if (LowerAscii(text[k + i]) != token[i]) return 0;
  }
  return 1;
}

int MatchingStyle(const char* text, uint32_t text_length, uint32_t k) {
  for (int32_t style = 0; style < 3; ++style) {
    if (TokenAt(text, text_length, k, kTokens[style])) return style;
  }
  return -1;
}

// The lengths are not checked here: callers keep their sum within NAME_MAX_AFFIX. Neither part may
// point into pattern->name_template, which the first copy overwrites; RetryNamePattern builds its
// text in a separate buffer for that reason.
void SetPattern(NamePattern* pattern, const char* prefix, uint32_t prefix_length,
                const char* suffix, uint32_t suffix_length, int32_t style) {
  std::memcpy(pattern->name_template, prefix, prefix_length);
  std::memcpy(pattern->name_template + prefix_length, suffix, suffix_length);
  pattern->name_template[prefix_length + suffix_length] = 0;
  pattern->slot = prefix_length;
  pattern->style = style;
}

// Picks the style by asking whether a first part exists, R00 before AAA, and falls back to digits
// when neither does. Template and slot must be set already.
void ProbeStyle(NamePattern* pattern) {
  char name[NAME_BUFFER_SIZE];
  pattern->style = COUNTER_R_DIGITS;
  const char* spelled[2] = {"R00", "AAA"};
  const int32_t styles[2] = {COUNTER_R_DIGITS, COUNTER_LETTERS};
  for (int i = 0; i < 2; ++i) {
    uint32_t prefix_length = pattern->slot;
    std::memcpy(name, pattern->name_template, prefix_length);
    std::memcpy(name + prefix_length, spelled[i], 3);
    std::strcpy(name + prefix_length + 3, pattern->name_template + prefix_length);
    if (PlatformNameExists(name)) {
      pattern->style = styles[i];
      return;
    }
  }
  pattern->style = COUNTER_DIGITS;
}

}  // namespace

void FormatCounter(int32_t style, int32_t index, char* out) {
  if (style == COUNTER_LETTERS) {
    // Base 26, highest place first: index 702 gives 1, 1, 0 and so bba.
    int32_t i = index % CounterNames(style);
    out[0] = static_cast<char>('a' + i / 676);
    out[1] = static_cast<char>('a' + (i / 26) % 26);
    out[2] = static_cast<char>('a' + i % 26);
    return;
  }
  int32_t i = index % CounterNames(style);
  // The hundreds move the first character on from its base: in the r style 123 gives s23, and 999
  // gives {99, as { is nine past r in ASCII.
  out[0] = static_cast<char>((style == COUNTER_R_DIGITS ? 'r' : '0') + i / 100);
  out[1] = static_cast<char>('0' + (i / 10) % 10);
  out[2] = static_cast<char>('0' + i % 10);
}

int InitNamePattern(NamePattern* pattern, const char* first_path) {
  if (first_path == nullptr) return 0;
  uint32_t length = static_cast<uint32_t>(std::strlen(first_path));
  const char* star = std::strchr(first_path, '*');
  if (star != nullptr) {
    if (std::strchr(star + 1, '*') != nullptr) return 0;
    uint32_t prefix_length = static_cast<uint32_t>(star - first_path);
    if (length - 1 > NAME_MAX_AFFIX) return 0;
    SetPattern(pattern, first_path, prefix_length, star + 1, length - prefix_length - 1,
               COUNTER_DIGITS);
    ProbeStyle(pattern);
    return 1;
  }
  // The last match wins, even one that overlaps an earlier one: x0000 matches at 1 and 2, so the
  // slot is 2 and the parts run x0000, x0001.
  int32_t last_style = -1;
  uint32_t last_at = 0;
  for (uint32_t k = 0; k < length; ++k) {
    int32_t style = MatchingStyle(first_path, length, k);
    if (style >= 0) {
      last_style = style;
      last_at = k;
    }
  }
  if (last_style >= 0) {
    if (length - 3 > NAME_MAX_AFFIX) return 0;
    SetPattern(pattern, first_path, last_at, first_path + last_at + 3, length - last_at - 3,
               last_style);
    return 1;
  }
  // No token: the counter becomes a new extension.
  if (length + 1 > NAME_MAX_AFFIX) return 0;
  std::memcpy(pattern->name_template, first_path, length);
  pattern->name_template[length] = '.';
  pattern->name_template[length + 1] = 0;
  pattern->slot = length + 1;
  ProbeStyle(pattern);
  return 1;
}

int InitNamePatternAt(NamePattern* pattern, const char* path, int32_t index) {
  if (path == nullptr || index < 0) return 0;
  uint32_t length = static_cast<uint32_t>(std::strlen(path));
  // The test for 3 comes first because length - 3 is unsigned and would wrap on a shorter path.
  if (length < 3 || length - 3 > NAME_MAX_AFFIX) return 0;
  int32_t found_style = -1;
  uint32_t found_at = 0;
  // Index 12 is sought as 012, r12 and aam. No two styles spell an index alike, so their order
  // does not matter; a later place replaces an earlier one.
  for (uint32_t k = 0; k + 3 <= length; ++k) {
    for (int32_t style = 0; style < 3; ++style) {
      char counter[4] = {};
      FormatCounter(style, index, counter);
      if (TokenAt(path, length, k, counter)) {
        found_style = style;
        found_at = k;
      }
    }
  }
  if (found_style < 0) return 0;
  SetPattern(pattern, path, found_at, path + found_at + 3, length - found_at - 3, found_style);
  return 1;
}

void FormatPartName(const NamePattern* pattern, char* name, int32_t index) {
  uint32_t prefix_length = pattern->slot;
  std::memcpy(name, pattern->name_template, prefix_length);
  FormatCounter(pattern->style, index, name + prefix_length);
  std::strcpy(name + prefix_length + 3, pattern->name_template + prefix_length);
}

int RetryNamePattern(NamePattern* pattern) {
  if (pattern->style < COUNTER_DIGITS || pattern->style > COUNTER_LETTERS) return 0;
  uint32_t prefix_length = pattern->slot;
  // Search text: the prefix and the first two characters of the old token.
  char search[NAME_BUFFER_SIZE];
  // Leaving off the old token's third character keeps the old slot from matching again, while a
  // token that overlaps its first two still can. A match therefore lies before the old slot.
  std::memcpy(search, pattern->name_template, prefix_length);
  std::memcpy(search + prefix_length, kTokens[pattern->style], 2);
  uint32_t search_length = prefix_length + 2;
  search[search_length] = 0;
  // Scans from the left, so the first token is taken, not the nearest one before the slot:
  // a000b000 with slot 5 goes to slot 1, and index 1 then gives a001b000.
  for (uint32_t k = 0; k < search_length; ++k) {
    int32_t style = MatchingStyle(search, search_length, k);
    if (style < 0) continue;
    // F = prefix + the new token's own text + suffix; the new slot is at k.
    char full[NAME_BUFFER_SIZE];
    std::memcpy(full, pattern->name_template, prefix_length);
    std::memcpy(full + prefix_length, kTokens[style], 3);
    std::strcpy(full + prefix_length + 3, pattern->name_template + prefix_length);
    uint32_t full_length = static_cast<uint32_t>(std::strlen(full));
    SetPattern(pattern, full, k, full + k + 3, full_length - k - 3, style);
    return 1;
  }
  return 0;
}

const char* FinalComponent(const char* path) {
  if (path == nullptr) return nullptr;
  const char* result = path;
  int second_byte = 0;
  for (const char* p = path; *p != 0; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // Whatever byte follows a lead byte is passed over, so the 0x5C in 0x83 0x5C is not taken for
    // a backslash.
    if (second_byte) {
      second_byte = 0;
    } else if (IsCp932LeadByte(c)) {
      second_byte = 1;
    } else if (c == '\\' || c == '/' || c == ':') {
      result = p + 1;
    }
  }
  return result;
}

char* FinalComponent(char* path) {
  // The cast to const selects the other overload; without it this one would call itself without
  // end.
  return const_cast<char*>(FinalComponent(static_cast<const char*>(path)));
}

// Unlike FinalComponent, needs a path that is not null. C:part.000 yields part.000 when separator
// is a backslash and stays whole when it is '/'.
const char* NativeFinalComponent(const char* path, char separator) {
  const bool windows = separator == '\\';
  const char* result = path;
  for (const char* p = path; *p != 0; ++p) {
    if (*p == '/' || (windows && (*p == '\\' || *p == ':'))) result = p + 1;
  }
  return result;
}
