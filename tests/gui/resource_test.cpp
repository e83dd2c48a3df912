// resource_test.cpp - reads the dialog templates and the icon back out of
// the built VadelWin.exe, loaded as a data file, and compares them field by
// field with the layout the program is meant to have; and the version and
// manifest of both Windows programs.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Turns the packed resources of the built programs into plain values and compares them with
// literal tables. A fixture maps VadelWin.exe anew for each of its tests and copies out one
// resource's bytes; dialog bytes then go through a bounds-checked reader into structs, which a
// shared helper compares row by row, while the icon test copies its headers straight from the
// bytes. The last test works without the fixture: it opens both programs itself, checks their
// version block and manifest text, and has the system parse the manifest.
constexpr WORD JAPANESE = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);  // 1041

// A field that is either an ordinal (0xFFFF, n) or a string; a template's
// menu and dialog class use 0 alone for "none".
struct NameOrOrdinal {
  // False with an empty text covers both "none" and an empty string, since both are stored as a
  // single zero word.
  bool is_ordinal = false;
  WORD ordinal = 0;
  std::string text;  // ASCII: every text of these templates is
};

struct Control {
  DWORD style, ex_style;
  short x, y, cx, cy;
  WORD id;
  NameOrOrdinal window_class, text;
  // Only the number of extra bytes; the reader skips the bytes themselves.
  WORD creation_data;
};

struct Template {
  DWORD style, ex_style;
  // The number the header claims. After a failed read, controls can hold fewer.
  WORD count;
  short x, y, cx, cy;
  NameOrOrdinal menu, window_class;
  std::string caption;
  // This and face are stored only in a template with DS_SETFONT; otherwise the reader leaves them
  // untouched.
  WORD point_size;
  std::string face;
  std::vector<Control> controls;
};

// Reads a classic template; fails the test on anything outside its bytes.
class TemplateReader {
 public:
  // Borrows data without copying it, so the buffer must outlive the reader.
  TemplateReader(const BYTE* data, size_t size) : data_(data), size_(size) {}

  // Takes the fields strictly in stored order, since each read moves the shared offset. Running
  // out of bytes does not stop it at once: later reads yield zeros, and the result is false. One
  // reader serves for one call, as the offset is not reset.
  bool Read(Template* t) {
    t->style = Dword();
    t->ex_style = Dword();
    t->count = Word();
    t->x = static_cast<short>(Word());
    t->y = static_cast<short>(Word());
    t->cx = static_cast<short>(Word());
    t->cy = static_cast<short>(Word());
    t->menu = Name();
    t->window_class = Name();
    t->caption = Text();
    // Without this flag the font words are absent, and reading them anyway would shift everything
    // that follows.
    if (t->style & DS_SETFONT) {
      t->point_size = Word();
      t->face = Text();
    }
    // Checking ok_ keeps a count larger than the data from adding thousands of zeroed controls.
    for (WORD i = 0; i < t->count && ok_; ++i) {
      // Each control starts on a 4-byte boundary counted from the template's start, while the
      // texts before it have any length: offset 50 moves to 52, and 52 stays.
      offset_ = (offset_ + 3) & ~size_t{3};
      Control c;
      c.style = Dword();
      c.ex_style = Dword();
      c.x = static_cast<short>(Word());
      c.y = static_cast<short>(Word());
      c.cx = static_cast<short>(Word());
      c.cy = static_cast<short>(Word());
      c.id = Word();
      c.window_class = Name();
      c.text = Name();
      c.creation_data = Word();
      offset_ += c.creation_data;
      t->controls.push_back(c);
    }
    // The offset is checked as well because skipping the last control's creation data can pass the
    // end without any read failing.
    return ok_ && offset_ <= size_;
  }

