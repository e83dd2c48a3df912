// end_to_end_test.cpp - the real VadelWin.exe under Wine, driven through its
// windows by control id: Information, a first part as the argument or
// dropped onto the window, Merge with and without a first file, valid and
// failing joins, the overwrite question, Cancel and Enter during a join,
// the end of the program, and texts and paths under any system code page.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "join/part_info.h"
#include "join/split_file.h"
#include "naming/name_pattern.h"
#include "resources/resource.h"
#include "tests/gui/gui_driver.h"
#include "tests/test_support.h"

namespace {

Bytes SampleData(size_t size, uint32_t seed) { return PseudoRandomBytes(size, seed); }

// What Information shows for the part at path.
std::string Report(const std::string& path) {
  std::string text(INFO_TEXT_SIZE, '\0');
  DescribePart(path.c_str(), text.data());
  text.resize(text.find('\0'));
  return text;
}

// The main window shows path in its first-file box and report in its
// information box, now or soon.
bool Shows(HWND main, const std::string& path, const std::string& report) {
  return WaitUntil([&] {
    return ControlText(main, IDC_FIRST_FILE) == path && ControlText(main, IDC_INFO_TEXT) == report;
  });
}

uint64_t LastWriteTime(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  FILETIME written{};
  GetFileTime(file, nullptr, nullptr, &written);
  CloseHandle(file);
  return static_cast<uint64_t>(written.dwHighDateTime) << 32 | written.dwLowDateTime;
}

class VadelWin : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = scratch_.File("out");
    ASSERT_TRUE(CreateDirectoryA(target_.c_str(), nullptr));
    ASSERT_TRUE(app_.Start(scratch_.path())) << "VadelWin.exe did not open its main window";
  }

  // A valid set cut from data; returns the first part's path.
  std::string MakeSet(const Bytes& data, uint32_t part_size, uint32_t attributes = 0x20) {
    SetPlan plan;
    plan.part_size = part_size;
    plan.stored_name = "joined.bin";
    plan.file_info.attributes = attributes;
    plan.file_info.creation_time = stored_time_;
    plan.file_info.last_access_time = stored_time_;
    plan.file_info.last_write_time = stored_time_;
    std::vector<std::string> parts = WriteSet(scratch_.File("data."), data, plan);
    return parts.empty() ? std::string() : parts[0];
  }

  void EnterPaths(const std::string& first_part, const std::string& target) {
    SetControlText(app_.main(), IDC_FIRST_FILE, first_part);
    SetControlText(app_.main(), IDC_TARGET_DIR, target);
  }

  // The join has ended and Merge has returned: no progress dialog, the main
  // window enabled again. Only meaningful once the join is known to have
  // begun (a box seen, or its output in place).
  bool JoinOver() {
    return FindProgressDialog(app_.pid()) == nullptr && IsWindowEnabled(app_.main());
  }

  std::string Output() const { return JoinPath(target_, "joined.bin"); }

  ScratchDir scratch_;
  std::string target_;
  App app_;
  const uint64_t stored_time_ = FileTimeFromUtc(2005, 1, 2, 3, 4, 59);
};

TEST_F(VadelWin, InformationShowsTheReportOfTheFirstPartAndOfAnEmptyPath) {
  std::string first = MakeSet(SampleData(3000, 1), 1024);
  ASSERT_FALSE(first.empty());
  std::string expected = Report(first);
  ASSERT_NE(std::string::npos, expected.find("Source filename : joined.bin\r\n")) << expected;

  SetControlText(app_.main(), IDC_FIRST_FILE, first);
  Click(app_.main(), IDC_INFORMATION);
  EXPECT_TRUE(WaitUntil([&] { return ControlText(app_.main(), IDC_INFO_TEXT) == expected; }))
      << ControlText(app_.main(), IDC_INFO_TEXT);

  // The second report replaces the first.
  SetControlText(app_.main(), IDC_FIRST_FILE, "");
  Click(app_.main(), IDC_INFORMATION);
  EXPECT_TRUE(WaitUntil([&] {
    return ControlText(app_.main(), IDC_INFO_TEXT) == "SORRY, FIRST FILE WAS MISSING.";
  })) << ControlText(app_.main(), IDC_INFO_TEXT);
}

