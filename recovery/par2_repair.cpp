// par2_repair.cpp - finding a set's PAR2 files, checking its files against
// them, and rebuilding what is missing or damaged: the lost slices solved
// for by Gaussian elimination over GF(2^16), then computed by one coder run
// from the intact slices and as many recovery slices as were lost.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "recovery/checksums.h"
#include "recovery/gf16.h"
#include "recovery/par2_packets.h"
#include "recovery/recovery.h"
#include "recovery/recovery_files.h"
#include "recovery/slice_coder.h"
#include "recovery/work_pool.h"

namespace {

// Checks files against a PAR2 set and rebuilds the ones that fail. CheckRecovery scans the PAR2
// files, picks the set that fits the request best, turns its packets into a RecoveryCheck and
// verifies the files on a pool. RepairFiles works from that check and relies on its slice flags,
// found paths and the order of its recovery slices. A repair runs Prepare, BuildJob, Solve, the
// coder and PutInPlace in that order, as the later steps read fields of Repair that earlier ones
// fill. Rebuilt data stays in temporary files until all of them pass, and DropRebuilds removes
// those not put in place.
constexpr uint32_t kScanBuffer = 1u << 20;
constexpr uint32_t kVerifyChunk = 1u << 20;
// A step covers about 16 chunks. A cancel is asked for between rounds of steps, so this also
// bounds how long one waits.
constexpr uint64_t kVerifyStep = 16u << 20;  // bytes per file between progress reports

// ---------------------------------------------------------------- names

bool EndsWithPar2(const std::string& name) {
  // Five characters are the extension alone, so a file named just .par2 is accepted.
  if (name.size() < 5) return false;
  std::string end = name.substr(name.size() - 5);
  // Lowered by hand for ASCII letters, so the locale plays no part: .PAR2 and .Par2 both match.
  for (char& ch : end) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
  return end == ".par2";
}

int CollectPar2(void* context, const char* name) {
  auto* names = static_cast<std::vector<std::string>*>(context);
  if (EndsWithPar2(name)) names->push_back(name);
  return 1;
}

// Only plain names are written: nothing that could reach outside the
// folder, no control bytes.
bool SafeName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char ch : name) {
    // Where char is signed, bytes from 0x80 up are negative and would fall under the control-byte
    // test; the cast lets UTF-8 names through.
    unsigned char u = static_cast<unsigned char>(ch);
    if (u < 0x20 || u == 0x7F || ch == '/' || ch == '\\' || ch == ':') return false;
  }
  return true;
}

// ---------------------------------------------------------------- scanning

int ReadFromFile(void* context, uint64_t offset, void* buffer, uint32_t count, uint32_t* done) {
  return PlatformReadAt(static_cast<PlatformFile>(context), offset, buffer, count, done);
}

// Shared by all the scans of one ScanAll run. Once cancelled is true it stays true, so the
// remaining files are skipped.
struct ScanProgress {
  const RecoveryProgress* progress;
  Par2Scan* scan;
  uint64_t total;
  bool cancelled;
};

int ScanStop(void* raw) {
  ScanProgress* s = static_cast<ScanProgress*>(raw);
  const RecoveryProgress* p = s->progress;
  if (p != nullptr && p->on_progress != nullptr) {
    // bytes_read counts repeated reads, so it is held to total to keep the progress from passing
    // the end.
    p->on_progress(p->context, RECOVERY_PHASE_SCAN, std::min(s->scan->bytes_read, s->total), s->total);
  }
  s->cancelled = s->cancelled || RecoveryCancelled(p);
  return s->cancelled;
}

// Reads every PAR2 file; one that cannot be opened or read is passed over
// with what it gave. 0 only when cancelled.
int ScanAll(const std::vector<std::string>& paths, const RecoveryProgress* progress, Par2Scan* scan) {
  std::vector<PlatformFile> files(paths.size(), nullptr);
  std::vector<uint64_t> sizes(paths.size(), 0);
  uint64_t total = 0;
  // All files are opened and measured first, so that total is right from the first progress report
  // on.
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!PlatformOpenRead(paths[i].c_str(), &files[i]) || !PlatformFileSize(files[i], &sizes[i])) {
      // A file that opened but did not tell its size is closed here and its entry set to null,
      // which the loops below pass over.
      if (files[i] != nullptr) PlatformClose(files[i]);
      files[i] = nullptr;
    }
    total += sizes[i];
  }
  uint8_t* buffer = static_cast<uint8_t*>(PlatformAllocate(kScanBuffer));
  ScanProgress sp{progress, scan, total, false};
  for (size_t i = 0; i < paths.size(); ++i) {
    if (files[i] == nullptr || buffer == nullptr || sp.cancelled) continue;
    Par2Source source{ReadFromFile, files[i], sizes[i]};
    // The result is not needed: packets found before a failed read stay in scan, and a cancel
    // shows in sp. The index i is what CheckRecovery later uses to get back from a packet to its
    // path.
    ScanPar2Source(source, static_cast<uint32_t>(i), buffer, kScanBuffer, scan, ScanStop, &sp);
  }
  for (PlatformFile f : files) {
    if (f != nullptr) PlatformClose(f);
  }
  PlatformRelease(buffer);
  // Runs once after all sources, so slices from one file can be judged by a main packet from
  // another.
  Par2FinishSets(scan);
  return !sp.cancelled;
}

// ---------------------------------------------------------------- the set

struct Candidate {
  std::string path;
  uint64_t size = 0;
  Par2Id md5_16k{};
  // While this is false, size and md5_16k may not have been filled in and must not be compared.
  bool readable = false;
};

// Reads at most the first 16 KiB of a candidate, enough to rule out most wrong files before one is
// hashed in full. A candidate that cannot be read stays in the list, marked as such.
std::vector<Candidate> ReadCandidates(const std::vector<std::string>& paths) {
  std::vector<Candidate> out;
  std::vector<uint8_t> head(PAR2_HASH_16K);
  for (const std::string& path : paths) {
    Candidate c;
    c.path = path;
    PlatformFile file;
    if (PlatformOpenRead(path.c_str(), &file)) {
      uint32_t done = 0;
      // A file shorter than 16 KiB is hashed over the bytes it has, with done as their count.
      if (PlatformFileSize(file, &c.size) && PlatformReadFull(file, head.data(), PAR2_HASH_16K, &done)) {
        Md5(head.data(), done, c.md5_16k.bytes);
        c.readable = true;
      }
      PlatformClose(file);
    }
    out.push_back(c);
  }
  return out;
}

