// progress_line.cpp - the byte line, the bar position and the shortened
// path lines of the progress dialog.
#include "shell/progress_line.h"

#include <cstdio>
#include <vector>

namespace {

constexpr int64_t RATE_AFTER_MS = 500;  // a rate from less would jump about

std::string Printf(const char* format, unsigned long long a, unsigned long long b = 0) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// Bytes a second, or 0 while none can be told.
double Rate(const ByteCounts& counts) {
  if (counts.elapsed_ms < RATE_AFTER_MS || counts.written == 0) return 0;
  return static_cast<double>(counts.written) * 1000.0 / static_cast<double>(counts.elapsed_ms);
}

std::string RateText(double rate) {
  return CompactSize(static_cast<uint64_t>(rate)) + "/s";
}

std::string TimeLeftText(const ByteCounts& counts, double rate) {
  uint64_t left =
      static_cast<uint64_t>(static_cast<double>(counts.total - counts.written) / rate + 0.5);
  if (left >= 3600) {
    char text[48];
    std::snprintf(text, sizeof text, "%llu:%02u:%02u left",
                  static_cast<unsigned long long>(left / 3600),
                  static_cast<unsigned>(left / 60 % 60), static_cast<unsigned>(left % 60));
    return text;
  }
  return Printf("%llu:%02llu left", left / 60, left % 60);
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

bool TotalKnown(const ByteCounts& counts) {
  return counts.total != 0 && counts.written <= counts.total;
}

uint32_t BarPosition(const ByteCounts& counts) {
  if (!TotalKnown(counts)) return 0;
  // written <= total < 2^64: the share is taken without overflow.
  uint64_t share = counts.total >= (uint64_t{1} << 56)
                       ? (counts.written >> 8) * PROGRESS_BAR_MAX / (counts.total >> 8)
                       : counts.written * PROGRESS_BAR_MAX / counts.total;
  return static_cast<uint32_t>(share > PROGRESS_BAR_MAX ? PROGRESS_BAR_MAX : share);
}

std::string CompactSize(uint64_t bytes) {
  static const char* const UNITS[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return Printf("%llu bytes", bytes);
  double value = static_cast<double>(bytes) / 1024.0;
  int unit = 0;
  while (value >= 1023.5 && unit < 5) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  const char* format = value < 9.995 ? "%.2f %s" : value < 99.95 ? "%.1f %s" : "%.0f %s";
  std::snprintf(text, sizeof text, format, value, UNITS[unit]);
  return text;
}

std::string FormatByteLine(const ByteCounts& counts, int form) {
  bool known = TotalKnown(counts);
  bool exact = form < 2;
  std::string line;
  if (exact) {
    line = known ? Printf("%llu / %llu bytes", counts.written, counts.total)
                 : Printf("%llu bytes", counts.written);
  } else {
    line = known ? CompactSize(counts.written) + " / " + CompactSize(counts.total)
                 : CompactSize(counts.written);
  }
  // What each form adds: 0 nothing; 1 the percent; 2 and the rate; 3 and
  // the time left. The exact counts never go without the percent: where
  // both do not fit, the compact counts keep it.
  static const int EXTRAS[BYTE_LINE_FORMS] = {3, 1, 3, 2, 1, 0};
  int extras = form >= 0 && form < BYTE_LINE_FORMS ? EXTRAS[form] : 0;
  if (known && extras >= 1) line += Printf(", %llu%%", BarPosition(counts));
  double rate = Rate(counts);
  if (rate > 0 && extras >= 2) line += ", " + RateText(rate);
  if (known && rate > 0 && extras >= 3 && counts.written < counts.total) {
    line += ", " + TimeLeftText(counts, rate);
  }
  return line;
}

std::wstring ShortenPathLine(const std::wstring& text, size_t path_start, size_t path_length,
                             const std::function<bool(const std::wstring&)>& fits) {
  if (fits(text) || path_start > text.size()) return text;
  std::wstring before = text.substr(0, path_start);
  std::wstring path = text.substr(path_start, path_length);
  std::wstring after = path_start + path_length < text.size()
                           ? text.substr(path_start + path_length)
                           : std::wstring();
  // Where each component ends: at a separator, or at the end of the path.
  std::vector<size_t> ends;
  for (size_t i = 0; i < path.size(); ++i) {
    if (IsSeparator(path[i])) ends.push_back(i);
  }
  if (ends.empty()) return text;  // a bare name: nothing to take out
  size_t final_start = ends.back() + 1;
  wchar_t separator = path[ends.back()];
  std::wstring head = path.substr(0, ends.front() + 1);  // the first component and its separator
  std::wstring line;
  // Dropping the first k folders after the first component.
  for (size_t k = 1; k < ends.size(); ++k) {
    std::wstring rest = path.substr(ends[k] + 1);
    line = before + head + L"\u2026" + separator + rest + after;
    if (fits(line)) return line;
  }
  line = before + L"\u2026" + separator + path.substr(final_start) + after;
  return line;  // the final component whole, fitting or not
}
