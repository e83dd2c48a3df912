// join_fuzz.cpp - libFuzzer target: whole joins of fuzzed sets of one to
// three parts, through the POSIX platform, into a scratch directory, each
// checked against a small reference joiner of its own.
//
// Input: three control bytes, then the parts, separated by PART_SEPARATOR.
//   byte 0  bits 0-1: parts in the set, 1 + value % 3
//           bit 2:    give each part the header and data CRCs it needs, so
//                     that mutations reach past the CRC checks
//           bits 3-4: counter style of the part names, value % 3
//           bit 5:    an older file stands at the output's name
//           bit 6:    a foreign file stands at the first temporary name
//   byte 1  the answers to the questions in turn (bit n: question n; Yes
//           once they run out)
//   byte 2  free space: 0 the query fails; 1-127 plenty; 128-255
//           (value - 128) * 64 bytes
//
// What every join must keep: the parts are unchanged; nothing appears
// outside the target; a failed or declined join leaves the target as it
// was; a sound one adds or replaces exactly one file, equal to the
// reference join, and ends with exactly one final notification. And the
// set check agrees with a second join into an empty target with room,
// every question answered Yes: it calls the set whole exactly when that
// join succeeds (a path too long for the target is the target's).
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "format/crc16.h"
#include "format/part_format.h"
#include "fuzz/fuzz_support.h"
#include "join/join_worker.h"
#include "join/set_check.h"
#include "join/worker_texts.h"
#include "naming/name_pattern.h"
#include "platform/test_hooks.h"