// How well a set fits the request: names asked for that it describes,
// then renamed candidates it recognises.
uint64_t Score(const Par2Set& set, const RecoveryCheckRequest& request,
               const std::vector<Candidate>& candidates) {
  // Without a main packet there is neither a file list nor a slice size; a score of 0 keeps the
  // set from being chosen.
  if (!set.has_main) return 0;
  uint64_t score = 0;
  for (const Par2Id& id : set.main.files) {
    const Par2FileDesc* desc = Par2FindDesc(set, id);
    if (desc == nullptr) continue;
    // When the request names no files, the set's files that exist in the folder count in place of
    // requested names.
    if (request.files.empty()) {
      if (SafeName(desc->name) &&
          PlatformNameExists(RecoveryPath(request.folder, desc->name).c_str())) {
        score += 1u << 16;
      }
    } else if (std::find(request.files.begin(), request.files.end(), desc->name) !=
               request.files.end()) {
      // A name weighs 65536 and a recognised candidate 1. A set with one requested name therefore
      // beats a set that just recognises three candidates, 65536 against 3.
      score += 1u << 16;
    }
    for (const Candidate& c : candidates) {
      if (c.readable && c.size == desc->length && c.md5_16k == desc->md5_16k) {
        ++score;
        // One match a described file is enough, so several copies of the same candidate do not
        // raise the score.
        break;
      }
    }
  }
  return score;
}

// The check's files from the set's packets; 0 with RECOVERY_INCOMPLETE_SET.
int DescribeSet(const Par2Set& set, const RecoveryCheckRequest& request, RecoveryCheck* check,
                RecoveryFailure* failure) {
  std::memcpy(check->set_id, set.set_id.bytes, 16);
  check->block_size = set.main.slice_size;
  // The main packet's order has to be kept: Prepare numbers the slices through the files in this
  // order, and a slice's number decides its constant in the repair equations.
  for (const Par2Id& id : set.main.files) {
    const Par2FileDesc* desc = Par2FindDesc(set, id);
    if (desc == nullptr) {
      *failure = RecoveryFailure{RECOVERY_INCOMPLETE_SET, {}, "", set.main.files.size(),
                                 set.descs.size()};
      return 0;
    }
    RecoveryFile f;
    f.name = desc->name;
    f.path = RecoveryPath(request.folder, desc->name);
    f.size = desc->length;
    // Rounded up: 1000 bytes in slices of 400 give (1000 + 399) / 400 = 3 blocks, and an empty
    // file gives 0. The divisor is not 0, because ParsePar2Main refuses such a slice size.
    uint64_t blocks = (desc->length + check->block_size - 1) / check->block_size;
    // Tested while the count still has 64 bits, before the cast below could cut it.
    if (blocks > RECOVERY_MAX_SOURCE_BLOCKS) {
      *failure = RecoveryFailure{RECOVERY_TOO_MANY_BLOCKS, {}, desc->name, blocks,
                                 RECOVERY_MAX_SOURCE_BLOCKS};
      return 0;
    }
    f.blocks = static_cast<uint32_t>(blocks);
    std::memcpy(f.file_id, id.bytes, 16);
    std::memcpy(f.md5, desc->md5.bytes, 16);
    std::memcpy(f.md5_16k, desc->md5_16k.bytes, 16);
    const Par2Ifsc* ifsc = Par2FindIfsc(set, id);
    // StepSlices indexes the checksums by slice number, so their count must match the blocks
    // exactly. An empty file has no slices and needs none.
    if (f.blocks > 0 && (ifsc == nullptr || ifsc->crc.size() != f.blocks)) {
      *failure = RecoveryFailure{RECOVERY_INCOMPLETE_SET, {}, desc->name, 0, 0};
      return 0;
    }
    if (ifsc != nullptr) {
      f.slice_md5 = ifsc->md5;
      f.slice_crc = ifsc->crc;
    }
    // Slices start as not intact. A file that stays missing keeps these zeros, and BuildJob takes
    // them as lost.
    f.slice_intact.assign(f.blocks, 0);
    f.requested = std::find(request.files.begin(), request.files.end(), f.name) != request.files.end();
    check->files.push_back(std::move(f));
  }
  uint64_t total_blocks = 0;
  for (const RecoveryFile& f : check->files) total_blocks += f.blocks;
  // The limit holds for the set as a whole, so files that pass one by one can still be too many
  // together.
  if (total_blocks > RECOVERY_MAX_SOURCE_BLOCKS) {
    *failure = RecoveryFailure{RECOVERY_TOO_MANY_BLOCKS, {}, "", total_blocks,
                               RECOVERY_MAX_SOURCE_BLOCKS};
    return 0;
  }
  for (const std::string& name : request.files) {
    bool described = false;
    for (const RecoveryFile& f : check->files) described = described || f.name == name;
    // A requested name the set does not describe is reported back and does not fail the check.
    if (!described) check->unprotected.push_back(name);
  }
  return 1;
}

// ---------------------------------------------------------------- verifying

// One file's check, stepped a chunk at a time so that the calling thread
// can report between steps: first the whole file's MD5; when that fails,
// a second read that checks each slice where it stands.
struct Verify {
  // Points into check->files, which must not grow or move while the check runs.
  RecoveryFile* file;
  const std::vector<Candidate>* candidates;
  uint64_t block_size;
  // Belongs to a slot of VerifyFiles and is lent to this file until its stage is 3.
  uint8_t* buffer;       // kVerifyChunk bytes
  PlatformFile handle = nullptr;
  // First the size the platform reports; StepWhole then replaces it with the number of bytes it
  // could read.
  uint64_t have = 0;     // the size found
  uint64_t position = 0;
  int stage = 0;         // 0: open, 1: whole MD5, 2: slices, 3: done
  size_t candidate = 0;  // the next candidate to try when the name is missing
  Md5Context md5;
  // Counts both passes and any rejected candidates, so it can exceed the file's size.
  uint64_t read = 0;     // bytes read, for progress
  PlatformFailure failure{};
};