TEST_F(VadelWin, ADroppedFileIsTakenAsTheFirstPart) {
  std::string first = MakeSet(SampleData(3000, 6), 1024);
  ASSERT_FALSE(first.empty());
  std::string second = scratch_.File("data.001");
  // What the shell and Wine's X11 drag and drop look for before they drop.
  EXPECT_NE(0, GetWindowLongA(app_.main(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
  // Of several files dropped at once, the first counts.
  ASSERT_TRUE(DropFiles(app_.main(), {Widen(first), Widen(second)}));
  EXPECT_TRUE(Shows(app_.main(), first, Report(first)))
      << ControlText(app_.main(), IDC_FIRST_FILE) << "\n" << ControlText(app_.main(), IDC_INFO_TEXT);
}

TEST_F(VadelWin, AFileDroppedDuringAJoinIsLetGo) {
  std::string first = MakeSet(SampleData(3000, 7), 1024);
  ASSERT_TRUE(WriteFileBytes(Output(), {'o', 'l', 'd'}));
  EnterPaths(first, target_);
  Click(app_.main(), IDC_MERGE);
  MessageBoxView question;
  ASSERT_TRUE(WaitForMessageBox(app_.pid(), &question));
  // Both are posted to the one user-interface thread, so the drop is
  // handled before the answer ends the join.
  ASSERT_TRUE(DropFiles(app_.main(), {Widen(scratch_.File("data.001"))}));
  ASSERT_TRUE(Answer(question, IDNO));
  ASSERT_TRUE(WaitUntil([&] { return JoinOver(); }));
  EXPECT_EQ(first, ControlText(app_.main(), IDC_FIRST_FILE));
  EXPECT_EQ("", ControlText(app_.main(), IDC_INFO_TEXT));
}

TEST_F(VadelWin, MergeWithoutAFirstFileWarnsAndLeavesTheWindowEnabled) {
  EnterPaths("", target_);
  Click(app_.main(), IDC_MERGE);
  MessageBoxView box;
  ASSERT_TRUE(WaitForMessageBox(app_.pid(), &box));
  EXPECT_EQ("VADEL Win. ", box.caption);
  EXPECT_EQ("PLEASE FILL IN THE FIRST FILE.", box.text);
  EXPECT_EQ(app_.main(), box.owner);
  EXPECT_EQ(nullptr, FindProgressDialog(app_.pid()));
  ASSERT_TRUE(Answer(box, IDOK));
  EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(app_.main()) != 0; }));
  EXPECT_EQ(nullptr, FindProgressDialog(app_.pid()));
  EXPECT_TRUE(ListDir(target_).empty());
}

// 100 kana take 203 bytes in code page 932 but 303 in UTF-8, the core's
// encoding: such a path is refused whole, never cut to 259 bytes.
TEST_F(VadelWin, APathTooLongInUtf8IsRefusedByInformationAndMerge) {
  std::wstring too_long = L"C:\\" + std::wstring(100, L'\u3042');
  SetControlTextW(app_.main(), IDC_FIRST_FILE, too_long);
  Click(app_.main(), IDC_INFORMATION);
  EXPECT_TRUE(WaitUntil([&] {
    return ControlText(app_.main(), IDC_INFO_TEXT) == "エラー: パスが長すぎます。";
  })) << ControlText(app_.main(), IDC_INFO_TEXT);

  struct Case {
    const char* what;
    std::wstring first_part;
    std::wstring target;
  };
  const Case cases[] = {
      {"first part", too_long, Widen(target_)},
      {"target directory", Widen(scratch_.File("data.000")), too_long},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetControlTextW(app_.main(), IDC_FIRST_FILE, c.first_part);
    SetControlTextW(app_.main(), IDC_TARGET_DIR, c.target);
    Click(app_.main(), IDC_MERGE);
    MessageBoxView box;
    ASSERT_TRUE(WaitForMessageBox(app_.pid(), &box));
    EXPECT_EQ("VADEL Win. ", box.caption);
    EXPECT_EQ("エラー: パスが長すぎます。", box.text);
    EXPECT_EQ(app_.main(), box.owner);
    EXPECT_EQ(nullptr, FindProgressDialog(app_.pid()));
    ASSERT_TRUE(Answer(box, IDOK));
    EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(app_.main()) != 0; }));
  }
  EXPECT_TRUE(ListDir(target_).empty());
}

