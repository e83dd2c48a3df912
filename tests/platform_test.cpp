// platform_test.cpp - the seam on both platforms, against the real
// implementation (no fault wrapper): what platform.h promises of each call,
// above all where Win32 and POSIX must agree. Platform-only cases sit in
// #ifdef blocks of this one file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/cp932.h"
#include "platform/platform.h"
#include "tests/test_support.h"

namespace {

constexpr uint32_t kReadOnly = 0x1;  // FILE_ATTRIBUTE_READONLY

const char* U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  EXPECT_TRUE(PlatformListDirectory(
      dir.c_str(),
      [](void* context, const char* name) {
        static_cast<std::set<std::string>*>(context)->insert(name);
        return 1;
      },
      &names));
  return names;
}

std::string Describe(const PlatformFailure& failure) {
  char text[256];
  PlatformDescribeFailure(&failure, text, sizeof text);
  return text;
}

// Every call that fails says which operation failed, with the system's
// code; a query that answers "no" records nothing.
TEST(Seam, EveryFailingCallRecordsItsOperationAndCode) {
  ScratchDir dir;
  const std::string missing = dir.File("none");
  const std::string in_missing = JoinPath(missing, "file");
  ASSERT_TRUE(WriteFileBytes(dir.File("file"), Bytes{1}));
  struct Row {
    const char* what;
    std::function<int()> call;
    PlatformOperation operation;
  };
  PlatformFile file = nullptr;
  uint64_t free_bytes = 0;
  const Row rows[] = {
      {"open a missing file", [&] { return PlatformOpenRead(missing.c_str(), &file); },
       OP_OPEN_READ},
      {"create in a missing folder", [&] { return PlatformCreateNewFile(in_missing.c_str(), &file); },
       OP_CREATE},
      {"create over a file", [&] { return PlatformCreateNewFile(dir.File("file").c_str(), &file); },
       OP_CREATE},
      {"delete a missing file", [&] { return PlatformDeleteFile(missing.c_str()); }, OP_DELETE},
      {"attributes of a missing file", [&] { return PlatformSetAttributes(missing.c_str(), kReadOnly); },
       OP_SET_ATTRIBUTES},
      {"place a missing file",
       [&] { return PlatformPlaceNewFile(missing.c_str(), dir.File("to").c_str(), 0); }, OP_PLACE},
      {"replace by a missing file",
       [&] {
         PlatformFileId id{};
         return PlatformIdentifyFile(dir.File("file").c_str(), &id) &&
                PlatformReplaceFile(missing.c_str(), dir.File("file").c_str(), &id, 0);
       },
       OP_REPLACE},
      {"identify a missing file", [&] {
         PlatformFileId id{};
         return PlatformIdentifyFile(missing.c_str(), &id);
       }, OP_IDENTIFY},
      {"list a missing folder",
       [&] { return PlatformListDirectory(missing.c_str(), [](void*, const char*) { return 1; }, nullptr); },
       OP_LIST_DIRECTORY},
      {"free space of a missing folder", [&] { return PlatformFreeSpace(missing.c_str(), &free_bytes); },
       OP_FREE_SPACE},
      {"openable: a missing file", [&] { return PlatformFileOpenable(missing.c_str()); }, OP_OPENABLE},
      {"openable: a folder", [&] { return PlatformFileOpenable(dir.path().c_str()); }, OP_OPENABLE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PlatformClearFailure();
    EXPECT_EQ(row.call(), 0);
    PlatformFailure failure = PlatformLastFailure();
    EXPECT_EQ(failure.operation, row.operation);
    EXPECT_NE(failure.code, 0u);
    EXPECT_NE(Describe(failure), "");
    EXPECT_EQ(file, nullptr);
  }
  PlatformClearFailure();
  EXPECT_FALSE(PlatformNameExists(missing.c_str()));
  EXPECT_FALSE(PlatformOutputExists(missing.c_str()));
  EXPECT_FALSE(PlatformSameFile(missing.c_str(), missing.c_str()));
  EXPECT_EQ(PlatformLastFailure().operation, OP_NONE);
  EXPECT_EQ(Describe(PlatformLastFailure()), "no failure");
}

// A free name is taken only while it is free, and a file is replaced only
// while its name still holds the file that was agreed to: otherwise
// nothing moves, and the failure says the name was taken.
TEST(Seam, PlacingAndReplacingNeverTakeWhatNobodyAgreedTo) {
  ScratchDir dir;
  const std::string target = dir.File("target");
  const std::string other = dir.File("other");
  ASSERT_TRUE(WriteFileBytes(dir.File("new"), Bytes{'n'}));
  ASSERT_TRUE(WriteFileBytes(target, Bytes{'t'}));
  EXPECT_FALSE(PlatformPlaceNewFile(dir.File("new").c_str(), target.c_str(), 1));
  PlatformFailure failure = PlatformLastFailure();
  EXPECT_TRUE(PlatformFailureIsNameTaken(&failure));

  PlatformFileId agreed{};
  ASSERT_TRUE(PlatformIdentifyFile(target.c_str(), &agreed));
  // Another file takes the name: made while the first exists, so that it
  // never gets the first one's number.
  ASSERT_TRUE(WriteFileBytes(other, Bytes{'o'}));
  ASSERT_TRUE(PlatformDeleteFile(target.c_str()));
  ASSERT_TRUE(PlatformPlaceNewFile(other.c_str(), target.c_str(), 0));
  EXPECT_FALSE(PlatformReplaceFile(dir.File("new").c_str(), target.c_str(), &agreed, 1));
  failure = PlatformLastFailure();
  EXPECT_TRUE(PlatformFailureIsNameTaken(&failure));
  Bytes bytes;
  ASSERT_TRUE(ReadFileBytes(target, &bytes));
  EXPECT_EQ(bytes, Bytes{'o'});

  PlatformFileId now{};
  ASSERT_TRUE(PlatformIdentifyFile(target.c_str(), &now));
  if (now.birth != 0) {
    // A file made where another was removed may get its inode number back:
    // then only the birth time tells the two apart.
    PlatformFileId reborn = now;
    ++reborn.birth;
    EXPECT_FALSE(PlatformReplaceFile(dir.File("new").c_str(), target.c_str(), &reborn, 1));
  }
  EXPECT_TRUE(PlatformReplaceFile(dir.File("new").c_str(), target.c_str(), &now, 1));
  ASSERT_TRUE(ReadFileBytes(target, &bytes));
  EXPECT_EQ(bytes, Bytes{'n'});
  EXPECT_TRUE(PlatformPlaceNewFile(target.c_str(), dir.File("free").c_str(), 1));
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"free"});
}