 private:
  // The one place that touches the bytes, so its bounds check covers every other read. On failure
  // the offset stays put, so the failure repeats for the reads that follow.
  WORD Word() {
    if (offset_ + 2 > size_) {
      ok_ = false;
      return 0;
    }
    WORD w;
    // Copied rather than cast, as the address need not be aligned for a WORD.
    std::memcpy(&w, data_ + offset_, 2);
    offset_ += 2;
    return w;
  }
  DWORD Dword() {
    // Read in a statement of its own: within one expression the order of the two calls would be
    // unspecified. Words 0x0000 then 0x5002 give 0x50020000.
    DWORD low = Word();
    return low | static_cast<DWORD>(Word()) << 16;
  }
  std::string Text() {
    std::string s;
    // A text without a terminator still ends, because a read past the end returns 0. A unit
    // outside ASCII becomes '?', so it shows up as a mismatch.
    for (WORD w = Word(); w != 0 && ok_; w = Word()) {
      s += w < 0x80 ? static_cast<char>(w) : '?';
    }
    return s;
  }
  NameOrOrdinal Name() {
    NameOrOrdinal n;
    WORD first = Word();
    if (first == 0xFFFF) {
      n.is_ordinal = true;
      n.ordinal = Word();
    } else if (first != 0) {
      // The word just read was already the first character, so step back and let Text take it
      // again.
      offset_ -= 2;
      n.text = Text();
    }
    return n;
  }

  const BYTE* data_;
  size_t size_;
  size_t offset_ = 0;
  bool ok_ = true;
};

// Gives an absolute POSIX path the drive Z:, so "/build/a.exe" becomes "Z:\build\a.exe". A path
// with a drive letter only has its slashes turned.
std::string WindowsPath(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

BOOL CALLBACK AddLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR list) {
  // The LONG_PTR carries the address of the caller's vector. Returning TRUE keeps the enumeration
  // going, so that a second language would be noticed.
  reinterpret_cast<std::vector<WORD>*>(list)->push_back(language);
  return TRUE;
}

class ExeResources : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mapped as data, the program's code does not run, and its bitness need not match the test's.
    module_ = LoadLibraryExA(WindowsPath(VADELWIN_EXE).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, module_) << "cannot load " << VADELWIN_EXE;
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when there is no module to free.
    if (module_ != nullptr) FreeLibrary(module_);
  }

  // The resource's bytes in the Japanese language, and that it has no other.
  std::vector<BYTE> Resource(LPCSTR type, WORD id) {
    std::vector<WORD> languages;
    EnumResourceLanguagesA(module_, type, MAKEINTRESOURCEA(id), AddLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    // An EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value. A
    // missing resource gives an empty vector, which the callers' size or read checks then report.
    EXPECT_EQ(std::vector<WORD>{JAPANESE}, languages) << "languages of resource " << id;
    HRSRC found = FindResourceExA(module_, type, MAKEINTRESOURCEA(id), JAPANESE);
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    const BYTE* bytes = static_cast<const BYTE*>(LockResource(loaded));
    DWORD size = SizeofResource(module_, found);
    if (bytes == nullptr) return {};
    return std::vector<BYTE>(bytes, bytes + size);
  }

  Template Dialog(WORD id) {
    std::vector<BYTE> bytes = Resource(MAKEINTRESOURCEA(5), id);  // RT_DIALOG
    // Zeroed first, so that fields the reader does not reach compare as 0 instead of garbage.
    Template t{};
    // An extended template has 0xFFFF as its second word, where a classic one has the upper half
    // of its style; the reader knows only the classic layout.
    EXPECT_FALSE(bytes.size() >= 4 && bytes[2] == 0xFF && bytes[3] == 0xFF)
        << "an extended template";
    EXPECT_TRUE(TemplateReader(bytes.data(), bytes.size()).Read(&t)) << "template " << id;
    return t;
  }

  HMODULE module_ = nullptr;
};

