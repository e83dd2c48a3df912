// text_convert.cpp - code page 932 (and mixed code page 932 / UTF-8) text
// to UTF-8, one character at a time so that a bad byte costs one U+FFFD and
// not the rest of the text.
#include "cli/text_convert.h"

#include <cstring>

#include "cli/terminal.h"
#include "platform/cp932.h"

namespace {

constexpr const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Appends value (NO_CHARACTER: the replacement mark); C1 controls, which
// code page 932 gives for byte 0x80, as '?'.
void AppendChar(uint32_t value, std::string* out) {
  if (value == NO_CHARACTER) {
    out->append(kReplacement);
  } else if (value >= 0x80 && value <= 0x9F) {
    out->push_back('?');
  } else {
    char utf8[4];
    out->append(utf8, PutUtf8(value, utf8));
  }
}

// keep_utf8: the rule for paths, where every control byte is shown as '?'
// (a file name may hold CR or LF; shown raw it would forge a line), and
// well-formed UTF-8 is taken as such; otherwise TAB, LF and CR are the
// text's own layout and stay.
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
    } else {
      uint32_t value = keep_utf8 ? Utf8CharAt(p, left, &n) : NO_CHARACTER;
      if (value == NO_CHARACTER) value = Cp932CharAt(p, left, &n);
      AppendChar(value, &out);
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
