// command_table.h - vadelmik's commands and options, written once: the
// parser, the usage lines, the general help and each command's --help read
// them, and the package tests check the man page and the bash completion
// against what --help prints. A new option is one row in kOptions and one
// row in kOptionUses per command that takes it.
#pragma once

#include <cstddef>
#include <string>

struct CommandRule {
  const char* name;     // "join"
  const char* operand;  // "FILE" or "PART", as usage and errors spell it
  const char* summary;  // one line: what the command does
  const char* operand_help;  // one line: what the operand names
};

struct OptionRule {
  const char* long_name;   // "--target-dir"
  char short_name;         // 'd'; 0: none
  const char* value_name;  // "DIR" in usage and help; null: a flag
  const char* value_what;  // "a directory" in "option -d needs a directory"
  const char* choices;     // the values it takes, blank-separated; null: any
};

// One option of one command, in the order usage and help show them.
struct OptionUse {
  const char* command;    // a CommandRule's name
  const char* long_name;  // an OptionRule's long name
  const char* help;       // one line under "vadelmik COMMAND --help"
};

extern const CommandRule kCommands[];
extern const size_t kCommandCount;
extern const OptionRule kOptions[];
extern const size_t kOptionCount;
extern const OptionUse kOptionUses[];
extern const size_t kOptionUseCount;

// Null when there is no such command.
const CommandRule* FindCommand(const std::string& name);
// kOptionCount when there is no such option.
size_t FindLongOption(const std::string& long_name);
size_t FindShortOption(char short_name);
bool CommandTakesOption(const std::string& command, const char* long_name);

// "usage: vadelmik split FILE [...]" and a line for every other command,
// wrapped below 80 columns, then "--help | --version"; ends with "\n".
std::string UsageText();
// The usage of one command, what it does and each of its options on a line.
std::string CommandHelpText(const CommandRule& command);
// The commands, each with its summary, as the general help lists them.
std::string CommandListText();
