// part_info.cpp - the information report: the text that tells the user what
// a part's header says, and the short UTC date of a FILETIME.
//
// The report looks for the signature and for nothing else a join would
// check, so a part the join refuses is still described. It never reads
// outside the file: a fixed header that the file cuts off gives a one-line
// failure, records that the file cuts off or that break the record rules end
// the record lines with a note. A text longer than the caller's buffer is
// cut on a character boundary and ends with a marker line.
//
// The part is read only as far as its header: the signature is searched
// chunk by chunk, then the header and its records come from one buffer, so
// a part of any size is described at once.
#include "join/part_info.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "format/part_format.h"
#include "format/part_reader.h"
#include "platform/ascii.h"
#include "platform/cp932.h"

namespace {

constexpr char kMissingPath[] = "SORRY, FIRST FILE WAS MISSING.";
constexpr char kCannotOpen[] = "ファイルオープンエラー";
constexpr char kNotAFile[] = "ファイルオープンエラー: 通常のファイルではありません。";
constexpr char kNoMemory[] = "エラー: メモリを確保できません。";
constexpr char kReadShort[] = "ファイルリードエラー";
constexpr char kTooLarge[] = "エラー: ファイルが大きすぎます。";
constexpr char kNoSignature[] = "Error : Invalid header. ";
constexpr char kHeaderCutOff[] = "Error : Incomplete header. ";

constexpr char kRecordsCutOff[] = "ファイルの終わりでヘッダが切れている\r\n";
constexpr char kRecordsMalformed[] = "不正なヘッダを検出\r\n";
constexpr char kTextCut[] = "テキストが長すぎるため以下省略\r\n";
constexpr char kNoDate[] = "--/--/-- --:--";  // same width as a real date

constexpr char kLineEnd[] = "\r\n";

// Room kept free at the end of a cut text: a line end for a cut line, the
// marker line and the NUL.
constexpr uint32_t kCutReserve = sizeof kLineEnd - 1 + sizeof kTextCut - 1 + 1;
static_assert(kCutReserve < INFO_TEXT_SIZE);

// The text under construction. Once a piece does not fit, cut is set and
// every later piece is dropped, so the text is always a prefix of the full
// report.
struct InfoText {
  char* text;
  uint32_t used;   // bytes written, NUL excluded
  uint32_t limit;  // bytes allowed, NUL excluded
  bool cut;
  PartTextStyle style;
};

void PutBytes(InfoText* out, const void* bytes, uint32_t length) {
  std::memcpy(out->text + out->used, bytes, length);
  out->used += length;
  out->text[out->used] = '\0';
}

// A piece of our own making (a label, a formatted line): whole or not at
// all, so that no number is shown cut and misread as a smaller one.
void AppendWhole(InfoText* out, const char* bytes, uint32_t length) {
  if (out->cut) return;
  if (length > out->limit - out->used) {
    out->cut = true;
    return;
  }
  PutBytes(out, bytes, length);
}

void AppendLiteral(InfoText* out, const char* literal) {
  AppendWhole(out, literal, static_cast<uint32_t>(std::strlen(literal)));
}

__attribute__((format(printf, 2, 3))) void AppendFormat(InfoText* out, const char* format, ...) {
  char line[64];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0 || static_cast<size_t>(n) >= sizeof line) n = 0;  // cannot happen with our formats
  AppendWhole(out, line, static_cast<uint32_t>(n));
}

enum PartTextKind { NAME_TEXT, COMMENT_TEXT };

// No trail byte of a double-byte character is below 0x40, so the bytes can
// be looked at one by one.
void MarkControls(char* bytes, uint32_t length, PartTextKind kind) {
  for (uint32_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    bool control = IsControlByte(c);
    bool kept = kind == COMMENT_TEXT && (c == '\n' || c == '\t');
    if (control && !kept) bytes[i] = '?';
  }
}

// A name or comment from the part: as much as fits, never splitting a
// double-byte character.
void AppendPartText(InfoText* out, const uint8_t* bytes, uint32_t length, PartTextKind kind) {
  if (out->cut) return;
  uint32_t room = out->limit - out->used;
  uint32_t keep = length;
  if (length > room) {
    keep = 0;
    while (keep < length) {
      uint32_t step = IsCp932LeadByte(bytes[keep]) && keep + 1 < length ? 2 : 1;
      if (keep + step > room) break;
      keep += step;
    }
    out->cut = true;
  }
  uint32_t at = out->used;
  PutBytes(out, bytes, keep);
  if (out->style == PART_TEXT_MARKED) MarkControls(out->text + at, keep, kind);
}

void AppendRecord(InfoText* out, const HeaderRecord* record) {
  switch (record->type) {
    case RECORD_SOURCE_NAME:
      AppendLiteral(out, "Source filename : ");
      AppendPartText(out, record->payload, RecordTextLength(record), NAME_TEXT);
      AppendLiteral(out, kLineEnd);
      break;
    case RECORD_FILE_INFO: {
      FileInfo info;
      ReadFileInfo(record, &info);
      char date[16];
      if (!FormatFileTime(info.last_write_time, date)) std::memcpy(date, kNoDate, sizeof kNoDate);
      AppendFormat(out, "%ubytes  %s\r\n", static_cast<unsigned>(info.size), date);
      break;
    }
    case RECORD_COMMENT:
      AppendLiteral(out, "Comment :\r\n");
      AppendPartText(out, record->payload, RecordTextLength(record), COMMENT_TEXT);
      AppendLiteral(out, kLineEnd);
      break;
    default:
      AppendFormat(out, "未知のヘッダ %02x を検出\r\n", static_cast<unsigned>(record->type));
      break;
  }
}

