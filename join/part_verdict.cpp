// part_verdict.cpp - the checks of a part in the join's order, and each
// failure mapped once to its worker text and its problem kind.
#include "join/part_verdict.h"

#include <cstring>
#include <vector>

#include "naming/name_pattern.h"
#include "platform/ascii.h"
#include "platform/platform.h"

namespace {

struct FaultMapping {
  WorkerTextId text;
  SetProblemKind problem;
};

// In the order of PartFault.
constexpr FaultMapping kMappings[PART_FAULT_COUNT] = {
    {TEXT_BAD_NAME, PROBLEM_MISSING},  // FAULT_NONE: never shown
    {TEXT_NOT_FOUND, PROBLEM_UNREADABLE},
    {TEXT_NO_MEMORY, PROBLEM_UNREADABLE},
    {TEXT_READ_ERROR, PROBLEM_UNREADABLE},
    {TEXT_TOO_LARGE, PROBLEM_UNREADABLE},
    {TEXT_NOT_A_FILE, PROBLEM_NOT_A_FILE},
    {TEXT_NOT_SPLIT, PROBLEM_NOT_A_PART},
    {TEXT_BAD_SIZE, PROBLEM_BAD_SIZE},
    {TEXT_HEADER_CRC, PROBLEM_HEADER_CRC},
    {TEXT_VERSION, PROBLEM_VERSION},
    {TEXT_POSITION, PROBLEM_POSITION},
    {TEXT_NOT_FIRST, PROBLEM_FIRST_MISSING},
    {TEXT_FIRST_AGAIN, PROBLEM_FIRST_AGAIN},
    {TEXT_OTHER_SET, PROBLEM_OTHER_SET},
    {TEXT_BAD_RECORDS, PROBLEM_BAD_RECORDS},
    {TEXT_NAME_UNCONVERTIBLE, PROBLEM_NAME_UNUSABLE},
    {TEXT_NAME_CONTROL, PROBLEM_NAME_CONTROL},
    {TEXT_NAME_DEVICE, PROBLEM_NAME_DEVICE},
    {TEXT_NAME_RESERVED, PROBLEM_NAME_RESERVED},
    {TEXT_NAME_TEMPORARY, PROBLEM_NAME_TEMPORARY},
    {TEXT_NAME_TOO_LONG, PROBLEM_NAME_TOO_LONG},
    {TEXT_DATA_CRC, PROBLEM_DATA_CRC},
    {TEXT_NO_OUTPUT_NAME, PROBLEM_NO_NAME},
    {TEXT_STAND_INS_AMBIGUOUS, PROBLEM_AMBIGUOUS},
};

void Add(PartVerdict* v, PartFault fault) {
  if (v->count < PART_FAULTS_MAX) v->faults[v->count++] = fault;
}

bool HasControlByte(const std::string& name) {
  for (char c : name) {
    if (IsControlByte(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

// The first part's own rules: only position 0 may and must carry the
// first mark, and only it names the set, unless the set is held to the
// later part the user named.
void JudgePlace(const PartHeader& h, int32_t position, SetIdentity* set, PartVerdict* v) {
  if (h.part_number != position) Add(v, FAULT_POSITION);
  bool first = (h.flags & PART_FIRST) != 0;
  if (position == 0 && !first) Add(v, FAULT_NOT_FIRST);
  if (position != 0 && first) Add(v, FAULT_FIRST_AGAIN);
  if (first && position == 0 && !set->held) {
    set->known = true;
    set->id = h.set_id;
  } else if (set->known && h.set_id != set->id) {
    Add(v, FAULT_OTHER_SET);
  }
}

}  // namespace

bool ProblemStopsJoin(SetProblemKind kind) {
  return kind != PROBLEM_SIZE_MISMATCH && kind != PROBLEM_AFTER_LAST;
}

WorkerTextId FaultText(PartFault fault) {
  return fault < PART_FAULT_COUNT ? kMappings[fault].text : TEXT_READ_ERROR;
}

SetProblemKind FaultProblem(PartFault fault) {
  return fault < PART_FAULT_COUNT ? kMappings[fault].problem : PROBLEM_UNREADABLE;
}

PartFault ReadFault(int32_t read_code) {
  switch (read_code) {
    case 0:
      return FAULT_NONE;
    case READ_CANNOT_OPEN:
      return FAULT_CANNOT_OPEN;
    case READ_NO_MEMORY:
      return FAULT_NO_MEMORY;
    case READ_TOO_LARGE:
      return FAULT_TOO_LARGE;
    case READ_NOT_A_FILE:
      return FAULT_NOT_A_FILE;
    default:
      return FAULT_READ_ERROR;
  }
}

bool IsJoinTemporaryName(const char* name) {
  static constexpr char kPrefix[] = "~vdl";
  static constexpr char kSuffix[] = ".tmp";
  if (std::strlen(name) != 12) return false;
  for (int i = 0; i < 12; ++i) {
    char c = LowerAscii(name[i]);
    bool ok = i < 4 ? c == kPrefix[i] : i < 8 ? (c >= '0' && c <= '9') : c == kSuffix[i - 8];
    if (!ok) return false;
  }
  return true;
}

// Names that a file system refuses, or that name something other than a
// file, are refused while nothing has been made. Control bytes go on every
// platform: Windows refuses them, and on POSIX they would reach whoever
// lists the directory.
PartFault JudgeStoredName(const std::string& stored, const char* target_dir, std::string* native) {
  native->clear();
  const char* final_component = FinalComponent(stored.c_str());
  // "." and ".." name a folder, not a file: as good as no name at all.
  if (*final_component == 0 || std::strcmp(final_component, ".") == 0 ||
      std::strcmp(final_component, "..") == 0) {
    return FAULT_NO_NAME;
  }
  // A code page 932 byte becomes at most three UTF-8 bytes.
  std::vector<char> out(std::strlen(final_component) * 3 + 1);
  if (!PlatformStoredNameToNative(final_component, out.data(), out.size())) {
    return FAULT_NAME_UNCONVERTIBLE;
  }
  std::string name = out.data();
  if (HasControlByte(name)) return FAULT_NAME_CONTROL;
  if (PlatformNameIsDevice(name.c_str())) return FAULT_NAME_DEVICE;
  if (PlatformNameIsRefused(name.c_str())) return FAULT_NAME_RESERVED;
  if (IsJoinTemporaryName(name.c_str())) return FAULT_NAME_TEMPORARY;
  if (!PlatformNameFits(target_dir, name.c_str())) return FAULT_NAME_TOO_LONG;
  *native = name;
  return FAULT_NONE;
}

void JudgePart(const PartProbe& p, int32_t position, SetIdentity* set, const char* target_dir,
               PartVerdict* v) {
  *v = PartVerdict{};
  // A header that cannot be trusted is not judged on what it says.
  if (!p.signature_found) return Add(v, p.read_result != 0 ? ReadFault(p.read_result) : FAULT_NOT_SPLIT);
  if (!p.size_ok) return Add(v, FAULT_BAD_SIZE);
  if (!p.header_crc_ok) return Add(v, FAULT_HEADER_CRC);
  if (!p.version_ok) return Add(v, FAULT_VERSION);
  v->header_trusted = true;
  const PartHeader& h = p.header;
  JudgePlace(h, position, set, v);
  bool records_ok = p.records_result == RECORDS_END;
  if (!records_ok) Add(v, FAULT_BAD_RECORDS);
  bool names_set = position == 0 && (h.flags & PART_FIRST) != 0 && records_ok;
  PartFault name_fault = FAULT_NONE;
  if (names_set) {
    name_fault = p.has_name ? JudgeStoredName(p.name, target_dir, &v->native_name) : FAULT_NO_NAME;
    if (name_fault != FAULT_NO_NAME && name_fault != FAULT_NONE) Add(v, name_fault);
  }
  if (p.read_result != 0) return Add(v, ReadFault(p.read_result));  // the data could not be read
  if (p.data_checked && !p.data_crc_ok) Add(v, FAULT_DATA_CRC);
  if (name_fault == FAULT_NO_NAME) Add(v, FAULT_NO_NAME);
}

bool HasFault(const PartVerdict& v, PartFault fault) {
  for (uint32_t k = 0; k < v.count; ++k) {
    if (v.faults[k] == fault) return true;
  }
  return false;
}

bool VerdictHeaderSound(const PartVerdict& v) {
  if (!v.header_trusted || HasFault(v, FAULT_BAD_RECORDS)) return false;
  for (PartFault read : {FAULT_CANNOT_OPEN, FAULT_NO_MEMORY, FAULT_READ_ERROR, FAULT_TOO_LARGE,
                         FAULT_NOT_A_FILE}) {
    if (HasFault(v, read)) return false;
  }
  return true;
}