struct ExpectedControl {
  WORD id;
  WORD class_ordinal;      // 0x80 button, 0x81 edit, 0x82 static; 0: by name
  const char* class_name;  // when not an ordinal
  const char* text;
  DWORD style;
  short x, y, cx, cy;
};

void ExpectControls(const std::vector<Control>& got, const ExpectedControl* rows, size_t count) {
  // Guards the indexing below. A failure here leaves only this helper, and the calling test
  // carries on.
  ASSERT_EQ(count, got.size());
  for (size_t i = 0; i < count; ++i) {
    const ExpectedControl& e = rows[i];
    const Control& c = got[i];
    SCOPED_TRACE("control " + std::to_string(i + 1) + " (id " + std::to_string(e.id) + ", \"" +
                 e.text + "\")");
    EXPECT_EQ(e.id, c.id);
    // The expected row decides which form is compared, so class_name may be null only where
    // class_ordinal is set.
    if (e.class_ordinal != 0) {
      EXPECT_TRUE(c.window_class.is_ordinal) << "class stored as \"" << c.window_class.text << "\"";
      EXPECT_EQ(e.class_ordinal, c.window_class.ordinal);
    } else {
      EXPECT_FALSE(c.window_class.is_ordinal);
      EXPECT_EQ(e.class_name, c.window_class.text);
    }
    EXPECT_FALSE(c.text.is_ordinal);
    EXPECT_EQ(e.text, c.text.text);
    EXPECT_EQ(e.style, c.style) << std::hex << "style 0x" << c.style;
    EXPECT_EQ(0u, c.ex_style);
    EXPECT_EQ(e.x, c.x);
    EXPECT_EQ(e.y, c.y);
    EXPECT_EQ(e.cx, c.cx);
    EXPECT_EQ(e.cy, c.cy);
    EXPECT_EQ(0, c.creation_data);
  }
}

constexpr WORD BUTTON = 0x80, EDIT = 0x81, STATIC = 0x82;

TEST_F(ExeResources, MainWindowTemplate) {
  Template t = Dialog(2);
  EXPECT_EQ(0x00CA0040u, t.style);
  EXPECT_EQ(0u, t.ex_style);
  EXPECT_EQ(static_cast<short>(0x8000), t.x);  // CW_USEDEFAULT
  EXPECT_EQ(0, t.y);
  EXPECT_EQ(234, t.cx);
  EXPECT_EQ(148, t.cy);
  EXPECT_FALSE(t.menu.is_ordinal);
  EXPECT_EQ("", t.menu.text);
  EXPECT_FALSE(t.window_class.is_ordinal);
  EXPECT_EQ("VadelWin", t.window_class.text);
  EXPECT_EQ("VADEL Win English Edition.", t.caption);
  EXPECT_EQ(9, t.point_size);
  EXPECT_EQ("Tahoma", t.face);
  // Rows follow the template's order, which is also the dialog's tab order, so swapping two
  // controls fails. Matching by position is needed because the labels share the id 0xFFFF.
  const ExpectedControl rows[] = {
      {0, STATIC, nullptr, "", 0x50020000, -1, -1, 236, 150},
      {0xFFFF, STATIC, nullptr, "First File:", 0x50020000, 8, 8, 56, 8},
      {101, EDIT, nullptr, "", 0x50810080, 64, 7, 112, 13},
      {102, BUTTON, nullptr, "Browse...", 0x50010000, 179, 7, 45, 14},
      {0xFFFF, STATIC, nullptr, "Target Directory:", 0x50020000, 8, 32, 56, 8},
      {103, EDIT, nullptr, "", 0x50810080, 64, 31, 112, 13},
      {104, BUTTON, nullptr, "Browse...", 0x50010000, 179, 31, 45, 14},
      {105, EDIT, nullptr, "", 0x50B10804, 12, 55, 212, 64},
      {107, BUTTON, nullptr, "Merge", 0x50010000, 62, 128, 50, 14},
      {2, BUTTON, nullptr, "Cancel", 0x50010000, 118, 128, 50, 14},
      {106, BUTTON, nullptr, "Information", 0x50010000, 174, 128, 50, 14},
  };
  EXPECT_EQ(11, t.count);
  ExpectControls(t.controls, rows, std::size(rows));
}

