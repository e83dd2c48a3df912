// console.cpp - stderr lines, the in-place progress line and terminal
// questions for vadelmik.
#include "cli/console.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "cli/terminal.h"
#include "platform/ascii.h"
#include "platform/cp932.h"

namespace {

// Keeps one progress line redrawn in place on stderr and lets plain lines and questions break in
// on it. The setters record new state under the console's lock, mark it dirty and draw if enough
// time has passed; a tick or a forced draw picks up what is still pending. Helpers whose names end
// in Locked expect the caller to hold that lock, which is not recursive. The width last drawn is
// remembered, so that the line can be blanked out before other text. The formatting functions use
// only their arguments and need no lock.
constexpr int64_t kRedrawMs = 200;  // a few updates a second, no more

// A steady clock does not jump when the system time is set; its values serve only for differences.
int64_t NowMs() {
  auto since_start = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count();
}

// The code point at s[i] and its byte length; a stray byte counts as one
// character of one byte (NO_CHARACTER, one column).
uint32_t DecodeAt(const std::string& s, size_t i, size_t* length) {
  // The loops in this file advance by the length given back, so it must be at least 1 for them to
  // end.
  return Utf8CharAt(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i, length);
}

// Both ends of a range are included: U+3042 lies in 0x3041-0x33FF and takes 2 columns, "A" is in
// no range and takes 1. No character counts as 0.
int CodePointColumns(uint32_t cp) {
  static const uint32_t kWide[][2] = {
      {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF}, {0x3400, 0x4DBF},
      {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},
      {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F},
      {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
  };
  for (const auto& range : kWide) {
    if (cp >= range[0] && cp <= range[1]) return 2;
  }
  return 1;
}

// The longest end of text that fits into columns.
std::string TailFitting(const std::string& text, int columns) {
  // Characters are found going forward, so their starts are collected first and then walked from
  // the end; this way the cut never falls inside a character.
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size();) {
    size_t n;
    DecodeAt(text, i, &n);
    starts.push_back(i);
    i += n;
  }
  size_t from = text.size();
  int used = 0;
  for (size_t k = starts.size(); k-- > 0;) {
    size_t n;
    int w = CodePointColumns(DecodeAt(text, starts[k], &n));
    // A wide character that does not fit ends the walk, which can leave a column unused: 5 columns
    // hold two wide characters, not two and a half.
    if (used + w > columns) break;
    used += w;
    from = starts[k];
  }
  return text.substr(from);
}

// The longest beginning of text that fits into columns.
std::string HeadFitting(const std::string& text, int columns) {
  int used = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t n;
    int w = CodePointColumns(DecodeAt(text, i, &n));
    if (used + w > columns) break;
    used += w;
    i += n;
  }
  return text.substr(0, i);
}

void ClearLocked(Console* console) {
  if (console->shown_columns <= 0) return;
  // Built in place: GCC 12 takes "\r" + std::string(n, ' ') for an
  // overlapping copy (a false -Wrestrict).
  std::string blank(static_cast<size_t>(console->shown_columns) + 2, ' ');
  // The first "\r" goes to the start of the line, the blanks overwrite it, and the last "\r" takes
  // the cursor back for whatever is written next.
  blank.front() = '\r';
  blank.back() = '\r';
  WriteText(STREAM_STDERR, blank);
  console->shown_columns = 0;
}

void DrawLocked(Console* console) {
  int columns = TerminalColumns();
  std::string line = FormatProgressLine(console->part_text, console->have_bytes,
                                        console->written, console->total, columns,
                                        NowMs() - console->start_ms);
  int width = DisplayColumns(line);
  // A shorter line must cover the rest of the longer one before it: 60 columns shown and 52 new
  // ones give 8 blanks.
  int pad = console->shown_columns > width ? console->shown_columns - width : 0;
  std::string out = "\r" + line + std::string(static_cast<size_t>(pad), ' ');
  WriteText(STREAM_STDERR, out);
  // The blanks count as shown because the cursor stands after them; the width falls back only when
  // ClearLocked sets it to 0.
  console->shown_columns = width + pad;
  console->dirty = false;
  console->last_draw_ms = NowMs();
}

void DrawIfDueLocked(Console* console) {
  // A part name alone draws nothing; the line first appears once a byte count has arrived.
  if (!console->progress_enabled || !console->dirty || !console->have_bytes) return;
  // A negative time means nothing was drawn yet, so the first drawing does not wait.
  if (console->last_draw_ms >= 0 && NowMs() - console->last_draw_ms < kRedrawMs) return;
  DrawLocked(console);
}

}  // namespace

void ConsoleInit(Console* console, bool progress) {
  // Takes no lock, so it has to run before another thread uses the console.
  console->progress_enabled = progress;
  console->start_ms = NowMs();
}

void ConsoleLine(Console* console, const std::string& text) {
  std::lock_guard<std::mutex> guard(console->lock);
  ClearLocked(console);
  // The progress line was just erased; marking it dirty lets a later tick restore it even if no
  // new count arrives.
  if (!console->part_text.empty()) console->dirty = true;
  std::string line = text;
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  WriteText(STREAM_STDERR, line);
}

void ConsoleSetPart(Console* console, const std::string& text) {
  std::lock_guard<std::mutex> guard(console->lock);
  console->part_text = text;
  console->dirty = true;
  DrawIfDueLocked(console);
}

void ConsoleSetBytes(Console* console, uint64_t written, uint64_t total) {
  std::lock_guard<std::mutex> guard(console->lock);
  console->written = written;
  console->total = total;
  console->have_bytes = true;
  console->dirty = true;
  DrawIfDueLocked(console);
}

