// part_info.h - the information report: what a part's header says, as text.
#pragma once

#include <cstdint>

constexpr uint32_t INFO_TEXT_SIZE = 36864;  // 0x9000

// How the names and comments copied from the part reach the report.
enum PartTextStyle {
  PART_TEXT_AS_STORED,  // byte for byte, as the Windows program shows them
  // Control bytes as '?', so that a part cannot forge a line or drive a
  // terminal: all of them in names; all but TAB and LF in comments, where
  // LF stays a line break.
  PART_TEXT_MARKED,
};

// Replaces text (INFO_TEXT_SIZE bytes) with the report on the part at path,
// or with a one-line error text; always NUL-terminated.
void DescribePart(const char* path, char* text, PartTextStyle style = PART_TEXT_AS_STORED);

// "YY/MM/DD hh:mm" of a FILETIME in UTC into text (at least 15 bytes).
// 0 for values of 2^63 and above, and then nothing is written.
int FormatFileTime(uint64_t filetime, char* text);

// A FILETIME as a UTC calendar time; 0 for values of 2^63 and above.
struct CalendarTime {
  int64_t year;
  unsigned month, day, hour, minute, second;
};
int FileTimeToCalendar(uint64_t filetime, CalendarTime* out);

// The one-line text of a failure to read a part (a READ_ code below 0).
const char* ReadFailureText(int32_t result);