// Typing or pasting past 259 units stops at the limit, and the information
// box says that the path is too long, instead of a later failure that does
// not.
TEST_F(VadelWin, TheEditsTakeAtMost259UnitsAndSayWhenTextIsCut) {
  for (int id : {IDC_FIRST_FILE, IDC_TARGET_DIR}) {
    SCOPED_TRACE(id);
    HWND edit = GetDlgItem(app_.main(), id);
    EXPECT_EQ(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0), 259);
    SetControlText(app_.main(), IDC_INFO_TEXT, "");
    SetControlText(app_.main(), id, "");
    // Keystrokes carry no pointer, so they cross into the program whole.
    TypeText(app_.main(), id, std::wstring(300, L'p'));
    EXPECT_TRUE(WaitUntil([&] { return ControlTextW(app_.main(), id).size() == 259; }))
        << ControlTextW(app_.main(), id).size();
    EXPECT_TRUE(WaitUntil([&] {
      return ControlText(app_.main(), IDC_INFO_TEXT) == "エラー: パスが長すぎます。";
    })) << ControlText(app_.main(), IDC_INFO_TEXT);
  }
}

TEST_F(VadelWin, ValidThreePartJoinWritesTheFileAndClosesByItself) {
  Bytes data = SampleData(3000, 2);
  std::string first = MakeSet(data, 1024, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(FileExists(scratch_.File("data.002")));
  EnterPaths(first, target_);
  Click(app_.main(), IDC_MERGE);
  ASSERT_TRUE(WaitUntil([&] { return FileExists(Output()) && JoinOver(); }))
      << "the progress dialog did not close by itself";
  EXPECT_FALSE(MessageBoxOpen(app_.pid()));
  EXPECT_EQ(std::vector<std::string>{"joined.bin"}, ListDir(target_));
  EXPECT_EQ(stored_time_, LastWriteTime(Output()));
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY),
            GetFileAttributesA(Output().c_str()));
  Bytes joined;
  ASSERT_TRUE(ReadFileBytes(Output(), &joined));
  EXPECT_TRUE(joined == data) << "joined " << joined.size() << " bytes of " << data.size();
  // The main window keeps its texts.
  EXPECT_EQ(first, ControlText(app_.main(), IDC_FIRST_FILE));
  EXPECT_EQ(target_, ControlText(app_.main(), IDC_TARGET_DIR));
}

// Sets cut by the split of vadelmik (the same core code, built for Windows
// here) in each counter style, masked and not, join back byte for byte.
TEST_F(VadelWin, SetsMadeBySplitJoinBack) {
  struct Row {
    int32_t style;
    bool masked;
    const char* first_suffix;
  };
  const Row rows[] = {{COUNTER_DIGITS, false, "000"},   {COUNTER_DIGITS, true, "000"},
                      {COUNTER_R_DIGITS, false, "r00"}, {COUNTER_R_DIGITS, true, "r00"},
                      {COUNTER_LETTERS, false, "aaa"},  {COUNTER_LETTERS, true, "aaa"}};
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.first_suffix + std::string(row.masked ? " masked" : ""));
    std::string name = "split" + std::to_string(n++) + ".bin";
    std::string input = scratch_.File(name);
    Bytes data = SampleData(3 * 1024 * 1024 + 777, static_cast<uint32_t>(n));
    ASSERT_TRUE(WriteFileBytes(input, data));
    SplitRequest request{};
    request.input = input.c_str();
    request.part_size = 1 << 20;
    request.style = row.style;
    request.masked = row.masked;
    request.set_id = static_cast<uint16_t>(0x5100 + n);
    SplitResult result;
    SplitFile(request, nullptr, &result);
    ASSERT_EQ(result.error, SPLIT_OK) << result.path;
    ASSERT_EQ(result.parts.size(), 4u);
    ASSERT_EQ(result.parts[0], input + "." + row.first_suffix);

    std::string output = JoinPath(target_, name);
    EnterPaths(result.parts[0], target_);
    Click(app_.main(), IDC_MERGE);
    ASSERT_TRUE(WaitUntil([&] { return FileExists(output) && JoinOver(); }))
        << "the progress dialog did not close by itself";
    EXPECT_FALSE(MessageBoxOpen(app_.pid()));
    Bytes joined;
    ASSERT_TRUE(ReadFileBytes(output, &joined));
    EXPECT_TRUE(joined == data) << "joined " << joined.size() << " bytes of " << data.size();
  }
}

