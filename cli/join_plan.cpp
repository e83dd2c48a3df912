// join_plan.cpp - the set looked at header by header before a join, so
// that the worker is handed the files a later part, a renamed download or
// --rm needs; the worker itself still makes every check.
#include "cli/join_plan.h"

#include "cli/console.h"
#include "cli/text_convert.h"
#include "join/join_worker.h"
#include "join/set_check.h"
#include "join/worker_texts.h"
#include "platform/platform.h"

namespace {

void Note(bool quiet, Console* console, const std::string& text) {
  if (!quiet) ConsoleLine(console, "vadelmik: " + NativeTextToUtf8(text));
}

}  // namespace

void PlanJoin(const char* given, bool scan, bool remove_parts, bool quiet, Console* console,
              JoinPlan* plan) {
  *plan = JoinPlan{};
  plan->first_part = given;
  NamePattern pattern;
  int32_t position = 0;
  PartProbe probe;
  if (!PatternForAnyPart(given, &pattern, &position, &probe)) return;  // the worker says why
  if (position == 0 && !scan && !remove_parts) return;  // a plain join: nothing to plan

  SetCheckOptions options;
  options.scan = scan;
  options.with_data = false;  // the worker reads the data; headers decide the files
  SetCheck check;
  CheckSet(given, options, &check);
  if (!check.name_ok) return;
  plan->first_part = check.first_path;
  if (check.given_position > 0) {
    plan->set_held = true;
    plan->set_id = probe.header.set_id;
    Note(quiet, console, std::string(given) + " stands at position " +
                             std::to_string(check.given_position) + " of its set; starting from " +
                             check.first_path);
  }
  for (const SetPart& part : check.parts) {
    if (part.position < 0) continue;
    if (part.path.size() >= PATH_BUFFER_SIZE) continue;  // the worker refuses it by name
    if (plan->paths.size() <= static_cast<size_t>(part.position)) {
      plan->paths.resize(static_cast<size_t>(part.position) + 1);
    }
    plan->paths[static_cast<size_t>(part.position)] = part.path;
    if (part.stand_in) {
      Note(quiet, console, part.path + " stands in for position " +
                               std::to_string(part.position) + " (found by --scan)");
    }
  }
  plan->folder = check.folder;
  for (const SetProblem& problem : check.problems) {
    if (problem.kind == PROBLEM_AMBIGUOUS && plan->refusal.empty()) {
      // Either could be the right data; joining one could be the wrong set.
      char text[STATUS_TEXT_SIZE];
      TextSpan span;
      FormatWorkerText(text, sizeof text, TEXT_STAND_INS_AMBIGUOUS, problem.path.c_str(), 0, &span);
      plan->refusal = WorkerTextToUtf8(text, span);
      while (!plan->refusal.empty() && plan->refusal.back() == '\n') plan->refusal.pop_back();
      for (const std::string& path : problem.stand_ins) {
        plan->refusal += "\n  " + NativeTextToUtf8(path);
      }
    }
    if (problem.kind == PROBLEM_MISSING && !problem.stand_in.empty()) {
      Note(quiet, console, problem.stand_in + " could stand in for " + problem.path +
                               "; --scan uses it");
    }
  }
  for (const std::string& path : plan->paths) plan->pointers.push_back(path.c_str());
}

bool RemoveParts(const std::vector<std::string>& parts_read,
                 const std::vector<std::string>& also_remove, const char* output_path, bool quiet,
                 Console* console) {
  for (const std::string& path : parts_read) {
    if (!path.empty() && PlatformSameFile(path.c_str(), output_path)) {
      Note(quiet, console, std::string("the joined file ") + output_path +
                               " took the place of a part; no part removed");
      return true;
    }
  }
  bool all = true;
  auto remove = [&](const std::string& path) {
    if (PlatformDeleteFile(path.c_str())) {
      Note(quiet, console, "removed " + path);
    } else {
      ConsoleLine(console, "vadelmik: cannot remove " + NativeTextToUtf8(path) +
                               FailureSuffix(PlatformLastFailure()));
      all = false;
    }
  };
  for (const std::string& path : parts_read) {
    if (!path.empty()) remove(path);
  }
  // The recovery files only once no part is left for them to protect.
  if (!all) return false;
  for (const std::string& path : also_remove) remove(path);
  return all;
}
