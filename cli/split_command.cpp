// split_command.cpp - "vadelmik split": options into a SplitRequest, a
// random set id, the progress line, and the names written on stdout.
#include "cli/split_command.h"

#include <atomic>
#include <cstdio>
#include <random>

#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/split_recovery.h"
#include "cli/terminal.h"
#include "cli/text_convert.h"
#include "join/join_worker.h"
#include "join/part_verdict.h"
#include "join/split_file.h"
#include "join/set_check.h"
#include "naming/name_pattern.h"

namespace {

// A masked set's key is the set id's low byte; 0 there would fall back to
// the one fixed default key shared by every set, so it is never chosen.
uint16_t RandomSetId(bool masked) {
  std::random_device device;
  for (;;) {
    uint16_t id = static_cast<uint16_t>(device() & 0xFFFF);
    if (!masked || (id & 0xFF) != 0) return id;
  }
}

// The join's own text for the name it would refuse.
std::string SplitNameRefusal(const SplitResult& r) {
  char text[STATUS_TEXT_SIZE];
  TextSpan span;
  FormatWorkerText(text, sizeof text, FaultText(static_cast<PartFault>(r.value)), r.path.c_str(), 0,
                   &span);
  std::string out = WorkerTextToUtf8(text, span);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out + " (a join would refuse the set)";
}

// overwrite: -y was given, so a part that exists was taken or swapped
// during the split, and -y is no advice.
std::string ErrorText(const SplitResult& r, bool overwrite) {
  std::string path = NativeTextToUtf8(r.path);
  switch (r.error) {
    case SPLIT_OK:
      return "";
    case SPLIT_CANNOT_OPEN:
      return path + ": cannot be opened";
    case SPLIT_TOO_LARGE:
      return path + ": 4 GiB or larger; the size of a joined file is stored in 32 bits";
    case SPLIT_TOO_MANY_PARTS:
      return "the file needs " + std::to_string(r.value) + " parts, but the counter style has " +
             std::to_string(r.expected) + " names; choose a larger -s";
    case SPLIT_NAME_UNUSABLE:
      return path + ": the file name cannot be stored (it has no code page 932 form, or holds \\ "
                    "or :)";
    case SPLIT_NAME_REFUSED:
      return SplitNameRefusal(r);
    case SPLIT_COMMENT_UNUSABLE:
      return "the comment cannot be stored (it has no code page 932 form, or is too long)";
    case SPLIT_PATH_HAS_STAR:
      return path + ": a join takes the '*' in this path for the place of the counter, so it "
                    "could not find the parts";
    case SPLIT_PATH_TOO_LONG:
      return path + ": a part's name would be longer than this system's paths may be";
    case SPLIT_EXISTS:
      if (overwrite) return path + ": another file took this name during the split; it is not replaced";
      return path + " exists; -y replaces existing parts";
    case SPLIT_CANNOT_CREATE:
      return path + ": cannot be created";
    case SPLIT_READ_ERROR:
      return path + ": read error (did the file change during the split?)";
    case SPLIT_WRITE_ERROR:
      return path + ": write error";
    case SPLIT_SOURCE_CHANGED:
      return path + ": changed while it was being split (its size or time is not what it was); "
                    "no part written";
    case SPLIT_CANCELLED:
      return "cancelled; no part written";
    case SPLIT_NOT_PLACED:
      return "no part written";
  }
  return "split failed";
}

// Ctrl-C, SIGTERM and SIGHUP stop the split at its next chunk; it then
// removes what it has written, and an old set stays as it was.
std::atomic<int32_t> g_split_run{1};

void OnSplitInterrupt() { g_split_run.store(0); }

struct Progress {
  Console* console;
};

// The recovery data, made from the parts while they are still under their
// temporary names, so that a failure leaves an old set as it was.
struct Placing {
  const SplitRecoveryRequest* request;
  SplitRecoveryResult* made;
};

int MakeRecoveryBeforePlacing(void* context, const std::vector<std::string>& temporaries,
                              const std::vector<std::string>& names) {
  Placing* placing = static_cast<Placing*>(context);
  ConsoleClearProgress(placing->request->console);
  MakeSplitRecovery(*placing->request, temporaries, names, placing->made);
  // The recovery work took Ctrl-C for its own; the split takes it back
  // for the renames that follow.
  CatchInterrupts(OnSplitInterrupt);
  return placing->made->exit_code == EXIT_OK;
}

void OnPart(void* context, const char* path, uint64_t done, uint64_t total) {
  Console* console = static_cast<Progress*>(context)->console;
  ConsoleSetPart(console, "writing:" + NativeTextToUtf8(path));
  ConsoleSetBytes(console, static_cast<uint32_t>(done), static_cast<uint32_t>(total));
}

void OnBytes(void* context, uint64_t done, uint64_t total) {
  Console* console = static_cast<Progress*>(context)->console;
  ConsoleSetBytes(console, static_cast<uint32_t>(done), static_cast<uint32_t>(total));
  ConsoleTick(console);
}

}  // namespace