TEST_F(VadelWin, FailingJoinShowsTheWorkersMessageAndLeavesNoOutput) {
  Bytes data = SampleData(3000, 3);
  std::string first = MakeSet(data, 1024);
  // The second part, data.001, with a data CRC that does not fit its data.
  PartPlan broken;
  broken.set_id = SetPlan{}.set_id;
  broken.part_number = 1;
  broken.flags = 0;
  broken.data.assign(data.begin() + 1024, data.begin() + 2048);
  broken.data_crc = static_cast<uint16_t>(Crc16(broken.data.data(), 1024) ^ 0x5A5A);
  std::string second = scratch_.File("data.001");
  ASSERT_TRUE(WriteFileBytes(second, BuildPart(broken)));

  EnterPaths(first, target_);
  Click(app_.main(), IDC_MERGE);
  MessageBoxView box;
  ASSERT_TRUE(WaitForMessageBox(app_.pid(), &box));
  EXPECT_EQ("Vadelmik", box.caption);
  EXPECT_EQ(second + ":CRCエラーです。\n", box.text);
  EXPECT_TRUE(IsProgressDialog(box.owner)) << "the box belongs to the progress dialog";
  ASSERT_TRUE(Answer(box, IDOK));
  ASSERT_TRUE(WaitUntil([&] { return JoinOver(); }));
  EXPECT_TRUE(ListDir(target_).empty()) << "the partial output was left behind";
}

TEST_F(VadelWin, OverwriteQuestionNoKeepsTheFileAndYesReplacesIt) {
  Bytes data = SampleData(3000, 4);
  std::string first = MakeSet(data, 1024);
  Bytes old_contents = {'o', 'l', 'd'};
  ASSERT_TRUE(WriteFileBytes(Output(), old_contents));
  EnterPaths(first, target_);

  struct Round {
    int answer;
    const char* name;
  };
  for (Round round : {Round{IDNO, "No"}, Round{IDYES, "Yes"}}) {
    SCOPED_TRACE(std::string("answered ") + round.name);
    Click(app_.main(), IDC_MERGE);
    MessageBoxView box;
    ASSERT_TRUE(WaitForMessageBox(app_.pid(), &box));
    EXPECT_EQ("Vadelmik", box.caption);
    EXPECT_EQ(Output() + "を上書きしてよろしいですか？", box.text);
    EXPECT_TRUE(IsProgressDialog(box.owner));
    ASSERT_TRUE(Answer(box, round.answer));
    ASSERT_TRUE(WaitUntil([&] { return JoinOver(); }));
    EXPECT_FALSE(MessageBoxOpen(app_.pid()));
    EXPECT_EQ(std::vector<std::string>{"joined.bin"}, ListDir(target_));
    Bytes now;
    ASSERT_TRUE(ReadFileBytes(Output(), &now));
    EXPECT_TRUE(now == (round.answer == IDYES ? data : old_contents)) << now.size() << " bytes";
  }
}

// Many parts, so that the join is still running when the user acts. The
// overwrite question holds the worker until the driver is ready; from the
// answer on the join runs freely.
class VadelWinLongJoin : public VadelWin {
 protected:
  void SetUp() override {
    VadelWin::SetUp();
    data_ = SampleData(kParts * kPartSize, 5);
    first_ = MakeSet(data_, kPartSize);
    ASSERT_TRUE(FileExists(scratch_.File("data.199")));
    ASSERT_TRUE(WriteFileBytes(Output(), old_contents_));
    EnterPaths(first_, target_);
    Click(app_.main(), IDC_MERGE);
    MessageBoxView question;
    ASSERT_TRUE(WaitForMessageBox(app_.pid(), &question));
    dialog_ = question.owner;
    ASSERT_TRUE(IsProgressDialog(dialog_));
    ASSERT_TRUE(Answer(question, IDYES));
    // The user acts on the dialog once it is on the screen.
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(dialog_) != 0; }));
  }

  static constexpr uint32_t kParts = 200;
  static constexpr uint32_t kPartSize = 64 * 1024;
  Bytes data_;
  std::string first_;
  HWND dialog_ = nullptr;
  const Bytes old_contents_ = {'o', 'l', 'd'};
};

