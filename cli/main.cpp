// main.cpp - vadelmik, the command-line front end: reads the command line
// and hands each command to its own unit.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/join_command.h"
#include "cli/repair_command.h"
#include "cli/set_test.h"
#include "cli/split_command.h"
#include "cli/split_recovery.h"
#include "cli/terminal.h"
#include "cli/text_convert.h"
#include "format/part_format.h"
#include "join/join_worker.h"
#include "join/part_info.h"
#include "join/split_file.h"

#ifndef VADELMIK_VERSION
#define VADELMIK_VERSION "unknown"
#endif

namespace {

constexpr size_t kMaxPath = PATH_BUFFER_SIZE - 1;

constexpr const char kUsage[] =
    "usage: vadelmik split FILE [-s SIZE] [--style 000|r00|aaa] [--mask] [--comment TEXT]\n"
    "                      [--recovery PERCENT [--block-size SIZE]] [-d DIR] [-y] [-q]\n"
    "       vadelmik join PART [-d|--target-dir DIR] [-y|--yes] [-q|--quiet] [--scan] [--rm]\n"
    "                      [--repair]\n"
    "       vadelmik test PART [--scan] [--json] [-q]\n"
    "       vadelmik repair PART [--scan] [-q]\n"
    "       vadelmik info PART [--json] [-q]\n"
    "       vadelmik --help | --version\n";

constexpr const char kHelp[] =
    "\n"
    "Cuts a file into a set of parts, joins the parts of a set back into the file\n"
    "they were cut from (under the name stored in the set), checks a set, or\n"
    "shows what a part's header says. PART is any part of the set (data.000,\n"
    "data.003, ...): the header of a later part says where it stands, and the\n"
    "set is taken from its first part.\n"
    "\n"
    "  split FILE               cut FILE into FILE.000, FILE.001, ... (part names on\n"
    "                           stdout); parts that exist are not replaced without -y\n"
    "  join PART                join the set; status and failures go to stderr\n"
    "  test PART                read every part, write nothing, list every problem\n"
    "                           and whether the recovery data can repair them\n"
    "  repair PART              rebuild missing or damaged parts from the PAR2\n"
    "                           recovery data beside them\n"
    "  info PART                print the first part's header information to stdout\n"
    "  -s, --size SIZE          data bytes per part: digits with K, M or G\n"
    "                           (default 100M, at most 2047M)\n"
    "      --style STYLE        part counters 000 (default), r00 or aaa\n"
    "      --mask               mask the data with the set's key\n"
    "      --comment TEXT       store a comment in the first part\n"
    "      --recovery PERCENT   split: also write PAR2 recovery data, PERCENT (1 to\n"
    "                           100) of the parts' size, as NAME.par2 and\n"
    "                           NAME.volNN+MM.par2 beside the parts\n"
    "      --block-size SIZE    the recovery data's block size: digits with K or M,\n"
    "                           a multiple of 4 (default: chosen for the set)\n"
    "  -d, --target-dir DIR     split: write the parts into DIR (default: beside\n"
    "                           FILE); join: write the joined file into DIR\n"
    "                           (default: the current directory)\n"
    "  -y, --yes                answer Yes to every question (replace an existing\n"
    "                           file, go on past an unknown header record);\n"
    "                           without it, questions are asked on the terminal\n"
    "                           and answered No when stdin is not a terminal\n"
    "      --scan               look for missing parts among the files in PART's\n"
    "                           folder by their headers (renamed downloads)\n"
    "      --rm                 remove the parts once the joined file is in place\n"
    "                           (with --repair, the recovery files too)\n"
    "      --repair             join: repair the set from its recovery data first,\n"
    "                           when it is not whole and the data suffices\n"
    "      --json               print one JSON document on stdout\n"
    "  -q, --quiet              no status lines and no progress display\n"
    "  -h, --help               show this help\n"
    "      --version            show the version\n"
    "\n"
    "Ctrl-C cancels a join after the current part and removes the partial output;\n"
    "a second Ctrl-C stops at once and removes it too.\n"
    "\n"
    "Exit status: 0 done (joined, split, the set tested whole, information\n"
    "printed), 1 failed (or problems found by test), 2 bad usage, 3 nothing joined\n"
    "(a question was answered No, or the join was cancelled).\n";

void Put(OutputStream stream, const std::string& text) { WriteText(stream, text); }

int UsageError(const std::string& message) {
  Put(STREAM_STDERR, "vadelmik: " + message + "\n" + kUsage);
  return EXIT_USAGE;
}

// Every option: its long and short spelling, whether it takes a value, and
// the commands that accept it.
struct OptionRule {
  const char* long_name;
  char short_name;  // 0: none
  const char* value_name;  // null: a flag
  const char* commands;    // space-separated
};

constexpr OptionRule kOptions[] = {
    {"--target-dir", 'd', "a directory", " split join "},
    {"--yes", 'y', nullptr, " split join "},
    {"--quiet", 'q', nullptr, " split join test info repair "},
    {"--size", 's', "a size", " split "},
    {"--style", 0, "a style", " split "},
    {"--comment", 0, "a text", " split "},
    {"--mask", 0, nullptr, " split "},
    {"--scan", 0, nullptr, " join test repair "},
    {"--rm", 0, nullptr, " join "},
    {"--repair", 0, nullptr, " join "},
    {"--recovery", 0, "a percentage", " split "},
    {"--block-size", 0, "a size", " split "},
    {"--json", 0, nullptr, " test info "},
};
constexpr size_t kOptionCount = sizeof kOptions / sizeof kOptions[0];

struct CommandLine {
  std::vector<const char*> words;  // command and operands
  bool help = false;
  bool version = false;
  const char* values[kOptionCount] = {};  // a flag given reads as ""
  std::vector<std::pair<size_t, std::string>> given;  // option index, as spelled

