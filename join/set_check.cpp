// set_check.cpp - walking a set position by position as a join would,
// but going on past every problem so that all of them are found at once.
//
// The checks of one part are the join's, in the join's order; a part whose
// header cannot be trusted is not judged on what that header says. Where a
// join would stop at a missing name, the walk goes on as long as a later
// name exists, a stand-in is known for a later position, or the first
// part's file information says more parts must follow.
#include "join/set_check.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"

namespace {

// Stand-ins are recognised by a header near the start of the file, so that
// a folder of large unrelated files costs a few reads, not a full scan.
constexpr uint32_t kStandInWindow = 64 * 1024;

struct StandIn {
  int32_t position;
  std::string path;
};

struct Walk {
  const SetCheckOptions* options;
  SetCheck* check;
  NamePattern pattern;
  std::string directory;  // of the named part, where stand-ins are looked for
  FolderIndex* folder;    // its one listing
  bool candidates_listed = false;
  std::vector<StandIn> candidates;  // headers of this set under other names
  uint64_t bytes_before = 0;
};

std::string PartName(const NamePattern& pattern, int32_t index) {
  char name[NAME_BUFFER_SIZE];
  FormatPartName(&pattern, name, index);
  return name;
}

int32_t Period(const NamePattern& pattern) { return CounterNames(pattern.style); }

void Add(Walk* w, SetProblemKind kind, int32_t position, const std::string& path,
         uint64_t value = 0, uint64_t expected = 0) {
  SetProblem problem{kind, position, path, value, expected, "", {}, {}};
  w->check->problems.push_back(problem);
}

// Whether a part name is there, in the folder's one listing.
bool NameThere(Walk* w, const std::string& name, std::string* found = nullptr) {
  std::string ignored;
  return FindInFolder(w->folder, name.c_str(), found != nullptr ? found : &ignored) != 0;
}

// Every file in the folder whose header says it belongs to this set, one
// header read each; the set's own names are left out, since they are read
// under those names.
void ListCandidates(Walk* w) {
  w->candidates_listed = true;
  if (!w->check->set_id_known) return;
  ListFolder(w->folder, w->directory);
  int32_t period = Period(w->pattern);
  for (const auto& entry : w->folder->names) {
    std::string path = PathInFolder(w->folder->directory, entry.second);
    PartProbe probe;
    ProbePart(path.c_str(), false, kStandInWindow, &probe);
    if (!ProbeHeaderSound(probe) || probe.header.set_id != w->check->set_id) continue;
    int32_t position = probe.header.part_number;
    std::string own;
    if (position < period && NameThere(w, PartName(w->pattern, position), &own) && own == path) {
      continue;
    }
    w->candidates.push_back(StandIn{position, path});
  }
}

// The renamed parts for position: this set's, at that position, both CRCs
// sound. More than one leaves the choice to the user.
std::vector<std::string> FindStandIns(Walk* w, int32_t position) {
  if (!w->candidates_listed) ListCandidates(w);
  std::vector<std::string> sound;
  for (const StandIn& c : w->candidates) {
    if (c.position != position) continue;
    PartProbe probe;
    ProbePart(c.path.c_str(), true, kStandInWindow, &probe);
    if (ProbeSound(probe)) sound.push_back(c.path);
  }
  return sound;
}

void OnBytes(void* context, uint64_t bytes) {
  Walk* w = static_cast<Walk*>(context);
  if (w->options->on_bytes != nullptr) w->options->on_bytes(w->options->context, w->bytes_before + bytes);
}

void ReadPart(Walk* w, int32_t position, const std::string& path, bool stand_in) {
  if (w->options->on_part != nullptr) {
    w->options->on_part(w->options->context, path.c_str(), w->bytes_before);
  }
  SetPart part{position, path, stand_in, PartProbe{}};
  ProbePart(path.c_str(), w->options->with_data, 0, &part.probe, OnBytes, w);
  if (part.probe.size_ok) w->bytes_before += part.probe.header.data_length;
  w->check->parts.push_back(part);
  if (position > w->check->highest_seen) w->check->highest_seen = position;
}

// The part verdict, every failure recorded instead of ending the walk.
// No target is known: the name is held to the length any file system
// allows.
void JudgePart(Walk* w, const SetPart& part) {
  const PartProbe& p = part.probe;
  SetCheck* check = w->check;
  SetIdentity set{check->set_id_known, check->set_id, check->given_position > 0};
  PartVerdict verdict;
  JudgePart(p, part.position, &set, nullptr, &verdict);
  for (uint32_t k = 0; k < verdict.count; ++k) {
    PartFault fault = verdict.faults[k];
    uint64_t value = 0, expected = 0;
    switch (fault) {
      case FAULT_CANNOT_OPEN:
      case FAULT_NO_MEMORY:
      case FAULT_READ_ERROR:
      case FAULT_TOO_LARGE:
        value = static_cast<uint64_t>(-p.read_result);
        break;
      case FAULT_VERSION:
        value = p.header.format_version;
        break;
      case FAULT_POSITION:
        value = p.header.part_number;
        break;
      case FAULT_OTHER_SET:
        value = p.header.set_id;
        expected = check->set_id;
        break;
      case FAULT_DATA_CRC:
        value = p.data_crc;
        expected = p.header.data_crc;
        break;
      default:
        break;
    }
    Add(w, FaultProblem(fault), part.position, part.path, value, expected);
    if (FaultProblem(fault) == PROBLEM_UNREADABLE) check->problems.back().failure = p.failure;
  }
  check->set_id_known = set.known;
  check->set_id = set.id;
}

// The highest position worth looking at: a later name that exists, a
// stand-in, or what the first part's file information implies.
int32_t Horizon(Walk* w) {
  int32_t period = Period(w->pattern);
  int32_t horizon = w->check->given_position;
  for (int32_t j = period - 1; j > horizon; --j) {
    if (NameThere(w, PartName(w->pattern, j))) {
      horizon = j;
      break;
    }
  }
  if (!w->candidates_listed) ListCandidates(w);
  for (const StandIn& c : w->candidates) horizon = std::max(horizon, c.position);
  if (w->check->expected_parts > 0) horizon = std::max(horizon, w->check->expected_parts - 1);
  return std::min(horizon, period - 1);
}

// Whether a sound part 0 of this set was read: a part 0 of another set
// says nothing of this one's file.
bool HasOwnFirst(const SetCheck* check) {
  if (check->parts.empty() || check->parts[0].position != 0) return false;
  const PartProbe& p = check->parts[0].probe;
  return ProbeHeaderSound(p) && check->set_id_known && p.header.set_id == check->set_id;
}

// The first part's file information and data length give the count that
// a set cut into equal parts has.
void Estimate(SetCheck* check) {
  if (!HasOwnFirst(check)) return;
  const PartProbe& p = check->parts[0].probe;
  if (!p.has_file_info || p.header.data_length == 0) return;
  if (p.header.flags & PART_LAST) return;
  uint64_t size = p.file_info.size;
  check->expected_parts = static_cast<int32_t>((size + p.header.data_length - 1) / p.header.data_length);
  check->expected_estimated = true;
}

// Resolves position i to a file: its name, the names a join retries, or
// a stand-in. False when nothing stands there.
bool Resolve(Walk* w, int32_t i, std::string* path, bool* stand_in) {
  *stand_in = false;
  *path = PartName(w->pattern, i);
  std::string found;
  if (NameThere(w, *path, &found)) {
    *path = found;
    return true;
  }
  NamePattern before = w->pattern;
  while (RetryNamePattern(&w->pattern)) {
    if (NameThere(w, PartName(w->pattern, i), &found)) {
      *path = found;
      return true;
    }
  }
  w->pattern = before;  // the retries found nothing; later names keep the pattern
  std::vector<std::string> stand_ins = FindStandIns(w, i);
  if (w->options->scan && stand_ins.size() == 1) {
    *path = stand_ins[0];
    *stand_in = true;
    return true;
  }
  // Of several sound stand-ins --scan takes none: only the user knows which.
  Add(w, w->options->scan && stand_ins.size() > 1 ? PROBLEM_AMBIGUOUS : PROBLEM_MISSING, i, *path);
  SetProblem& problem = w->check->problems.back();
  if (stand_ins.size() == 1) problem.stand_in = stand_ins[0];
  if (stand_ins.size() > 1) problem.stand_ins = stand_ins;
  return false;
}

void CheckAfterLast(Walk* w, int32_t next) {
  if (next >= Period(w->pattern)) return;
  std::string name;
  if (!NameThere(w, PartName(w->pattern, next), &name)) return;
  PartProbe probe;
  ProbePart(name.c_str(), false, 0, &probe);
  if (ProbeHeaderSound(probe) && w->check->set_id_known && probe.header.set_id == w->check->set_id) {
    Add(w, PROBLEM_AFTER_LAST, next, name, probe.header.part_number);
  }
}

void CheckSizes(Walk* w) {
  SetCheck* check = w->check;
  if (check->last_position < 0 || !HasOwnFirst(check)) return;
  const PartProbe& first = check->parts[0].probe;
  if (!first.has_file_info) return;
  uint64_t sum = 0;
  int32_t expected = 0;
  for (const SetPart& part : check->parts) {
    if (part.position != expected++ || !ProbeHeaderSound(part.probe)) return;
    sum += part.probe.header.data_length;
  }
  if (sum != first.file_info.size) Add(w, PROBLEM_SIZE_MISMATCH, -1, "", sum, first.file_info.size);
}

bool DataComplete(const SetCheck* check) {
  if (!HasOwnFirst(check)) return false;
  const PartProbe& first = check->parts[0].probe;
  if (!first.has_file_info) return false;
  uint64_t sum = 0;
  int32_t expected = 0;
  for (const SetPart& part : check->parts) {
    if (part.position != expected++ || !ProbeHeaderSound(part.probe)) return false;
    sum += part.probe.header.data_length;
  }
  return sum >= first.file_info.size;
}

// The named first part is missing: the set is the one the later parts
// under its names belong to, told by the first of them whose sound header
// says it stands where its name does, as when a later part is named.
void SetOfLaterParts(Walk* w) {
  for (int32_t j = 1; j < Period(w->pattern); ++j) {
    std::string path;
    if (!NameThere(w, PartName(w->pattern, j), &path)) continue;
    PartProbe probe;
    ProbePart(path.c_str(), false, 0, &probe);
    const PartHeader& h = probe.header;
    if (ProbeHeaderSound(probe) && h.part_number == j && !(h.flags & PART_FIRST)) {
      w->check->set_id = h.set_id;
      w->check->set_id_known = true;
      return;
    }
  }
}

}  // namespace

