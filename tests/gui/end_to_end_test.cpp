// end_to_end_test.cpp - the real VadelWin.exe under Wine, driven through its
// windows by control id: Information, a first part as the argument or
// dropped onto the window, Merge with and without a first file, valid and
// failing joins, the overwrite question, Cancel and Enter during a join,
// the end of the program, and texts and paths under any system code page.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "join/part_info.h"
#include "join/split_file.h"
#include "naming/name_pattern.h"
#include "resources/resource.h"
#include "recovery/recovery.h"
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

  // Rewrites data.001 of MakeSet(data, 1024) with a data CRC that does not
  // fit its data; returns its path.
  std::string BreakSecondPart(const Bytes& data) {
    PartPlan broken;
    broken.set_id = SetPlan{}.set_id;
    broken.part_number = 1;
    broken.flags = 0;
    broken.data.assign(data.begin() + 1024, data.begin() + 2048);
    broken.data_crc = static_cast<uint16_t>(Crc16(broken.data.data(), 1024) ^ 0x5A5A);
    std::string second = scratch_.File("data.001");
    EXPECT_TRUE(WriteFileBytes(second, BuildPart(broken)));
    return second;
  }

  // Merge refuses with text in a box of the main window's, starts no join,
  // and gives the window back once the box is closed.
  void ExpectMergeRefused(const std::string& text) {
    Click(app_.main(), IDC_MERGE);
    MessageBoxView box;
    ASSERT_TRUE(WaitForMessageBox(app_.pid(), &box));
    EXPECT_EQ("VADEL Win. ", box.caption);
    EXPECT_EQ(text, box.text);
    EXPECT_EQ(app_.main(), box.owner);
    EXPECT_EQ(nullptr, FindProgressDialog(app_.pid()));
    ASSERT_TRUE(Answer(box, IDOK));
    EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(app_.main()) != 0; }));
  }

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
  ExpectMergeRefused("PLEASE FILL IN THE FIRST FILE.");
  EXPECT_EQ(nullptr, FindProgressDialog(app_.pid()));
  EXPECT_TRUE(ListDir(target_).empty());
}

// A path of more than 259 units, the system's limit, is refused whole,
// never cut.
TEST_F(VadelWin, APathOfMoreThan259UnitsIsRefusedByInformationAndMerge) {
  std::wstring too_long = L"C:\\" + std::wstring(257, L'\u3042');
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
    ExpectMergeRefused("エラー: パスが長すぎます。");
  }
  EXPECT_TRUE(ListDir(target_).empty());
}

// Typing past 259 units stops at the limit, a paste that would run past it
// is refused whole, and the information box says that the path is too
// long, instead of a later failure that does not.
TEST_F(VadelWin, TheEditsTakeAtMost259UnitsAndRefuseAPastePastThem) {
  for (int id : {IDC_FIRST_FILE, IDC_TARGET_DIR}) {
    SCOPED_TRACE(id);
    HWND edit = GetDlgItem(app_.main(), id);
    EXPECT_EQ(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0), 259);
    SetControlText(app_.main(), IDC_INFO_TEXT, "");
    SetControlText(app_.main(), id, "");
    // Keystrokes carry no pointer, so they cross into the program whole.
    // One unit past the limit, so that the refusal is the last keystroke.
    TypeText(app_.main(), id, std::wstring(260, L'p'));
    EXPECT_TRUE(WaitUntil([&] { return ControlTextW(app_.main(), id).size() == 259; }))
        << ControlTextW(app_.main(), id).size();
    EXPECT_TRUE(WaitUntil([&] {
      return ControlText(app_.main(), IDC_INFO_TEXT) == "エラー: パスが長すぎます。";
    })) << ControlText(app_.main(), IDC_INFO_TEXT);

    // 250 units in the edit: a paste of 9 more fits; then one more unit,
    // in place of the last, fits, and two are refused whole.
    SetControlTextW(app_.main(), id, std::wstring(250, L'a'));
    SendDlgItemMessageW(app_.main(), id, EM_SETSEL, 250, 250);
    ASSERT_TRUE(PasteText(app_.main(), id, std::wstring(9, L'q')));
    SendDlgItemMessageW(app_.main(), id, EM_SETSEL, 258, 259);
    SetControlText(app_.main(), IDC_INFO_TEXT, "");
    ASSERT_TRUE(PasteText(app_.main(), id, L"rs"));
    EXPECT_EQ(std::wstring(250, L'a') + std::wstring(9, L'q'), ControlTextW(app_.main(), id));
    EXPECT_EQ("エラー: パスが長すぎます。", ControlText(app_.main(), IDC_INFO_TEXT));
  }
}