// Opens the next readable candidate that could be this file; 0 for none.
int OpenCandidate(Verify* v) {
  const RecoveryFile& f = *v->file;
  for (; v->candidate < v->candidates->size(); ++v->candidate) {
    const Candidate& c = (*v->candidates)[v->candidate];
    // Size and first-16-KiB hash just narrow the choice. Whether the candidate is this file is
    // decided by the full MD5 in StepWhole.
    if (!c.readable || c.size != f.size || std::memcmp(c.md5_16k.bytes, f.md5_16k, 16) != 0) continue;
    if (PlatformOpenRead(c.path.c_str(), &v->handle)) {
      v->file->found_path = c.path;
      // Moved on before returning, so that a candidate which fails its full MD5 is not opened
      // again.
      ++v->candidate;
      return 1;
    }
  }
  return 0;
}

void StartWhole(Verify* v) {
  Md5Init(&v->md5);
  v->position = 0;
  v->stage = 1;
  if (!PlatformFileSize(v->handle, &v->have)) v->have = 0;
}

// Stage 3 tells VerifyFiles that the slot is free. Clearing the handle keeps the clean-up there
// from closing it a second time.
void Finish(Verify* v, RecoveryFileStatus status) {
  if (v->handle != nullptr) PlatformClose(v->handle);
  v->handle = nullptr;
  v->file->status = status;
  v->stage = 3;
}

// The slices of a damaged file that check out, each read whole.
void StepSlices(Verify* v, uint64_t budget) {
  RecoveryFile& f = *v->file;
  uint64_t bs = v->block_size;
  uint64_t spent = 0;
  while (spent < budget) {
    // In this stage position sits on a slice boundary, since a checked slice advances it by a
    // whole bs. A later step thus resumes at the next slice.
    uint32_t k = static_cast<uint32_t>(v->position / bs);
    if (k >= f.blocks) return Finish(v, RECOVERY_FILE_DAMAGED);
    uint64_t start = k * bs;
    // The last slice may be short: with 1000 bytes and slices of 400, slice 2 starts at 800 and
    // has min(400, 200) = 200 bytes.
    uint64_t length = std::min(bs, f.size - start);
    if (start + length > v->have) return Finish(v, RECOVERY_FILE_DAMAGED);  // cut off from here
    Md5Context md5;
    Md5Init(&md5);
    uint32_t crc = 0;
    bool ok = true;
    for (uint64_t done = 0; done < length;) {
      uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(kVerifyChunk, length - done));
      uint32_t got = 0;
      if (!PlatformReadAt(v->handle, start + done, v->buffer, take, &got) || got != take) {
        ok = false;
        break;
      }
      Md5Update(&md5, v->buffer, take);
      crc = Crc32Update(crc, v->buffer, take);
      done += take;
      v->read += take;
    }
    // Slices not reached because of a failed read keep their 0 and are rebuilt like damaged ones.
    if (!ok) return Finish(v, RECOVERY_FILE_DAMAGED);
    // The set's checksums are over slices padded with zeros to full size, so a slice of 200 bytes
    // in 400 gets 200 zeros. The buffer still holds file data and has to be cleared before it can
    // serve as padding.
    std::memset(v->buffer, 0, kVerifyChunk);
    for (uint64_t pad = bs - length; pad > 0;) {
      uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(pad, kVerifyChunk));
      Md5Update(&md5, v->buffer, take);
      pad -= take;
    }
    uint8_t digest[16];
    Md5Final(&md5, digest);
    // Gives the CRC the same padding that the loop above gave the MD5.
    crc = Crc32Zeros(crc, bs - length);
    if (crc == f.slice_crc[k] && std::memcmp(digest, &f.slice_md5[16 * static_cast<size_t>(k)], 16) == 0) {
      f.slice_intact[k] = 1;
      ++f.blocks_intact;
    }
    v->position = start + bs;
    spent += length;
  }
}

void StepWhole(Verify* v, uint64_t budget) {
  RecoveryFile& f = *v->file;
  for (uint64_t spent = 0; spent < budget;) {
    uint32_t got = 0;
    // A failed read is treated as the end of the file. If the MD5 or size is then wrong, the
    // slices before that point can still be proved one by one.
    if (!PlatformReadFull(v->handle, v->buffer, kVerifyChunk, &got)) got = 0;
    Md5Update(&v->md5, v->buffer, got);
    v->position += got;
    v->read += got;
    spent += got;
    // A full chunk says that more may follow. A file of exactly 2 MiB takes two full reads and a
    // third that gives 0 bytes before the digest is compared.
    if (got == kVerifyChunk) continue;
    uint8_t digest[16];
    Md5Final(&v->md5, digest);
    bool whole = v->position == f.size && std::memcmp(digest, f.md5, 16) == 0;
    if (whole) {
      // The matching MD5 proves all slices at once, so the second read is skipped.
      f.blocks_intact = f.blocks;
      std::fill(f.slice_intact.begin(), f.slice_intact.end(), 1);
      return Finish(v, RECOVERY_FILE_WHOLE);
    }
    // Back to stage 0, where the next step goes on to the next candidate. The slices of a renamed
    // file are therefore used just when the whole file is right.
    if (f.found_path != f.path) {  // a candidate that is not this file after all
      PlatformClose(v->handle);
      v->handle = nullptr;
      f.found_path.clear();
      v->stage = 0;
      return;
    }
    // From here on have is what could really be read, so StepSlices does not try slices beyond
    // that point.
    v->have = v->position;
    v->position = 0;
    v->stage = 2;
    return;
  }
}

void StepVerify(Verify* v) {
  RecoveryFile& f = *v->file;
  if (v->stage == 0) {
    // The file under its own name is taken first, even if it proves damaged; candidates are for
    // when it cannot be opened. An unsafe name is not opened by its path at all.
    if (f.found_path.empty() && SafeName(f.name) && PlatformOpenRead(f.path.c_str(), &v->handle)) {
      f.found_path = f.path;
    } else if (!OpenCandidate(v)) {
      f.found_path.clear();
      return Finish(v, RECOVERY_FILE_MISSING);
    }
    f.renamed = f.found_path != f.path;
    StartWhole(v);
  }
  // Tested afresh and not as an else, so a file opened just above begins hashing in the same step.
  if (v->stage == 1) return StepWhole(v, kVerifyStep);
  if (v->stage == 2) return StepSlices(v, kVerifyStep);
}