TEST_F(VadelWinLongJoin, CancelStopsTheJoinAtTheNextPart) {
  Click(dialog_, IDCANCEL);
  bool box_seen = false;
  ASSERT_TRUE(WaitUntil([&] {
    box_seen = box_seen || MessageBoxOpen(app_.pid());
    return box_seen || JoinOver();
  })) << "the dialog did not end after Cancel";
  EXPECT_FALSE(box_seen) << "a cancel is no failure";
  // The old file is untouched and nothing else is left in the target.
  EXPECT_EQ(std::vector<std::string>{"joined.bin"}, ListDir(target_));
  Bytes now;
  ASSERT_TRUE(ReadFileBytes(Output(), &now));
  EXPECT_TRUE(now == old_contents_) << now.size() << " bytes";
}

TEST_F(VadelWinLongJoin, EnterInTheProgressDialogChangesNothing) {
  // Enter goes to the focus, which comes back to the dialog's one tab stop,
  // Cancel, once the question has closed. Suites sharing a display can
  // take the activation away; Enter then still reaches the dialog at that
  // button, and the dialog manager asks the dialog for its default button
  // all the same.
  DWORD ui_thread = GetWindowThreadProcessId(dialog_, nullptr);
  HWND key_target = GetDlgItem(dialog_, IDCANCEL);
  WaitUntil(
      [&] {
        GUITHREADINFO focus{};
        focus.cbSize = sizeof focus;
        if (!GetGUIThreadInfo(ui_thread, &focus) || !IsChild(dialog_, focus.hwndFocus)) return false;
        key_target = focus.hwndFocus;
        return true;
      },
      2000);
  PostMessageA(key_target, WM_KEYDOWN, VK_RETURN, 0x001C0001);
  PostMessageA(key_target, WM_KEYUP, VK_RETURN, static_cast<LPARAM>(0xC01C0001u));
  bool box_seen = false;
  ASSERT_TRUE(WaitUntil([&] {
    box_seen = box_seen || MessageBoxOpen(app_.pid());
    return box_seen || JoinOver();
  }));
  EXPECT_FALSE(box_seen);
  Bytes joined;
  ASSERT_TRUE(ReadFileBytes(Output(), &joined));
  EXPECT_TRUE(joined == data_) << "joined " << joined.size() << " bytes of " << data_.size();
}

TEST_F(VadelWin, CancelButtonEndsTheProgramWithExitCodeZero) {
  Click(app_.main(), IDCANCEL);
  DWORD exit_code = 1234;
  ASSERT_TRUE(app_.WaitForExit(20000, &exit_code));
  EXPECT_EQ(0u, exit_code);
}

