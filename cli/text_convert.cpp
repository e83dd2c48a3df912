// text_convert.cpp - code page 932 (and mixed code page 932 / UTF-8) text
// to UTF-8, one character at a time so that a bad byte costs one U+FFFD and
// not the rest of the text.
#include "cli/text_convert.h"

#include <cstring>

#include "cli/terminal.h"
#include "platform/cp932.h"

namespace {

constexpr const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

bool IsCont(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// Length of the well-formed UTF-8 sequence of two or more bytes at p
// (shortest form, no surrogates, at most U+10FFFF), or 0.
size_t Utf8SequenceAt(const unsigned char* p, size_t left) {
  unsigned char c = p[0];
  size_t n;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (left < n || p[1] < low || p[1] > high) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (!IsCont(p[i])) return 0;
  }
  return n;
}

bool IsCp932Trail(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

// C1 controls as UTF-8 (U+0080..U+009F), which some code page 932 tables
// give for byte 0x80.
bool IsC1(const char* utf8, size_t n) {
  return n == 2 && static_cast<unsigned char>(utf8[0]) == 0xC2 &&
         static_cast<unsigned char>(utf8[1]) <= 0x9F;
}

// Appends the UTF-8 of the n-byte code page 932 character at p.
void AppendCp932Char(const unsigned char* p, size_t n, std::string* out) {
  char utf8[8];
  size_t produced = Cp932CharToUtf8(p, n, utf8);
  if (produced == 0) {
    out->append(kReplacement);
  } else if (IsC1(utf8, produced)) {
    out->push_back('?');
  } else {
    out->append(utf8, produced);
  }
}

// keep_utf8: the rule for paths, where every control byte is shown as '?'
// (a file name may hold CR or LF; shown raw it would forge a line);
// otherwise TAB, LF and CR are the text's own layout and stay.
std::string Convert(const char* text, size_t length, bool keep_utf8) {
  std::string out;
  if (text == nullptr) return out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  size_t left = length;
  out.reserve(left + left / 2);
  while (left > 0) {
    unsigned char c = p[0];
    size_t n = 1;
    if (c < 0x80) {
      bool layout = !keep_utf8 && (c == '\t' || c == '\n' || c == '\r');
      bool control = (c < 0x20 && !layout) || c == 0x7F;
      out.push_back(control ? '?' : static_cast<char>(c));
    } else if (keep_utf8 && (n = Utf8SequenceAt(p, left)) != 0) {
      const char* seq = reinterpret_cast<const char*>(p);
      if (IsC1(seq, n)) {
        out.push_back('?');
      } else {
        out.append(seq, n);
      }
    } else if (IsCp932LeadByte(c)) {
      if (left >= 2 && IsCp932Trail(p[1])) {
        n = 2;
        AppendCp932Char(p, 2, &out);
      } else {
        n = 1;
        out.append(kReplacement);
      }
    } else {
      n = 1;
      AppendCp932Char(p, 1, &out);
    }
    p += n;
    left -= n;
  }
  return out;
}

}  // namespace

std::string Cp932ToUtf8(const char* text) {
  return Convert(text, text != nullptr ? std::strlen(text) : 0, false);
}

std::string Cp932ToUtf8(const char* bytes, size_t count) { return Convert(bytes, count, false); }

std::string Utf8OrCp932ToUtf8(const char* bytes, size_t count) {
  return Convert(bytes, count, true);
}

std::string WorkerTextToUtf8(const char* text, TextSpan path) {
  size_t length = std::strlen(text);
  size_t start = path.start < length ? path.start : length;
  size_t end = path.length < length - start ? start + path.length : length;
  return Convert(text, start, false) + NativePathToUtf8(text + start, end - start) +
         Convert(text + end, length - end, false);
}

std::string NativeTextToUtf8(const std::string& text) {
  return NativePathToUtf8(text.data(), text.size());
}

std::string FailureSuffix(const PlatformFailure& failure) {
  if (failure.operation == OP_NONE) return "";
  char reason[256];
  PlatformDescribeFailure(&failure, reason, sizeof reason);
  return std::string(" (") + reason + ")";
}