namespace {

constexpr char PART_SEPARATOR[] = "=PART=";
constexpr uint32_t SEPARATOR_LENGTH = sizeof PART_SEPARATOR - 1;
constexpr char PARTS_DIR[] = "parts";
constexpr char TARGET_DIR[] = "target";
constexpr char FIRST_TEMP_NAME[] = "~vdl0000.tmp";
constexpr uint32_t TEMP_NAME_LENGTH = sizeof FIRST_TEMP_NAME - 1;
constexpr uint32_t PATH_LIMIT = 259;  // bytes of a path before its NUL

struct Scene {
  std::vector<FuzzBytes> parts;
  int32_t style;
  bool older_file;
  bool foreign_temp;
  uint32_t answers;
  int free_mode;  // as PlatformOverrideFreeSpace takes it
  uint64_t free_bytes;
};

// ------------------------------------------------------------ the input

std::vector<FuzzBytes> SplitParts(const uint8_t* data, size_t size, size_t most) {
  std::vector<FuzzBytes> parts;
  const uint8_t* end = data + size;
  while (parts.size() + 1 < most) {
    const uint8_t* at = std::search(data, end, PART_SEPARATOR, PART_SEPARATOR + SEPARATOR_LENGTH);
    if (at == end) break;
    parts.emplace_back(data, at);
    data = at + SEPARATOR_LENGTH;
  }
  parts.emplace_back(data, end);
  return parts;
}

// Header and data CRCs as far as the file holds what they cover.
void FixCrcs(FuzzBytes* part) {
  const uint8_t* found =
      FindSignature(part->data(), static_cast<uint32_t>(part->size()), PART_SIGNATURE, PART_SIGNATURE_LENGTH);
  if (found == nullptr) return;
  uint8_t* start = part->data() + (found - part->data());
  uint64_t available = part->size() - static_cast<size_t>(start - part->data());
  if (available < PART_HEADER_SIZE) return;
  PartHeader header;
  ParsePartHeader(start, &header);
  uint64_t data_offset = DataAreaOffset(&header);
  if (data_offset + header.data_length <= available) {
    uint16_t crc = Crc16(start + data_offset, header.data_length);
    start[OFFSET_DATA_CRC] = static_cast<uint8_t>(crc);
    start[OFFSET_DATA_CRC + 1] = static_cast<uint8_t>(crc >> 8);
  }
  if (data_offset <= available) {
    uint16_t crc = Crc16(start + HEADER_CRC_START, header.records_length + HEADER_CRC_FIXED_BYTES);
    start[OFFSET_HEADER_CRC] = static_cast<uint8_t>(crc);
    start[OFFSET_HEADER_CRC + 1] = static_cast<uint8_t>(crc >> 8);
  }
}

Scene ReadScene(const uint8_t* data, size_t size) {
  Scene scene{};
  uint8_t control = data[0];
  size_t count = 1 + (control & 3) % 3;
  scene.parts = SplitParts(data + 3, size - 3, count);
  if (control & 4) {
    for (FuzzBytes& part : scene.parts) FixCrcs(&part);
  }
  scene.style = ((control >> 3) & 3) % 3;
  scene.older_file = (control & 0x20) != 0;
  scene.foreign_temp = (control & 0x40) != 0;
  scene.answers = data[1];
  uint8_t space = data[2];
  scene.free_mode = space == 0 ? 2 : 1;
  scene.free_bytes = space < 128 ? uint64_t{1} << 40 : (space - 128u) * 64u;
  return scene;
}

std::string PartPath(int32_t style, int32_t index) {
  char counter[4] = {};
  FormatCounter(style, index, counter);
  return std::string(PARTS_DIR) + "/data." + counter;
}

// ------------------------------------------------------------ the engine

struct EngineRun {
  uint32_t final_message;  // JM_CLOSE or JM_FAILED
  int finals;              // final notifications seen
  int questions;
  std::string status_text;  // as the worker left it
};

struct Asker {
  uint32_t answers;
  int asked;
};

int Answer(void* context, const char*, TextSpan) {
  Asker* asker = static_cast<Asker*>(context);
  int n = asker->asked++;
  return n < 8 ? (asker->answers >> n) & 1 : 1;
}

void OnNotification(void* context, uint32_t message, uint32_t, uint32_t) {
  EngineRun* run = static_cast<EngineRun*>(context);
  if (message == JM_CLOSE || message == JM_FAILED) {
    run->final_message = message;
    ++run->finals;
  }
}

// The one place that drives the engine, as the progress dialog does: fill
// the job, start the worker, pump its notifications until the final one.
EngineRun RunEngineJoin(const char* first_part, const char* target_dir, uint32_t answers) {
  EngineRun run{0, 0, 0, ""};
  Asker asker{answers, 0};
  PlatformReceiver receiver = PlatformOpenReceiver(OnNotification, &run);
  FUZZ_CHECK(receiver != nullptr, "no receiver");
  static JoinJob job;  // one join at a time; the worker may use it until its final post
  const JoinOptions options{1, 0, 0, 0};
  const JoinQuestions questions{Answer, &asker, nullptr};
  InitJoinJob(&job, PlatformReceiverWindow(receiver), first_part, nullptr, target_dir,
              &options, &questions);
  std::thread worker([] { JoinWorker(&job); });
  while (run.finals == 0) PlatformPumpReceiver(receiver, -1);
  worker.join();
  while (PlatformPumpReceiver(receiver, 0) > 0) {
  }
  run.status_text = job.status_text;
  PlatformCloseReceiver(receiver);
  run.questions = asker.asked;
  return run;
}

// ------------------------------------------------------------ the reference

enum Outcome {
  JOINED,
  FAILED,
  DECLINED,
};

struct Expected {
  Outcome outcome;
  std::string output_name;  // native, inside the target
  FuzzBytes data;
  int questions;
};

struct Reference {
  const Scene* scene;
  std::string output_name;
  bool have_output_name;
  uint32_t file_size;
  int questions;
};

bool Ask(Reference* r) {
  int n = r->questions++;
  return n < 8 ? (r->scene->answers >> n) & 1 : true;
}

bool ToUtf8(const char* cp932, std::string* out) {
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  size_t in_left = std::strlen(cp932);
  std::vector<char> buffer(in_left * 4 + 4);
  char* in = const_cast<char*>(cp932);
  char* to = buffer.data();
  size_t to_left = buffer.size();
  bool ok = iconv(cd, &in, &in_left, &to, &to_left) != static_cast<size_t>(-1) && in_left == 0 &&
            iconv(cd, nullptr, nullptr, &to, &to_left) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (ok) out->assign(buffer.data(), to);
  return ok;
}

enum NameVerdict {
  NAME_OK,
  NAME_REFUSED,  // the join refuses it before acting on any record
  NAME_NONE,     // nothing after the last separator: told after the data
};

// The joined file's name from a stored name.
NameVerdict JudgeName(const std::string& stored, std::string* native) {
  const char* final_component = FinalComponent(stored.c_str());
  const std::string component = final_component;
  if (component.empty() || component == "." || component == "..") return NAME_NONE;
  if (!ToUtf8(final_component, native)) return NAME_REFUSED;
  for (char c : *native) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return NAME_REFUSED;  // control bytes
  }
  // The join's own temporary names, ~vdl0000.tmp and on, in any case.
  std::string folded = *native;
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (folded.size() == 12 && folded.compare(0, 4, "~vdl") == 0 && folded.compare(8, 4, ".tmp") == 0 &&
      std::all_of(folded.begin() + 4, folded.begin() + 8, [](char c) { return c >= '0' && c <= '9'; })) {
    return NAME_REFUSED;
  }
  if (native->size() > 255) return NAME_REFUSED;
  return NAME_OK;
}