// The record is the calling thread's: a worker's failure is not the
// front end's.
TEST(Seam, FailuresAreRecordedPerThread) {
  PlatformClearFailure();
  std::thread other([] { EXPECT_FALSE(PlatformDeleteFile("vadel-no-such-file")); });
  other.join();
  EXPECT_EQ(PlatformLastFailure().operation, OP_NONE);
}

// A directory given as a part is the same refusal on both systems: the
// seam's own, with no system code to differ by.
TEST(Seam, FolderOpenedAsAFileIsNotARegularFile) {
  ScratchDir dir;
  PlatformFile file = nullptr;
  EXPECT_FALSE(PlatformOpenRead(dir.path().c_str(), &file));
  EXPECT_EQ(file, nullptr);
  PlatformFailure failure = PlatformLastFailure();
  EXPECT_EQ(failure.operation, OP_NOT_A_FILE);
  EXPECT_EQ(failure.code, 0u);
  EXPECT_EQ(Describe(failure), "Not a regular file");
}

// Reads go on until count bytes or the end: only the end makes one short.
TEST(Seam, ReadFullStopsOnlyAtTheEnd) {
  ScratchDir dir;
  const Bytes data = PseudoRandomBytes(70000, 5);
  ASSERT_TRUE(WriteFileBytes(dir.File("f"), data));
  PlatformFile file = nullptr;
  ASSERT_TRUE(PlatformOpenRead(dir.File("f").c_str(), &file));
  Bytes got(100000);
  uint32_t done = 0;
  EXPECT_TRUE(PlatformReadFull(file, got.data(), 1000, &done));
  EXPECT_EQ(done, 1000u);
  EXPECT_TRUE(PlatformReadFull(file, got.data() + 1000, 99000, &done));
  EXPECT_EQ(done, 69000u);
  got.resize(70000);
  EXPECT_TRUE(got == data);
  EXPECT_TRUE(PlatformReadFull(file, got.data(), 10, &done));
  EXPECT_EQ(done, 0u);
  EXPECT_TRUE(PlatformClose(file));
}

