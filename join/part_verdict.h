// part_verdict.h - the one verdict on a part: every check a join makes of
// a part, in the join's order, over what a probe or the worker found in it,
// and each failure's text for the worker and its kind for `vadelmik test`
// and its JSON. The worker, the set check, the probe's report and split all
// read it, so that `test` calls a set whole exactly when a join of it into
// an empty target with room would succeed. What depends on the target
// alone (free space, a file in the way, a path too long for it) stays the
// worker's.
#pragma once

#include <cstdint>
#include <string>

#include "join/part_probe.h"
#include "join/worker_texts.h"

// What `test` and its JSON call a problem of a set.
enum SetProblemKind {
  PROBLEM_MISSING,        // no file under the name; stand_in: one --scan would use
  PROBLEM_UNREADABLE,     // exists but cannot be read; value: the reader's code
  PROBLEM_NOT_A_PART,     // no signature
  PROBLEM_BAD_SIZE,       // header cut off, or the data area does not fit the file
  PROBLEM_HEADER_CRC,
  PROBLEM_VERSION,        // value: the format version
  PROBLEM_POSITION,       // value: the position the header gives
  PROBLEM_FIRST_MISSING,  // position 0 without the first mark
  PROBLEM_FIRST_AGAIN,    // a later position with the first mark
  PROBLEM_OTHER_SET,      // value: its set id; expected: the set's
  PROBLEM_BAD_RECORDS,
  PROBLEM_DATA_CRC,       // value: the CRC computed; expected: the stored one
  PROBLEM_NO_NAME,        // the first part stores no file name
  PROBLEM_NAME_UNUSABLE,  // the stored name has no native form here
  PROBLEM_NO_LAST,        // no part carries the last mark; position: the last seen
  PROBLEM_SIZE_MISMATCH,  // a note: the data sizes added up (value) differ from the file information's (expected)
  PROBLEM_AFTER_LAST,     // a note: a part of this set stands after the last one
  PROBLEM_NOT_A_FILE,     // a directory, FIFO, device or socket
  PROBLEM_NAME_CONTROL,   // the stored name holds a control byte
  PROBLEM_NAME_DEVICE,    // the stored name is a device here
  PROBLEM_NAME_RESERVED,  // the stored name holds a byte or an end Windows refuses
  PROBLEM_NAME_TEMPORARY, // the stored name has the form of the join's temporary names
  PROBLEM_NAME_TOO_LONG,  // the stored name's final component is too long for a file name
  PROBLEM_AMBIGUOUS,      // --scan found several stand-ins; stand_ins: all of them
};

// Whether a problem of this kind stops a join. The notes do not: a join
// writes the data the parts hold and ignores what follows the last part.
bool ProblemStopsJoin(SetProblemKind kind);

// One failed check of a part, in the order the join makes them.
enum PartFault : uint8_t {
  FAULT_NONE,
  // reading
  FAULT_CANNOT_OPEN,
  FAULT_NO_MEMORY,
  FAULT_READ_ERROR,
  FAULT_TOO_LARGE,
  FAULT_NOT_A_FILE,
  // the header
  FAULT_NOT_SPLIT,
  FAULT_BAD_SIZE,
  FAULT_HEADER_CRC,
  FAULT_VERSION,
  FAULT_POSITION,
  FAULT_NOT_FIRST,
  FAULT_FIRST_AGAIN,
  FAULT_OTHER_SET,
  FAULT_BAD_RECORDS,
  // the stored name of the first part
  FAULT_NAME_UNCONVERTIBLE,
  FAULT_NAME_CONTROL,
  FAULT_NAME_DEVICE,
  FAULT_NAME_RESERVED,
  FAULT_NAME_TEMPORARY,
  FAULT_NAME_TOO_LONG,
  // the data, and what the join tells only after it
  FAULT_DATA_CRC,
  FAULT_NO_NAME,
  // of a set rather than a part: --scan found more than one stand-in
  FAULT_AMBIGUOUS,
  PART_FAULT_COUNT
};

WorkerTextId FaultText(PartFault fault);
SetProblemKind FaultProblem(PartFault fault);
// The fault of a reader code (READ_CANNOT_OPEN ...); FAULT_NONE for 0.
PartFault ReadFault(int32_t read_code);

// The set as far as the parts before told it.
struct SetIdentity {
  bool known = false;
  uint16_t id = 0;
  // The id came from the later part the user named: that is the set meant,
  // so a part 0 that disagrees is the odd one out rather than the namer.
  bool held = false;
};

constexpr uint32_t PART_FAULTS_MAX = 8;

struct PartVerdict {
  PartFault faults[PART_FAULTS_MAX] = {};  // in the join's order; faults[0] is the join's
  uint32_t count = 0;
  bool header_trusted = false;  // read, found, whole, its CRC right and version 0
  std::string native_name;      // the first part's stored name as a file name, when usable
};

// Judges probe, found at position. set: a sound first part at position 0
// sets it (unless it is held), any other part is held to it. target_dir: the folder the joined
// file goes to, for the length of its name; null where no target is known
// (`test`), which holds the name to the 255 bytes (Windows: UTF-16 units)
// that every common file system allows. The data is judged when the probe
// read it.
void JudgePart(const PartProbe& probe, int32_t position, SetIdentity* set,
               const char* target_dir, PartVerdict* verdict);

bool HasFault(const PartVerdict& verdict, PartFault fault);
// The header can be trusted and its records are well formed, and nothing
// failed to read: what a stand-in and a part's report need of it.
bool VerdictHeaderSound(const PartVerdict& verdict);

// The name rules alone: a stored name (code page 932, as the record holds
// it) that a join would write as its final component. FAULT_NONE with
// *native set to that file name; FAULT_NO_NAME when nothing is left of it
// (or only "." or "..").
PartFault JudgeStoredName(const std::string& stored, const char* target_dir, std::string* native);

// Whether a file name has the form of the join's temporary names
// (~vdl0000.tmp ... ~vdl9999.tmp, in any case), which it must never write.
bool IsJoinTemporaryName(const char* name);