TEST_F(ExeResources, ProgressDialogTemplate) {
  Template t = Dialog(3);
  EXPECT_EQ(0x80C000C0u, t.style);
  EXPECT_EQ(0u, t.ex_style);
  EXPECT_EQ(64, t.x);
  EXPECT_EQ(48, t.y);
  EXPECT_EQ(144, t.cx);
  EXPECT_EQ(80, t.cy);
  EXPECT_EQ("", t.menu.text);
  EXPECT_FALSE(t.window_class.is_ordinal);
  EXPECT_EQ("", t.window_class.text) << "the system's dialog class";
  EXPECT_EQ("Merging Files", t.caption);
  EXPECT_EQ(9, t.point_size);
  EXPECT_EQ("Tahoma", t.face);
  const ExpectedControl rows[] = {
      {201, STATIC, nullptr, "", 0x50020000, 8, 8, 128, 8},
      {202, STATIC, nullptr, "", 0x50020000, 8, 20, 128, 8},
      {203, STATIC, nullptr, "", 0x50020001, 8, 32, 128, 8},
      {204, 0, "msctls_progress32", "", 0x50800000, 10, 44, 124, 12},
      {2, BUTTON, nullptr, "Cancel", 0x50010000, 47, 60, 50, 14},
  };
  EXPECT_EQ(5, t.count);
  ExpectControls(t.controls, rows, std::size(rows));
}

#pragma pack(push, 2)
// Packing to 2 makes the size 14 bytes; natural alignment would pad it to 16, and the group's
// expected size of 6 + 14 = 20 would no longer match.
struct IconGroupEntry {
  BYTE width, height, color_count, reserved;
  WORD planes, bit_count;
  DWORD bytes_in_resource;
  WORD id;
};
#pragma pack(pop)

TEST_F(ExeResources, IconIsOne32By32ImageIn16Colours) {
  std::vector<BYTE> group = Resource(MAKEINTRESOURCEA(14), 1);  // RT_GROUP_ICON
  // Must be fatal, since the copies below read exactly this many bytes.
  ASSERT_EQ(6u + sizeof(IconGroupEntry), group.size());
  WORD head[3];
  std::memcpy(head, group.data(), sizeof head);
  EXPECT_EQ(0, head[0]);
  EXPECT_EQ(1, head[1]) << "an icon, not a cursor";
  EXPECT_EQ(1, head[2]) << "one image";
  IconGroupEntry entry;
  std::memcpy(&entry, group.data() + 6, sizeof entry);
  EXPECT_EQ(32, entry.width);
  EXPECT_EQ(32, entry.height);
  EXPECT_EQ(16, entry.color_count);
  EXPECT_EQ(1, entry.planes);
  EXPECT_EQ(4, entry.bit_count);
  EXPECT_EQ(744u, entry.bytes_in_resource);

  // The group names its image by id, so the test follows that link instead of assuming a number.
  std::vector<BYTE> image = Resource(MAKEINTRESOURCEA(3), entry.id);  // RT_ICON
  ASSERT_EQ(744u, image.size());
  BITMAPINFOHEADER header;
  std::memcpy(&header, image.data(), sizeof header);
  EXPECT_EQ(40u, header.biSize);
  EXPECT_EQ(32, header.biWidth);
  EXPECT_EQ(64, header.biHeight) << "colour bitmap and mask";
  EXPECT_EQ(1, header.biPlanes);
  EXPECT_EQ(4, header.biBitCount);
  EXPECT_EQ(static_cast<DWORD>(BI_RGB), header.biCompression);
  // 40 + 16 colours + 32 rows of 16 bytes + a mask of 32 rows of 4 bytes.
  EXPECT_EQ(40u + 64u + 512u + 128u, image.size());
  HICON icon = CreateIconFromResourceEx(image.data(), static_cast<DWORD>(image.size()), TRUE,
                                        0x00030000, 32, 32, LR_DEFAULTCOLOR);
  EXPECT_NE(nullptr, icon) << "the system does not take the image as an icon";
  if (icon != nullptr) DestroyIcon(icon);
}