// One parallel round. A file index occurs at most once in active, so the tasks work on separate
// Verify entries and buffers and need no lock.
struct VerifyRound {
  std::vector<Verify>* all;
  std::vector<uint32_t> active;
};

void VerifyTask(void* raw, uint32_t index) {
  VerifyRound* round = static_cast<VerifyRound*>(raw);
  StepVerify(&(*round->all)[round->active[index]]);
}

int VerifyFiles(RecoveryCheck* check, const std::vector<Candidate>& candidates,
                const RecoveryProgress* progress, RecoveryFailure* failure) {
  uint32_t threads = check->tuning.threads != 0 ? check->tuning.threads : DefaultWorkerCount();
  // One file a thread with the calling thread included, and 16 at most, which also caps the
  // buffers at 16 MiB: 8 threads give 9 files at a time, 40 give 16.
  uint32_t width = std::min<uint32_t>(threads + 1, 16);
  std::vector<Verify> all(check->files.size());
  uint64_t total = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    all[i].file = &check->files[i];
    all[i].candidates = &candidates;
    all[i].block_size = check->block_size;
    total += check->files[i].size;
  }
  std::vector<uint8_t*> buffers(width, nullptr);
  bool memory = true;
  // After a first failure the && stops further allocations and the remaining pointers stay null.
  for (uint8_t*& b : buffers) memory = memory && (b = static_cast<uint8_t*>(PlatformAllocate(kVerifyChunk))) != nullptr;
  WorkPool* pool = memory ? StartWorkPool(width - 1) : nullptr;
  bool cancelled = false;
  size_t next = 0;
  std::vector<uint32_t> slots(width, UINT32_MAX);  // which file each buffer serves
  while (memory && !cancelled) {
    VerifyRound round{&all, {}};
    for (uint32_t s = 0; s < width; ++s) {
      // A finished file hands its slot and buffer to the next one in the same pass, so the number
      // of buffers does not depend on the number of files.
      if (slots[s] != UINT32_MAX && all[slots[s]].stage == 3) slots[s] = UINT32_MAX;
      if (slots[s] == UINT32_MAX && next < all.size()) {
        slots[s] = static_cast<uint32_t>(next++);
        all[slots[s]].buffer = buffers[s];
      }
      if (slots[s] != UINT32_MAX) round.active.push_back(slots[s]);
    }
    // No slot holds a file and none is waiting, so the check is complete.
    if (round.active.empty()) break;
    RunWork(pool, static_cast<uint32_t>(round.active.size()), VerifyTask, &round);
    uint64_t done = 0;
    // Reads the tasks' counters without a lock, which relies on RunWork returning after the
    // round's tasks have ended.
    for (const Verify& v : all) done += v.read;
    if (progress != nullptr && progress->on_progress != nullptr) {
      progress->on_progress(progress->context, RECOVERY_PHASE_VERIFY, std::min(done, total), total);
    }
    cancelled = RecoveryCancelled(progress);
  }
  StopWorkPool(pool);
  // A cancel can leave files open in the middle of a check. The pool is stopped first, so no task
  // is still using a handle or buffer that is released here.
  for (Verify& v : all) {
    if (v.handle != nullptr) PlatformClose(v.handle);
  }
  for (uint8_t* b : buffers) PlatformRelease(b);
  if (!memory) {
    Fail(failure, RECOVERY_NO_MEMORY, "");
    return 0;
  }
  if (cancelled) {
    *failure = RecoveryFailure{RECOVERY_CANCELLED, {}, "", 0, 0};
    return 0;
  }
  return 1;
}

void Summarise(RecoveryCheck* check) {
  check->blocks_needed = 0;
  check->whole = true;
  for (const RecoveryFile& f : check->files) {
    if (f.status == RECOVERY_FILE_WHOLE) continue;
    check->whole = false;
    // A missing empty file adds 0 blocks but still clears whole. With nothing else wrong the set
    // is then repairable without a single recovery slice, as 0 <= 0.
    check->blocks_needed += f.blocks - f.blocks_intact;
  }
  check->blocks_available = static_cast<uint32_t>(check->recovery.size());
  check->repairable = !check->whole && check->blocks_needed <= check->blocks_available;
}

}  // namespace

int CheckRecovery(const RecoveryCheckRequest& request, const RecoveryProgress* progress,
                  RecoveryCheck* check, RecoveryFailure* failure) {
  *check = RecoveryCheck{};
  *failure = RecoveryFailure{};
  check->tuning = request.tuning;
  std::vector<std::string> paths;
  if (!request.par2_files.empty()) {
    paths = request.par2_files;
  } else {
    std::vector<std::string> names;
    if (!PlatformListDirectory(request.folder.c_str(), CollectPar2, &names)) {
      Fail(failure, RECOVERY_NO_RECOVERY_DATA, request.folder);
      return 0;
    }
    // Sorting makes the result independent of the order in which the folder is listed: the first
    // sound copy of a packet counts, so the order of the files matters.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) paths.push_back(RecoveryPath(request.folder, name));
  }
  Par2Scan scan;
  if (!ScanAll(paths, progress, &scan)) {
    *failure = RecoveryFailure{RECOVERY_CANCELLED, {}, "", 0, 0};
    return 0;
  }
  std::vector<Candidate> candidates = ReadCandidates(request.candidates);
  const Par2Set* best = nullptr;
  uint64_t best_score = 0;
  for (const Par2Set& set : scan.sets) {
    uint64_t score = Score(set, request, candidates);
    // The first choice needs a score above 0. After that an equal score wins just with more
    // recovery slices: of two sets at 65536 with 10 and 20 slices, the second is taken.
    if (score > best_score || (score == best_score && best != nullptr && score > 0 &&
                               set.recovery.size() > best->recovery.size())) {
      // Points into scan.sets, which must not change while best is in use.
      best = &set;
      best_score = score;
    }
  }
  if (best == nullptr) {
    *failure = RecoveryFailure{RECOVERY_NO_RECOVERY_DATA, {}, request.folder, 0, 0};
    return 0;
  }
  if (!DescribeSet(*best, request, check, failure)) return 0;
  // The source numbers are positions in paths, because ScanAll numbered the files in that same
  // order.
  for (uint32_t source : best->sources) check->par2_files.push_back(paths[source]);
  for (const Par2RecoveryRef& ref : best->recovery) {
    check->recovery.push_back(RecoverySliceRef{paths[ref.source], ref.offset, ref.exponent});
  }
  // The order matters later: a repair that needs m slices takes the first m entries, so the lowest
  // exponents are used.
  std::sort(check->recovery.begin(), check->recovery.end(),
            [](const RecoverySliceRef& a, const RecoverySliceRef& b) { return a.exponent < b.exponent; });
  check->creator = best->creator;
  if (!VerifyFiles(check, candidates, progress, failure)) return 0;
  Summarise(check);
  return 1;
}