// Started as "Open with", a drop onto the program's icon or a shortcut
// start it: with the part's path as the first argument.
TEST(VadelWinArgument, TheFirstArgumentIsTakenAsTheFirstPart) {
  ScratchDir scratch;
  // A blank in the path, so that the argument needs its quotes.
  std::string dir = scratch.File("parts of a set");
  ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
  SetPlan plan;
  plan.part_size = 1024;
  plan.stored_name = "joined.bin";
  std::vector<std::string> parts = WriteSet(JoinPath(dir, "data."), SampleData(3000, 8), plan);
  ASSERT_EQ(3u, parts.size());
  std::string report = Report(parts[0]);
  ASSERT_NE(std::string::npos, report.find("joined.bin")) << report;

  struct Case {
    const char* what;
    std::string cwd;
    std::wstring arguments;
  };
  const Case cases[] = {
      {"quoted, with a second argument", scratch.path(),
       L"\"" + Widen(parts[0]) + L"\" \"" + Widen(parts[1]) + L"\""},
      {"relative to the current directory", dir, L"data.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    App app;
    ASSERT_TRUE(app.Start(c.cwd, c.arguments));
    EXPECT_TRUE(Shows(app.main(), parts[0], report))
        << ControlText(app.main(), IDC_FIRST_FILE) << "\n" << ControlText(app.main(), IDC_INFO_TEXT);
  }
}

// A path the core cannot take whole is refused, not cut or replaced by
// the name of some other file; the core's paths are UTF-8 of at most 259
// bytes.
TEST(VadelWinArgument, APathWithoutAUtf8FormOfAtMost259BytesIsRefused) {
  ScratchDir scratch;
  struct Case {
    const char* what;
    std::wstring arguments;
    std::string text;
  };
  const Case cases[] = {
      {"300 characters", L"C:\\" + std::wstring(300, L'a'), "エラー: パスが長すぎます。"},
      {"100 kana, 203 bytes in code page 932 but 303 in UTF-8",
       L"C:\\" + std::wstring(100, L'\u3042'), "エラー: パスが長すぎます。"},
      {"a lone surrogate", L"C:\\x\xD800.000", "エラー: パスに使えない文字があります。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    App app;
    ASSERT_TRUE(app.Start(scratch.path(), c.arguments));
    EXPECT_TRUE(Shows(app.main(), "", c.text)) << ControlText(app.main(), IDC_INFO_TEXT);
  }
}

// ------------------------------------------------- any system code page
//
// The suite runs under the Japanese and under an English locale (code
// pages 932 and 1252); the program's texts must read the same under both,
// and paths must pass whole whatever their characters.

TEST(VadelWinCodePage, TheSuiteRunsUnderTheCodePageItIsMeantFor) {
  const char* expected = std::getenv("VADEL_EXPECT_ACP");
  if (expected == nullptr) GTEST_SKIP() << "VADEL_EXPECT_ACP is not set";
  EXPECT_EQ(static_cast<UINT>(std::atoi(expected)), GetACP());
}

bool WriteFileW(const std::wstring& path, const Bytes& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == bytes.size();
}

bool ReadFileW(const std::wstring& path, Bytes* bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bytes->assign(GetFileSize(file, nullptr), 0);
  DWORD got = 0;
  BOOL ok = ReadFile(file, bytes->data(), static_cast<DWORD>(bytes->size()), &got, nullptr);
  CloseHandle(file);
  return ok && got == bytes->size();
}

std::vector<std::wstring> ListDirW(const std::wstring& dir) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

// Names outside code page 932 (and, but for ü, outside 1252 as well). The
// program starts in the scratch directory, and the tests name these
// relative to it, so that no counter-like token in the scratch path can
// draw a retry of the part names into it.
const wchar_t* const kSetDir = L"Z\u00FCrich";                    // Zürich
const wchar_t* const kTargetDir = L"\u0141\u00F3d\u017A";        // Łódź
const wchar_t* const kStoredName = L"\u30B5\u30F3\u30D7\u30EB.txt";  // サンプル.txt

class VadelWinAnyCodePage : public VadelWin {
 protected:
  // A set stored as サンプル.txt, cut from data, in the folder kSetDir; the
  // parts are written in a plain folder first, which is then renamed.
  std::vector<std::string> MakeJapaneseSet(const Bytes& data) {
    std::string plain = scratch_.File("set");
    if (!CreateDirectoryA(plain.c_str(), nullptr)) return {};
    SetPlan plan;
    plan.part_size = 1024;
    plan.stored_name = "サンプル.txt";
    std::vector<std::string> parts = WriteSet(JoinPath(plain, "data."), data, plan);
    if (!MoveFileW(Widen(plain).c_str(), Full(kSetDir).c_str())) return {};
    return parts;
  }

  std::wstring Full(const std::wstring& relative) const {
    return Widen(scratch_.path()) + L"\\" + relative;
  }
};

TEST_F(VadelWinAnyCodePage, InformationFindsAPartInAFolderOutsideCodePage932) {
  ASSERT_EQ(3u, MakeJapaneseSet(SampleData(3000, 10)).size());
  std::string report = Report(
      scratch_.path() + reinterpret_cast<const char*>(u8"\\Z\u00FCrich\\data.000"));
  ASSERT_NE(std::string::npos, report.find("Source filename : サンプル.txt\r\n")) << report;
  struct Case {
    std::wstring first_part;
    std::string report;
  };
  const Case cases[] = {
      {std::wstring(kSetDir) + L"\\data.000", report},
      {std::wstring(kSetDir) + L"\\none.000", "ファイルオープンエラー"},
      {L"none.000", "ファイルオープンエラー"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.first_part));
    SetControlTextW(app_.main(), IDC_FIRST_FILE, c.first_part);
    SetControlText(app_.main(), IDC_INFO_TEXT, "");
    Click(app_.main(), IDC_INFORMATION);
    EXPECT_TRUE(WaitUntil([&] { return ControlText(app_.main(), IDC_INFO_TEXT) == c.report; }))
        << ControlText(app_.main(), IDC_INFO_TEXT);
  }
  EXPECT_EQ(L"ファイルオープンエラー", ControlTextW(app_.main(), IDC_INFO_TEXT));
}

TEST_F(VadelWinAnyCodePage, AJapaneseStoredNameIsJoinedIntoATypedFolderOutsideCodePage932) {
  Bytes data = SampleData(3000, 11);
  ASSERT_EQ(3u, MakeJapaneseSet(data).size());
  ASSERT_TRUE(CreateDirectoryW(Full(kTargetDir).c_str(), nullptr));
  // A file from before, so that the question shows the output's path.
  std::wstring output = std::wstring(kTargetDir) + L"\\" + kStoredName;
  ASSERT_TRUE(WriteFileW(Full(output), {'o', 'l', 'd'}));

  SetControlTextW(app_.main(), IDC_FIRST_FILE, std::wstring(kSetDir) + L"\\data.000");
  SetControlText(app_.main(), IDC_TARGET_DIR, "");
  // Typed, as a user would: each character reaches the edit whole.
  TypeText(app_.main(), IDC_TARGET_DIR, kTargetDir);
  ASSERT_TRUE(WaitUntil([&] { return ControlTextW(app_.main(), IDC_TARGET_DIR) == kTargetDir; }))
      << Narrow(ControlTextW(app_.main(), IDC_TARGET_DIR));
  Click(app_.main(), IDC_MERGE);
  MessageBoxView question;
  ASSERT_TRUE(WaitForMessageBox(app_.pid(), &question));
  EXPECT_EQ(output + L"を上書きしてよろしいですか？", question.wide_text);
  ASSERT_TRUE(Answer(question, IDYES));
  ASSERT_TRUE(WaitUntil([&] { return JoinOver(); }));
  EXPECT_FALSE(MessageBoxOpen(app_.pid()));
  EXPECT_EQ(std::vector<std::wstring>{kStoredName}, ListDirW(Full(kTargetDir)));
  Bytes joined;
  ASSERT_TRUE(ReadFileW(Full(output), &joined));
  EXPECT_TRUE(joined == data) << "joined " << joined.size() << " bytes of " << data.size();
}

TEST_F(VadelWinAnyCodePage, AMissingPartIsNamedInTheFailureBoxAndTheLinesKeepTheirPaths) {
  std::vector<std::string> parts = MakeJapaneseSet(SampleData(3000, 12));
  ASSERT_EQ(3u, parts.size());
  ASSERT_TRUE(DeleteFileW(Full(std::wstring(kSetDir) + L"\\data.001").c_str()));
  ASSERT_TRUE(CreateDirectoryW(Full(kTargetDir).c_str(), nullptr));

  std::wstring first = std::wstring(kSetDir) + L"\\data.000";
  SetControlTextW(app_.main(), IDC_FIRST_FILE, first);
  SetControlTextW(app_.main(), IDC_TARGET_DIR, kTargetDir);
  Click(app_.main(), IDC_MERGE);
  MessageBoxView box;
  ASSERT_TRUE(WaitForMessageBox(app_.pid(), &box));
  EXPECT_EQ("Vadelmik", box.caption);
  EXPECT_EQ(std::wstring(kSetDir) + L"\\data.001が見つかりません。\n", box.wide_text);
  // The box waits for OK with the dialog's lines as the first part left them.
  ASSERT_TRUE(IsProgressDialog(box.owner));
  EXPECT_EQ(L"結合:" + std::wstring(kTargetDir) + L"\\" + kStoredName,
            ControlTextW(box.owner, IDC_STATUS_OUTPUT));
  EXPECT_EQ(L"処理中:" + first, ControlTextW(box.owner, IDC_STATUS_PART));
  ASSERT_TRUE(Answer(box, IDOK));
  ASSERT_TRUE(WaitUntil([&] { return JoinOver(); }));
  EXPECT_TRUE(ListDirW(Full(kTargetDir)).empty()) << "the partial output was left behind";
}

}  // namespace
