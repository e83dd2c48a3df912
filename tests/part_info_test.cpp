// part_info_test.cpp - the information report and the date text, on parts
// written by the part builder: lines by flag and record type, failure texts,
// damaged and cut-off parts, and texts too long for the buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "format/part_format.h"
#include "join/part_info.h"
#include "platform/platform.h"
#include "platform/test_hooks.h"
#include "tests/test_support.h"

namespace {

const std::string kNumber1 = "File number : 1\r\n";
// The trailing blanks are part of the report: one here and two in the last-file line bring both
// texts to 14 characters before the line end.
const std::string kFirst = "* First file. \r\n";
const std::string kLast = "* Last file.  \r\n";
// The Japanese literals are compared byte for byte with the report, so they have to be compiled as
// code page 932. The double-byte test below asserts this by checking that one kana takes two
// bytes.
const std::string kMasked = "マスクされている\r\n";
const std::string kCutOff = "ファイルの終わりでヘッダが切れている\r\n";
const std::string kMalformed = "不正なヘッダを検出\r\n";
const std::string kTextCut = "テキストが長すぎるため以下省略\r\n";

constexpr size_t kGuardSize = 256;
constexpr char kGuard = '\xCC';

// Runs the report into a buffer with a guard area behind its INFO_TEXT_SIZE
// bytes, checks that the guard is untouched and the text NUL-terminated
// inside the buffer, and returns the text.
std::string Describe(const std::string& path, PartTextStyle style = PART_TEXT_AS_STORED) {
  // Filling the whole buffer with a nonzero byte serves both checks below: a stray write shows up
  // in the guard, and a missing NUL cannot be hidden by zeros that were there from the start.
  std::vector<char> buffer(INFO_TEXT_SIZE + kGuardSize, kGuard);
  DescribePart(path.c_str(), buffer.data(), style);
  for (size_t i = INFO_TEXT_SIZE; i < buffer.size(); ++i) {
    if (buffer[i] != kGuard) {
      ADD_FAILURE() << "byte " << i << " past the text buffer was written";
      break;
    }
  }
  // The search stops at INFO_TEXT_SIZE because the guard holds no zero. Without a NUL inside the
  // limit, building a string from the bare pointer below would read on past the vector.
  const void* nul = std::memchr(buffer.data(), 0, INFO_TEXT_SIZE);
  if (nul == nullptr) {
    ADD_FAILURE() << "no NUL inside the text buffer";
    return {};
  }
  return std::string(buffer.data());
}

std::string DescribeBytes(const Bytes& bytes, PartTextStyle style = PART_TEXT_AS_STORED) {
  ScratchDir dir;
  std::string path = dir.File("part.000");
  EXPECT_TRUE(WriteFileBytes(path, bytes));
  return Describe(path, style);
}

std::string DescribePlan(const PartPlan& plan, PartTextStyle style = PART_TEXT_AS_STORED) {
  return DescribeBytes(BuildPart(plan), style);
}

// Five data bytes follow the records, so a report that ran on past the terminator would have
// something to misread. part_number keeps the builder's default, which callers expecting kNumber1
// rely on being 0.
PartPlan ValidPart(std::vector<RecordPlan> records, uint8_t flags = 0) {
  PartPlan plan;
  plan.flags = flags;
  plan.records = std::move(records);
  plan.data = {1, 2, 3, 4, 5};
  return plan;
}

// The creation and access times are 1 and 2, both of which would print as 01/01/01 00:00. With a
// later last_write_time, a report that picked the wrong one of the three times therefore fails the
// comparison.
FileInfo InfoAt(uint64_t last_write_time, uint32_t size) {
  FileInfo info{};
  info.attributes = 0x20;
  info.creation_time = 1;
  info.last_access_time = 2;
  info.last_write_time = last_write_time;
  info.size = size;
  return info;
}

std::string Repeat(const std::string& piece, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Overrides just the length field and leaves the payload alone, so the two can disagree. The
// length counts the three bytes in front of the payload as well, which makes 3 the smallest valid
// value.
RecordPlan WithLength(RecordPlan record, uint16_t length) {
  record.length = length;
  return record;
}

}  // namespace

TEST(DescribePart, NumberAndFlagLines) {
  struct Row {
    uint16_t part_number;
    uint8_t flags;
    std::string expected;
  };
  // The report counts from one while part_number counts from zero. 65535 must give 65536, so the
  // addition has to be done in more than 16 bits. Flags 0x01, 0x02 and 0x04 add their lines in
  // that order whatever the combination, and the upper five bits add nothing: 0xF8 reads like
  // 0x00.
  const Row rows[] = {
      {0, 0x00, kNumber1},
      {65535, 0x00, "File number : 65536\r\n"},
      {41, 0x00, "File number : 42\r\n"},
      {0, 0x01, kNumber1 + kFirst},
      {0, 0x02, kNumber1 + kLast},
      {0, 0x04, kNumber1 + kMasked},
      {0, 0x07, kNumber1 + kFirst + kLast + kMasked},
      {0, 0x06, kNumber1 + kLast + kMasked},
      {0, 0xF8, kNumber1},
      {0, 0xFF, kNumber1 + kFirst + kLast + kMasked},
  };
  for (const Row& row : rows) {
    // The part number goes in before std::hex so that it stays decimal, and int{} keeps the
    // uint8_t flags from being printed as a character.
    SCOPED_TRACE(testing::Message() << "part_number " << row.part_number << ", flags 0x"
                                    << std::hex << int{row.flags});
    PartPlan plan = ValidPart({}, row.flags);  // no records: nothing after the flags
    plan.part_number = row.part_number;
    EXPECT_EQ(DescribePlan(plan), row.expected);
  }
}

TEST(DescribePart, RecordLines) {
  const uint64_t t2005 = FileTimeFromUtc(2005, 1, 2, 3, 4, 59);
  struct Row {
    const char* label;
    std::vector<RecordPlan> records;
    std::string expected;  // after the number line
  };
  // Strings with a NUL inside are built with an explicit length, since the constructor from a bare
  // literal would stop at the NUL. The report shows such text up to the NUL. A time of 2^63 has no
  // date, so dashes stand in for it while the size is still printed. 59 seconds leave the minute
  // at 04, because seconds are dropped and not rounded.
  const Row rows[] = {
      {"unknown types 02 and ff",
       {UnknownRecord(0x02, {1, 2, 3}), UnknownRecord(0xFF)},
       "未知のヘッダ 02 を検出\r\n未知のヘッダ ff を検出\r\n"},
      {"unknown type 11, next to the comment type", {UnknownRecord(0x11)}, "未知のヘッダ 11 を検出\r\n"},
      {"name with a NUL inside",
       {SourceNameRecord(std::string("ab\0cd", 5))},
       "Source filename : ab\r\n"},
      {"name without NUL", {SourceNameRecord("data.bin")}, "Source filename : data.bin\r\n"},
      {"name in code page 932", {SourceNameRecord("表データ.txt")}, "Source filename : 表データ.txt\r\n"},
      {"empty name", {SourceNameRecord("")}, "Source filename : \r\n"},
      {"comment", {CommentRecord("two\r\nlines")}, "Comment :\r\ntwo\r\nlines\r\n"},
      {"comment with a NUL inside", {CommentRecord(std::string("x\0y", 3))}, "Comment :\r\nx\r\n"},
      {"empty comment", {CommentRecord("")}, "Comment :\r\n\r\n"},
      {"file info 2005-01-02 03:04:59, size 0",
       {FileInfoRecord(InfoAt(t2005, 0))},
       "0bytes  05/01/02 03:04\r\n"},
      {"file info, largest size",
       {FileInfoRecord(InfoAt(t2005, 0xFFFFFFFFu))},
       "4294967295bytes  05/01/02 03:04\r\n"},
      {"file info, time 2^63", {FileInfoRecord(InfoAt(1ULL << 63, 7))}, "7bytes  --/--/-- --:--\r\n"},
      {"records in their order",
       {CommentRecord("c"), SourceNameRecord("n"), UnknownRecord(0x80), FileInfoRecord(InfoAt(0, 1))},
       "Comment :\r\nc\r\nSource filename : n\r\n未知のヘッダ 80 を検出\r\n1bytes  01/01/01 00:00\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(DescribePlan(ValidPart(row.records)), kNumber1 + row.expected);
  }
}

TEST(DescribePart, ValidSetFirstPart) {
  ScratchDir dir;
  SetPlan set;
  set.masked = true;
  // Ten data bytes at four per part make parts of 4, 4 and 2 bytes, hence the three paths asserted
  // below.
  set.part_size = 4;
  set.stored_name = "report.txt";
  // The size given here is 0 but the report must say 10bytes: WriteSet puts the real data length
  // into the record.
  set.file_info = InfoAt(FileTimeFromUtc(1999, 12, 31, 23, 59, 30), 0);
  set.comment = "hello";
  std::vector<std::string> parts = WriteSet(JoinPath(dir.path(), "s."), Bytes(10, 'a'), set);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(Describe(parts[0]), kNumber1 + kFirst + kMasked +
                                    "Source filename : report.txt\r\n"
                                    "10bytes  99/12/31 23:59\r\n"
                                    "Comment :\r\nhello\r\n");
  // The name, file information and comment are expected in the first part, so the last one ends
  // after its flag lines. The masked flag is set in both.
  EXPECT_EQ(Describe(parts[2]), "File number : 3\r\n" + kLast + kMasked);
}

// The report checks only the signature: whatever else a join would refuse
// is described without remark.
TEST(DescribePart, DamagedPartDescribedInFull) {
  struct Row {
    const char* label;
    void (*damage)(PartPlan*);
  };
  // Each row spoils one property of an otherwise valid part and must still give the same text. The
  // report therefore cannot depend on checksums, the version, or the presence of the data area.
  const Row rows[] = {
      {"wrong header_crc", [](PartPlan* s) { s->header_crc = 0x1111; }},
      {"format_version 3", [](PartPlan* s) { s->format_version = 3; }},
      {"wrong data_crc", [](PartPlan* s) { s->data_crc = 0x2222; }},
      {"data area larger than the file", [](PartPlan* s) { s->data_length = 0x7FFFFFF0u; }},
      {"file ends after the terminator", [](PartPlan* s) {
         // ValidPart supplies data bytes, so these must be emptied too for the terminator to be
         // the last thing in the file.
         s->data.clear();
         s->trailing.clear();
       }},
  };
  const std::string expected = kNumber1 + kFirst + kLast + "Source filename : x.dat\r\n" +
                               "Comment :\r\nbroken\r\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    PartPlan plan = ValidPart({SourceNameRecord("x.dat"), CommentRecord("broken")},
                              PART_FIRST | PART_LAST);
    row.damage(&plan);
    EXPECT_EQ(DescribePlan(plan), expected);
  }
}