  bool Has(const char* long_name) const { return Value(long_name) != nullptr; }
  const char* Value(const char* long_name) const {
    for (size_t i = 0; i < kOptionCount; ++i) {
      if (std::strcmp(kOptions[i].long_name, long_name) == 0) return values[i];
    }
    return nullptr;
  }
};

void Set(CommandLine* line, size_t option, const char* value, const std::string& spelled) {
  line->values[option] = value;
  line->given.emplace_back(option, spelled);
}

// Returns an empty text when the arguments parse, else the error line.
std::string Parse(int argc, char** argv, CommandLine* line) {
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (options_done || arg[0] != '-' || arg[1] == 0) {
      line->words.push_back(arg);
    } else if (std::strcmp(arg, "--") == 0) {
      options_done = true;
    } else if (arg[1] == '-') {
      std::string name = arg;
      size_t equals = name.find('=');
      bool has_value = equals != std::string::npos;
      if (has_value) name = name.substr(0, equals);
      if (name == "--help" || name == "--version") {
        if (has_value) return "option " + name + " takes no value";
        (name == "--help" ? line->help : line->version) = true;
        continue;
      }
      size_t k = 0;
      while (k < kOptionCount && name != kOptions[k].long_name) ++k;
      if (k == kOptionCount) return "unknown option " + name;
      const OptionRule& option = kOptions[k];
      if (option.value_name == nullptr) {
        if (has_value) return "option " + name + " takes no value";
        Set(line, k, "", name);
      } else if (has_value) {
        Set(line, k, arg + equals + 1, name);
      } else {
        if (i + 1 >= argc) return "option " + name + " needs " + option.value_name;
        Set(line, k, argv[++i], name);
      }
    } else {
      // A cluster of short options: -yq, -d DIR, -dDIR.
      for (const char* c = arg + 1; *c != 0; ++c) {
        if (*c == 'h') {
          line->help = true;
          continue;
        }
        size_t k = 0;
        while (k < kOptionCount && kOptions[k].short_name != *c) ++k;
        if (k == kOptionCount) return std::string("unknown option -") + *c;
        std::string spelled = std::string("-") + *c;
        if (kOptions[k].value_name == nullptr) {
          Set(line, k, "", spelled);
          continue;
        }
        if (c[1] != 0) {
          Set(line, k, c + 1, spelled);
        } else if (i + 1 < argc) {
          Set(line, k, argv[++i], spelled);
        } else {
          return "option " + spelled + " needs " + kOptions[k].value_name;
        }
        break;
      }
    }
  }
  return "";
}