// ---------------------------------------------------------------- repair

namespace {

struct Rebuild {
  uint32_t file;           // index into check.files
  // Empty once the file has been put in place or deleted; DropRebuilds goes by this.
  std::string temp_path;
  PlatformFile out = nullptr;
};

// The state of one repair. Global slices are counted through all files in the set's order, while
// coder inputs are the intact slices followed by the recovery slices. With files of 3 and 2
// blocks, global slice 4 is slice 4 - 3 = 1 of the second file.
struct Repair {
  const RecoveryCheck* check;
  RecoveryFailure* failure;
  const RecoveryProgress* progress = nullptr;  // asked for a cancel while rows are made
  std::vector<Rebuild> rebuilds;
  std::vector<int32_t> rebuild_of;  // per file: index into rebuilds, or -1
  std::vector<uint16_t> exponents;  // per global slice
  std::vector<uint32_t> file_first; // per file: its first global slice
  // The coder's view.
  std::vector<uint32_t> data_slice;   // per data input: its global slice
  uint32_t data_inputs = 0;
  std::vector<uint32_t> lost;         // per output: its global slice
  std::vector<uint32_t> used;         // per recovery input: index into check.recovery
  std::vector<uint16_t> inverse;      // m x m: lost slices from the used recovery slices' syndromes
  std::vector<uint32_t> slice_file;   // per global slice
  std::vector<uint32_t> input_slice;  // per coder input: its global slice, or UINT32_MAX
  // Guards write_failure and write_path. The mutex itself lives in RunRepair, which sets this
  // before the coder starts.
  std::mutex* lock = nullptr;
  PlatformFailure write_failure{};
  std::string write_path;
};

// Must agree with the number of zeros in the slice_intact flags, because BuildJob collects the
// lost slices from those and then takes as many recovery slices.
uint32_t LostCount(const RecoveryCheck& check) {
  uint32_t m = 0;
  for (const RecoveryFile& f : check.files) {
    if (f.status != RECOVERY_FILE_WHOLE) m += f.blocks - f.blocks_intact;
  }
  return m;
}

// Inverts the m x m matrix a in place by Gauss-Jordan elimination; rows
// are combined with the region multiply-add. 0 when it is singular, -1
// when cancelled: on a CPU without SIMD a large matrix takes minutes, so
// the cancel is asked once a column.
int Invert(std::vector<uint16_t>* a, uint32_t m, const RecoveryProgress* progress) {
  std::vector<uint16_t> inv(static_cast<size_t>(m) * m, 0);
  // The right side starts as the identity and gets the same row operations as the left. Once the
  // left has become the identity, the right is the inverse.
  for (uint32_t i = 0; i < m; ++i) inv[static_cast<size_t>(i) * m + i] = 1;
  Gf16Method method = Gf16FastestMethod();
  Gf16Multiplier mult;
  uint16_t* left = a->data();
  uint16_t* right = inv.data();
  auto row = [m](uint16_t* base, uint32_t r) { return base + static_cast<size_t>(r) * m; };
  auto bytes = [](uint16_t* p) { return reinterpret_cast<uint8_t*>(p); };
  // Room for two rows, the left one in the first half and the right one in the second.
  std::vector<uint16_t> scaled(2 * static_cast<size_t>(m));
  for (uint32_t col = 0; col < m; ++col) {
    if (RecoveryCancelled(progress)) return -1;
    // Any non-zero element serves as pivot: field arithmetic is exact, so there is no rounding
    // error that a larger one would reduce.
    uint32_t pivot = col;
    while (pivot < m && row(left, pivot)[col] == 0) ++pivot;
    // No row from here down has a value in this column, so the equations depend on one another and
    // have no single solution.
    if (pivot == m) return 0;
    if (pivot != col) {
      std::swap_ranges(row(left, pivot), row(left, pivot) + m, row(left, col));
      std::swap_ranges(row(right, pivot), row(right, pivot) + m, row(right, col));
    }
    uint16_t scale = Gf16Inverse(row(left, col)[col]);
    if (scale != 1) {
      // Scaling a row: its product added into zeros.
      std::fill(scaled.begin(), scaled.end(), uint16_t{0});
      Gf16Prepare(method, scale, &mult);
      // The call adds to its target, so working directly on the row would give row + scale * row.
      Gf16MulAddBy(method, mult, bytes(row(left, col)), bytes(scaled.data()), 2 * size_t{m});
      Gf16MulAddBy(method, mult, bytes(row(right, col)), bytes(scaled.data() + m), 2 * size_t{m});
      std::copy(scaled.data(), scaled.data() + m, row(left, col));
      std::copy(scaled.data() + m, scaled.data() + 2 * size_t{m}, row(right, col));
    }
    for (uint32_t r = 0; r < m; ++r) {
      uint16_t factor = row(left, r)[col];
      if (r == col || factor == 0) continue;
      Gf16Prepare(method, factor, &mult);
      // Adding the pivot row times factor clears the column, since the pivot is now 1 and a value
      // added to itself is 0 in this field: 5 + 5 * 1 = 0. Both sides need the same step.
      Gf16MulAddBy(method, mult, bytes(row(left, col)), bytes(row(left, r)), 2 * size_t{m});
      Gf16MulAddBy(method, mult, bytes(row(right, col)), bytes(row(right, r)), 2 * size_t{m});
    }
  }
  *a = std::move(inv);
  return 1;
}

// Output j's coefficients: for recovery input k, inverse[j][k]; for a data
// slice i, the sum over k of inverse[j][k] * c_i^e_k (what that slice
// contributed to each used recovery slice, taken out again).
void FillRepairRows(void* raw, uint32_t first, uint32_t count, uint16_t* rows) {
  // The smallest case shows the result: with one lost slice and a recovery slice of exponent 0,
  // all powers are 1 and so is the inverse. The row is then all ones, and the lost slice is the
  // XOR of the recovery slice and the intact slices.
  const Repair* r = static_cast<const Repair*>(raw);
  uint32_t m = static_cast<uint32_t>(r->lost.size());
  uint32_t n = r->data_inputs + m;
  // The products for the m recovery slices are added up in the rows, so they have to start at
  // zero.
  std::fill(rows, rows + static_cast<size_t>(count) * n, uint16_t{0});
  Gf16Method method = Gf16FastestMethod();
  std::vector<uint16_t> contribution(r->data_inputs);
  Gf16Multiplier mult;
  for (uint32_t k = 0; k < m; ++k) {
    // Rows left unfinished are never used: the coder sees the cancel too.
    if (RecoveryCancelled(r->progress)) return;
    uint64_t e = r->check->recovery[r->used[k]].exponent;
    for (uint32_t i = 0; i < r->data_inputs; ++i) {
      // The stored exponents are logarithms, so a power is a product here. It is taken in 64 bits,
      // as 65535 * 65534 does not fit a signed 32-bit number.
      contribution[i] = Gf16Exp(r->exponents[r->data_slice[i]] * e);
    }
    for (uint32_t j = 0; j < count; ++j) {
      // Rows can be asked for in batches: j counts within this one, first + j is the output's
      // number in lost.
      uint16_t factor = r->inverse[static_cast<size_t>(first + j) * m + k];
      uint16_t* row = rows + static_cast<size_t>(j) * n;
      // Recovery inputs follow the data inputs, in the order in which BuildJob adds them to the
      // job.
      row[r->data_inputs + k] = factor;
      if (factor == 0 || r->data_inputs == 0) continue;
      Gf16Prepare(method, factor, &mult);
      Gf16MulAddBy(method, mult, reinterpret_cast<const uint8_t*>(contribution.data()),
                   reinterpret_cast<uint8_t*>(row), 2 * static_cast<size_t>(r->data_inputs));
    }
  }
}

// Writes bytes of global slice g at offset within it into its rebuilt file,
// cut at the file's end.
int WriteSlice(Repair* r, uint32_t g, uint64_t offset, const uint8_t* data, uint32_t count) {
  uint32_t f = r->slice_file[g];
  int32_t b = r->rebuild_of[f];
  // The file is whole and not being rebuilt, so there is nothing to write, and that is a success.
  if (b < 0) return 1;
  const RecoveryFile& file = r->check->files[f];
  uint64_t bs = r->check->block_size;
  // With block size 400 and a file whose first global slice is 3, slice 4 at offset 100 goes to (4
  // - 3) * 400 + 100 = 500.
  uint64_t at = static_cast<uint64_t>(g - r->file_first[f]) * bs + offset;
  if (at >= file.size) return 1;
  // An output has the full block size, padding included. For a file of 700 bytes, 300 bytes at 500
  // are cut to 200.
  uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(count, file.size - at));
  if (!PlatformWriteAt(r->rebuilds[static_cast<size_t>(b)].out, at, data, take)) {
    std::lock_guard<std::mutex> guard(*r->lock);
    // Just the first failure is kept, as later ones may follow from it.
    if (r->write_path.empty()) {
      r->write_failure = PlatformLastFailure();
      r->write_path = file.path;
    }
    return 0;
  }
  return 1;
}