TEST_F(VadelWin, EditingTheFirstFileClearsTheInformation) {
  std::string first = MakeSet(SampleData(3000, 14), 1024);
  SetControlText(app_.main(), IDC_FIRST_FILE, first);
  Click(app_.main(), IDC_INFORMATION);
  ASSERT_TRUE(WaitUntil([&] { return ControlText(app_.main(), IDC_INFO_TEXT) == Report(first); }));
  TypeText(app_.main(), IDC_FIRST_FILE, L"x");
  EXPECT_TRUE(WaitUntil([&] { return ControlTextW(app_.main(), IDC_INFO_TEXT).empty(); }))
      << ControlText(app_.main(), IDC_INFO_TEXT);
}

// A later part, typed or dropped: its own report, then the note and the
// report of position 0; Merge joins the whole set from there, asking
// nothing.
TEST_F(VadelWin, ALaterPartShowsTheSetFromItsFirstPartAndJoinsTheWholeSet) {
  Bytes data = SampleData(3000, 17);
  std::string first = MakeSet(data, 1024);
  std::string later = scratch_.File("data.002");
  std::string expected = Report(later) +
                         "--- このファイルは3番目のファイルです。セットを最初のファイルから表示し"
                         "ます。---\r\n" +
                         Report(first);
  SetControlText(app_.main(), IDC_FIRST_FILE, later);
  Click(app_.main(), IDC_INFORMATION);
  EXPECT_TRUE(WaitUntil([&] { return ControlText(app_.main(), IDC_INFO_TEXT) == expected; }))
      << ControlText(app_.main(), IDC_INFO_TEXT);
  SetControlText(app_.main(), IDC_FIRST_FILE, "");
  ASSERT_TRUE(DropFiles(app_.main(), {Widen(later)}));
  EXPECT_TRUE(Shows(app_.main(), later, expected)) << ControlText(app_.main(), IDC_INFO_TEXT);

  EnterPaths(later, target_);
  Click(app_.main(), IDC_MERGE);
  ASSERT_TRUE(WaitUntil([&] { return FileExists(Output()) && JoinOver(); }));
  EXPECT_FALSE(MessageBoxOpen(app_.pid()));
  Bytes joined;
  ASSERT_TRUE(ReadFileBytes(Output(), &joined));
  EXPECT_TRUE(joined == data) << "joined " << joined.size() << " bytes of " << data.size();

  // A part 0 of another set: the set meant is the named part's, and the
  // failure blames part 0, as vadelmik's join and test do.
  PartPlan other;
  other.set_id = static_cast<uint16_t>(SetPlan{}.set_id ^ 0x0F0F);
  other.flags = PART_FIRST | PART_LAST;
  other.data = SampleData(10, 1);
  ASSERT_TRUE(WriteFileBytes(first, BuildPart(other)));
  ASSERT_TRUE(DeleteFileA(Output().c_str()));
  Click(app_.main(), IDC_MERGE);
  MessageBoxView box;
  ASSERT_TRUE(WaitForMessageBox(app_.pid(), &box));
  EXPECT_EQ(first + "は違う分割ファイルです。。\nファイルは作成されませんでした。", box.text);
  ASSERT_TRUE(Answer(box, IDOK));
  ASSERT_TRUE(WaitUntil([&] { return JoinOver(); }));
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
  // The main window keeps its texts, and says where the file went.
  EXPECT_EQ(first, ControlText(app_.main(), IDC_FIRST_FILE));
  EXPECT_EQ(target_, ControlText(app_.main(), IDC_TARGET_DIR));
  EXPECT_EQ("結合しました: " + Output(), ControlText(app_.main(), IDC_INFO_TEXT));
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
  std::string second = BreakSecondPart(data);

  EnterPaths(first, target_);
  Click(app_.main(), IDC_MERGE);
  MessageBoxView box;
  ASSERT_TRUE(WaitForMessageBox(app_.pid(), &box));
  EXPECT_EQ("Vadelmik", box.caption);
  EXPECT_EQ(second + ":CRCエラーです。\nファイルは作成されませんでした。", box.text);
  EXPECT_TRUE(IsProgressDialog(box.owner)) << "the box belongs to the progress dialog";
  ASSERT_TRUE(Answer(box, IDOK));
  ASSERT_TRUE(WaitUntil([&] { return JoinOver(); }));
  EXPECT_TRUE(ListDir(target_).empty()) << "the partial output was left behind";
}