// A path that does not fit the engine's 260-byte buffers is refused whole.
bool PathFits(const char* what, const char* path) {
  size_t length = std::strlen(path);
  if (length <= kMaxPath) return true;
  Put(STREAM_STDERR, std::string("vadelmik: ") + what + " is " + std::to_string(length) +
                         " bytes long; paths are limited to " + std::to_string(kMaxPath) +
                         " bytes\n");
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (!ArgumentsAsUtf8(&argc, &argv)) {
    return UsageError("an argument holds a character that UTF-8 cannot hold");
  }
  CommandLine line;
  std::string error = Parse(argc, argv, &line);
  if (!error.empty()) return UsageError(error);
  if (line.help) {
    Put(STREAM_STDOUT, std::string(kUsage) + kHelp);
    return EXIT_JOINED;
  }
  if (line.version) {
    Put(STREAM_STDOUT, "vadelmik " VADELMIK_VERSION "\n");
    return EXIT_JOINED;
  }
  if (line.words.empty()) return UsageError("missing command (split, join, test, info or repair)");
  std::string command = line.words[0];
  if (command != "join" && command != "info" && command != "test" && command != "split" &&
      command != "repair") {
    return UsageError("unknown command " + command);
  }
  const char* operand_name = command == "split" ? "FILE" : "PART";
  if (line.words.size() < 2) return UsageError(std::string("missing ") + operand_name);
  if (line.words.size() > 2) return UsageError(std::string("unexpected argument ") + line.words[2]);
  for (const auto& [option, spelled] : line.given) {
    if (std::strstr(kOptions[option].commands, (" " + command + " ").c_str()) == nullptr) {
      return UsageError(command + " takes no option " + spelled);
    }
  }
  const char* operand = line.words[1];
  if (operand[0] == 0) return UsageError(std::string(operand_name) + " is empty");
  if (!PathFits((std::string("the path of ") + operand_name).c_str(), operand)) return EXIT_FAILED;

  bool quiet = line.Has("--quiet");
  bool json = line.Has("--json");
  Console console;
  ConsoleInit(&console, !quiet && !json && StreamIsTerminal(STREAM_STDERR));
  if (command == "info" || command == "test") {
    SetCommand set{operand, json, line.Has("--scan"), quiet, &console};
    return command == "info" ? RunInfo(set) : RunTest(set);
  }
  if (command == "repair") return RunRepair(RepairRequest{operand, line.Has("--scan"), quiet, &console});
  const char* target_dir = line.Has("--target-dir") ? line.Value("--target-dir") : "";
  if (!PathFits("the target directory", target_dir)) return EXIT_FAILED;
  if (command == "split") {
    uint32_t part_size = SPLIT_DEFAULT_PART_SIZE;
    if (const char* size = line.Value("--size")) {
      part_size = ParsePartSize(size);
      if (part_size == 0) {
        return UsageError(std::string("bad part size ") + size + " (1 to 2047M: digits with K, M or G)");
      }
    }
    std::string style = line.Has("--style") ? line.Value("--style") : "000";
    int32_t counter_style = ParseCounterStyle(style);
    if (counter_style < 0) return UsageError("--style is 000, r00 or aaa, not " + style);
    SplitCommand split{operand,           target_dir[0] != 0 ? target_dir : nullptr,
                       part_size,         counter_style,
                       line.Value("--comment"), line.Has("--mask"),
                       line.Has("--yes"), quiet,
                       &console};
    if (const char* percent = line.Value("--recovery")) {
      split.recovery_percent = ParseRecoveryPercent(percent);
      if (split.recovery_percent == 0) {
        return UsageError(std::string("bad recovery percentage ") + percent + " (1 to 100)");
      }
    }
    if (const char* block = line.Value("--block-size")) {
      if (split.recovery_percent == 0) return UsageError("--block-size needs --recovery");
      split.block_size = ParseBlockSize(block);
      if (split.block_size == 0) {
        return UsageError(std::string("bad block size ") + block +
                          " (4 to 64M, a multiple of 4: digits with K or M)");
      }
    }
    return RunSplit(split);
  }
  JoinRequest join{operand, target_dir, line.Has("--yes"), quiet, line.Has("--scan"),
                   line.Has("--rm")};
  std::vector<std::string> recovery_files;
  if (line.Has("--repair")) {
    int code = RepairBeforeJoin(RepairRequest{operand, join.scan, quiet, &console},
                                join.remove_parts, &recovery_files);
    if (code != EXIT_JOINED) return code;
    join.also_remove = &recovery_files;
  }
  return RunJoin(join);
}
