// command_table.cpp - vadelmik's commands and options, and the usage and
// help texts made from them.
#include "cli/command_table.h"

#include <cctype>
#include <cstring>

// Three constant tables feed both the lookups and the help texts. The finders scan them from the
// front, and the text builders walk kOptionUses, picking one command's rows and reaching each
// option's spelling through its long name. The tables are tied together only by these strings, so
// a use row must spell its command and option exactly as the other two tables do. The order of a
// command's rows in kOptionUses is the order its options are printed in.
const CommandRule kCommands[] = {
    {"split", "FILE", "cut FILE into parts FILE.000, FILE.001, ... (names on stdout)",
     "FILE is the file to cut; parts that exist are not replaced without -y."},
    {"join", "PART", "join the set into the file whose name the set stores",
     "PART is any part of the set: data.000, data.003, ... (or .r00, .aaa)."},
    {"test", "PART", "read every part of the set, write nothing, list every problem",
     "PART is any part of the set: data.000, data.003, ... (or .r00, .aaa)."},
    {"repair", "PART", "rebuild missing or damaged parts from the PAR2 data beside them",
     "PART is any part of the set: data.000, data.003, ... (or .r00, .aaa)."},
    {"info", "PART", "show what the header of the set's first part says",
     "PART is any part of the set: data.000, data.003, ... (or .r00, .aaa)."},
};
const size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

// The option finders return positions in this table, so an index means something only against this
// row order.
const OptionRule kOptions[] = {
    {"--target-dir", 'd', "DIR", "a directory", nullptr},
    {"--yes", 'y', nullptr, nullptr, nullptr},
    {"--quiet", 'q', nullptr, nullptr, nullptr},
    {"--size", 's', "SIZE", "a size", nullptr},
    {"--style", 0, "STYLE", "a style", "000 r00 aaa"},
    {"--comment", 0, "TEXT", "a text", nullptr},
    {"--mask", 0, nullptr, nullptr, nullptr},
    {"--scan", 0, nullptr, nullptr, nullptr},
    {"--rm", 0, nullptr, nullptr, nullptr},
    {"--json", 0, nullptr, nullptr, nullptr},
    {"--recovery", 0, "PERCENT", "a percentage", nullptr},
    {"--block-size", 0, "SIZE", "a size", nullptr},
    {"--repair", 0, nullptr, nullptr, nullptr},
};
const size_t kOptionCount = sizeof kOptions / sizeof kOptions[0];

const OptionUse kOptionUses[] = {
    {"split", "--size", "data per part: digits with K, M or G (default 100M)"},
    {"split", "--style", "the parts' counters: 000 (default), r00 or aaa"},
    {"split", "--mask", "mask the data with the set's key"},
    {"split", "--comment", "store TEXT as the set's comment"},
    {"split", "--recovery", "add PAR2 recovery data, PERCENT (1-100) of the parts"},
    {"split", "--block-size", "the recovery block size: digits with K or M"},
    {"split", "--target-dir", "write the parts into DIR (default: beside FILE)"},
    {"split", "--yes", "replace parts that exist"},
    {"split", "--quiet", "no status lines and no progress display"},
    {"join", "--target-dir", "write the joined file into DIR (default: here)"},
    {"join", "--yes", "answer Yes to every question instead of asking"},
    {"join", "--quiet", "no status lines and no progress display"},
    {"join", "--scan", "find missing parts in PART's folder by their headers"},
    {"join", "--rm", "remove the parts once the joined file is in place"},
    {"join", "--repair", "first repair the set from its PAR2 data when needed"},
    {"test", "--scan", "find missing parts in PART's folder by their headers"},
    {"test", "--json", "print the verdict as one JSON document on stdout"},
    {"test", "--quiet", "no notes and no progress display"},
    {"repair", "--scan", "find missing parts in PART's folder by their headers"},
    {"repair", "--quiet", "no notes and no progress display"},
    {"info", "--json", "print the information as one JSON document on stdout"},
    {"info", "--quiet", "no notes on stderr"},
};
const size_t kOptionUseCount = sizeof kOptionUses / sizeof kOptionUses[0];