// The report on a header with at least its 24 fixed bytes in the file.
void BuildReport(const uint8_t* header_start, uint32_t available, InfoText* out) {
  PartHeader header;
  ParsePartHeader(header_start, &header);
  AppendFormat(out, "File number : %d\r\n", header.part_number + 1);
  if (header.flags & PART_FIRST) AppendLiteral(out, "* First file. \r\n");
  if (header.flags & PART_LAST) AppendLiteral(out, "* Last file.  \r\n");
  if (header.flags & PART_MASKED) AppendLiteral(out, "マスクされている\r\n");

  RecordWalk walk;
  BeginRecordWalk(&walk, header_start, available, header.records_length);
  HeaderRecord record;
  int result = RECORDS_END;
  while (!out->cut && (result = NextRecord(&walk, &record)) == RECORD_FOUND) {
    AppendRecord(out, &record);
  }
  if (out->cut) return;
  if (result == RECORDS_CUT_OFF) AppendLiteral(out, kRecordsCutOff);
  if (result == RECORDS_MALFORMED) AppendLiteral(out, kRecordsMalformed);
}

// Builds the report at full size; when it does not fit, builds it again
// with room for the marker line, so that a report that just fits is not
// marked as cut.
void WriteReport(const uint8_t* header_start, uint32_t available, char* text,
                 PartTextStyle style) {
  InfoText out{text, 0, INFO_TEXT_SIZE - 1, false, style};
  text[0] = '\0';
  BuildReport(header_start, available, &out);
  if (!out.cut) return;

  out = InfoText{text, 0, INFO_TEXT_SIZE - kCutReserve, false, style};
  text[0] = '\0';
  BuildReport(header_start, available, &out);
  out.cut = false;
  out.limit = INFO_TEXT_SIZE - 1;
  if (out.used > 0 && text[out.used - 1] != '\n') AppendLiteral(&out, kLineEnd);
  AppendLiteral(&out, kTextCut);
}

void SetText(char* text, const char* message) {
  std::snprintf(text, INFO_TEXT_SIZE, "%s", message);
}

}  // namespace

const char* ReadFailureText(int32_t result) {
  switch (result) {
    case READ_CANNOT_OPEN:
      return kCannotOpen;
    case READ_NO_MEMORY:
      return kNoMemory;
    case READ_TOO_LARGE:
      return kTooLarge;
    case READ_NOT_A_FILE:
      return kNotAFile;
    default:
      return kReadShort;
  }
}

void DescribePart(const char* path, char* text, PartTextStyle style) {
  if (path[0] == '\0') {
    SetText(text, kMissingPath);
    return;
  }
  uint8_t* buffer = AllocatePartBuffer(PART_CHUNK_SIZE);
  if (buffer == nullptr) {
    SetText(text, ReadFailureText(READ_NO_MEMORY));
    return;
  }
  PartReader reader;
  int32_t result = OpenPartReader(&reader, path, buffer, PART_CHUNK_SIZE);
  uint32_t available = 0;
  if (result == 0) result = FindPartHeader(&reader, &available);
  if (result < 0) {
    SetText(text, ReadFailureText(result));
  } else if (result == HEADER_NOT_FOUND) {
    SetText(text, kNoSignature);
  } else if (available < PART_HEADER_SIZE) {
    SetText(text, kHeaderCutOff);
  } else {
    // The buffer holds the header window, or the file up to its end.
    WriteReport(buffer, reader.filled, text, style);
  }
  ClosePartReader(&reader);
  FreePartBuffer(buffer);
}

int FileTimeToCalendar(uint64_t filetime, CalendarTime* out) {
  if (filetime >= (uint64_t{1} << 63)) return 0;
  uint64_t seconds = filetime / 10000000u;  // 100 ns intervals per second
  unsigned second = static_cast<unsigned>(seconds % 60);
  uint64_t minutes = seconds / 60;
  unsigned minute = static_cast<unsigned>(minutes % 60);
  unsigned hour = static_cast<unsigned>(minutes / 60 % 24);
  int64_t days = static_cast<int64_t>(minutes / (60 * 24));  // since 1601-01-01

  // Civil date from a day count in the proleptic Gregorian calendar, with
  // years starting on 1 March so that the leap day ends a year. 584694 moves
  // the origin from 1601-01-01 to 0000-03-01, where 400-year eras begin.
  int64_t z = days + 584694;
  int64_t era = z / 146097;
  int64_t day_of_era = z - era * 146097;
  int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  int64_t month_from_march = (5 * day_of_year + 2) / 153;
  unsigned day = static_cast<unsigned>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  unsigned month = static_cast<unsigned>(month_from_march < 10 ? month_from_march + 3
                                                               : month_from_march - 9);
  int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  *out = CalendarTime{year, month, day, hour, minute, second};
  return 1;
}

int FormatFileTime(uint64_t filetime, char* text) {
  CalendarTime t;
  if (!FileTimeToCalendar(filetime, &t)) return 0;
  std::snprintf(text, 15, "%02u/%02u/%02u %02u:%02u", static_cast<unsigned>(t.year % 100), t.month,
                t.day, t.hour, t.minute);
  return 1;
}