int OnRepairInput(void* raw, uint32_t input, uint64_t offset, const uint8_t* data, uint32_t count) {
  Repair* r = static_cast<Repair*>(raw);
  uint32_t g = r->input_slice[input];
  // Intact slices of a damaged file are copied into its rebuilt file as they pass into the coder,
  // so no separate copying pass is needed. Recovery slices belong to no file and are passed over.
  return g == UINT32_MAX ? 1 : WriteSlice(r, g, offset, data, count);
}

int OnRepairOutput(void* raw, uint32_t output, uint64_t offset, const uint8_t* data, uint32_t count) {
  Repair* r = static_cast<Repair*>(raw);
  return WriteSlice(r, r->lost[output], offset, data, count);
}

// Sets up the coder: intact data slices, then the first m recovery
// slices, each source's inputs in offset order.
void BuildJob(Repair* r, CoderJob* job) {
  const RecoveryCheck& check = *r->check;
  job->block_size = check.block_size;
  for (uint32_t f = 0; f < check.files.size(); ++f) {
    const RecoveryFile& file = check.files[f];
    bool source = false;
    for (uint32_t k = 0; k < file.blocks; ++k) {
      uint32_t g = r->file_first[f] + k;
      if (!file.slice_intact[k]) {
        r->lost.push_back(g);
        continue;
      }
      // A file becomes a source at its first intact slice. One without any, such as a missing file
      // with its empty found_path, is not listed and so not opened.
      if (!source) {
        job->sources.push_back(file.found_path);
        source = true;
      }
      uint64_t offset = static_cast<uint64_t>(k) * check.block_size;
      // The length is what the file really holds, without the zero padding: 200 for the last slice
      // of 1000 bytes in blocks of 400.
      job->inputs.push_back(CoderInput{static_cast<uint32_t>(job->sources.size() - 1), offset,
                                       std::min(check.block_size, file.size - offset)});
      // data_slice and input_slice grow in step with job->inputs, because FillRepairRows and
      // OnRepairInput look slices up by input number.
      r->data_slice.push_back(g);
      r->input_slice.push_back(g);
    }
  }
  r->data_inputs = static_cast<uint32_t>(job->inputs.size());
  uint32_t m = static_cast<uint32_t>(r->lost.size());
  // The recovery inputs in the order of the inverse's columns; their
  // sources in offset order as the coder wants.
  std::vector<uint32_t> order(m);
  for (uint32_t k = 0; k < m; ++k) {
    // Stays within check.recovery, since RepairFiles has compared the number of lost slices with
    // its size.
    r->used.push_back(k);
    order[k] = k;
  }
  // Brings slices from the same file together, so the loop below lists that file as a source once.
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const RecoverySliceRef& x = check.recovery[a];
    const RecoverySliceRef& y = check.recovery[b];
    return x.path != y.path ? x.path < y.path : x.offset < y.offset;
  });
  std::vector<CoderInput> recovery_inputs(m);
  const std::string* last = nullptr;
  for (uint32_t k : order) {
    const RecoverySliceRef& ref = check.recovery[k];
    if (last == nullptr || ref.path != *last) {
      job->sources.push_back(ref.path);
      last = &ref.path;
    }
    // Stored under k, not in sorted order. If slice 0 is in b.par2 and slice 1 in a.par2, the
    // sources become a, b while the inputs stay 0, 1.
    recovery_inputs[k] = CoderInput{static_cast<uint32_t>(job->sources.size() - 1), ref.offset,
                                    check.block_size};
  }
  // Input data_inputs + k has to be recovery slice k, because the inverse's column k belongs to
  // it.
  for (uint32_t k = 0; k < m; ++k) {
    job->inputs.push_back(recovery_inputs[k]);
    r->input_slice.push_back(UINT32_MAX);
  }
  job->outputs = m;
  job->fill_rows = FillRepairRows;
  job->on_input = OnRepairInput;
  job->on_output = OnRepairOutput;
  job->context = r;
  job->tuning = check.tuning;
}