std::vector<std::string> FindStandInsFor(FolderIndex* folder, const std::string& directory,
                                         const NamePattern& pattern, uint16_t set_id,
                                         int32_t position) {
  SetCheckOptions options;
  SetCheck check;
  check.set_id_known = true;
  check.set_id = set_id;
  Walk w;
  w.options = &options;
  w.check = &check;
  w.pattern = pattern;
  w.directory = directory;
  w.folder = folder;
  return FindStandIns(&w, position);
}

bool SetIsWhole(const SetCheck& check) {
  if (!check.name_ok) return false;
  for (const SetProblem& problem : check.problems) {
    if (ProblemStopsJoin(problem.kind)) return false;
  }
  return true;
}

std::string NativeDirectoryOf(const std::string& path) {
  const char* start = path.c_str();
  size_t cut = static_cast<size_t>(NativeFinalComponent(start, PLATFORM_SEPARATOR) - start);
  if (cut == 0) return "";
  std::string dir = path.substr(0, cut);
  // The root keeps its separator ("/", "C:\\"), a drive its colon.
  if (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\') && dir[dir.size() - 2] != ':') {
    dir.pop_back();
  }
  return dir;
}

int PatternForAnyPart(const char* given, NamePattern* pattern, int32_t* position,
                      PartProbe* given_probe) {
  *position = 0;
  ProbePart(given, false, 0, given_probe);
  const PartHeader& h = given_probe->header;
  if (ProbeHeaderSound(*given_probe) && h.part_number > 0 && !(h.flags & PART_FIRST) &&
      InitNamePatternAt(pattern, given, h.part_number)) {
    *position = h.part_number;
    return 1;
  }
  return InitNamePattern(pattern, given);
}

