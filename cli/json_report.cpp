// json_report.cpp - PartProbe and SetCheck as JSON, through nlohmann/json,
// which does every escape. Texts from parts are shown as UTF-8 and as the
// code page 932 bytes in hex, so a script can see exactly what is stored.
#include "cli/json_report.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "cli/text_convert.h"
#include "join/part_info.h"

using json = nlohmann::ordered_json;

namespace {

// Two lower-case digits a byte, high half first: the bytes 0x83 0x5c come out as "835c", and an
// empty string gives an empty text.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char byte : bytes) {
    // Plain char may be signed, and a byte from 0x80 up would then shift to a negative index into
    // kDigits. The cast keeps both indexes within 0 to 15.
    unsigned char c = static_cast<unsigned char>(byte);
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// The hex covers the whole string, while the conversion is handed a bare pointer without the
// length. Where the two seem to disagree, the hex is the exact record.
json StoredText(const std::string& cp932) {
  return json{{"text", Cp932ToUtf8(cp932.c_str())}, {"cp932_hex", Hex(cp932)}};
}

// Gives a JSON null instead of a text when the value does not convert to a calendar date or its
// year needs more than four digits. Otherwise the result has the fixed form 2024-01-31T08:05:09Z:
// 20 characters, so the 32-byte buffer has room to spare. Fractions of a second are left out.
json IsoTime(uint64_t filetime) {
  CalendarTime t;
  if (!FileTimeToCalendar(filetime, &t) || t.year > 9999) return nullptr;
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ",
                static_cast<unsigned>(t.year), t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

// The object grows only as far as the file could be read: four general keys, then two about the
// header, then the header fields. A reader of the JSON has to expect the later keys to be absent.
// The type is ordered_json, so the keys appear in the order they are assigned here.
json PartJson(const std::string& path, const PartProbe& p) {
  // A braced list of pairs that each start with a string becomes a JSON object in nlohmann/json. A
  // pair added here without a string in front would turn the whole value into an array.
  json part = {{"path", NativeTextToUtf8(path)},
               {"readable", p.read_result == 0 || p.signature_found},
               {"file_size", p.file_size},
               {"signature", p.signature_found}};
  // Without a signature there is no header to point at, so header_offset would have no meaning.
  if (!p.signature_found) return part;
  part["header_offset"] = p.header_offset;
  part["header_complete"] = p.size_ok || p.file_size - p.header_offset >= PART_HEADER_SIZE;
  // The header fields are shown only when the file holds a full header from header_offset on. They
  // are still shown when the data behind the header does not fit the file; size_ok then says so.
  if (p.file_size - p.header_offset < PART_HEADER_SIZE) return part;
  const PartHeader& h = p.header;
  part["part_number"] = h.part_number;
  part["set_id"] = h.set_id;
  part["format_version"] = h.format_version;
  // The raw value stands beside the three named bits, so that a bit without a name here is still
  // visible in the output.
  part["flags"] = {{"value", h.flags},
                   {"first", (h.flags & PART_FIRST) != 0},
                   {"last", (h.flags & PART_LAST) != 0},
                   {"masked", (h.flags & PART_MASKED) != 0}};
  part["data_length"] = h.data_length;
  part["records_length"] = h.records_length;
  part["size_ok"] = p.size_ok;
  // Three states: true, false, or null when the size check failed and no verdict on the CRC is
  // given.
  part["header_crc"] = {{"stored", h.header_crc}, {"ok", p.size_ok ? json(p.header_crc_ok) : json()}};
  // Both stay null until the data itself has been read. A script can thus tell "not checked" from
  // "checked and wrong", which sets ok to false.
  json data_crc = {{"stored", h.data_crc}, {"computed", nullptr}, {"ok", nullptr}};
  if (p.data_checked) {
    data_crc["computed"] = p.data_crc;
    data_crc["ok"] = p.data_crc_ok;
  }
  part["data_crc"] = data_crc;
  part["records_ok"] = p.size_ok && p.records_result == RECORDS_END;
  return part;
}

// Describes the original file by the records in a part's header. The callers first make sure that
// the header is usable; here a record that is not there turns into null. Without file information
// only size is present, as null, and the attributes and times have no key at all.
json FileJson(const PartProbe& p) {
  json file = json::object();
  file["name"] = p.has_name ? StoredText(p.name) : json();
  if (p.has_file_info) {
    const FileInfo& info = p.file_info;
    file["size"] = info.size;
    file["attributes"] = info.attributes;
    file["creation_time"] = IsoTime(info.creation_time);
    file["last_access_time"] = IsoTime(info.last_access_time);
    file["last_write_time"] = IsoTime(info.last_write_time);
  } else {
    file["size"] = nullptr;
  }
  file["comment"] = p.has_comment ? StoredText(p.comment) : json();
  // Made an array from the start: a default json is null, and a part without unknown records would
  // then show null instead of [].
  json unknown = json::array();
  for (uint8_t type : p.unknown_types) unknown.push_back(type);
  file["unknown_record_types"] = unknown;
  return file;
}

// The common keys come first, then those that only some kinds have. The check is used for the
// message alone and may be null, as it is for a single part. A negative position and an empty path
// both become null.
json ProblemJson(const SetProblem& problem, const SetCheck* check) {
  json out = {{"kind", ProblemKey(problem.kind)},
              {"position", problem.position >= 0 ? json(problem.position) : json()},
              {"path", problem.path.empty() ? json() : json(NativeTextToUtf8(problem.path))},
              {"message", ProblemText(problem, check)}};
  if (!problem.stand_in.empty()) out["stand_in"] = NativeTextToUtf8(problem.stand_in);
  if (!problem.stand_ins.empty()) {
    json all = json::array();
    for (const std::string& path : problem.stand_ins) all.push_back(NativeTextToUtf8(path));
    out["stand_ins"] = all;
  }
  out["stops_join"] = ProblemStopsJoin(problem.kind);
  // value and expected mean something else for each kind, so each kind gives them keys of their
  // own. For a data CRC, value is the computed one and expected the stored one; for a size
  // mismatch, they are the sum of the data and the size in the file information. Kinds not listed
  // have no such keys, and an unreadable part gives its reason only in the message.
  switch (problem.kind) {
    case PROBLEM_POSITION:
      out["header_position"] = problem.value;
      break;
    case PROBLEM_OTHER_SET:
      out["set_id"] = problem.value;
      out["expected_set_id"] = problem.expected;
      break;
    case PROBLEM_DATA_CRC:
      out["computed"] = problem.value;
      out["stored"] = problem.expected;
      break;
    case PROBLEM_SIZE_MISMATCH:
      out["data_bytes"] = problem.value;
      out["file_size"] = problem.expected;
      break;
    case PROBLEM_VERSION:
      out["format_version"] = problem.value;
      break;
    default:
      break;
  }
  return out;
}

std::string Dump(const json& document) {
  // Every character past ASCII as \uXXXX: the document is then the same
  // bytes whatever stdout converts to (the ANSI code page of a Windows
  // pipe, which no JSON reader expects). Replace, never abort, should a
  // byte sequence not be UTF-8.
  return document.dump(2, ' ', true, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

// Scripts compare these texts, so a key must not change once it is in use, even when the wording
// in ProblemText does. The switch has no default, which lets a compiler that warns about unhandled
// enum values point out a new kind; until it gets a key it reads "unknown".
const char* ProblemKey(SetProblemKind kind) {
  switch (kind) {
    case PROBLEM_MISSING: return "missing";
    case PROBLEM_UNREADABLE: return "unreadable";
    case PROBLEM_NOT_A_PART: return "not_a_part";
    case PROBLEM_BAD_SIZE: return "bad_size";
    case PROBLEM_HEADER_CRC: return "header_crc";
    case PROBLEM_VERSION: return "version";
    case PROBLEM_POSITION: return "position";
    case PROBLEM_FIRST_MISSING: return "first_mark_missing";
    case PROBLEM_FIRST_AGAIN: return "first_mark_repeated";
    case PROBLEM_OTHER_SET: return "other_set";
    case PROBLEM_BAD_RECORDS: return "bad_records";
    case PROBLEM_DATA_CRC: return "data_crc";
    case PROBLEM_NO_NAME: return "no_name";
    case PROBLEM_NAME_UNUSABLE: return "name_unusable";
    case PROBLEM_NO_LAST: return "no_last_mark";
    case PROBLEM_SIZE_MISMATCH: return "size_mismatch";
    case PROBLEM_AFTER_LAST: return "after_last";
    case PROBLEM_NOT_A_FILE: return "not_a_file";
    case PROBLEM_NAME_CONTROL: return "name_control";
    case PROBLEM_NAME_DEVICE: return "name_device";
    case PROBLEM_NAME_RESERVED: return "name_reserved";
    case PROBLEM_NAME_TEMPORARY: return "name_temporary";
    case PROBLEM_NAME_TOO_LONG: return "name_too_long";
    case PROBLEM_AMBIGUOUS: return "ambiguous_stand_ins";
  }
  return "unknown";
}

namespace {

std::string Parts(int32_t count) { return std::to_string(count) + (count == 1 ? " part" : " parts"); }

std::string ListOf(const std::vector<std::string>& paths) {
  std::string out;
  for (const std::string& path : paths) out += (out.empty() ? "" : ", ") + path;
  return out;
}

// Pads to four digits but does not cut: 0x1F gives "0x001F" and 0x12345 gives "0x12345".
std::string Hex4(uint64_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
  return text;
}

// The problems whose text says no more than their kind: "PATH: WHAT
// (position N)".
struct PlainProblem {
  SetProblemKind kind;
  const char* what;
};
// Searched from the top by PartProblemWhat once its switch has found nothing, so the order of the
// rows does not matter. A kind whose text needs a number belongs in that switch instead.
constexpr PlainProblem kPlainProblems[] = {
    {PROBLEM_NOT_A_PART, "not a part: no header"},
    {PROBLEM_BAD_SIZE, "header cut off or data larger than the file"},
    {PROBLEM_HEADER_CRC, "header CRC error"},
    {PROBLEM_FIRST_MISSING, "no first-part mark"},
    {PROBLEM_FIRST_AGAIN, "first-part mark on a later part"},
    {PROBLEM_BAD_RECORDS, "malformed header records"},
    {PROBLEM_NO_NAME, "the first part stores no file name"},
    {PROBLEM_NAME_UNUSABLE, "the stored file name cannot be converted"},
    {PROBLEM_AFTER_LAST, "a part of this set after the last part"},
    {PROBLEM_NOT_A_FILE, "not a regular file"},
    {PROBLEM_NAME_CONTROL, "the stored file name holds a control character"},
    {PROBLEM_NAME_DEVICE, "the stored file name is a device name"},
    {PROBLEM_NAME_RESERVED, "the stored file name cannot be a Windows file name"},
    {PROBLEM_NAME_TEMPORARY, "the stored file name has the form of the join's temporary files"},
    {PROBLEM_NAME_TOO_LONG, "the stored file name is too long"},
};

// What a problem of one part says between "PATH: " and its position.
std::string PartProblemWhat(const SetProblem& p) {
  // For an unreadable part, value is the read result with its sign turned, as ProbeProblems stores
  // it: a result of -4 arrives as 4 and reads "2 GiB or larger". A number without a text of its
  // own reads "read error".
  switch (p.kind) {
    case PROBLEM_UNREADABLE:
      // As join does: the system's reason after the engine's text.
      return std::string("cannot be read: ") +
             (p.value == 1   ? "cannot be opened"
              : p.value == 2 ? "out of memory"
              : p.value == 4 ? "2 GiB or larger"
                             : "read error") +
             FailureSuffix(p.failure);
    case PROBLEM_VERSION:
      return "format version " + std::to_string(p.value) + ", not 0";
    case PROBLEM_POSITION:
      return "the header says position " + std::to_string(p.value);
    case PROBLEM_OTHER_SET:
      return "part of another set (set id " + Hex4(p.value) + ", not " + Hex4(p.expected) + ")";
    case PROBLEM_DATA_CRC:
      return "data CRC error: stored " + Hex4(p.expected) + ", computed " + Hex4(p.value);
    default:
      break;
  }
  for (const PlainProblem& plain : kPlainProblems) {
    if (plain.kind == p.kind) return plain.what;
  }
  // A kind in neither the switch nor the table still gets a text: its key.
  return ProblemKey(p.kind);
}

// Adds each clause only when its fact is known, for example "data.003: missing (position 3); about
// 5 parts expected; last position seen 4". Without a check the two counts are left out. The text
// is still in the native encoding; ProblemText converts it.
std::string MissingText(const SetProblem& p, const SetCheck* check) {
  std::string out = p.path + ": missing (position " + std::to_string(p.position) + ")";
  if (check != nullptr && check->expected_parts > 0) {
    out += std::string("; ") + (check->expected_estimated ? "about " : "") +
           Parts(check->expected_parts) + " expected";
  }
  if (check != nullptr && check->highest_seen >= 0) {
    out += "; last position seen " + std::to_string(check->highest_seen);
  }
  if (!p.stand_in.empty()) out += "; --scan would use " + p.stand_in;
  if (!p.stand_ins.empty()) {
    out += "; several files could stand in: " + ListOf(p.stand_ins) + " (--scan takes none of them)";
  }
  return out;
}

}  // namespace

// Paths are joined into the text as they are, and the finished text goes through NativeTextToUtf8
// once. Converting a path earlier as well would convert it twice. The texts for a missing last
// mark and for the size mismatch hold only ASCII and numbers, so they need no conversion.
std::string ProblemText(const SetProblem& p, const SetCheck* check) {
  switch (p.kind) {
    case PROBLEM_AMBIGUOUS:
      return NativeTextToUtf8(p.path + ": missing (position " + std::to_string(p.position) +
                              "); several files could stand in: " + ListOf(p.stand_ins) +
                              "; rename the one to use to " + p.path);
    case PROBLEM_MISSING:
      return NativeTextToUtf8(MissingText(p, check));
    case PROBLEM_NO_LAST:
      if (p.position < 0) return "no part carries the last-part mark (no part of the set was found)";
      return "no part carries the last-part mark (last position seen " +
             std::to_string(p.position) + ")";
    case PROBLEM_SIZE_MISMATCH:
      return "the data sizes add up to " + std::to_string(p.value) +
             " bytes, the file information says " + std::to_string(p.expected);
    default:
      return NativeTextToUtf8(p.path + ": " + PartProblemWhat(p) + " (position " +
                              std::to_string(p.position) + ")");
  }
}

// What the verdict says of one part on its own: its header, records and
// data, and its stored name when it is a first part; not where it stands
// in a set.
std::vector<SetProblem> ProbeProblems(const PartProbe& p, const std::string& path) {
  std::vector<SetProblem> out;
  // A part number is taken only from a header whose sizes fit the file; otherwise the position is
  // -1, which ProblemJson shows as null.
  int32_t position = p.size_ok ? p.header.part_number : -1;
  bool first = p.size_ok && (p.header.flags & PART_FIRST) != 0;
  SetIdentity set;
  PartVerdict verdict;
  // JudgePart wants a place in the set, and a lone part can only supply its own. One with the
  // first mark is judged at 0, whatever its number; one numbered 3 without the mark at 3; one
  // numbered 0 without the mark, or with no usable number, at 1, so that it is not held to the
  // rules for a first part.
  JudgePart(p, first ? 0 : (position > 0 ? position : 1), &set, nullptr, &verdict);
  for (uint32_t k = 0; k < verdict.count; ++k) {
    PartFault fault = verdict.faults[k];
    // Set rules need the set; a part alone is judged on what it holds.
    if (fault == FAULT_POSITION || fault == FAULT_NOT_FIRST || fault == FAULT_FIRST_AGAIN ||
        fault == FAULT_OTHER_SET || fault == FAULT_NO_NAME) {
      continue;
    }
    uint64_t value = 0, expected = 0;
    if (fault == FAULT_VERSION) value = p.header.format_version;
    if (fault == FAULT_DATA_CRC) {
      value = p.data_crc;
      expected = p.header.data_crc;
    }
    // Read results are negative on failure; the sign is turned so that the unsigned value holds a
    // small number, -2 becoming 2. PartProblemWhat picks its text by that number.
    if (FaultProblem(fault) == PROBLEM_UNREADABLE) value = static_cast<uint64_t>(-p.read_result);
    // The fields are filled by position, so a change to their order in SetProblem has to be
    // followed here. failure is set afterwards, and only for a part that could not be read.
    out.push_back(SetProblem{FaultProblem(fault), position, path, value, expected, "", {}, {}});
    if (FaultProblem(fault) == PROBLEM_UNREADABLE) out.back().failure = p.failure;
  }
  return out;
}

std::string InfoJson(const std::string& path, const PartProbe& probe, int32_t started_from) {
  json doc = {{"command", "info"}, {"started_from_position", started_from}};
  doc["part"] = PartJson(path, probe);
  // Malformed records do not hide the file description, but cut-off ones do, as does a header
  // whose sizes do not fit. The key itself is present either way, as null.
  doc["file"] = probe.size_ok && probe.records_result != RECORDS_CUT_OFF ? FileJson(probe) : json();
  json problems = json::array();
  for (const SetProblem& problem : ProbeProblems(probe, path)) problems.push_back(ProblemJson(problem, nullptr));
  doc["problems"] = problems;
  return Dump(doc);
}

std::string TestJson(const std::string& given, const SetCheck& check,
                     const TestRecovery* recovery) {
  json doc = {{"command", "test"},
              {"given", NativeTextToUtf8(given)},
              {"first_part", check.name_ok ? json(NativeTextToUtf8(check.first_path)) : json()},
              {"started_from_position", check.given_position},
              {"joinable", SetIsWhole(check)},
              {"set_id", check.set_id_known ? json(check.set_id) : json()},
              {"expected_parts", check.expected_parts > 0 ? json(check.expected_parts) : json()},
              {"expected_parts_estimated", check.expected_estimated},
              {"last_position_seen", check.highest_seen >= 0 ? json(check.highest_seen) : json()},
              {"data_bytes", check.data_total}};
  // The emptiness test has to come first, since parts[0] does not exist in an empty set. The
  // position is tested too: when part 0 was not found, the first entry can be a later part, whose
  // header does not describe the file.
  bool have_first = !check.parts.empty() && check.parts[0].position == 0 &&
                    ProbeHeaderSound(check.parts[0].probe);
  doc["file"] = have_first ? FileJson(check.parts[0].probe) : json();
  json parts = json::array();
  for (const SetPart& part : check.parts) {
    json one = PartJson(part.path, part.probe);
    one["position"] = part.position;
    one["stand_in"] = part.stand_in;
    parts.push_back(one);
  }
  doc["parts"] = parts;
  json problems = json::array();
  for (const SetProblem& problem : check.problems) problems.push_back(ProblemJson(problem, &check));
  doc["problems"] = problems;
  // Without recovery data, or when none was looked for, repairable is false and both block counts
  // are null, not 0, which would read as a real count.
  bool found = recovery != nullptr && recovery->found;
  doc["repairable"] = recovery != nullptr && recovery->repairable;
  doc["recovery_blocks_needed"] = found ? json(recovery->blocks_needed) : json();
  doc["recovery_blocks_available"] = found ? json(recovery->blocks_available) : json();
  return Dump(doc);
}
