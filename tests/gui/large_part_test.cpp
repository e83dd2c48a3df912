// large_part_test.cpp - the real VadelWin.exe, a 32-bit program, joins a
// part of 2 GiB - 1 bytes, the largest a part may be, and more than it
// could ever hold in its address space at once. The part is cheap to make: its header, then a sparse run of zeros,
// whose CRC is that of so many zero bytes. Slow next to the other cases (it
// writes the 2 GiB output), so it is a CTest test of its own, labelled
// large; the output goes to a scratch directory that it removes.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/crc16.h"
#include "resources/resource.h"
#include "tests/gui/gui_driver.h"
#include "tests/test_support.h"

namespace {

constexpr uint32_t kLargestPart = 0x7FFFFFFF;  // 2 GiB - 1

// The header of a part of kLargestPart bytes, then the file extended to
// hold its data area as a sparse run of zeros. *data_length: the zeros.
bool WriteLargePart(const std::string& path, uint32_t* data_length, uint16_t* data_crc) {
  PartPlan plan;
  plan.flags = PART_FIRST | PART_LAST;
  FileInfo info{};
  info.attributes = FILE_ATTRIBUTE_ARCHIVE;
  plan.records = {SourceNameRecord("joined.bin"), FileInfoRecord(info)};
  uint32_t header_size = static_cast<uint32_t>(BuildPart(plan).size());
  *data_length = kLargestPart - header_size;
  *data_crc = CrcOfZeros(*data_length);
  info.size = *data_length;
  plan.records[1] = FileInfoRecord(info);
  return WriteZeroPart(path, plan, *data_length);
}

TEST(VadelWinLargePart, JoinsAPartOf2GiBLessOneByte) {
  ScratchDir scratch;
  ULARGE_INTEGER free_bytes{};
  ASSERT_TRUE(GetDiskFreeSpaceExA(scratch.path().c_str(), &free_bytes, nullptr, nullptr));
  if (free_bytes.QuadPart < (uint64_t{4} << 30)) GTEST_SKIP() << "less than 4 GiB free";

  std::string first = scratch.File("large.000");
  uint32_t data_length = 0;
  uint16_t crc = 0;
  ASSERT_TRUE(WriteLargePart(first, &data_length, &crc));
  std::string target = scratch.File("out");
  ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
  std::string output = JoinPath(target, "joined.bin");
  {
    App app;
    ASSERT_TRUE(app.Start(scratch.path())) << "VadelWin.exe did not open its main window";
    SetControlText(app.main(), IDC_FIRST_FILE, first);
    SetControlText(app.main(), IDC_TARGET_DIR, target);
    Click(app.main(), IDC_MERGE);
    auto over = [&] {
      return FileExists(output) && FindProgressDialog(app.pid()) == nullptr &&
             IsWindowEnabled(app.main());
    };
    ASSERT_TRUE(WaitUntil([&] { return over() || MessageBoxOpen(app.pid()); }, 240000))
        << "the join did not end within four minutes";
    MessageBoxView box;
    if (MessageBoxOpen(app.pid()) && WaitForMessageBox(app.pid(), &box, 2000)) {
      ADD_FAILURE() << "the join failed: " << box.text;
      Answer(box, IDOK);
      return;
    }
  }
  uint64_t size = 0;
  uint16_t joined_crc = 0;
  ASSERT_TRUE(SizeAndCrc(output, &size, &joined_crc));
  EXPECT_EQ(size, data_length);
  EXPECT_EQ(joined_crc, crc);
  EXPECT_EQ(std::vector<std::string>{"joined.bin"}, ListDir(target));
  DeleteFileA(output.c_str());
}

}  // namespace
