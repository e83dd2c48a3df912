// main.cpp - vadelmik, the command-line front end: reads the command line
// and hands each command to its own unit.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_table.h"
#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/join_command.h"
#include "cli/repair_command.h"
#include "cli/set_test.h"
#include "cli/split_command.h"
#include "cli/split_recovery.h"
#include "cli/terminal.h"
#include "cli/text_convert.h"
#include "join/join_worker.h"
#include "join/split_file.h"

#ifndef VADELMIK_VERSION
// Has to be a string literal: main joins it to the text before and after it at compile time.
#define VADELMIK_VERSION "unknown"
#endif

namespace {

// The longest path in bytes, one less than the buffer, which also has to hold the closing zero.
constexpr size_t kMaxPath = PATH_BUFFER_SIZE - 1;

constexpr const char kAbout[] =
    "\n"
    "Cuts a file into a set of parts, joins the parts of a set back into the file\n"
    "they were cut from (under the name stored in the set), checks a set,\n"
    "repairs it from PAR2 recovery data, or shows what a part's header says.\n"
    "PART is any part of the set (data.000, data.003, ...): the header of a\n"
    "later part says where it stands, and the set is taken from its first part.\n"
    "\n";

constexpr const char kHelpEnd[] =
    "\n"
    "vadelmik COMMAND --help explains the options of COMMAND.\n"
    "\n"
    "Ctrl-C cancels a join within the chunk being read (256 KiB) and removes the\n"
    "partial output; a second Ctrl-C stops at once and removes it too.\n"
    "\n"
    "Exit status: 0 done (joined, split, the set tested whole or repaired,\n"
    "information printed), 1 failed (or problems found by test, or a set repair\n"
    "could not make whole), 2 bad usage, 3 nothing joined (a question was\n"
    "answered No, or the command was cancelled).\n";

// Drops the result of the write. That suits stderr, where a failed message could not be reported
// anywhere else; text for stdout goes through PutOut, which does look at the result.
void Put(OutputStream stream, const std::string& text) { WriteText(stream, text); }

// --help and --version succeed only when their text reached stdout.
int PutOut(const std::string& text) {
  if (WriteText(STREAM_STDOUT, text)) return EXIT_OK;
  Put(STREAM_STDERR, "vadelmik: cannot write to stdout\n");
  return EXIT_FAILED;
}

// The message quotes arguments, which a glob may fill with any byte: their
// controls are shown as '?', as in every other output.
int UsageError(const std::string& message) {
  // Only the message is converted, as only it can hold bytes from the command line; the usage text
  // is added as it stands.
  Put(STREAM_STDERR,
      "vadelmik: " + NativeTextToUtf8(message) + "\n" + UsageText());
  return EXIT_USAGE;
}

// The parsed line, before it is known whether the command accepts it. The pointers in words and
// values lead into the argument array, so that array must stay in place and unchanged until the
// command has run.
struct CommandLine {
  std::vector<const char*> words;  // command and operands
  bool help = false;
  bool version = false;
  // One slot for each entry of kOptions, at the same index; null means not given. An empty value,
  // as in --size=, is not null and therefore counts as given.
  std::vector<const char*> values = std::vector<const char*>(kOptionCount);  // a flag: ""
  // Keeps the spelling as typed, so that CheckCommandLine can complain about -d when the user
  // wrote -d and not the long name.
  std::vector<std::pair<size_t, std::string>> given;  // option index, as spelled