// Whether the output path, and the temporary name beside it, fit.
bool PathFits(const std::string& native) {
  size_t dir_length = sizeof TARGET_DIR;  // with its separator
  size_t longest = native.size() > TEMP_NAME_LENGTH ? native.size() : TEMP_NAME_LENGTH;
  return dir_length + longest <= PATH_LIMIT;
}

// What may stand at the output's name, from the target as it is now.
Outcome OutputPlace(Reference* r, const TreeSnapshot& target) {
  if (r->output_name.empty()) return FAILED;
  std::string path = std::string(TARGET_DIR) + "/" + r->output_name;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return FAILED;
    return Ask(r) ? JOINED : DECLINED;
  }
  // The output's name is exact: a file that differs only in case is
  // another file and stays.
  (void)target;
  return JOINED;
}

// One part's checks and records, in the order the join takes them.
// JOINED here means: go on with this part's data.
Outcome CheckReferencePart(Reference* r, const FuzzBytes& bytes, int32_t index,
                           uint32_t* first_set_id, PartHeader* header, const uint8_t** start) {
  uint32_t size = static_cast<uint32_t>(bytes.size());
  *start = FindSignature(bytes.data(), size, PART_SIGNATURE, PART_SIGNATURE_LENGTH);
  if (*start == nullptr) return FAILED;
  uint32_t available = size - static_cast<uint32_t>(*start - bytes.data());
  if (!CheckPartSize(*start, available)) return FAILED;
  ParsePartHeader(*start, header);
  if (!CheckHeaderCrc(*start, header) || !CheckFormatVersion(header)) return FAILED;
  if (!CheckPartPosition(header, index)) return FAILED;
  bool first = (header->flags & PART_FIRST) != 0;
  if (first != (index == 0)) return FAILED;
  if (!CheckPartSet(header, first_set_id)) return FAILED;

  RecordWalk walk;
  HeaderRecord record;
  BeginRecordWalk(&walk, *start, available, header->records_length);
  int result;
  while ((result = NextRecord(&walk, &record)) == RECORD_FOUND) {
  }
  if (result != RECORDS_END) return FAILED;
  // The last name record is the name, judged before any record is acted on.
  std::string stored;
  bool named = false;
  BeginRecordWalk(&walk, *start, available, header->records_length);
  while (NextRecord(&walk, &record) == RECORD_FOUND) {
    if (record.type == RECORD_SOURCE_NAME) {
      stored.assign(reinterpret_cast<const char*>(record.payload), RecordTextLength(&record));
      named = true;
    }
  }
  std::string native;
  NameVerdict name = first && named ? JudgeName(stored, &native) : NAME_NONE;
  if (name == NAME_REFUSED) return FAILED;
  BeginRecordWalk(&walk, *start, available, header->records_length);
  while (NextRecord(&walk, &record) == RECORD_FOUND) {
    if (record.type == RECORD_SOURCE_NAME) {
      if (first && name == NAME_OK) {
        if (!PathFits(native)) return FAILED;
        r->output_name = native;
        r->have_output_name = true;
      }
    } else if (record.type == RECORD_FILE_INFO) {
      FileInfo info;
      ReadFileInfo(&record, &info);
      r->file_size = info.size;
      if (r->scene->free_mode == 1 && r->scene->free_bytes < info.size) return FAILED;
    } else if (record.type != RECORD_COMMENT) {
      if (!Ask(r)) return DECLINED;
    }
  }
  return JOINED;
}