void CheckSet(const char* given, const SetCheckOptions& options, SetCheck* check) {
  *check = SetCheck{};
  Walk w;
  w.options = &options;
  w.check = check;
  w.directory = NativeDirectoryOf(given);
  check->folder = std::make_shared<FolderIndex>();
  w.folder = check->folder.get();
  PartProbe given_probe;
  if (!PatternForAnyPart(given, &w.pattern, &check->given_position, &given_probe)) return;
  check->name_ok = true;
  check->first_path = PartName(w.pattern, 0);
  // Until part 0 says otherwise, the set is the named part's.
  if (ProbeHeaderSound(given_probe)) {
    check->set_id = given_probe.header.set_id;
    check->set_id_known = true;
  } else if (options.scan && check->given_position == 0 && !NameThere(&w, check->first_path)) {
    SetOfLaterParts(&w);
  }
  int32_t horizon = -1;
  for (int32_t i = 0; i < Period(w.pattern); ++i) {
    // All the data the file information promises is there and no name
    // follows: only the last mark is wanting, not a part.
    if (i > 0 && DataComplete(check) && !NameThere(&w, PartName(w.pattern, i))) break;
    std::string path;
    bool stand_in = false;
    bool found = Resolve(&w, i, &path, &stand_in);
    if (found) {
      ReadPart(&w, i, path, stand_in);
      JudgePart(&w, check->parts.back());
      if (i == 0) Estimate(check);
      const PartProbe& p = check->parts.back().probe;
      // A part 0 of another set ends only its own set: the later part
      // named shows that this one goes on.
      bool ends = i > 0 || HasOwnFirst(check);
      if (ProbeHeaderSound(p) && (p.header.flags & PART_LAST) && ends) {
        check->last_position = i;
        CheckAfterLast(&w, i + 1);
        break;
      }
    }
    if (!found || !ProbeHeaderSound(check->parts.back().probe)) {
      if (horizon < 0) horizon = Horizon(&w);
    }
    int32_t limit = horizon >= 0 ? horizon : Period(w.pattern) - 1;
    if (i >= limit && (horizon >= 0 || !found)) break;
  }
  if (check->last_position >= 0) {
    check->expected_parts = check->last_position + 1;
    check->expected_estimated = false;
  } else {
    Add(&w, PROBLEM_NO_LAST, check->highest_seen, "");
  }
  CheckSizes(&w);
  check->data_total = w.bytes_before;
}