TEST(Seam, WrittenFileHasItsBytesTimesAndAttributes) {
  ScratchDir dir;
  const std::string path = dir.File("out");
  PlatformFile file = nullptr;
  ASSERT_TRUE(PlatformCreateNewFile(path.c_str(), &file));
  ASSERT_TRUE(PlatformWriteAll(file, "..cdef", 6));
  ASSERT_TRUE(PlatformWriteAt(file, 0, "ab", 2));
  ASSERT_TRUE(PlatformWriteAll(file, "x", 1));  // after the rewritten bytes
  uint64_t size = 0;
  ASSERT_TRUE(PlatformFileSize(file, &size));
  EXPECT_EQ(size, 6u);
  const uint64_t write_time = 132223104000000000ull;   // 2020-01-01 00:00 UTC
  const uint64_t access_time = 132223104123456700ull;  // 12.3456700 s later
  ASSERT_TRUE(PlatformSetFileTimes(file, write_time - 10000000, access_time, write_time));
  uint64_t creation = 0, last_access = 0, last_write = 0;
  uint32_t attributes = 0;
  ASSERT_TRUE(PlatformFileStamp(file, &creation, &last_access, &last_write, &attributes));
  EXPECT_EQ(last_write, write_time);
  EXPECT_EQ(last_access, access_time);
  // POSIX has no birth time to set, and gives the last write time for it;
  // so does Wine, on which the Win32 build is tested.
  EXPECT_EQ(creation, write_time);
  EXPECT_EQ(attributes & kReadOnly, 0u);
  EXPECT_TRUE(PlatformClose(file));
  Bytes bytes;
  ASSERT_TRUE(ReadFileBytes(path, &bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abxdef");

  ASSERT_TRUE(PlatformSetAttributes(path.c_str(), kReadOnly));
  ASSERT_TRUE(PlatformOpenRead(path.c_str(), &file));
  ASSERT_TRUE(PlatformFileStamp(file, &creation, &last_access, &last_write, &attributes));
  EXPECT_EQ(attributes & kReadOnly, kReadOnly);
  PlatformClose(file);
}

// Folders are left out of a listing on both systems, "." and ".." too.
TEST(Seam, ListingHoldsTheFilesOfAFolder) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("one"), Bytes{1}));
  ASSERT_TRUE(WriteFileBytes(dir.File("two"), Bytes{2}));
  ASSERT_TRUE(std::filesystem::create_directory(dir.File("sub")));
  EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"one", "two"}));
  {
    InDirectory in(dir.path());
    EXPECT_EQ(Listing(""), (std::set<std::string>{"one", "two"}));
  }
  EXPECT_TRUE(PlatformSameFile(dir.File("one").c_str(), dir.File("one").c_str()));
  EXPECT_FALSE(PlatformSameFile(dir.File("one").c_str(), dir.File("two").c_str()));
}

// Asked of the folder itself; no drive letter is parsed by anyone.
TEST(Seam, FreeSpaceIsAskedOfTheTargetFolder) {
  ScratchDir dir;
  ASSERT_TRUE(PlatformNameExists(dir.path().c_str()));
  std::vector<std::string> asked = {dir.path(), dir.path() + PLATFORM_SEPARATOR, ""};
#ifdef _WIN32
  asked.push_back(dir.path().substr(0, 2));  // "Z:", a drive with no folder
#endif
  for (const std::string& target : asked) {
    SCOPED_TRACE("'" + target + "'");
    uint64_t free_bytes = 0;
    EXPECT_TRUE(PlatformFreeSpace(target.c_str(), &free_bytes));
    EXPECT_GT(free_bytes, 0u);
  }
}

TEST(Seam, ThreadRunsItsBody) {
  std::atomic<int> ran{0};
  ASSERT_TRUE(PlatformStartThread([](void* flag) { static_cast<std::atomic<int>*>(flag)->store(1); },
                                  &ran));
  // The thread is detached: wait for its mark, not for the thread.
  for (int i = 0; i < 1000 && ran.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ran.load(), 1);
}

// convert(in) gives out; out null: it refuses in.
void ExpectConversion(int (*convert)(const char*, char*, size_t), const char* in, const char* out) {
  SCOPED_TRACE(in);
  char got[64];
  ASSERT_EQ(convert(in, got, sizeof got), out != nullptr);
  if (out != nullptr) {
    EXPECT_STREQ(got, out);
  }
}