Expected ReferenceJoin(const Scene& scene, const TreeSnapshot& target) {
  Reference r{&scene, "", false, 0, 0};
  Expected expected{FAILED, "", {}, 0};
  Outcome place = JOINED;
  uint32_t first_set_id = 0;
  for (int32_t index = 0;; ++index) {
    if (index >= static_cast<int32_t>(scene.parts.size())) break;  // not found
    const FuzzBytes& bytes = scene.parts[index];
    PartHeader header;
    const uint8_t* start = nullptr;
    Outcome step = CheckReferencePart(&r, bytes, index, &first_set_id, &header, &start);
    if (step != JOINED) {
      expected.outcome = step;
      break;
    }
    // The first part's question and its temporary file come before its
    // data, so before its CRC is known.
    if (index == 0 && r.have_output_name) {
      place = OutputPlace(&r, target);
      if (place == FAILED || place == DECLINED) {
        expected.outcome = place;
        break;
      }
    }
    if (!CheckDataCrc(start, &header)) break;
    if (index == 0 && !r.have_output_name) break;  // no source name: the join fails
    const uint8_t* data = start + DataAreaOffset(&header);
    size_t from = expected.data.size();
    expected.data.insert(expected.data.end(), data, data + header.data_length);
    if (header.flags & PART_MASKED) {
      UnmaskData(expected.data.data() + from, header.data_length, MaskKeyOf(header.set_id));
    }
    if (header.flags & PART_LAST) {
      expected.outcome = place;
      break;
    }
  }
  expected.output_name = r.output_name;
  expected.questions = r.questions;
  return expected;
}

// ------------------------------------------------------------ one run

const char* OutcomeName(Outcome o) {
  switch (o) {
    case JOINED: return "joined";
    case FAILED: return "failed";
    case DECLINED: return "declined";
    default: return "unknown";
  }
}

void SetUpScene(const Scene& scene, const std::string& root) {
  EmptyDirectory(root);
  FUZZ_CHECK(MakeDirectory(root + "/" + PARTS_DIR) && MakeDirectory(root + "/" + TARGET_DIR),
             "cannot make the scratch directories");
  for (size_t i = 0; i < scene.parts.size(); ++i) {
    const FuzzBytes& part = scene.parts[i];
    FUZZ_CHECK(WriteWhole(PartPath(scene.style, static_cast<int32_t>(i)), part.data(), part.size()),
               "cannot write a part");
  }
  if (scene.foreign_temp) {
    WriteWhole(std::string(TARGET_DIR) + "/" + FIRST_TEMP_NAME, "foreign", 7);
  }
  if (scene.older_file) {
    // The name the set carries, found with an empty target.
    Expected probe = ReferenceJoin(scene, {});
    if (!probe.output_name.empty()) {
      // May fail for names such as "..": then there is no older file.
      WriteWhole(std::string(TARGET_DIR) + "/" + probe.output_name, "older", 5);
    }
  }
}

TreeSnapshot Subtree(const TreeSnapshot& tree, const std::string& dir) {
  TreeSnapshot out;
  std::string prefix = dir + "/";
  for (const auto& entry : tree) {
    if (entry.first.compare(0, prefix.size(), prefix) == 0) {
      out[entry.first.substr(prefix.size())] = entry.second;
    }
  }
  return out;
}