// Rereads a rebuilt file and checks its size and MD5.
int CheckRebuilt(const Rebuild& b, const RecoveryFile& file) {
  // Reads through a new handle after the writing one was flushed and closed, so what is checked is
  // the file's content and not the data meant for it.
  PlatformFile in;
  if (!PlatformOpenRead(b.temp_path.c_str(), &in)) return 0;
  std::vector<uint8_t> buffer(kVerifyChunk);
  Md5Context md5;
  Md5Init(&md5);
  uint64_t total = 0;
  int ok = 1;
  for (;;) {
    uint32_t got = 0;
    if (!PlatformReadFull(in, buffer.data(), kVerifyChunk, &got)) {
      ok = 0;
      break;
    }
    Md5Update(&md5, buffer.data(), got);
    total += got;
    if (got < kVerifyChunk) break;
  }
  PlatformClose(in);
  uint8_t digest[16];
  Md5Final(&md5, digest);
  return ok && total == file.size && std::memcmp(digest, file.md5, 16) == 0;
}

// Also runs after a success, when PutInPlace has cleared the paths and nothing is left to delete.
// An open file is closed first, because some platforms refuse to delete it otherwise.
void DropRebuilds(Repair* r) {
  for (Rebuild& b : r->rebuilds) {
    if (b.out != nullptr) PlatformClose(b.out);
    b.out = nullptr;
    if (!b.temp_path.empty()) PlatformDeleteFile(b.temp_path.c_str());
    b.temp_path.clear();
  }
}

// NAME.damaged, else NAME.damaged.1, .2 ...: the first that is free.
std::string KeptName(const std::string& path) {
  std::string kept = path + ".damaged";
  // Ends at .damaged.999, which is returned without being tested; whether it is free shows when
  // PutInPlace moves the file.
  for (int n = 1; PlatformOutputExists(kept.c_str()) && n < 1000; ++n) {
    kept = path + ".damaged." + std::to_string(n);
  }
  return kept;
}

// Places the files one after another. When one fails, those before it stay in place and are listed
// in result, while DropRebuilds deletes the temporaries that remain.
int PutInPlace(Repair* r, RecoveryRepairResult* result) {
  for (Rebuild& b : r->rebuilds) {
    const RecoveryFile& file = r->check->files[b.file];
    std::string kept;
    if (PlatformOutputExists(file.path.c_str())) {
      kept = KeptName(file.path);
      if (!PlatformPathFits(kept.c_str())) {
        *r->failure = RecoveryFailure{RECOVERY_PATH_TOO_LONG, {}, kept, 0, 0};
        return 0;
      }
      // Moved aside under a free name, never over another file.
      if (!PlatformPlaceNewFile(file.path.c_str(), kept.c_str(), 1)) {
        Fail(r->failure, RECOVERY_RENAME_ERROR, kept);
        return 0;
      }
    }
    if (!PlatformPlaceNewFile(b.temp_path.c_str(), file.path.c_str(), 1)) {
      Fail(r->failure, RECOVERY_RENAME_ERROR, file.path);
      // Moves the old file back to its own name, so that a failed placement does not leave the
      // name empty.
      if (!kept.empty()) PlatformPlaceNewFile(kept.c_str(), file.path.c_str(), 1);
      return 0;
    }
    // The temporary now is the real file; clearing the path keeps DropRebuilds from trying to
    // delete it.
    b.temp_path.clear();
    result->rebuilt.push_back(file.path);
    if (!kept.empty()) result->kept.push_back(kept);
  }
  return 1;
}

int Prepare(Repair* r) {
  const RecoveryCheck& check = *r->check;
  uint32_t slices = 0;
  r->rebuild_of.assign(check.files.size(), -1);
  for (uint32_t f = 0; f < check.files.size(); ++f) {
    const RecoveryFile& file = check.files[f];
    // Whole files are counted too, since their slices take part in the equations: files of 3 and 2
    // blocks start at 0 and 3.
    r->file_first.push_back(slices);
    for (uint32_t k = 0; k < file.blocks; ++k) r->slice_file.push_back(f);
    slices += file.blocks;
    if (file.status == RECOVERY_FILE_WHOLE) continue;
    // Checked before a temporary is created, so that no data is computed for a file that could not
    // be put in place.
    if (!SafeName(file.name) || !PlatformPathFits(file.path.c_str())) {
      *r->failure = RecoveryFailure{SafeName(file.name) ? RECOVERY_PATH_TOO_LONG : RECOVERY_BAD_REQUEST,
                                    {}, file.path, 0, 0};
      return 0;
    }
    Rebuild b;
    b.file = f;
    // The temporary goes into the target's own folder, so putting it in place later is a move
    // within one folder. If this fails, DropRebuilds removes the ones made before.
    if (!CreateTemporary(RecoveryDirectory(file.path), &b.temp_path, &b.out, r->failure)) return 0;
    // The size before the push is the index the new entry will have.
    r->rebuild_of[f] = static_cast<int32_t>(r->rebuilds.size());
    r->rebuilds.push_back(b);
  }
  // Needs the total over all files, which is known just after the loop.
  r->exponents = SliceExponents(slices);
  return 1;
}