// A stored name becomes the same file name on both systems, by one table.
TEST(Seam, StoredNamesBecomeUtf8OrAreRefused) {
  struct Row {
    const char* stored;  // code page 932
    const char* native;  // UTF-8; null: refused
  };
  const Row rows[] = {
      {"サンプル.txt", U8(u8"サンプル.txt")},
      {"表ｶ\\x", U8(u8"表ｶ\\x")},           // 表 ends in 0x5C, ｶ is one byte
      {"\x87\x40\xFA\x40\xED\x40", U8(u8"①ⅰ纊")},  // NEC row 13, IBM and NEC-selected rows
      {"\x80", nullptr},                         // a C1 control
      {"\xA0", nullptr},                         // private use, as are 0xFD-0xFF
      {"\xF0\x40", U8(u8"\uE000")},               // the user-defined area
      {"bad\x81", nullptr},                       // a lead byte without its second
      {"\x85\x40", nullptr},                     // a code no character has
  };
  for (const Row& row : rows) ExpectConversion(PlatformStoredNameToNative, row.stored, row.native);
  char out[17];  // サンプル.txt: 4 kana of 3 bytes, .txt and the NUL
  EXPECT_EQ(PlatformStoredNameToNative("サンプル.txt", out, sizeof out), 1);
  EXPECT_EQ(PlatformStoredNameToNative("サンプル.txt", out, sizeof out - 1), 0) << "one byte short";
}

// What split stores: UTF-8 names and comments as code page 932, never a
// stand-in for a character the code page lacks; of two codes for one
// character, the one Windows writes.
TEST(Seam, NamesToStoreBecomeCodePage932OrAreRefused) {
  struct Row {
    const char* native;  // UTF-8
    const char* stored;  // code page 932; null: refused
  };
  const Row rows[] = {
      {U8(u8"表ｶ.txt"), "表ｶ.txt"},
      {U8(u8"ⅰ纊￢"), "\xFA\x40\xFA\x5C\x81\xCA"},  // not the NEC-selected copies
      {U8(u8"Ⅰ"), "\x87\x54"},                    // NEC row 13 before the IBM row
      {U8(u8"Łódź"), nullptr},                      // outside code page 932
      {"bad\xE3\x81", nullptr},                    // a cut UTF-8 character
      {"\xED\xA0\x80", nullptr},                  // a surrogate
  };
  for (const Row& row : rows) ExpectConversion(PlatformNativeTextToStored, row.native, row.stored);
  char out[8];  // 表ｶ.txt: 2 + 1 + 4 bytes and the NUL
  EXPECT_EQ(PlatformNativeTextToStored(U8(u8"表ｶ.txt"), out, sizeof out), 1);
  EXPECT_EQ(PlatformNativeTextToStored(U8(u8"表ｶ.txt"), out, sizeof out - 1), 0);
}

#ifdef _WIN32
// The table is the system's own: every code of code page 932 reads as
// Windows reads it, and every character is written as Windows writes it;
// only byte 0x80, which Windows reads as the C1 control U+0080, is no
// character of a name here.
TEST(Seam, TableAgreesWithTheSystemsCodePage) {
  int checked = 0;
  for (unsigned lead = 0x81; lead <= 0xFF; ++lead) {
    for (unsigned trail = 0x00; trail <= (IsCp932LeadByte(static_cast<unsigned char>(lead)) ? 0xFFu : 0u);
         ++trail) {
      unsigned char bytes[2] = {static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)};
      int count = IsCp932LeadByte(bytes[0]) ? 2 : 1;
      if (count == 2 && !IsCp932TrailByte(bytes[1])) continue;
      size_t length = 0;
      uint32_t ours = Cp932CharAt(bytes, static_cast<size_t>(count), &length);
      wchar_t wide[2] = {};
      int units = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, reinterpret_cast<char*>(bytes),
                                      count, wide, 2);
      uint32_t system = units == 1 ? wide[0] : NO_CHARACTER;
      ASSERT_EQ(ours, system) << std::hex << lead << " " << trail;
      if (ours == NO_CHARACTER) continue;
      char back[3] = {};
      BOOL defaulted = FALSE;
      int written = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide, 1, back, 2, nullptr,
                                        &defaulted);
      char utf8[5] = {};
      PutUtf8(ours, utf8);
      char stored[3] = {};
      ASSERT_TRUE(Utf8TextToCp932(utf8, stored, sizeof stored)) << std::hex << ours;
      ASSERT_FALSE(defaulted);
      EXPECT_EQ(std::string(stored), std::string(back, static_cast<size_t>(written)))
          << std::hex << ours;
      ++checked;
    }
  }
  EXPECT_GT(checked, 9000);
}
#endif

}  // namespace
