// make_set.cpp - cuts a file into a valid set of parts, for samples,
// end-to-end tests and benchmarks.
//
//   vadel-make-set INPUT BASE [--style digits|r|letters] [--part-size N]
//                  [--mask] [--set-id N] [--name STORED] [--comment TEXT]
//                  [--no-file-info] [--mtime UNIX_SECONDS] [--attributes N]
//
// BASE is the parts' name without the counter: "out/data." gives
// out/data.000, out/data.001 and so on. STORED is written as given (bytes
// of code page 932 on the command line); it defaults to INPUT's final
// component.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "naming/name_pattern.h"
#include "builder/part_builder.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: vadel-make-set INPUT BASE [--style digits|r|letters] [--part-size N]\n"
               "       [--mask] [--set-id N] [--name STORED] [--comment TEXT] [--no-file-info]\n"
               "       [--mtime UNIX_SECONDS] [--attributes N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string input = argv[1];
  std::string base = argv[2];
  SetPlan plan;
  plan.stored_name = FinalComponent(argv[1]);
  uint64_t mtime = FileTimeFromUtc(2005, 1, 2, 3, 4, 59);
  for (int i = 3; i < argc; ++i) {
    std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--mask") {
      plan.masked = true;
    } else if (arg == "--no-file-info") {
      plan.with_file_info = false;
    } else if (value == nullptr) {
      return Usage();
    } else if (arg == "--style") {
      std::string s = value;
      plan.style = s == "r" ? COUNTER_R_DIGITS : s == "letters" ? COUNTER_LETTERS : COUNTER_DIGITS;
      if (s != "r" && s != "letters" && s != "digits") return Usage();
      ++i;
    } else if (arg == "--part-size") {
      plan.part_size = static_cast<uint32_t>(std::strtoul(value, nullptr, 0));
      if (plan.part_size == 0) return Usage();
      ++i;
    } else if (arg == "--set-id") {
      plan.set_id = static_cast<uint16_t>(std::strtoul(value, nullptr, 0));
      ++i;
    } else if (arg == "--name") {
      plan.stored_name = value;
      ++i;
    } else if (arg == "--comment") {
      plan.comment = value;
      ++i;
    } else if (arg == "--mtime") {
      mtime = static_cast<uint64_t>(std::strtoll(value, nullptr, 0)) * 10000000ULL +
              116444736000000000ULL;
      ++i;
    } else if (arg == "--attributes") {
      plan.file_info.attributes = static_cast<uint32_t>(std::strtoul(value, nullptr, 0));
      ++i;
    } else {
      return Usage();
    }
  }
  plan.file_info.creation_time = mtime;
  plan.file_info.last_access_time = mtime;
  plan.file_info.last_write_time = mtime;
  if (plan.file_info.attributes == 0) plan.file_info.attributes = 0x20;  // FILE_ATTRIBUTE_ARCHIVE
  Bytes data;
  if (!ReadFileBytes(input, &data)) {
    std::fprintf(stderr, "vadel-make-set: cannot read %s\n", input.c_str());
    return 1;
  }
  std::vector<std::string> parts = WriteSet(base, data, plan);
  if (parts.empty()) {
    std::fprintf(stderr, "vadel-make-set: cannot write the parts at %s\n", base.c_str());
    return 1;
  }
  for (const std::string& p : parts) std::printf("%s\n", p.c_str());
  return 0;
}