TEST(DescribePart, DescribesFromTheFirstSignature) {
  // A complete part serves as the data of the outer one, so the file holds two signatures, the
  // first of them behind 100 filler bytes. Describing the inner part by mistake would give number
  // 10 and not 5.
  PartPlan inner = ValidPart({SourceNameRecord("inner")});
  inner.part_number = 9;
  PartPlan outer = ValidPart({SourceNameRecord("outer")}, PART_LAST);
  outer.prefix = Bytes(100, 'p');
  outer.part_number = 4;
  outer.data = BuildPart(inner);
  EXPECT_EQ(DescribePlan(outer), "File number : 5\r\n" + kLast + "Source filename : outer\r\n");
}

TEST(DescribePart, FailureTexts) {
  Bytes signature(PART_SIGNATURE, PART_SIGNATURE + 7);
  Bytes signature_and_16 = signature;
  // The fixed header is 24 bytes long, signature included, so 7 + 16 = 23 is the longest file that
  // still lacks part of it.
  signature_and_16.resize(7 + 16, 0);
  struct Row {
    const char* label;
    bool create;
    Bytes content;
    std::string expected;
  };
  // Two different failures are told apart here: no signature found gives the invalid text, while a
  // signature with fewer than 24 bytes from its start gives the incomplete text. The match is
  // case-sensitive, as the lower-case row shows.
  const Row rows[] = {
      {"missing file", false, {}, "ファイルオープンエラー"},
      {"empty file", true, {}, "Error : Invalid header. "},
      {"six bytes of the signature", true, Bytes(PART_SIGNATURE, PART_SIGNATURE + 6),
       "Error : Invalid header. "},
      {"signature with other case", true, {'v', 'a', 'd', 'e', 'l', 'm', 'i', 0, 0, 0},
       "Error : Invalid header. "},
      {"signature at the end of the file", true, signature, "Error : Incomplete header. "},
      {"fixed header one byte short", true, signature_and_16, "Error : Incomplete header. "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // A new folder for each row keeps a file written for one row from being found by another,
    // which matters for the missing-file row.
    ScratchDir dir;
    std::string path = dir.File("part.000");
    if (row.create) {
      ASSERT_TRUE(WriteFileBytes(path, row.content));
    }
    EXPECT_EQ(Describe(path), row.expected);
  }
}

TEST(DescribePart, EmptyPathOpensNothing) {
  ScratchDir dir;
  std::string path = dir.File("part.000");
  ASSERT_TRUE(WriteFileBytes(path, BuildPart(ValidPart({}))));
  // The fault makes one open for reading fail. It is armed before the empty path is described, so
  // an open attempted there would use it up and the next call would succeed.
  PlatformInjectFault(OP_OPEN_READ, nullptr, 1);
  EXPECT_EQ(Describe(""), "SORRY, FIRST FILE WAS MISSING.");
  // The armed fault is still waiting for the first open.
  EXPECT_EQ(Describe(path), "ファイルオープンエラー");
  // With the fault gone the same file is described normally, which shows that the open error came
  // from the fault and not from the file.
  PlatformClearFaults();
  EXPECT_EQ(Describe(path), kNumber1);
}

// Marked for a terminal: no byte of a name or comment can move the cursor
// or start a line that looks like the report's own; a comment keeps its
// LF (and TAB) as layout. As stored, everything stays byte for byte.
TEST(DescribePart, ControlBytesOfNamesAndCommentsMarked) {
  // The last two bytes are one character whose second byte is 0x5C, a backslash on its own;
  // marking must step over whole characters and leave it intact. CR, LF, ESC, TAB and 0x7F each
  // become one question mark, so the text keeps its length and the forged number line stays on the
  // name's line.
  const std::string name = "a\r\nFile number : 2\x1B[2J\t\x7F\x83\x5C";  // ends in ソ
  // Here LF and TAB survive but CR does not: the first line end turns into a question mark
  // followed by LF. BEL and ESC are marked as in a name.
  const std::string comment = "one\r\ntwo\n\tthree\x07\x1B]0;x";
  PartPlan plan = ValidPart({SourceNameRecord(name), CommentRecord(comment)});
  EXPECT_EQ(DescribePlan(plan, PART_TEXT_MARKED),
            kNumber1 + "Source filename : a??File number : 2?[2J??\x83\x5C\r\n" +
                "Comment :\r\none?\ntwo\n\tthree??]0;x\r\n");
  EXPECT_EQ(DescribePlan(plan),
            kNumber1 + "Source filename : " + name + "\r\nComment :\r\n" + comment + "\r\n");
}

TEST(DescribePart, ReadFailureTexts) {
  EXPECT_STREQ(ReadFailureText(READ_NOT_A_FILE),
               "ファイルオープンエラー: 通常のファイルではありません。");
  EXPECT_STREQ(ReadFailureText(READ_CANNOT_OPEN), "ファイルオープンエラー");
  EXPECT_STREQ(ReadFailureText(READ_NO_MEMORY), "エラー: メモリを確保できません。");
  // A short read and a failed read share one text, so the two codes cannot be told apart from the
  // message.
  EXPECT_STREQ(ReadFailureText(READ_SHORT), "ファイルリードエラー");
  EXPECT_STREQ(ReadFailureText(READ_FAILED), "ファイルリードエラー");
  EXPECT_STREQ(ReadFailureText(READ_TOO_LARGE), "エラー: ファイルが大きすぎます。");
}

// Records that the file cuts off or that break the record rules end the
// record lines with a note; what came before them is shown.
TEST(DescribePart, CutOffAndMalformedRecords) {
  // Length of the fixed header; the first record, or the terminator if there are no records,
  // starts here.
  const size_t records_start = 24;
  struct Row {
    const char* label;
    PartPlan plan;
    std::string expected;  // after the number line
  };
  // These helpers take the plan by value, so name_and_comment can be cut at several places without
  // one row affecting another.
  auto truncated = [](PartPlan plan, size_t size) {
    plan.truncate_to = size;
    return plan;
  };
  auto with_records_length = [](PartPlan plan, uint16_t length) {
    plan.records_length = length;
    return plan;
  };
  auto with_terminator = [](PartPlan plan, uint16_t value) {
    plan.terminator = value;
    return plan;
  };
  const PartPlan name_and_comment = ValidPart({SourceNameRecord("n.txt"), CommentRecord("abcdef")});
  // The name record takes three bytes of head and five of name, so the comment starts at 24 + 8 =
  // 32. Cutting at 37 leaves its head and two of its six payload bytes; a record cut like this
  // gets no line of its own.
  const size_t comment_start = records_start + 3 + 5;
  // The note depends on which limit is broken. A length of 400 fits a records area of 400, but the
  // file stops at 74: cut off. With records_length 6, the first record uses 4 bytes and the second
  // does not fit in the remaining 2, although the file holds it: malformed. With 10, the
  // terminator comes 6 bytes too early.
  const Row rows[] = {
      {"fixed header only, no terminator", truncated(ValidPart({}), records_start), kCutOff},
      {"file ends inside the terminator", truncated(ValidPart({}), records_start + 1), kCutOff},
      {"file ends inside a record's payload", truncated(name_and_comment, comment_start + 5),
       "Source filename : n.txt\r\n" + kCutOff},
      {"file ends inside a record's length", truncated(name_and_comment, comment_start + 1),
       "Source filename : n.txt\r\n" + kCutOff},
      {"record length past the file, inside records_length",
       with_records_length(
           truncated(ValidPart({WithLength(CommentRecord("abc"), 400)}), records_start + 50), 400),
       kCutOff},
      {"record length 2", ValidPart({SourceNameRecord("n"), WithLength(UnknownRecord(5, {9}), 2)}),
       "Source filename : n\r\n" + kMalformed},
      {"record length 1", ValidPart({WithLength(UnknownRecord(5, {9, 9}), 1)}), kMalformed},
      {"record crosses the end of the records area",
       with_records_length(ValidPart({SourceNameRecord("n"), SourceNameRecord("long name")}), 6),
       "Source filename : n\r\n" + kMalformed},
      {"terminator before the end of the records area",
       with_records_length(ValidPart({SourceNameRecord("n")}), 10),
       "Source filename : n\r\n" + kMalformed},
      {"no terminator at the end of the records area",
       with_terminator(ValidPart({SourceNameRecord("n")}), 0x0505),
       "Source filename : n\r\n" + kMalformed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(DescribePlan(row.plan), kNumber1 + row.expected);
  }
}

TEST(DescribePart, TextThatJustFitsIsNotCut) {
  const std::string head = kNumber1 + "Comment :\r\n";
  // Room is taken off for the NUL and for the line end after the comment. The head is 28 bytes, so
  // the longest uncut comment is INFO_TEXT_SIZE - 31.
  const size_t fits = INFO_TEXT_SIZE - 1 - head.size() - 2;
  std::string comment(fits, 'x');
  EXPECT_EQ(DescribePlan(ValidPart({CommentRecord(comment)})), head + comment + "\r\n");

  // One byte more: as much of the comment as leaves room for the marker line.
  comment += 'x';
  // The 32-byte marker line now needs room as well, so a comment one byte longer loses 33 bytes:
  // INFO_TEXT_SIZE - 63 remain. The name record after it must not appear, as nothing follows the
  // marker.
  const size_t kept = INFO_TEXT_SIZE - 1 - head.size() - 2 - kTextCut.size();
  std::string text = DescribePlan(ValidPart({CommentRecord(comment), SourceNameRecord("after")}));
  EXPECT_EQ(text, head + std::string(kept, 'x') + "\r\n" + kTextCut);
}

TEST(DescribePart, CutNeverSplitsADoubleByteCharacter) {
  const std::string head = kNumber1 + "Comment :\r\n";
  const std::string wide = "あ";  // two bytes in code page 932
  ASSERT_EQ(wide.size(), 2u);
  // One leading ASCII byte shifts the wide characters by one, so in one of the two runs the limit
  // falls in the middle of a character, whatever the parity of INFO_TEXT_SIZE.
  for (const std::string& lead : {std::string(), std::string("x")}) {
    SCOPED_TRACE(testing::Message() << "ASCII bytes before the wide characters: " << lead.size());
    std::string comment = lead + Repeat(wide, 20000);
    size_t room = INFO_TEXT_SIZE - 1 - head.size() - lead.size() - 2 - kTextCut.size();
    // The division rounds down: with an odd room the last byte stays unused and half a character
    // is not written.
    std::string expected = head + lead + Repeat(wide, room / 2) + "\r\n" + kTextCut;
    EXPECT_EQ(DescribePlan(ValidPart({CommentRecord(comment)})), expected);
  }
}

TEST(DescribePart, ManyRecordsCutAtALineEnd) {
  // At three bytes each the records take 63000 bytes, which still fits the 16-bit records_length,
  // while their 24-byte lines would come to 504000 bytes of text.
  std::vector<RecordPlan> records(21000, UnknownRecord(0x42));
  std::string text = DescribePlan(ValidPart(records));
  const std::string line = "未知のヘッダ 42 を検出\r\n";
  // Stops the test before the subtraction below could wrap around on a shorter text and make
  // substr throw.
  ASSERT_GE(text.size(), kTextCut.size());
  EXPECT_LE(text.size(), INFO_TEXT_SIZE - 1u);
  ASSERT_EQ(text.substr(text.size() - kTextCut.size()), kTextCut);
  std::string lines = text.substr(0, text.size() - kTextCut.size());
  // The division discards a partial line, so a line cut in the middle makes the rebuilt text
  // shorter than the real one and the comparison fails.
  size_t count = (lines.size() - kNumber1.size()) / line.size();
  EXPECT_EQ(lines, kNumber1 + Repeat(line, count));
  // No more than a line and a line end were left unused.
  EXPECT_GT(text.size() + line.size() + 2, INFO_TEXT_SIZE - 1u);
}

TEST(FormatFileTime, HandCheckedDates) {
  struct Row {
    uint64_t filetime;
    const char* expected;
  };
  // Times count 100 ns steps from 1601-01-01, and the year is reduced to two digits, so 1700,
  // 1900, 2000 and 2100 all print as 00. Those rows check the century rule: 2000 has a February
  // 29, 1900 does not. The last row is the largest value accepted, with a five-digit year.
  const Row rows[] = {
      {0, "01/01/01 00:00"},
      {599999999, "01/01/01 00:00"},             // 59.9999999 s: seconds are dropped
      {116444736000000000ULL, "70/01/01 00:00"},  // 1970-01-01
      {125963423990000000ULL, "00/02/29 23:59"},  // 2000-02-29 23:59:59, a leap day
      {94405824000000000ULL, "00/03/01 00:00"},   // 1900-03-01, after a 28-day February
      {31291938000000000ULL, "00/02/28 12:30"},   // 1700-02-28 12:30
      {127491086990000000ULL, "05/01/02 03:04"},  // 2005-01-02 03:04:59
      {157784543990000000ULL, "00/12/31 23:59"},  // 2100-12-31 23:59:59
      {0x7FFFFFFFFFFFFFFFULL, "28/09/14 02:48"},  // 30828-09-14 02:48:05
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "filetime " << row.filetime);
    char text[16];
    std::memset(text, 'Z', sizeof text);
    EXPECT_EQ(FormatFileTime(row.filetime, text), 1);
    EXPECT_STREQ(text, row.expected);
    // The text is 14 characters and a NUL, so callers must provide 15 bytes; the sixteenth must
    // stay untouched.
    EXPECT_EQ(text[15], 'Z');
  }
}

TEST(FormatFileTime, RefusesTwoToTheSixtyThirdAndAbove) {
  // The values are the first one refused, its neighbour and the largest possible: the top bit
  // alone decides.
  for (uint64_t filetime : {1ULL << 63, (1ULL << 63) + 1, ~0ULL}) {
    SCOPED_TRACE(testing::Message() << "filetime " << filetime);
    char text[16];
    std::memset(text, 'Z', sizeof text);
    EXPECT_EQ(FormatFileTime(filetime, text), 0);
    // On refusal nothing is written, not even a NUL, so a caller must test the result before using
    // the buffer. The explicit length is needed here for the same reason.
    EXPECT_EQ(std::string(text, sizeof text), std::string(16, 'Z'));
  }
}