  bool Has(const char* long_name) const { return Value(long_name) != nullptr; }
  // The name must match the table exactly, dashes included. A name that is not in the table gives
  // null, just like an option that was not given.
  const char* Value(const char* long_name) const {
    for (size_t i = 0; i < kOptionCount; ++i) {
      if (std::strcmp(kOptions[i].long_name, long_name) == 0) return values[i];
    }
    return nullptr;
  }
};

// An option with a value given twice (-d a -d b) would leave one of them
// unused without a word: an error, not a silent choice.
bool Set(CommandLine* line, size_t option, const char* value, const std::string& spelled) {
  // Only options with a value are refused the second time; a repeated flag such as -qq changes
  // nothing and is accepted.
  if (kOptions[option].value_name != nullptr && line->values[option] != nullptr) return false;
  line->values[option] = value;
  line->given.emplace_back(option, spelled);
  return true;
}

std::string GivenTwice(const std::string& spelled) {
  return "option " + spelled + " is given more than once";
}

// Returns an empty text when the arguments parse, else the error line.
std::string Parse(int argc, char** argv, CommandLine* line) {
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // A lone "-" is a word, and so is an empty argument, which CheckCommandLine refuses later if
    // it is the operand. After "--" everything is a word: split -- -odd.bin names the file
    // -odd.bin.
    if (options_done || arg[0] != '-' || arg[1] == 0) {
      line->words.push_back(arg);
    } else if (std::strcmp(arg, "--") == 0) {
      options_done = true;
    } else if (arg[1] == '-') {
      std::string name = arg;
      // Only the first equals sign separates. In --size=10M it is at index 6, so the name is
      // --size and the value starts at arg + 7; --comment=a=b gives the value a=b. The value
      // points into arg and not into name, which is gone after this round of the loop.
      size_t equals = name.find('=');
      bool has_value = equals != std::string::npos;
      if (has_value) name = name.substr(0, equals);
      // These two are not looked up in the option table and have their own fields, so they work
      // with any command or with none.
      if (name == "--help" || name == "--version") {
        if (has_value) return "option " + name + " takes no value";
        (name == "--help" ? line->help : line->version) = true;
        continue;
      }
      size_t k = FindLongOption(name);
      if (k == kOptionCount) return "unknown option " + name;
      const OptionRule& option = kOptions[k];
      if (option.value_name == nullptr) {
        if (has_value) return "option " + name + " takes no value";
        // The result can be ignored, as Set refuses only options that have a value.
        Set(line, k, "", name);
      } else if (has_value) {
        if (!Set(line, k, arg + equals + 1, name)) return GivenTwice(name);
      } else {
        if (i + 1 >= argc) return "option " + name + " needs " + option.value_what;
        // The next argument is taken whatever it looks like, so a value may begin with a dash.
        // Moving i on keeps it from being read again as an option or a word.
        if (!Set(line, k, argv[++i], name)) return GivenTwice(name);
      }
    } else {
      // A cluster of short options: -yq, -d DIR, -dDIR.
      for (const char* c = arg + 1; *c != 0; ++c) {
        if (*c == 'h') {
          line->help = true;
          continue;
        }
        size_t k = FindShortOption(*c);
        if (k == kOptionCount) return std::string("unknown option -") + *c;
        std::string spelled = std::string("-") + *c;
        if (kOptions[k].value_name == nullptr) {
          Set(line, k, "", spelled);
          continue;
        }
        // An option with a value ends the cluster: what follows its letter is the value, so -dDIR
        // gives DIR and -d=DIR gives =DIR. With nothing behind the letter, as in -yd out, the next
        // argument is the value.
        if (c[1] != 0) {
          if (!Set(line, k, c + 1, spelled)) return GivenTwice(spelled);
        } else if (i + 1 < argc) {
          if (!Set(line, k, argv[++i], spelled)) return GivenTwice(spelled);
        } else {
          return "option " + spelled + " needs " + kOptions[k].value_what;
        }
        break;
      }
    }
  }
  return "";
}

// A path longer than the system takes is refused whole, never cut.
bool PathFits(const char* what, const char* path) {
  // Two limits must hold: the size of the program's own path buffers, and what the platform
  // accepts.
  if (std::strlen(path) <= kMaxPath && PlatformPathFits(path)) return true;
  Put(STREAM_STDERR, std::string("vadelmik: ") + what +
                         " is longer than this system's paths may be\n");
  return false;
}

// The first word as a command that takes the line's operand and options:
// an empty text, with *rule set, or the usage error.
std::string CheckCommandLine(const CommandLine& line, const CommandRule** rule) {
  // Each check relies on the ones before it: the rule supplies the operand's name for the
  // messages, and words[1] exists only after the count is checked. RunCommand reads both words
  // without testing again.
  if (line.words.empty()) return "missing command (split, join, test, info or repair)";
  std::string command = line.words[0];
  *rule = FindCommand(command);
  if (*rule == nullptr) return "unknown command " + command;
  const char* operand_name = (*rule)->operand;
  if (line.words.size() < 2) return std::string("missing ") + operand_name;
  if (line.words.size() > 2) return std::string("unexpected argument ") + line.words[2];
  // Options can be judged only now, since they may stand before the command word, as in --mask
  // split FILE.
  for (const auto& [option, spelled] : line.given) {
    if (!CommandTakesOption(command, kOptions[option].long_name)) {
      return command + " takes no option " + spelled;
    }
  }
  if (line.words[1][0] == 0) return std::string(operand_name) + " is empty";
  return "";
}

