// name_fuzz.cpp - libFuzzer target: part-name templates from a fuzzed
// first-part path, the names they form, the retries, and final components.
//
// Input: one byte that picks a further counter index, then the path (up
// to the first NUL). The current directory is an empty scratch directory,
// so the style probe of a relative path finds nothing there.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "naming/name_pattern.h"

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

struct Names {
  NamePattern pattern;
  int initialised;
};

// The one use of the naming API: a pattern from the path.
Names PatternFor(const std::string& path) {
  Names names{};
  names.initialised = InitNamePattern(&names.pattern, path.c_str());
  return names;
}

std::string NameAt(const NamePattern& pattern, int32_t index) {
  // Exactly the documented 260 bytes, on the heap, so a longer name is seen.
  std::vector<char> name(NAME_BUFFER_SIZE, '\x7F');
  FormatPartName(&pattern, name.data(), index);
  const void* nul = std::memchr(name.data(), 0, NAME_BUFFER_SIZE);
  FUZZ_CHECK(nul != nullptr, "a part name without a NUL in 260 bytes");
  return name.data();
}

void CheckPattern(const NamePattern& p) {
  size_t length = std::strlen(p.name_template);
  FUZZ_CHECK(length <= NAME_MAX_AFFIX, "a template longer than names may grow");
  FUZZ_CHECK(p.slot <= length, "the slot lies past the template");
  FUZZ_CHECK(p.style >= COUNTER_DIGITS && p.style <= COUNTER_LETTERS, "an unknown counter style");
}

void CheckNames(const NamePattern& p, int32_t extra_index) {
  const int32_t indices[] = {0, 1, 99, 999, 1000, 17575, 17576, extra_index};
  std::string prefix(p.name_template, p.slot);
  std::string suffix(p.name_template + p.slot);
  for (int32_t index : indices) {
    std::string name = NameAt(p, index);
    char counter[3];
    FormatCounter(p.style, index, counter);
    FUZZ_CHECK(name == prefix + std::string(counter, 3) + suffix,
               "name is not prefix, counter and suffix: " + Printable(name));
  }
}

// Index 0 names the first part itself: the path with its counter token
// (in any case) where the slot is, or the path with a new extension.
void CheckFirstName(const NamePattern& p, const std::string& path) {
  if (path.find('*') != std::string::npos) return;
  std::string name = NameAt(p, 0);
  if (name.size() == path.size() + 4) {
    FUZZ_CHECK(name.compare(0, path.size() + 1, path + ".") == 0,
               "a new extension that does not follow the path: " + Printable(name));
    return;
  }
  FUZZ_CHECK(name.size() == path.size(), "the first name is not the path: " + Printable(name));
  for (size_t i = 0; i < path.size(); ++i) {
    bool in_slot = i >= p.slot && i < p.slot + 3;
    FUZZ_CHECK(in_slot ? Lower(name[i]) == Lower(path[i]) : name[i] == path[i],
               "the first name is not the path: " + Printable(name));
  }
}

// Each retry moves the slot to an earlier place and keeps the length, so
// the retries end.
void CheckRetries(NamePattern p, int32_t extra_index) {
  size_t length = std::strlen(p.name_template);
  for (int tries = 0; tries <= static_cast<int>(NAME_BUFFER_SIZE); ++tries) {
    NamePattern before = p;
    if (!RetryNamePattern(&p)) {
      FUZZ_CHECK(std::memcmp(&before, &p, sizeof p) == 0, "a refused retry changed the pattern");
      return;
    }
    CheckPattern(p);
    FUZZ_CHECK(p.slot < before.slot, "a retry did not move the slot to an earlier place");
    FUZZ_CHECK(std::strlen(p.name_template) == length, "a retry changed the template's length");
    CheckNames(p, extra_index);
  }
  FUZZ_CHECK(false, "the retries do not end");
}

void CheckFinalComponent(const std::string& path) {
  std::vector<char> copy(path.c_str(), path.c_str() + path.size() + 1);
  const char* start = copy.data();
  const char* final_component = FinalComponent(start);
  FUZZ_CHECK(final_component >= start && final_component <= start + path.size(),
             "the final component lies outside the path");
  FUZZ_CHECK(final_component == start || std::strchr("\\/:", final_component[-1]) != nullptr,
             "the final component does not follow a separator");
  FUZZ_CHECK(FinalComponent(final_component) == final_component,
             "the final component holds another separator");
  FUZZ_CHECK(FinalComponent(copy.data()) == final_component, "the two overloads disagree");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  int32_t extra_index = static_cast<int32_t>(data[0]) * 71;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const void* nul = std::memchr(text, 0, size - 1);
  std::string path(text, nul != nullptr ? static_cast<const char*>(nul) - text : size - 1);

  InScratchDir in_scratch(FuzzScratchDir());
  CheckFinalComponent(path);
  Names names = PatternFor(path);
  if (!names.initialised) {
    // Refused only for a second '*' or for names that would not fit 259
    // bytes, and every form of template fits from 255 bytes down.
    size_t stars = static_cast<size_t>(std::count(path.begin(), path.end(), '*'));
    FUZZ_CHECK(stars > 1 || path.size() > 255, "a usable first-part path refused: " + Printable(path));
    return 0;
  }
  CheckPattern(names.pattern);
  CheckNames(names.pattern, extra_index);
  CheckFirstName(names.pattern, path);
  CheckRetries(names.pattern, extra_index);
  return 0;
}
