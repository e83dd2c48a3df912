// set_test.cpp - "vadelmik test" and "vadelmik info": a set check with its
// problems listed on stdout, and the information report of the part that
// stands at position 0.
#include "cli/set_test.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/json_report.h"
#include "cli/recovery_front.h"
#include "cli/terminal.h"
#include "cli/text_convert.h"
#include "join/part_info.h"
#include "join/set_check.h"
#include "platform/platform.h"

namespace {

// A report that cannot reach stdout (a full disk, a closed pipe) fails,
// and says why: test's exit code 1 alone would read as problems found.
bool PutOut(const SetCommand& command, const std::string& text) {
  if (WriteText(STREAM_STDOUT, text)) return true;
  ConsoleLine(command.console, "vadelmik: cannot write to stdout");
  return false;
}

void Note(const SetCommand& command, const std::string& text) {
  if (!command.quiet) ConsoleLine(command.console, "vadelmik: " + NativeTextToUtf8(text));
}

void NoteStart(const SetCommand& command, int32_t position, const std::string& first) {
  if (position <= 0) return;
  Note(command, std::string(command.given) + " stands at position " + std::to_string(position) +
                    " of its set; starting from " + first);
}

struct TestProgress {
  Console* console;
  uint64_t total;
};

void OnPart(void* context, const char* path, uint64_t bytes_before) {
  TestProgress* p = static_cast<TestProgress*>(context);
  ConsoleSetPart(p->console, "testing:" + NativeTextToUtf8(path));
  ConsoleSetBytes(p->console, static_cast<uint32_t>(bytes_before), static_cast<uint32_t>(p->total));
}

void OnBytes(void* context, uint64_t bytes) {
  TestProgress* p = static_cast<TestProgress*>(context);
  ConsoleSetBytes(p->console, static_cast<uint32_t>(bytes), static_cast<uint32_t>(p->total));
}

std::string Summary(const SetCheck& check) {
  char line[160];
  if (SetIsWhole(check)) {
    std::snprintf(line, sizeof line, "the set would join: %d part%s, %llu bytes, set id 0x%04X\n",
                  check.expected_parts, check.expected_parts == 1 ? "" : "s",
                  static_cast<unsigned long long>(check.data_total),
                  static_cast<unsigned>(check.set_id));
  } else {
    std::snprintf(line, sizeof line, "%zu problem%s; the set would not join\n",
                  check.problems.size(), check.problems.size() == 1 ? "" : "s");
  }
  return line;
}

}  // namespace

int RunTest(const SetCommand& command) {
  SetCheckOptions options;
  options.scan = command.scan;
  TestProgress progress{command.console, 0};
  bool show_progress = !command.json && !command.quiet && command.console->progress_enabled;
  if (show_progress) {
    // The total is only known once part 0 is read; its file information
    // holds it, so a first quick look at headers is not needed.
    PartProbe probe;
    NamePattern pattern;
    int32_t position = 0;
    if (PatternForAnyPart(command.given, &pattern, &position, &probe)) {
      char first[NAME_BUFFER_SIZE];
      FormatPartName(&pattern, first, 0);
      PartProbe head;
      ProbePart(first, false, 0, &head);
      if (ProbeHeaderSound(head) && head.has_file_info) progress.total = head.file_info.size;
    }
    options.on_part = OnPart;
    options.on_bytes = OnBytes;
    options.context = &progress;
  }
  SetCheck check;
  CheckSet(command.given, options, &check);
  ConsoleClearProgress(command.console);
  if (!check.name_ok) {
    ConsoleLine(command.console,
                "vadelmik: " + NativeTextToUtf8(command.given) +
                    ": no part names can be formed from this path");
    return EXIT_FAILED;
  }
  NoteStart(command, check.given_position, check.first_path);
  for (const SetPart& part : check.parts) {
    if (part.stand_in) {
      Note(command, part.path + " stands in for position " + std::to_string(part.position) +
                        " (found by --scan)");
    }
  }
  // A set that is not whole as it stands still fails the test; the
  // recovery data beside it only says whether a repair would help. Where
  // no part was found, PAR2 files that describe the set still tell (repair
  // rebuilds from them alone); without such files there is no set to say
  // it of.
  SetRecovery recovery;
  bool looked = !SetIsWhole(check);
  if (looked) {
    RecoveryProgress engine_progress;
    BeginRecoveryWork(command.console, show_progress, &engine_progress);
    LookForRecovery(command.given, check, command.scan, &engine_progress, &recovery);
    EndRecoveryWork();
    if (RecoveryInterrupted()) {
      ConsoleLine(command.console, "vadelmik: cancelled");
      return EXIT_NOT_JOINED;
    }
    if (check.highest_seen < 0 && !recovery.found) looked = false;
  }
  if (command.json) {
    TestRecovery verdict{recovery.found, recovery.repairable, recovery.blocks_needed,
                         recovery.blocks_available};
    if (!PutOut(command, TestJson(command.given, check, looked ? &verdict : nullptr))) return EXIT_FAILED;
    return SetIsWhole(check) ? EXIT_OK : EXIT_FAILED;
  }
  std::string out;
  for (const SetProblem& problem : check.problems) out += ProblemText(problem, &check) + "\n";
  out += Summary(check);
  if (looked) out += RecoveryLine(recovery) + "\n";
  if (!PutOut(command, out)) return EXIT_FAILED;
  return SetIsWhole(check) ? EXIT_OK : EXIT_FAILED;
}