// Runs before CheckCommandLine, so help needs no operand: "vadelmik join --help" is enough.
// Without a command it prints the general help; an unknown command is a usage error even here.
int ShowHelp(const CommandLine& line) {
  if (line.words.empty()) {
    return PutOut(UsageText() + kAbout + CommandListText() + kHelpEnd);
  }
  const CommandRule* command = FindCommand(line.words[0]);
  if (command == nullptr) return UsageError(std::string("unknown command ") + line.words[0]);
  return PutOut(CommandHelpText(*command));
}

int RunSplitLine(const CommandLine& line, const char* target_dir, bool quiet, Console* console) {
  uint32_t part_size = SPLIT_DEFAULT_PART_SIZE;
  if (const char* size = line.Value("--size")) {
    part_size = ParsePartSize(size);
    // The parsers called here return 0 for text they do not accept, and 0 is no valid size or
    // percentage, so one test covers both. ParseCounterStyle uses a negative number instead, as
    // its results start at 0 or above.
    if (part_size == 0) {
      return UsageError(std::string("bad part size ") + size + " (1 to 2047M: digits with K, M or G)");
    }
  }
  std::string style = line.Has("--style") ? line.Value("--style") : "000";
  int32_t counter_style = ParseCounterStyle(style);
  if (counter_style < 0) return UsageError("--style is 000, r00 or aaa, not " + style);
  SplitCommand split{line.words[1],           target_dir[0] != 0 ? target_dir : nullptr,
                     part_size,               counter_style,
                     line.Value("--comment"), line.Has("--mask"),
                     line.Has("--yes"),       quiet,
                     console};
  if (const char* percent = line.Value("--recovery")) {
    split.recovery_percent = ParseRecoveryPercent(percent);
    if (split.recovery_percent == 0) {
      return UsageError(std::string("bad recovery percentage ") + percent + " (1 to 100)");
    }
  }
  if (const char* block = line.Value("--block-size")) {
    // Has to follow the reading of --recovery: a percentage of 0 at this point means that the
    // option was not given, as a bad one has already returned.
    if (split.recovery_percent == 0) return UsageError("--block-size needs --recovery");
    split.block_size = ParseBlockSize(block);
    if (split.block_size == 0) {
      return UsageError(std::string("bad block size ") + block +
                        " (4 to 64M, a multiple of 4: digits with K or M)");
    }
  }
  return RunSplit(split);
}

// A command line that CheckCommandLine took.
int RunCommand(const CommandLine& line, const CommandRule& rule) {
  const std::string command = line.words[0];
  const char* operand = line.words[1];
  // A path that is too long ends with the failure status and without the usage text: the line was
  // well formed, the system just cannot take it.
  if (!PathFits((std::string("the path of ") + rule.operand).c_str(), operand)) return EXIT_FAILED;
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
  if (command == "split") return RunSplitLine(line, target_dir, quiet, &console);
  JoinRequest join{operand, target_dir, line.Has("--yes"), quiet, line.Has("--scan"),
                   line.Has("--rm")};
  // Declared outside the if because the join request keeps only a pointer to it: the list must
  // live until RunJoin returns.
  std::vector<std::string> recovery_files;
  if (line.Has("--repair")) {
    int code = RepairBeforeJoin(RepairRequest{operand, join.scan, quiet, &console},
                                join.remove_parts, &recovery_files);
    // The join starts only when the step before it succeeded; any other status becomes the status
    // of the whole command.
    if (code != EXIT_OK) return code;
    join.also_remove = &recovery_files;
  }
  return RunJoin(join);
}

}  // namespace

// The arguments are converted first, so that everything after it works on UTF-8. A parse error
// wins over --help, and --help over --version; both are answered before the command and its
// operand are checked.
int main(int argc, char** argv) {
  if (!ArgumentsAsUtf8(&argc, &argv)) {
    return UsageError("an argument holds a character that UTF-8 cannot hold");
  }
  CommandLine line;
  std::string error = Parse(argc, argv, &line);
  if (!error.empty()) return UsageError(error);
  if (line.help) return ShowHelp(line);
  if (line.version) return PutOut("vadelmik " VADELMIK_VERSION "\n");
  const CommandRule* rule = nullptr;
  error = CheckCommandLine(line, &rule);
  if (!error.empty()) return UsageError(error);
  return RunCommand(line, *rule);
}
