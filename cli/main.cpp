// main.cpp - vadelmik, the command-line front end: reads the command line,
// prints the information report, and hands joins to join_command.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/join_command.h"
#include "cli/terminal.h"
#include "cli/text_convert.h"
#include "format/part_format.h"
#include "join/join_worker.h"
#include "join/part_info.h"

#ifndef VADELMIK_VERSION
#define VADELMIK_VERSION "unknown"
#endif

namespace {

constexpr size_t kMaxPath = PATH_BUFFER_SIZE - 1;

constexpr const char kUsage[] =
    "usage: vadelmik join FIRST_PART [-d|--target-dir DIR] [-y|--yes] [-q|--quiet]\n"
    "       vadelmik info FIRST_PART\n"
    "       vadelmik --help | --version\n";

constexpr const char kHelp[] =
    "\n"
    "Joins the parts of a split file (FIRST_PART is the first of them, such as\n"
    "data.000) back into the file they were cut from, under the name stored in\n"
    "the set, or shows what a part's header says.\n"
    "\n"
    "  join FIRST_PART          join the set; status and failures go to stderr\n"
    "  info FIRST_PART          print the part's header information to stdout\n"
    "  -d, --target-dir DIR     write the joined file into DIR (default: the\n"
    "                           current directory)\n"
    "  -y, --yes                answer Yes to every question (replace an existing\n"
    "                           file, go on past an unknown header record);\n"
    "                           without it, questions are asked on the terminal\n"
    "                           and answered No when stdin is not a terminal\n"
    "  -q, --quiet              no status lines and no progress display\n"
    "  -h, --help               show this help\n"
    "      --version            show the version\n"
    "\n"
    "Ctrl-C cancels a join after the current part and removes the partial output;\n"
    "a second Ctrl-C stops at once and removes it too.\n"
    "\n"
    "Exit status: 0 joined (or information printed), 1 the join failed, 2 bad\n"
    "usage, 3 nothing joined (a question was answered No, or the join was cancelled).\n";

void Put(OutputStream stream, const std::string& text) { WriteText(stream, text); }

int UsageError(const std::string& message) {
  Put(STREAM_STDERR, "vadelmik: " + message + "\n" + kUsage);
  return EXIT_USAGE;
}

struct CommandLine {
  std::vector<const char*> words;  // command and operands
  bool help = false;
  bool version = false;
  bool yes = false;
  bool quiet = false;
  const char* target_dir = nullptr;
  std::string first_option;  // the first join option given, for "info"
};

void Remember(CommandLine* line, const std::string& option) {
  if (line->first_option.empty()) line->first_option = option;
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
      std::string value;
      size_t equals = name.find('=');
      bool has_value = equals != std::string::npos;
      if (has_value) {
        value = name.substr(equals + 1);
        name = name.substr(0, equals);
      }
      if (name == "--target-dir") {
        if (!has_value) {
          if (i + 1 >= argc) return "option --target-dir needs a directory";
          line->target_dir = argv[++i];
        } else {
          line->target_dir = arg + equals + 1;
        }
        Remember(line, name);
        continue;
      }
      if (has_value) return "option " + name + " takes no value";
      if (name == "--help") {
        line->help = true;
      } else if (name == "--version") {
        line->version = true;
      } else if (name == "--yes") {
        line->yes = true;
        Remember(line, name);
      } else if (name == "--quiet") {
        line->quiet = true;
        Remember(line, name);
      } else {
        return "unknown option " + name;
      }
    } else {
      // A cluster of short options: -yq, -d DIR, -dDIR.
      for (const char* c = arg + 1; *c != 0; ++c) {
        if (*c == 'h') {
          line->help = true;
        } else if (*c == 'y') {
          line->yes = true;
          Remember(line, "-y");
        } else if (*c == 'q') {
          line->quiet = true;
          Remember(line, "-q");
        } else if (*c == 'd') {
          if (c[1] != 0) {
            line->target_dir = c + 1;
          } else if (i + 1 < argc) {
            line->target_dir = argv[++i];
          } else {
            return "option -d needs a directory";
          }
          Remember(line, "-d");
          break;
        } else {
          return std::string("unknown option -") + *c;
        }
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

int RunInfo(const char* path) {
  char* text = new (std::nothrow) char[INFO_TEXT_SIZE];
  if (text == nullptr) {
    Put(STREAM_STDERR, "vadelmik: out of memory\n");
    return EXIT_FAILED;
  }
  DescribePart(path, text, PART_TEXT_MARKED);
  text[INFO_TEXT_SIZE - 1] = 0;
  size_t length = std::strlen(text);
  // A report ends with a line end; a failure is one line without one.
  bool described = length >= 2 && text[length - 2] == '\r' && text[length - 1] == '\n';
  std::string utf8 = Cp932ToUtf8(text);
  delete[] text;
  if (!described) {
    Put(STREAM_STDERR, utf8 + "\n");
    return EXIT_FAILED;
  }
  if (!WriteText(STREAM_STDOUT, utf8)) {
    Put(STREAM_STDERR, "vadelmik: cannot write to stdout\n");
    return EXIT_FAILED;
  }
  return EXIT_JOINED;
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
  if (line.words.empty()) return UsageError("missing command (join or info)");
  std::string command = line.words[0];
  if (command != "join" && command != "info") return UsageError("unknown command " + command);
  if (line.words.size() < 2) return UsageError("missing FIRST_PART");
  if (line.words.size() > 2) return UsageError(std::string("unexpected argument ") + line.words[2]);
  const char* first_part = line.words[1];
  if (first_part[0] == 0) return UsageError("FIRST_PART is empty");

  if (command == "info") {
    if (!line.first_option.empty()) return UsageError("info takes no option " + line.first_option);
    if (!PathFits("the path of FIRST_PART", first_part)) return EXIT_FAILED;
    return RunInfo(first_part);
  }
  const char* target_dir = line.target_dir != nullptr ? line.target_dir : "";
  if (!PathFits("the path of FIRST_PART", first_part) ||
      !PathFits("the target directory", target_dir)) {
    return EXIT_FAILED;
  }
  return RunJoin(JoinRequest{first_part, target_dir, line.yes, line.quiet});
}