// Both programs carry the project's version and a manifest that the
// system's loader accepts, asking for the common controls' own look, DPI
// awareness and no elevation.
TEST(ProgramInfo, BothProgramsCarryTheVersionAndAManifest) {
  // Searched for as exact substrings, so even a change of spacing or quotes in the manifest fails.
  const char* needles[] = {
      "name=\"Microsoft.Windows.Common-Controls\"",
      "version=\"6.0.0.0\"",
      "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
      "PerMonitorV2, System</dpiAwareness>",
      "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>",
      "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
      "level=\"asInvoker\"",
  };
  for (const char* exe : {VADELWIN_EXE, VADELMIK_EXE}) {
    SCOPED_TRACE(exe);
    std::string path = WindowsPath(exe);
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
    ASSERT_NE(0u, size) << "no version resource";
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));
    void* value = nullptr;
    UINT length = 0;
    // The pointer returned leads into info, which must stay alive and unchanged while it is used.
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", &value, &length));
    const VS_FIXEDFILEINFO* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    // MAKELONG takes the low word first. Version 1.2.3 would give 0x00010002 here and 0x00030000
    // in the lower half, whose last word must be 0.
    EXPECT_EQ(static_cast<DWORD>(MAKELONG(VADEL_VERSION_MINOR, VADEL_VERSION_MAJOR)), fixed->dwFileVersionMS);
    EXPECT_EQ(static_cast<DWORD>(MAKELONG(0, VADEL_VERSION_PATCH)), fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);
    EXPECT_EQ(static_cast<DWORD>(VFT_APP), fixed->dwFileType);
    const char* strings[][2] = {{"FileVersion", VADEL_VERSION},
                                {"ProductVersion", VADEL_VERSION},
                                {"ProductName", "VadelWin"}};
    for (const auto& [key, expected] : strings) {
      // The block is named by language and code page in hex: 0411 is 1041, Japanese, and 04B0 is
      // 1200, UTF-16.
      std::string query = std::string("\\StringFileInfo\\041104B0\\") + key;
      ASSERT_TRUE(VerQueryValueA(info.data(), query.c_str(), &value, &length)) << key;
      EXPECT_STREQ(expected, static_cast<const char*>(value)) << key;
    }

    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, module);
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));  // RT_MANIFEST
    std::string manifest;
    if (found != nullptr) {
      const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
      // Copied out, because the bytes belong to the module and go away with FreeLibrary.
      if (bytes != nullptr) manifest.assign(bytes, SizeofResource(module, found));
    }
    // Freed before the assertion, so that a missing manifest does not leave the module loaded.
    FreeLibrary(module);
    ASSERT_FALSE(manifest.empty()) << "no manifest";
    for (const char* needle : needles) EXPECT_NE(std::string::npos, manifest.find(needle)) << needle;
    ACTCTXA context{};
    context.cbSize = sizeof context;
    // Without this flag lpResourceName would be ignored.
    context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    context.lpSource = path.c_str();
    context.lpResourceName = MAKEINTRESOURCEA(1);
    HANDLE activation = CreateActCtxA(&context);
    // CreateActCtx reports failure with INVALID_HANDLE_VALUE, not null.
    EXPECT_NE(INVALID_HANDLE_VALUE, activation) << "the loader refuses the manifest";
    if (activation != INVALID_HANDLE_VALUE) ReleaseActCtx(activation);
  }
}

}  // namespace