// The match is exact and case-sensitive; the pointer leads into the constant table and is not the
// caller's to free.
const CommandRule* FindCommand(const std::string& name) {
  for (const CommandRule& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// Returns a position, 3 for "--size"; the dashes are part of the name. Running off the end leaves
// k at kOptionCount, which the caller must test for before indexing kOptions.
size_t FindLongOption(const std::string& long_name) {
  size_t k = 0;
  while (k < kOptionCount && long_name != kOptions[k].long_name) ++k;
  return k;
}

// Pass a real letter: 0 marks rows without a short name, so searching for 0 would stop at
// "--style", position 4.
size_t FindShortOption(char short_name) {
  size_t k = 0;
  while (k < kOptionCount && kOptions[k].short_name != short_name) ++k;
  return k;
}

// Both names must match in the same row, so "info" with "--scan" is false although each exists; an
// unknown name is false too.
bool CommandTakesOption(const std::string& command, const char* long_name) {
  for (const OptionUse& use : kOptionUses) {
    if (command == use.command && std::strcmp(long_name, use.long_name) == 0) return true;
  }
  return false;
}

namespace {

constexpr size_t kWidth = 79;
// Wide enough for the longest left part, "      --recovery PERCENT" at 24 columns, with two blanks
// to spare.
constexpr size_t kHelpColumn = 26;
// Must not be less than the longest "  COMMAND OPERAND", now "  repair PART" at 13 columns:
// CommandListText subtracts that length from it in unsigned arithmetic.
constexpr size_t kCommandColumn = 14;

// Does no check of its own: long_name has to be in kOptions, or the index is one past the last
// row.
const OptionRule& Option(const char* long_name) { return kOptions[FindLongOption(long_name)]; }

// "[-d|--target-dir DIR]", "[--style 000|r00|aaa]", "[--mask]".
std::string UsageItem(const OptionRule& option) {
  std::string item = "[";
  if (option.short_name != 0) item += std::string("-") + option.short_name + "|";
  item += option.long_name;
  // Choices win over the value's name, so "--style" shows its three values and not STYLE.
  if (option.choices != nullptr) {
    std::string choices = option.choices;
    for (char& c : choices) {
      if (c == ' ') c = '|';
    }
    item += " " + choices;
  } else if (option.value_name != nullptr) {
    item += std::string(" ") + option.value_name;
  }
  return item + "]";
}

// lead + "vadelmik COMMAND OPERAND [...] [...]", wrapped under its first item.
std::string UsageLine(const std::string& lead, const CommandRule& command) {
  std::string line = lead + "vadelmik " + command.name + " " + command.operand;
  // The column of the operand, where wrapped items start: for split after "usage: " it is 7 + 9 +
  // 5 + 1 = 22.
  const size_t indent = lead.size() + std::strlen("vadelmik ") + std::strlen(command.name) + 1;
  std::string text;
  for (const OptionUse& use : kOptionUses) {
    if (std::strcmp(use.command, command.name) != 0) continue;
    std::string item = UsageItem(Option(use.long_name));
    // The 1 is the blank before the item. A line may fill all 79 columns, and an item is never
    // split.
    if (line.size() + 1 + item.size() > kWidth) {
      text += line + "\n";
      // One blank short of the indent, because the append below puts a blank before each item.
      line = std::string(indent - 1, ' ');
    }
    line += " " + item;
  }
  return text + line + "\n";
}

// "  -d, --target-dir DIR" padded to the help column, then the help.
std::string HelpLine(const OptionRule& option, const char* help) {
  // Six blanks take the room of "  -d, ", so long names line up with or without a short one.
  std::string left = option.short_name != 0 ? std::string("  -") + option.short_name + ", " : "      ";
  left += option.long_name;
  if (option.value_name != nullptr) left += std::string(" ") + option.value_name;
  // "  -d, --target-dir DIR" is 22 wide and gets 4 blanks; a left part that reaches the column
  // still gets one, so the help never touches it.
  left += left.size() < kHelpColumn ? std::string(kHelpColumn - left.size(), ' ') : " ";
  return left + help + "\n";
}

}  // namespace

std::string UsageText() {
  std::string text;
  for (size_t i = 0; i < kCommandCount; ++i) {
    // The seven blanks are as wide as "usage: ", which lines up the commands.
    text += UsageLine(i == 0 ? "usage: " : "       ", kCommands[i]);
  }
  return text + "       vadelmik [COMMAND] --help | --version\n";
}

std::string CommandHelpText(const CommandRule& command) {
  std::string text = UsageLine("usage: ", command) + "\n";
  std::string summary = command.summary;
  // The tables keep summaries in lower case for CommandListText, so only this copy is capitalized.
  // The cast matters because toupper is undefined for negative char values.
  summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
  text += summary + ".\n" + command.operand_help + "\n\n";
  for (const OptionUse& use : kOptionUses) {
    if (std::strcmp(use.command, command.name) == 0) text += HelpLine(Option(use.long_name), use.help);
  }
  // "--help" has no row in the tables, so its line is made from a temporary rule here and
  // UsageText spells it out by hand.
  return text + HelpLine(OptionRule{"--help", 'h', nullptr, nullptr, nullptr}, "show this help");
}

std::string CommandListText() {
  std::string text;
  for (const CommandRule& command : kCommands) {
    std::string left = std::string("  ") + command.name + " " + command.operand;
    text += left + std::string(kCommandColumn - left.size(), ' ') + command.summary + "\n";
  }
  return text;
}