int RunInfo(const SetCommand& command) {
  NamePattern pattern;
  int32_t position = 0;
  PartProbe given_probe;
  std::string path = command.given;
  if (PatternForAnyPart(command.given, &pattern, &position, &given_probe) && position > 0) {
    char first[NAME_BUFFER_SIZE];
    FormatPartName(&pattern, first, 0);
    bool first_there = PlatformNameExists(first) != 0;
    PartProbe first_probe;
    if (first_there) ProbePart(first, false, 0, &first_probe);
    if (first_there && ProbeHeaderSound(first_probe) &&
        first_probe.header.set_id != given_probe.header.set_id) {
      // A first part of another set says nothing of this one's file.
      char ids[64];
      std::snprintf(ids, sizeof ids, " (set id 0x%04X, not 0x%04X)",
                    static_cast<unsigned>(first_probe.header.set_id),
                    static_cast<unsigned>(given_probe.header.set_id));
      Note(command, std::string(command.given) + " stands at position " + std::to_string(position) +
                        "; " + first + " is a part of another set" + ids + ", so this describes " +
                        command.given);
      position = 0;
    } else if (first_there) {
      NoteStart(command, position, first);
      path = first;
    } else {
      Note(command, std::string(command.given) + " stands at position " + std::to_string(position) +
                        "; " + first + " is missing, so this describes " + command.given);
      position = 0;
    }
  } else {
    position = 0;
  }
  if (command.json) {
    PartProbe probe;
    PlatformClearFailure();
    ProbePart(path.c_str(), true, 0, &probe);
    if (probe.read_result == READ_CANNOT_OPEN) {
      ConsoleLine(command.console, Cp932ToUtf8(ReadFailureText(READ_CANNOT_OPEN)) +
                                       FailureSuffix(PlatformLastFailure()));
      return EXIT_FAILED;
    }
    return PutOut(command, InfoJson(path, probe, position)) ? EXIT_OK : EXIT_FAILED;
  }
  char* text = new (std::nothrow) char[INFO_TEXT_SIZE];
  if (text == nullptr) {
    ConsoleLine(command.console, "vadelmik: out of memory");
    return EXIT_FAILED;
  }
  PlatformClearFailure();
  DescribePart(path.c_str(), text, PART_TEXT_MARKED);
  // Taken at once: what follows calls the seam too.
  PlatformFailure failure = PlatformLastFailure();
  text[INFO_TEXT_SIZE - 1] = 0;
  size_t length = std::strlen(text);
  // A report ends with a line end; a failure is one line without one.
  bool described = length >= 2 && text[length - 2] == '\r' && text[length - 1] == '\n';
  std::string utf8 = Cp932ToUtf8(text);
  delete[] text;
  if (!described) {
    // As join does: the system's reason after the engine's text.
    ConsoleLine(command.console, utf8 + FailureSuffix(failure));
    return EXIT_FAILED;
  }
  return PutOut(command, utf8) ? EXIT_OK : EXIT_FAILED;
}