uint64_t ParseSize(const std::string& text, uint64_t largest) {
  uint64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    if (value > largest) return 0;
  }
  if (i == 0) return 0;
  std::string unit = text.substr(i);
  if (unit.size() == 2 && (unit[1] == 'b' || unit[1] == 'B')) unit.pop_back();
  if (unit == "k" || unit == "K") {
    value <<= 10;
  } else if (unit == "m" || unit == "M") {
    value <<= 20;
  } else if (unit == "g" || unit == "G") {
    value <<= 30;
  } else if (!unit.empty()) {
    return 0;
  }
  return value > largest ? 0 : value;
}

uint32_t ParsePartSize(const std::string& text) {
  return static_cast<uint32_t>(ParseSize(text, SPLIT_LARGEST_PART));
}

// A style is named by its first name, as the counter forms it.
int32_t ParseCounterStyle(const std::string& text) {
  for (int32_t style : {COUNTER_DIGITS, COUNTER_R_DIGITS, COUNTER_LETTERS}) {
    char first[4] = {};
    FormatCounter(style, 0, first);
    if (text == first) return style;
  }
  return -1;
}

int RunSplit(const SplitCommand& command) {
  SplitRequest request{};
  request.input = command.input;
  request.target_dir = command.target_dir;
  request.part_size = command.part_size;
  request.style = command.style;
  request.masked = command.masked;
  request.comment = command.comment;
  request.overwrite = command.overwrite;
  request.set_id = RandomSetId(command.masked);
  request.run_flag = &g_split_run;

  SplitRecoveryRequest recovery{command.recovery_percent,
                                command.block_size,
                                command.target_dir != nullptr && command.target_dir[0] != 0
                                    ? command.target_dir
                                    : NativeDirectoryOf(command.input),
                                NativeFinalComponent(command.input, PLATFORM_SEPARATOR),
                                command.overwrite,
                                command.quiet,
                                command.console};
  if (recovery.percent != 0 && !command.overwrite) {
    std::string taken = TakenRecoveryName(recovery);
    if (!taken.empty()) {
      ConsoleLine(command.console, "vadelmik: " + NativeTextToUtf8(taken) + " exists; -y replaces it");
      return EXIT_FAILED;
    }
  }

  Progress context{command.console};
  SplitProgress progress{OnPart, OnBytes, &context};
  bool show = !command.quiet && command.console->progress_enabled;
  SplitResult result;
  SplitRecoveryResult made{EXIT_OK, {}, ""};
  Placing placing{&recovery, &made};
  if (recovery.percent != 0) {
    request.before_placing = MakeRecoveryBeforePlacing;
    request.placing_context = &placing;
  }
  g_split_run.store(1);
  CatchInterrupts(OnSplitInterrupt);
  SplitFile(request, show ? &progress : nullptr, &result);
  ReleaseInterrupts();
  ConsoleClearProgress(command.console);
  if (result.error == SPLIT_NOT_PLACED) {
    // Parts without the recovery data asked for are no finished split.
    ConsoleLine(command.console, made.exit_code == EXIT_NOT_JOINED
                                     ? "vadelmik: cancelled; no part written"
                                     : "vadelmik: no part written");
    return made.exit_code;
  }
  if (result.error != SPLIT_OK) {
    // The parts could not take their names: their recovery data goes too.
    for (const std::string& file : made.written) PlatformDeleteFile(file.c_str());
    ConsoleLine(command.console,
                "vadelmik: " + ErrorText(result, command.overwrite) + FailureSuffix(result.failure));
    return result.error == SPLIT_CANCELLED ? EXIT_NOT_JOINED : EXIT_FAILED;
  }
  std::string names;
  for (const std::string& part : result.parts) names += NativeTextToUtf8(part) + "\n";
  for (const std::string& file : made.written) names += NativeTextToUtf8(file) + "\n";
  bool written = WriteText(STREAM_STDOUT, names);
  if (!command.quiet) {
    char line[160];
    std::snprintf(line, sizeof line, "vadelmik: %zu part%s, set id 0x%04X%s", result.parts.size(),
                  result.parts.size() == 1 ? "" : "s", static_cast<unsigned>(request.set_id),
                  request.masked ? ", masked" : "");
    ConsoleLine(command.console, made.summary.empty() ? line : line + ("; " + made.summary));
  }
  if (!written) {
    ConsoleLine(command.console, "vadelmik: cannot write the parts' names to stdout; the parts are written");
    return EXIT_FAILED;
  }
  return EXIT_OK;
}