int Solve(Repair* r, const RecoveryProgress* progress) {
  uint32_t m = static_cast<uint32_t>(r->lost.size());
  // Room for two matrices of 16-bit values, a and the inverse being built beside it: 1000 lost
  // slices take 4,000,000 bytes. Starting with 2ull keeps the product in 64 bits.
  uint64_t bytes = 2ull * 2 * m * m;
  uint64_t limit = r->check->tuning.memory_limit;
  // A limit of 0 means that none was given, and a larger one than the built-in limit is lowered to
  // it.
  if (limit == 0 || limit > RECOVERY_MEMORY_LIMIT) limit = RECOVERY_MEMORY_LIMIT;
  if (bytes > limit / 2) {
    *r->failure = RecoveryFailure{RECOVERY_TOO_LARGE, {}, "", bytes, limit / 2};
    return 0;
  }
  std::vector<uint16_t> a(static_cast<size_t>(m) * m);
  for (uint32_t k = 0; k < m; ++k) {
    uint64_t e = r->check->recovery[r->used[k]].exponent;
    for (uint32_t j = 0; j < m; ++j) {
      // Row k stands for a recovery slice and column j for a lost one. The value is the lost
      // slice's constant to the power e, the same formula FillRepairRows uses for intact slices;
      // the two must stay alike.
      a[static_cast<size_t>(k) * m + j] = Gf16Exp(r->exponents[r->lost[j]] * e);
    }
  }
  // a maps the lost slices to the syndromes; its inverse maps back, and
  // its rows are indexed by lost slice, its columns by recovery slice.
  int inverted = Invert(&a, m, progress);
  if (inverted < 0) {
    *r->failure = RecoveryFailure{RECOVERY_CANCELLED, {}, "", 0, 0};
    return 0;
  }
  if (inverted == 0) {
    *r->failure = RecoveryFailure{RECOVERY_UNSOLVABLE, {}, "", m, 0};
    return 0;
  }
  r->inverse = std::move(a);
  return 1;
}

int RunRepair(Repair* r, const RecoveryProgress* progress, const RecoveryFileCheck* file_check,
              RecoveryRepairResult* result) {
  r->progress = progress;
  // Comes first because BuildJob needs file_first. BuildJob in turn fills lost and used, from
  // which Solve makes its matrix.
  if (!Prepare(r)) return 0;
  CoderJob job;
  BuildJob(r, &job);
  if (!Solve(r, progress)) return 0;
  std::mutex lock;
  // Must be set before the coder runs, since WriteSlice locks through it when a write fails.
  r->lock = &lock;
  // The inverse stays in memory while the coder runs: its buffers get
  // what is left.
  uint64_t limit = job.tuning.memory_limit;
  if (limit == 0 || limit > RECOVERY_MEMORY_LIMIT) limit = RECOVERY_MEMORY_LIMIT;
  // Cannot wrap: Solve kept two matrices within half the limit, so the one that remains takes a
  // quarter at most.
  job.tuning.memory_limit = limit - 2ull * r->inverse.size();
  CoderResult coder;
  if (!RunCoder(job, progress, RECOVERY_PHASE_REPAIR, &coder)) {
    // Both hooks report failure through WriteSlice, which has noted the path and the cause of the
    // first one.
    if (coder.error == CODER_HOOK_FAILED) {
      *r->failure = RecoveryFailure{RECOVERY_WRITE_ERROR, r->write_failure, r->write_path, 0, 0};
    } else {
      FailFromCoder(coder, job, r->failure);
    }
    return 0;
  }
  for (Rebuild& b : r->rebuilds) {
    const RecoveryFile& file = r->check->files[b.file];
    int flushed = PlatformFlushFile(b.out);
    if (!flushed) Fail(r->failure, RECOVERY_FLUSH_ERROR, file.path);
    // Closed whether or not the flush worked, and then set to null so that DropRebuilds does not
    // close it again.
    int closed = PlatformClose(b.out);
    b.out = nullptr;
    if (!flushed) return 0;
    if (!closed) {
      Fail(r->failure, RECOVERY_WRITE_ERROR, file.path);
      return 0;
    }
    // All rebuilt files go through this loop before the first is moved, so one that fails leaves
    // the old files as they were.
    if (!CheckRebuilt(b, file)) {
      *r->failure = RecoveryFailure{RECOVERY_CHECK_FAILED, {}, file.path, 0, 0};
      return 0;
    }
    // The caller's own test sees the temporary file. Its refusal carries a 1 in the failure, where
    // a wrong MD5 carries a 0.
    if (file_check != nullptr && file_check->accept != nullptr &&
        !file_check->accept(file_check->context, b.temp_path.c_str(), file)) {
      *r->failure = RecoveryFailure{RECOVERY_CHECK_FAILED, {}, file.path, 1, 0};
      return 0;
    }
  }
  // The last moment at which a cancel counts. PutInPlace does not ask, so a cancel cannot stop it
  // between two files.
  if (RecoveryCancelled(progress)) {
    *r->failure = RecoveryFailure{RECOVERY_CANCELLED, {}, "", 0, 0};
    return 0;
  }
  return PutInPlace(r, result);
}

}  // namespace

int RepairFiles(const RecoveryCheck& check, const RecoveryProgress* progress,
                RecoveryRepairResult* result, RecoveryFailure* failure,
                const RecoveryFileCheck* file_check) {
  *result = RecoveryRepairResult{};
  *failure = RecoveryFailure{};
  // With nothing to repair the call succeeds and result stays empty.
  if (check.whole) return 1;
  uint32_t needed = LostCount(check);
  if (needed > check.recovery.size()) {
    *failure = RecoveryFailure{RECOVERY_NOT_ENOUGH_BLOCKS, {}, "", needed, check.recovery.size()};
    return 0;
  }
  Repair r;
  r.check = &check;
  r.failure = failure;
  int ok = RunRepair(&r, progress, file_check, result);
  // Reached on success and failure alike, which is why RunRepair can return from any step without
  // cleaning up its temporaries.
  DropRebuilds(&r);
  return ok;
}
