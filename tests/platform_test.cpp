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

#include "platform/platform.h"
#include "tests/test_support.h"

namespace {

constexpr uint32_t kReadOnly = 0x1;  // FILE_ATTRIBUTE_READONLY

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
      {"rename a missing file",
       [&] { return PlatformReplaceFile(missing.c_str(), dir.File("to").c_str()); }, OP_REPLACE},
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

}  // namespace