// test and join agree: a second join, into the emptied target with room
// and a Yes to every question, succeeds exactly when the set check calls
// the set whole.
void CheckAgreement(const Scene& scene) {
  EmptyDirectory(TARGET_DIR);
  PlatformOverrideFreeSpace(1, uint64_t{1} << 40);
  std::string first_part = PartPath(scene.style, 0);
  EngineRun run = RunEngineJoin(first_part.c_str(), TARGET_DIR, 0xFF);
  SetCheck check;
  CheckSet(first_part.c_str(), SetCheckOptions{}, &check);
  if (run.status_text == WorkerText(TEXT_PATH_TOO_LONG)) return;  // the target's, not the set's
  bool joined = run.final_message == JM_CLOSE;
  std::string problems;
  for (const SetProblem& p : check.problems) problems += " " + std::to_string(p.kind) + "@" + std::to_string(p.position);
  FUZZ_CHECK(joined == SetIsWhole(check),
             std::string(joined ? "joined" : "refused: " + Printable(run.status_text)) + ", but test calls the set " +
                 (SetIsWhole(check) ? "whole" : "broken:" + problems));
}

void CheckJoin(const Scene& scene, const std::string& root) {
  SetUpScene(scene, root);
  TreeSnapshot before = SnapshotTree(root);
  Expected expected = ReferenceJoin(scene, Subtree(before, TARGET_DIR));
  PlatformOverrideFreeSpace(scene.free_mode, scene.free_bytes);
  std::string first_part = PartPath(scene.style, 0);
  EngineRun run = RunEngineJoin(first_part.c_str(), TARGET_DIR, scene.answers);
  TreeSnapshot after = SnapshotTree(root);

  std::string context = std::string(" (reference: ") + OutcomeName(expected.outcome) + ", output \"" +
                        Printable(expected.output_name) + "\", " + std::to_string(expected.data.size()) +
                        " bytes)";
  if (std::getenv("VADEL_FUZZ_VERBOSE") != nullptr) {
    std::fprintf(stderr, "join: engine %s, %d questions%s\n",
                 run.final_message == JM_FAILED ? "JM_FAILED" : "JM_CLOSE", run.questions, context.c_str());
  }
  FUZZ_CHECK(run.finals == 1, "not exactly one final notification" + context);
  FUZZ_CHECK(run.questions == expected.questions,
             "asked " + std::to_string(run.questions) + " questions, expected " +
                 std::to_string(expected.questions) + context);

  TreeSnapshot joined = before;
  std::string output = std::string(TARGET_DIR) + "/" + expected.output_name;
  joined[output] = TreeEntry{false, 0, expected.data};
  std::string unchanged = TreeDifference(before, after);
  std::string as_joined = TreeDifference(joined, after, output);
  switch (expected.outcome) {
    case JOINED:
      FUZZ_CHECK(run.final_message == JM_CLOSE, "a sound join did not end with JM_CLOSE" + context);
      FUZZ_CHECK(as_joined.empty(), "a sound join: " + as_joined + context);
      break;
    case FAILED:
      FUZZ_CHECK(run.final_message == JM_FAILED, "a failing join did not end with JM_FAILED" + context);
      FUZZ_CHECK(unchanged.empty(), "a failed join: " + unchanged + context);
      break;
    case DECLINED:
      FUZZ_CHECK(run.final_message == JM_CLOSE, "a declined join did not end with JM_CLOSE" + context);
      FUZZ_CHECK(unchanged.empty(), "a declined join: " + unchanged + context);
      break;
  }
  CheckAgreement(scene);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  PlatformClearFaults();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > (1u << 20)) return 0;
  // Relative names inside the scratch directory, so that no counter-like
  // token in the directory's own name can draw the name retries into it.
  InScratchDir in_scratch(FuzzScratchDir());
  CheckJoin(ReadScene(data, size), FuzzScratchDir());
  return 0;
}