// A failure the system caused carries its reason on a line of its own,
// and every failed join says that no file was made, and that a file of
// the output's name is as it was.
TEST_F(VadelWin, AFailedJoinSaysWhatTheSystemSaidAndWhatBecameOfTheFiles) {
  Bytes data = SampleData(3000, 18);
  std::string first = MakeSet(data, 1024);
  const std::wstring nothing_made = L"ファイルは作成されませんでした。";

  // A target folder that is not there: the text, the system's reason, the note.
  std::string missing_dir = JoinPath(target_, "none");
  EnterPaths(first, missing_dir);
  Click(app_.main(), IDC_MERGE);
  MessageBoxView box;
  ASSERT_TRUE(WaitForMessageBox(app_.pid(), &box));
  const std::wstring cannot_create = Widen(JoinPath(missing_dir, "joined.bin")) + L"を作成できません。\n";
  ASSERT_EQ(0u, box.wide_text.find(cannot_create)) << Narrow(box.wide_text);
  std::wstring reason = box.wide_text.substr(cannot_create.size());
  ASSERT_GT(reason.size(), nothing_made.size() + 1) << "no reason: " << Narrow(box.wide_text);
  EXPECT_EQ(L"\n" + nothing_made, reason.substr(reason.size() - nothing_made.size() - 1));
  EXPECT_EQ(std::wstring::npos, reason.find(L"\n\n")) << Narrow(box.wide_text);
  ASSERT_TRUE(Answer(box, IDOK));
  ASSERT_TRUE(WaitUntil([&] { return JoinOver(); }));

  // A bad CRC after Yes to replacing a file: no reason of the system's, and
  // the file from before is unchanged.
  std::string second = BreakSecondPart(data);
  Bytes old_contents = {'o', 'l', 'd'};
  ASSERT_TRUE(WriteFileBytes(Output(), old_contents));
  EnterPaths(first, target_);
  Click(app_.main(), IDC_MERGE);
  MessageBoxView question;
  ASSERT_TRUE(WaitForMessageBox(app_.pid(), &question));
  ASSERT_TRUE(Answer(question, IDYES));
  ASSERT_TRUE(WaitForMessageBox(app_.pid(), &box));
  EXPECT_EQ(Widen(second) + L":CRCエラーです。\n" + nothing_made + L"\n既存のファイルは変更されていません。",
            box.wide_text);
  ASSERT_TRUE(Answer(box, IDOK));
  ASSERT_TRUE(WaitUntil([&] { return JoinOver(); }));
  EXPECT_EQ(std::vector<std::string>{"joined.bin"}, ListDir(target_));
  Bytes now;
  ASSERT_TRUE(ReadFileBytes(Output(), &now));
  EXPECT_TRUE(now == old_contents) << now.size() << " bytes";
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
    // Asked before any data moves: no temporary file yet.
    EXPECT_EQ(std::vector<std::string>{"joined.bin"}, ListDir(target_));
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

TEST_F(VadelWinLongJoin, CancelStopsTheJoin) {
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

// A path the system cannot take whole is refused, not cut or replaced by
// the name of some other file: more than 259 units, or no UTF-8 form.
TEST(VadelWinArgument, APathOfMoreThan259UnitsOrWithoutAUtf8FormIsRefused) {
  ScratchDir scratch;
  struct Case {
    const char* what;
    std::wstring arguments;
    std::string text;
  };
  const Case cases[] = {
      {"300 characters", L"C:\\" + std::wstring(300, L'a'), "エラー: パスが長すぎます。"},
      {"257 kana", L"C:\\" + std::wstring(257, L'\u3042'), "エラー: パスが長すぎます。"},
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
  // recovery_percent: PAR2 recovery data of that share beside the parts
  // (data.par2 and its volumes), made by the recovery engine.
  std::vector<std::string> MakeJapaneseSet(const Bytes& data, uint32_t recovery_percent = 0) {
    std::string plain = scratch_.File("set");
    if (!CreateDirectoryA(plain.c_str(), nullptr)) return {};
    SetPlan plan;
    plan.part_size = 1024;
    plan.stored_name = "サンプル.txt";
    std::vector<std::string> parts = WriteSet(JoinPath(plain, "data."), data, plan);
    if (recovery_percent != 0) {
      RecoveryCreateRequest request;
      request.files = parts;
      request.output_dir = plain;
      request.base_name = "data";
      request.block_size = 256;
      request.percent = recovery_percent;
      RecoveryCreateResult made;
      RecoveryFailure failure;
      if (!CreateRecovery(request, nullptr, &made, &failure)) return {};
    }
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
  EXPECT_EQ(std::wstring(kSetDir) + L"\\data.001が見つかりません。\nファイルは作成されませんでした。",
            box.wide_text);
  // The box waits for OK with the dialog's lines as the first part left them.
  ASSERT_TRUE(IsProgressDialog(box.owner));
  EXPECT_EQ(L"結合:" + std::wstring(kTargetDir) + L"\\" + kStoredName,
            ControlTextW(box.owner, IDC_STATUS_OUTPUT));
  EXPECT_EQ(L"処理中:" + first, ControlTextW(box.owner, IDC_STATUS_PART));
  ASSERT_TRUE(Answer(box, IDOK));
  ASSERT_TRUE(WaitUntil([&] { return JoinOver(); }));
  EXPECT_TRUE(ListDirW(Full(kTargetDir)).empty()) << "the partial output was left behind";
}

// A renamed part in the set's folder is offered for the missing one in a
// box of the dialog's, No the default: No fails as a missing part does,
// Yes joins with it; with two of them none is offered and the failure
// names both.
TEST_F(VadelWinAnyCodePage, ARenamedPartIsOfferedForAMissingOneAndTwoAreNamed) {
  Bytes data = SampleData(3000, 13);
  ASSERT_EQ(3u, MakeJapaneseSet(data).size());
  ASSERT_TRUE(CreateDirectoryW(Full(kTargetDir).c_str(), nullptr));
  const std::wstring missing = std::wstring(kSetDir) + L"\\data.001";
  const std::wstring renamed = std::wstring(kSetDir) + L"\\\u30C7\u30FC\u30BF\uFF08\u2461\uFF09.bin";  // データ（②）.bin
  const std::wstring copy = std::wstring(kSetDir) + L"\\copy.bin";
  ASSERT_TRUE(MoveFileW(Full(missing).c_str(), Full(renamed).c_str()));
  SetControlTextW(app_.main(), IDC_FIRST_FILE, std::wstring(kSetDir) + L"\\data.000");
  SetControlTextW(app_.main(), IDC_TARGET_DIR, kTargetDir);
  const std::wstring output = std::wstring(kTargetDir) + L"\\" + kStoredName;

  for (int answer : {IDNO, IDYES}) {
    SCOPED_TRACE(answer == IDYES ? "Yes" : "No");
    Click(app_.main(), IDC_MERGE);
    MessageBoxView question;
    ASSERT_TRUE(WaitForMessageBox(app_.pid(), &question));
    EXPECT_EQ("Vadelmik", question.caption);
    EXPECT_EQ(missing + L"が見つかりません。\n" + renamed +
                  L"にこのファイルの内容があります。このファイルを使いますか？",
              question.wide_text);
    EXPECT_TRUE(IsProgressDialog(question.owner));
    auto style = [&](int id) { return GetWindowLongW(GetDlgItem(question.window, id), GWL_STYLE) & BS_TYPEMASK; };
    EXPECT_EQ(BS_DEFPUSHBUTTON, style(IDNO));
    EXPECT_EQ(BS_PUSHBUTTON, style(IDYES));
    ASSERT_TRUE(Answer(question, answer));
    if (answer == IDNO) {
      MessageBoxView box;
      ASSERT_TRUE(WaitForMessageBox(app_.pid(), &box));
      EXPECT_EQ(missing + L"が見つかりません。\nファイルは作成されませんでした。", box.wide_text);
      ASSERT_TRUE(Answer(box, IDOK));
    }
    ASSERT_TRUE(WaitUntil([&] { return JoinOver(); }));
  }
  EXPECT_EQ(std::vector<std::wstring>{kStoredName}, ListDirW(Full(kTargetDir)));
  Bytes joined;
  ASSERT_TRUE(ReadFileW(Full(output), &joined));
  EXPECT_TRUE(joined == data) << "joined " << joined.size() << " bytes of " << data.size();

  ASSERT_TRUE(DeleteFileW(Full(output).c_str()));
  ASSERT_TRUE(CopyFileW(Full(renamed).c_str(), Full(copy).c_str(), TRUE));
  Click(app_.main(), IDC_MERGE);
  MessageBoxView box;
  ASSERT_TRUE(WaitForMessageBox(app_.pid(), &box));
  EXPECT_EQ(missing +
                L"の代わりになるファイルが複数あります。使うファイルをその名前に変えてください。\n  " +
                copy + L"\n  " + renamed + L"\nファイルは作成されませんでした。",
            box.wide_text);
  ASSERT_TRUE(Answer(box, IDOK));
  ASSERT_TRUE(WaitUntil([&] { return JoinOver(); }));
  EXPECT_TRUE(ListDirW(Full(kTargetDir)).empty());
}

// A missing part that the PAR2 data beside the set can rebuild: a box of
// the dialog's asks, No the default; No fails as before, Yes repairs it
// in the same dialog and the join goes on to the whole file.
TEST_F(VadelWinAnyCodePage, AMissingPartIsRepairedFromRecoveryDataAfterAQuestion) {
  Bytes data = SampleData(3000, 14);
  ASSERT_EQ(3u, MakeJapaneseSet(data, 50).size());
  ASSERT_TRUE(CreateDirectoryW(Full(kTargetDir).c_str(), nullptr));
  const std::wstring missing = std::wstring(kSetDir) + L"\\data.001";
  ASSERT_TRUE(DeleteFileW(Full(missing).c_str()));
  SetControlTextW(app_.main(), IDC_FIRST_FILE, std::wstring(kSetDir) + L"\\data.000");
  SetControlTextW(app_.main(), IDC_TARGET_DIR, kTargetDir);
  const std::wstring output = std::wstring(kTargetDir) + L"\\" + kStoredName;
  auto exists = [&](const std::wstring& path) {
    return GetFileAttributesW(Full(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  };

  for (int answer : {IDNO, IDYES}) {
    SCOPED_TRACE(answer == IDYES ? "Yes" : "No");
    Click(app_.main(), IDC_MERGE);
    MessageBoxView question;
    ASSERT_TRUE(WaitForMessageBox(app_.pid(), &question));
    EXPECT_EQ("Vadelmik", question.caption);
    EXPECT_EQ(missing + L"が見つからないか壊れています。\n回復データで修復できます。修復しますか？",
              question.wide_text);
    EXPECT_TRUE(IsProgressDialog(question.owner));
    auto style = [&](int id) { return GetWindowLongW(GetDlgItem(question.window, id), GWL_STYLE) & BS_TYPEMASK; };
    EXPECT_EQ(BS_DEFPUSHBUTTON, style(IDNO));
    EXPECT_EQ(BS_PUSHBUTTON, style(IDYES));
    ASSERT_TRUE(Answer(question, answer));
    if (answer == IDNO) {
      MessageBoxView box;
      ASSERT_TRUE(WaitForMessageBox(app_.pid(), &box));
      EXPECT_EQ(missing + L"が見つかりません。\nファイルは作成されませんでした。", box.wide_text);
      ASSERT_TRUE(Answer(box, IDOK));
      EXPECT_FALSE(exists(missing));
    }
    ASSERT_TRUE(WaitUntil([&] { return JoinOver(); }));
  }
  EXPECT_TRUE(exists(missing)) << "the part was not rebuilt";
  EXPECT_EQ(std::vector<std::wstring>{kStoredName}, ListDirW(Full(kTargetDir)));
  Bytes joined;
  ASSERT_TRUE(ReadFileW(Full(output), &joined));
  EXPECT_TRUE(joined == data) << "joined " << joined.size() << " bytes of " << data.size();
}

// ------------------------------------------------- one large part

std::string Utf8(const std::wstring& text) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes > 0 ? bytes : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), bytes, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

// A set of one part large enough that the join takes many chunks; a file
// of the output's name is there before, so that the overwrite question
// holds the worker until the driver is ready. Each run answers Yes and
// acts once the bar has moved inside the part.
class VadelWinOnePart : public VadelWin {
 protected:
  // Long enough, however fast the machine, for several reports, ten a
  // second, inside it. Zeros in a sparse file: the part costs nothing to
  // make.
  static constexpr uint32_t kSize = 1u << 30;

  void SetUp() override {
    VadelWin::SetUp();
    first_ = scratch_.File("data.000");
    ASSERT_TRUE(WriteZeroPart(first_, OnePart("joined.bin", kSize), kSize));
    crc_ = CrcOfZeros(kSize);
  }

  // The one part of a set that stores name and, as the joined file's size, stored_size.
  static PartPlan OnePart(const std::string& name, uint32_t stored_size) {
    PartPlan plan;
    plan.set_id = 0x4D21;
    FileInfo info{};
    info.attributes = FILE_ATTRIBUTE_ARCHIVE;
    info.size = stored_size;
    plan.records = {SourceNameRecord(name), FileInfoRecord(info)};
    return plan;
  }

  // path holds the joined zeros.
  void ExpectJoined(const std::string& path) {
    uint64_t size = 0;
    uint16_t crc = 0;
    ASSERT_TRUE(SizeAndCrc(path, &size, &crc)) << path;
    EXPECT_EQ(kSize, size);
    EXPECT_EQ(crc_, crc);
  }

  // Starts the join in app and returns its dialog once the bar stands
  // inside the part, or null.
  HWND StartAndWaitForProgress(App& app) {
    if (!WriteFileBytes(Output(), old_contents_)) return nullptr;
    SetControlText(app.main(), IDC_FIRST_FILE, first_);
    SetControlText(app.main(), IDC_TARGET_DIR, target_);
    Click(app.main(), IDC_MERGE);
    MessageBoxView question;
    if (!WaitForMessageBox(app.pid(), &question)) return nullptr;
    HWND dialog = question.owner;
    // Asked before any data moves: no temporary file yet.
    EXPECT_EQ(std::vector<std::string>{"joined.bin"}, ListDir(target_));
    if (!Answer(question, IDYES)) return nullptr;
    // Polled closely: a fast disk leaves a report on the bar for a tenth of
    // a second.
    DWORD start = GetTickCount();
    while (GetTickCount() - start < 60000) {
      int position = ProgressBarPosition(dialog);
      if (position > 0 && position < 100) return dialog;
      if (!IsWindow(dialog)) break;
      Sleep(1);
    }
    ADD_FAILURE() << "the bar never stood inside the part";
    return nullptr;
  }

  // The old file as it was, and nothing else.
  void ExpectOldFileOnly() {
    EXPECT_EQ(std::vector<std::string>{"joined.bin"}, ListDir(target_));
    Bytes now;
    ASSERT_TRUE(ReadFileBytes(Output(), &now));
    EXPECT_TRUE(now == old_contents_) << now.size() << " bytes";
  }

  std::string first_;
  uint16_t crc_ = 0;
  const Bytes old_contents_ = {'o', 'l', 'd'};
};

TEST_F(VadelWinOnePart, TheBarMovesInsideTheOnlyPartAndTheJoinSaysWhereTheFileWent) {
  HWND dialog = StartAndWaitForProgress(app_);
  ASSERT_NE(nullptr, dialog) << "the bar never stood inside the part";
  // The lines show the whole file names, with the folders shortened.
  std::wstring output_line = ControlTextW(dialog, IDC_STATUS_OUTPUT);
  EXPECT_EQ(L"joined.bin", output_line.substr(output_line.size() - 10)) << Narrow(output_line);
  std::wstring part_line = ControlTextW(dialog, IDC_STATUS_PART);
  EXPECT_EQ(L"data.000", part_line.substr(part_line.size() - 8)) << Narrow(part_line);
  std::string bytes_line = ControlText(dialog, IDC_STATUS_BYTES);
  EXPECT_NE(std::string::npos, bytes_line.find('%')) << bytes_line;
  ASSERT_TRUE(WaitUntil([&] { return JoinOver(); }, 120000));
  EXPECT_FALSE(MessageBoxOpen(app_.pid()));
  EXPECT_EQ("結合しました: " + Output(), ControlText(app_.main(), IDC_INFO_TEXT));
  ExpectJoined(Output());
}

// A stored size that the data passes (a set over 4 GiB keeps only its low
// 32 bits): past it the bar says that the total is unknown, and the byte
// line gives the bytes alone, not a share of a wrong total.
TEST_F(VadelWinOnePart, PastTheStoredSizeTheBarShowsTheTotalIsUnknown) {
  std::string path = scratch_.File("short.000");
  ASSERT_TRUE(WriteZeroPart(path, OnePart("short.bin", 1u << 20), kSize));
  SetControlText(app_.main(), IDC_FIRST_FILE, path);
  SetControlText(app_.main(), IDC_TARGET_DIR, target_);
  Click(app_.main(), IDC_MERGE);
  std::string bytes_line;
  bool unknown = false;
  DWORD start = GetTickCount();
  while (!unknown && GetTickCount() - start < 60000) {
    HWND dialog = FindProgressDialog(app_.pid());
    if (dialog == nullptr) {
      if (FileExists(JoinPath(target_, "short.bin"))) break;  // over before it was seen
      Sleep(1);
      continue;
    }
    HWND bar = GetDlgItem(dialog, IDC_PROGRESS);
    unknown = (GetWindowLongW(bar, GWL_STYLE) & PBS_MARQUEE) != 0;
    if (unknown) bytes_line = ControlText(dialog, IDC_STATUS_BYTES);
    Sleep(1);
  }
  EXPECT_TRUE(unknown) << "the bar never showed an unknown total";
  // No " / " of a total; the rate's "/s" may follow once half a second
  // has passed.
  EXPECT_EQ(std::string::npos, bytes_line.find(" / ")) << bytes_line;
  EXPECT_EQ(std::string::npos, bytes_line.find('%')) << bytes_line;
  ASSERT_TRUE(WaitUntil([&] { return FileExists(JoinPath(target_, "short.bin")) && JoinOver(); }, 120000));
  EXPECT_FALSE(MessageBoxOpen(app_.pid()));
  ExpectJoined(JoinPath(target_, "short.bin"));
}

// The cancel itself is seen at the next chunk (the engine's own test); here
// the dialog says so at once and the join leaves nothing.
TEST_F(VadelWinOnePart, CancelDuringTheOnlyPartSaysSoAtOnceAndLeavesNothing) {
  HWND dialog = StartAndWaitForProgress(app_);
  ASSERT_NE(nullptr, dialog) << "the bar never stood inside the part";
  HWND button = GetDlgItem(dialog, IDCANCEL);
  HWND part_line = GetDlgItem(dialog, IDC_STATUS_PART);
  DWORD_PTR result = 0;
  // Sent: when it returns, the dialog has handled the Cancel.
  ASSERT_NE(0, SendMessageTimeoutW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                                   reinterpret_cast<LPARAM>(button), SMTO_NORMAL, 10000, &result));
  bool enabled = IsWindowEnabled(button) != 0;
  std::wstring text = StoredText(part_line);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(Widen("キャンセルしています…"), text) << Narrow(text);
  bool box_seen = false;
  ASSERT_TRUE(WaitUntil([&] {
    box_seen = box_seen || MessageBoxOpen(app_.pid());
    return box_seen || JoinOver();
  })) << "the dialog did not end after Cancel";
  EXPECT_FALSE(box_seen) << "a cancel is no failure";
  ExpectOldFileOnly();
  EXPECT_EQ("", ControlText(app_.main(), IDC_INFO_TEXT));
}

// Closing the program during a join, in every way it can be closed, or with
// the overwrite question open: the join is cancelled, the question answered
// No, the temporary file removed, and the program ends.
TEST_F(VadelWinOnePart, ClosingDuringTheJoinCancelsItAndLeavesNothing) {
  struct Row {
    const char* what;
    bool during_question;
    std::function<void(HWND main, HWND dialog)> close;
  };
  const Row rows[] = {
      {"WM_CLOSE to the main window", false,
       [](HWND main, HWND) { PostMessageW(main, WM_CLOSE, 0, 0); }},
      {"the system menu's Close", false,
       [](HWND main, HWND) { PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0); }},
      {"Alt+F4 in the dialog", false,
       [](HWND, HWND dialog) { PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }},
      {"the session ending", false,
       [this](HWND main, HWND) {
         DWORD_PTR result = 0;
         SendMessageTimeoutW(main, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 10000, &result);
         EXPECT_NE(0u, result) << "the session may end";
         // The query has cancelled the join; the program may have ended by
         // now. If not, the system ends it once this returns: by then the
         // temporary file is gone.
         if (SendMessageTimeoutW(main, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, 30000, &result)) {
           ExpectOldFileOnly();
         }
       }},
      {"WM_CLOSE with the question open", true,
       [](HWND main, HWND) { PostMessageW(main, WM_CLOSE, 0, 0); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    App app;  // one program per way of closing it
    ASSERT_TRUE(app.Start(scratch_.path()));
    HWND dialog = nullptr;
    if (row.during_question) {
      ASSERT_TRUE(WriteFileBytes(Output(), old_contents_));
      SetControlText(app.main(), IDC_FIRST_FILE, first_);
      SetControlText(app.main(), IDC_TARGET_DIR, target_);
      Click(app.main(), IDC_MERGE);
      MessageBoxView question;
      ASSERT_TRUE(WaitForMessageBox(app.pid(), &question));
      dialog = question.owner;
    } else {
      dialog = StartAndWaitForProgress(app);
      ASSERT_NE(nullptr, dialog) << "the bar never stood inside the part";
    }
    row.close(app.main(), dialog);
    DWORD exit_code = 1234;
    ASSERT_TRUE(app.WaitForExit(30000, &exit_code)) << "the program did not end";
    EXPECT_EQ(0u, exit_code);
    ExpectOldFileOnly();
  }
}

// ------------------------------------------------- paths as long as Windows allows

// 250 units, most of them Japanese: Information, Merge, the argument and a
// drop all take it.
TEST_F(VadelWin, AJapanesePathOf250CharactersWorksEverywhere) {
  std::wstring scratch = Widen(scratch_.path());
  const std::wstring name = L"data.000";
  size_t folder_length = 250 - scratch.size() - 1 - 1 - name.size();
  ASSERT_LT(folder_length, 250u);
  std::wstring folder = scratch + L"\\" + std::wstring(folder_length, L'\u3042');
  std::wstring first = folder + L"\\" + name;
  ASSERT_EQ(250u, first.size());
  // Made in a plain folder, then renamed to the long one.
  std::string plain = scratch_.File("set");
  ASSERT_TRUE(CreateDirectoryA(plain.c_str(), nullptr));
  SetPlan plan;
  plan.part_size = 1024;
  plan.stored_name = "joined.bin";
  Bytes data = SampleData(3000, 16);
  ASSERT_EQ(3u, WriteSet(JoinPath(plain, "data."), data, plan).size());
  ASSERT_TRUE(MoveFileW(Widen(plain).c_str(), folder.c_str()));
  std::string report = Report(Utf8(first));
  ASSERT_NE(std::string::npos, report.find("joined.bin")) << report;

  SetControlTextW(app_.main(), IDC_FIRST_FILE, first);
  Click(app_.main(), IDC_INFORMATION);
  EXPECT_TRUE(WaitUntil([&] { return ControlText(app_.main(), IDC_INFO_TEXT) == report; }))
      << ControlText(app_.main(), IDC_INFO_TEXT);

  SetControlTextW(app_.main(), IDC_TARGET_DIR, folder);
  Click(app_.main(), IDC_MERGE);
  std::wstring output = folder + L"\\joined.bin";
  ASSERT_TRUE(WaitUntil([&] {
    return GetFileAttributesW(output.c_str()) != INVALID_FILE_ATTRIBUTES && JoinOver();
  })) << "the join did not end by itself";
  EXPECT_FALSE(MessageBoxOpen(app_.pid()));
  EXPECT_EQ(L"結合しました: " + output, ControlTextW(app_.main(), IDC_INFO_TEXT));
  Bytes joined;
  ASSERT_TRUE(ReadFileW(output, &joined));
  EXPECT_TRUE(joined == data);

  SetControlText(app_.main(), IDC_FIRST_FILE, "");
  ASSERT_TRUE(DropFiles(app_.main(), {first}));
  EXPECT_TRUE(WaitUntil([&] {
    return ControlTextW(app_.main(), IDC_FIRST_FILE) == first &&
           ControlText(app_.main(), IDC_INFO_TEXT) == report;
  })) << ControlText(app_.main(), IDC_INFO_TEXT);

  App by_argument;
  ASSERT_TRUE(by_argument.Start(scratch_.path(), L"\"" + first + L"\""));
  EXPECT_TRUE(WaitUntil([&] {
    return ControlTextW(by_argument.main(), IDC_FIRST_FILE) == first &&
           ControlText(by_argument.main(), IDC_INFO_TEXT) == report;
  })) << ControlText(by_argument.main(), IDC_INFO_TEXT);
}

}  // namespace