void ConsoleTick(Console* console) {
  std::lock_guard<std::mutex> guard(console->lock);
  // Shows a change that came within 200 ms of the last drawing and was held back, should no
  // further update follow.
  DrawIfDueLocked(console);
}

void ConsoleDrawNow(Console* console) {
  std::lock_guard<std::mutex> guard(console->lock);
  if (console->progress_enabled && console->dirty && console->have_bytes) DrawLocked(console);
}

void ConsoleClearProgress(Console* console) {
  std::lock_guard<std::mutex> guard(console->lock);
  ClearLocked(console);
}

bool ConsoleAsk(Console* console, const std::string& question,
                const std::atomic<int>* interrupts) {
  // Held until the answer is in, so a thread that wants to write a line or progress waits that
  // long and cannot disturb the prompt.
  std::lock_guard<std::mutex> guard(console->lock);
  ClearLocked(console);
  if (!console->part_text.empty()) console->dirty = true;
  std::string answer;
  bool got_line = AskTerminalLine(question + " [y/N] ", interrupts, &answer);
  std::string word;
  // Blanks, tabs and "\r" are dropped and letters lowered, so " Yes\r" counts as "yes"; an empty
  // answer is No.
  for (char c : answer) {
    if (c == ' ' || c == '\t' || c == '\r') continue;
    word.push_back(LowerAscii(c));
  }
  return got_line && (word == "y" || word == "yes");
}

int DisplayColumns(const std::string& text) {
  int columns = 0;
  for (size_t i = 0; i < text.size();) {
    size_t n;
    columns += CodePointColumns(DecodeAt(text, i, &n));
    i += n;
  }
  return columns;
}

std::string FormatRateAndTimeLeft(uint64_t written, uint64_t total, int64_t elapsed_ms) {
  // Also covers the default elapsed time of -1, and keeps the rate above zero for the division
  // below.
  if (elapsed_ms < 500 || written == 0) return "";
  double rate = static_cast<double>(written) * 1000.0 / static_cast<double>(elapsed_ms);
  char text[64];
  if (rate >= 1024.0 * 1024.0) {
    std::snprintf(text, sizeof text, "  %.1f MiB/s", rate / (1024.0 * 1024.0));
  } else {
    std::snprintf(text, sizeof text, "  %.1f KiB/s", rate / 1024.0);
  }
  std::string out = text;
  if (total > written) {
    // Rounded to the nearest second: 10 of 30 MiB in 2000 ms is 5.0 MiB/s, and the other 20 MiB
    // give ", 0:04 left".
    uint64_t left = static_cast<uint64_t>(static_cast<double>(total - written) / rate + 0.5);
    if (left >= 3600) {
      std::snprintf(text, sizeof text, ", %u:%02u:%02u left", static_cast<unsigned>(left / 3600),
                    static_cast<unsigned>(left / 60 % 60), static_cast<unsigned>(left % 60));
    } else {
      std::snprintf(text, sizeof text, ", %u:%02u left", static_cast<unsigned>(left / 60),
                    static_cast<unsigned>(left % 60));
    }
    out += text;
  }
  return out;
}

std::string FormatProgressLine(const std::string& part_text, bool have_bytes, uint64_t written,
                               uint64_t total, int columns, int64_t elapsed_ms) {
  int room = columns - 1;  // the last column would wrap on some terminals
  int bar_cells = room >= 100 ? 20 : 10;
  char numbers[96] = "";
  // Bytes past the stored size: a set over 4 GiB stores only its low 32
  // bits, so the total is not known after all.
  bool known_total = total > 0 && written <= total;
  if (have_bytes && known_total) {
    uint64_t percent = written * 100 / total;
    if (percent > 100) percent = 100;
    // Room for the wider bar of 20 cells and its terminator; raise it together with bar_cells.
    char bar[21];
    // Rounds down, so the last cell fills only at 100%: 57% of 10 cells is 5.
    int filled = static_cast<int>(percent * static_cast<uint64_t>(bar_cells) / 100);
    for (int i = 0; i < bar_cells; ++i) bar[i] = i < filled ? '#' : '.';
    bar[bar_cells] = 0;
    std::snprintf(numbers, sizeof numbers, "  %llu/%llu bytes [%s] %3u%%",
                  static_cast<unsigned long long>(written), static_cast<unsigned long long>(total),
                  bar, static_cast<unsigned>(percent));
  } else if (have_bytes) {
    std::snprintf(numbers, sizeof numbers, "  %llu bytes", static_cast<unsigned long long>(written));
  }
  std::string suffix = numbers;
  std::string line = part_text + suffix;
  if (have_bytes && known_total) {
    std::string with_rate = line + FormatRateAndTimeLeft(written, total, elapsed_ms);
    // The rate and time left are the first to go when space is short, before the path is cut.
    if (DisplayColumns(with_rate) <= room) return with_rate;
  }
  if (DisplayColumns(line) <= room) return line;
  // Too wide: keep the status label ("...:") and the end of the path.
  std::string label;
  size_t colon = part_text.find(':');
  // The 12-column limit keeps a colon far into the text from being taken for the end of a label.
  if (colon != std::string::npos && DisplayColumns(part_text.substr(0, colon + 1)) <= 12) {
    label = part_text.substr(0, colon + 1);
  }
  // The 3 is for the "...". With 80 columns, a suffix of 40 and a label of 11, the path keeps 79 -
  // 40 - 11 - 3 = 25.
  int for_tail = room - DisplayColumns(suffix) - DisplayColumns(label) - 3;
  if (for_tail >= 8) {
    return label + "..." + TailFitting(part_text.substr(label.size()), for_tail) + suffix;
  }
  // With fewer than 8 columns for the path, the line is cut from the right instead, numbers
  // included; a room of zero or less gives an empty line.
  return HeadFitting(line, room > 0 ? room : 0);
}
