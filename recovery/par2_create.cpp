// par2_create.cpp - making PAR2 recovery data: the files' IDs from their
// first 16 KiB, one coder run that hashes each file and slice as it reads
// them and sums the slices into the recovery blocks, then the packets
// written under temporary names and renamed at the end.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "recovery/checksums.h"
#include "recovery/gf16.h"
#include "recovery/par2_packets.h"
#include "recovery/recovery.h"
#include "recovery/recovery_files.h"
#include "recovery/slice_coder.h"
#include "recovery/work_pool.h"

namespace {

// Counts the .volNNN+NN files alone; NAME.par2 comes on top of them. LayOutVolumes reserves 16 for
// the doubling sizes and spreads what remains over the other 48.
constexpr uint32_t kMaxVolumes = 64;  // beyond the doubling, volumes grow to keep to this
constexpr uint64_t kRecoveryHead = PAR2_HEADER_SIZE + 4;  // header and exponent
constexpr char kCreator[] = "Created by VadelWin 1.0";

// One file to protect. Its slices take the numbers first_slice to first_slice + slices - 1 in the
// set, which index slice_md5, slice_crc and slice_file. whole is the running MD5 of the file, so
// its slices must be fed to it in file order.
struct SourceFile {
  std::string path;
  std::string name;
  uint64_t size = 0;
  Par2Id md5_16k{}, id{}, md5{};
  uint32_t first_slice = 0, slices = 0;
  Md5Context whole;
};

// One output file on its way to its final name. A non-null file is still open and a non-empty
// temp_path still has to be deleted: DropTemporaries goes by these two alone, so whoever closes or
// renames must reset them.
struct Volume {
  std::string final_path;
  std::string temp_path;
  PlatformFile file = nullptr;
  uint32_t first = 0, count = 0;  // exponents
  bool replaces = false;          // a file of final_path's name is there
  PlatformFileId replaced{};      // which one: only that one is replaced
};

// The state of one run, filled step by step in the order CreateRecovery calls its helpers. request
// and failure belong to the caller and must outlive it.
struct Creation {
  const RecoveryCreateRequest* request;
  RecoveryFailure* failure;
  std::vector<SourceFile> files;  // in the main packet's order
  uint64_t block_size = 0;
  uint32_t slices = 0, recovery = 0;
  std::vector<uint16_t> exponents;   // per slice
  std::vector<uint32_t> slice_file;  // per slice: its file
  std::vector<uint8_t> slice_md5;    // 16 bytes a slice
  std::vector<uint32_t> slice_crc;
  std::vector<Md5Context> packet_md5;  // per recovery block, from the set ID on
  std::vector<Volume> volumes;         // [0]: NAME.par2
  std::vector<uint32_t> volume_of;     // per recovery block
  Par2Id set_id{};
  std::vector<uint8_t> main_body;
};

// Low byte first, whatever the machine's own order: 0x0102 becomes 02 01 00 00.
void PutU32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutU64(std::vector<uint8_t>* out, uint64_t v) {
  PutU32(out, static_cast<uint32_t>(v));
  PutU32(out, static_cast<uint32_t>(v >> 32));
}

void PutId(std::vector<uint8_t>* out, const Par2Id& id) {
  out->insert(out->end(), id.bytes, id.bytes + 16);
}

// Counts from the start of out, so out must hold one packet body and nothing before it.
void PadTo4(std::vector<uint8_t>* out) {
  while (out->size() % 4 != 0) out->push_back(0);
}

void Append(std::vector<uint8_t>* out, const std::vector<uint8_t>& packet) {
  out->insert(out->end(), packet.begin(), packet.end());
}

int Digits(uint32_t v) {
  int d = 1;
  for (; v >= 10; v /= 10) ++d;
  return d;
}

// ---------------------------------------------------------------- the files

// Size and first-16-KiB hash of each file, its ID, and the set's order.
int DescribeFiles(Creation* c) {
  const RecoveryCreateRequest& r = *c->request;
  std::vector<uint8_t> head(PAR2_HASH_16K);
  for (size_t i = 0; i < r.files.size(); ++i) {
    SourceFile f;
    f.path = r.files[i];
    // ValidRequest has made sure that names is either empty or as long as files, so the index
    // holds.
    f.name = r.names.empty() ? RecoveryFinalComponent(f.path) : r.names[i];
    if (f.name.empty() || !PlatformPathFits(f.path.c_str())) {
      c->failure->error = f.name.empty() ? RECOVERY_BAD_REQUEST : RECOVERY_PATH_TOO_LONG;
      c->failure->path = f.path;
      return 0;
    }
    PlatformFile file;
    if (!PlatformOpenRead(f.path.c_str(), &file)) {
      Fail(c->failure, RECOVERY_CANNOT_OPEN, f.path);
      return 0;
    }
    uint32_t done = 0;
    int ok = PlatformFileSize(file, &f.size) && PlatformReadFull(file, head.data(), PAR2_HASH_16K, &done);
    if (!ok) Fail(c->failure, RECOVERY_READ_ERROR, f.path);
    PlatformClose(file);
    if (!ok) return 0;
    // A short read is right only when it took in the whole file: 5000 bytes of a 5000-byte file
    // pass, 9000 bytes of a 20000-byte one are a read error.
    if (done < PAR2_HASH_16K && done != f.size) {
      c->failure->error = RECOVERY_READ_ERROR;
      c->failure->path = f.path;
      return 0;
    }
    // Only the done bytes count: head is reused, and behind them it may still hold the start of
    // the file before.
    Md5(head.data(), done, f.md5_16k.bytes);
    f.id = Par2FileId(f.md5_16k, f.size, f.name);
    Md5Init(&f.whole);
    c->files.push_back(std::move(f));
  }
  // Slice numbers, the main packet and the matrix columns all follow this order, so it must be
  // settled before CutIntoSlices and left alone afterwards.
  std::sort(c->files.begin(), c->files.end(),
            [](const SourceFile& a, const SourceFile& b) { return Par2IdLess(a.id, b.id); });
  // After the sort equal IDs are neighbours, so comparing each file with the one before it finds
  // every duplicate.
  for (size_t i = 1; i < c->files.size(); ++i) {
    if (c->files[i].id == c->files[i - 1].id) {  // the same name, size and start twice
      c->failure->error = RECOVERY_BAD_REQUEST;
      c->failure->path = c->files[i].path;
      return 0;
    }
  }
  return 1;
}

// Fixes the block size, numbers the slices through all files and sizes the per-slice arrays. A set
// with too many slices is refused before anything is allocated for them.
int CutIntoSlices(Creation* c) {
  const RecoveryCreateRequest& r = *c->request;
  uint64_t total = 0;
  for (const SourceFile& f : c->files) total += f.size;
  c->block_size = r.block_size != 0
                      ? r.block_size
                      : RecoveryDefaultBlockSize(total, static_cast<uint32_t>(c->files.size()));
  uint64_t slices = 0;
  for (SourceFile& f : c->files) {
    // The two 32-bit fields are clamped rather than wrapped, while the true sum stays in 64 bits
    // for the limit check below.
    f.first_slice = static_cast<uint32_t>(std::min<uint64_t>(slices, UINT32_MAX));
    // Rounds up, so a partial last slice counts: 10000 bytes in blocks of 4096 make 14095 / 4096 =
    // 3 slices. An empty file has none.
    uint64_t n = (f.size + c->block_size - 1) / c->block_size;
    f.slices = static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
    slices += n;
  }
  if (slices > RECOVERY_MAX_SOURCE_BLOCKS) {
    *c->failure = RecoveryFailure{RECOVERY_TOO_MANY_BLOCKS, {}, "", slices, RECOVERY_MAX_SOURCE_BLOCKS};
    return 0;
  }
  if (slices == 0) {  // only empty files: nothing to recover
    *c->failure = RecoveryFailure{RECOVERY_BAD_REQUEST, {}, "", 0, 0};
    return 0;
  }
  c->slices = static_cast<uint32_t>(slices);
  // Rounds up as well: 10 slices at 5 percent give (50 + 99) / 100 = 1 block. With at least one
  // slice and 1 to 100 percent, the result lies between 1 and the number of slices.
  c->recovery = static_cast<uint32_t>((slices * r.percent + 99) / 100);
  c->exponents = SliceExponents(c->slices);
  c->slice_file.resize(c->slices);
  // The reverse of first_slice, for HashSlice, which is given only a slice number.
  for (uint32_t f = 0; f < c->files.size(); ++f) {
    for (uint32_t k = 0; k < c->files[f].slices; ++k) c->slice_file[c->files[f].first_slice + k] = f;
  }
  c->slice_md5.assign(16 * static_cast<size_t>(c->slices), 0);
  c->slice_crc.assign(c->slices, 0);
  return 1;
}

// ---------------------------------------------------------------- packets

void MakeMainPacket(Creation* c) {
  std::vector<uint8_t>& body = c->main_body;
  PutU64(&body, c->block_size);
  PutU32(&body, static_cast<uint32_t>(c->files.size()));
  for (const SourceFile& f : c->files) PutId(&body, f.id);
  Md5(body.data(), body.size(), c->set_id.bytes);
}

// Main packet, descriptions, checksums and creator: what each file holds.
std::vector<uint8_t> CriticalPackets(const Creation* c) {
  std::vector<uint8_t> out;
  Append(&out, MakePar2Packet(c->set_id, PAR2_TYPE_MAIN, c->main_body.data(), c->main_body.size()));
  for (const SourceFile& f : c->files) {
    std::vector<uint8_t> body;
    PutId(&body, f.id);
    PutId(&body, f.md5);
    PutId(&body, f.md5_16k);
    PutU64(&body, f.size);
    body.insert(body.end(), f.name.begin(), f.name.end());
    // The name is filled up with zero bytes to a multiple of four: 10 characters take 12 bytes.
    PadTo4(&body);
    Append(&out, MakePar2Packet(c->set_id, PAR2_TYPE_FILE_DESC, body.data(), body.size()));
  }
  for (const SourceFile& f : c->files) {
    std::vector<uint8_t> body;
    PutId(&body, f.id);
    // An empty file passes through no turn of this loop, and its checksum packet holds just the
    // file ID.
    for (uint32_t k = 0; k < f.slices; ++k) {
      const uint8_t* md5 = &c->slice_md5[16 * static_cast<size_t>(f.first_slice + k)];
      body.insert(body.end(), md5, md5 + 16);
      PutU32(&body, c->slice_crc[f.first_slice + k]);
    }
    Append(&out, MakePar2Packet(c->set_id, PAR2_TYPE_IFSC, body.data(), body.size()));
  }
  // One arm of the conditional is a temporary, so the result is a temporary string too; binding it
  // to the reference keeps it alive to the end of the function.
  const std::string& text = c->request->creator.empty() ? std::string(kCreator) : c->request->creator;
  std::vector<uint8_t> body(text.begin(), text.end());
  PadTo4(&body);
  Append(&out, MakePar2Packet(c->set_id, PAR2_TYPE_CREATOR, body.data(), body.size()));
  return out;
}

// ---------------------------------------------------------------- volumes

void LayOutVolumes(Creation* c) {
  uint32_t cap = 1;
  for (const SourceFile& f : c->files) cap = std::max(cap, f.slices);
  // Doubling takes at most 16 volumes; the rest at most kMaxVolumes - 16.
  cap = std::max(cap, (c->recovery + kMaxVolumes - 17) / (kMaxVolumes - 16));
  const RecoveryCreateRequest& r = *c->request;
  // NAME.par2 keeps a count of 0, so FinishVolumes writes its critical packets at offset 0.
  c->volumes.emplace_back();
  c->volumes[0].final_path = RecoveryPath(r.output_dir, r.base_name + ".par2");
  std::vector<Volume> volumes;
  uint32_t size = 1, largest = 1;
  for (uint32_t first = 0; first < c->recovery;) {
    Volume v;
    v.first = first;
    v.count = std::min({size, cap, c->recovery - first});
    largest = std::max(largest, v.count);
    first += v.count;
    if (size < cap) size *= 2;
    volumes.push_back(v);
  }
  // The widths are the same for the whole set, so the names sort in block order. With 100 blocks
  // and at most 10 in a volume they run .vol000+01, .vol001+02, .vol003+04.
  int low_digits = Digits(c->recovery), count_digits = Digits(largest);
  c->volume_of.resize(c->recovery);
  for (Volume& v : volumes) {
    char name[64];
    std::snprintf(name, sizeof name, ".vol%0*u+%0*u.par2", low_digits, v.first, count_digits,
                  v.count);
    v.final_path = RecoveryPath(r.output_dir, r.base_name + name);
    for (uint32_t k = 0; k < v.count; ++k) {
      // The size before the push_back below is the index v is about to get; the first volume gets
      // 1, behind NAME.par2.
      c->volume_of[v.first + k] = static_cast<uint32_t>(c->volumes.size());
    }
    c->volumes.push_back(v);
  }
}

// Runs before any temporary file exists and before the long coder run, so a name in the way is
// reported early. The identity noted here ties the later replacement to the file seen now.
int CheckNames(Creation* c) {
  for (Volume& v : c->volumes) {
    if (!PlatformPathFits(v.final_path.c_str())) {
      *c->failure = RecoveryFailure{RECOVERY_PATH_TOO_LONG, {}, v.final_path, 0, 0};
      return 0;
    }
    v.replaces = PlatformOutputExists(v.final_path.c_str()) != 0;
    if (v.replaces && !c->request->overwrite) {
      *c->failure = RecoveryFailure{RECOVERY_EXISTS, {}, v.final_path, 0, 0};
      return 0;
    }
    if (v.replaces && !PlatformIdentifyFile(v.final_path.c_str(), &v.replaced)) {
      Fail(c->failure, RECOVERY_EXISTS, v.final_path);
      return 0;
    }
  }
  return 1;
}

// Stops at the first failure and leaves the files made so far to DropTemporaries.
int CreateTemporaries(Creation* c) {
  for (Volume& v : c->volumes) {
    if (!CreateTemporary(c->request->output_dir, &v.temp_path, &v.file, c->failure)) {
      // The error names the output the caller knows, not the temporary file.
      c->failure->path = v.final_path;
      return 0;
    }
  }
  return 1;
}

// Closes and deletes every temporary file (a failure's cleanup).
void DropTemporaries(Creation* c) {
  // CreateRecovery comes through here after a success too; PutInPlace has then reset every handle
  // and temp_path, and the loop does nothing.
  for (Volume& v : c->volumes) {
    if (v.file != nullptr) PlatformClose(v.file);
    v.file = nullptr;
    if (!v.temp_path.empty()) PlatformDeleteFile(v.temp_path.c_str());
    v.temp_path.clear();
  }
}

// Writes in pieces of at most 1 GiB, since one write takes a 32-bit count and a block may be as
// large as 4 GiB. The explicit offset lets parts of a volume be written in any order; a count of 0
// writes nothing.
int WriteAt(Creation* c, Volume& v, uint64_t offset, const void* data, size_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (count > 0) {
    uint32_t take = count > (1u << 30) ? (1u << 30) : static_cast<uint32_t>(count);
    if (!PlatformWriteAt(v.file, offset, p, take)) {
      Fail(c->failure, RECOVERY_WRITE_ERROR, v.final_path);
      return 0;
    }
    p += take;
    offset += take;
    count -= take;
  }
  return 1;
}

// Where the packet of this exponent starts in its volume, which must be the one volume_of gives:
// block 5 in a volume that starts at 3 lies two full packets in. The product is taken in 64 bits.
uint64_t PacketOffset(const Creation* c, const Volume& v, uint32_t exponent) {
  return (exponent - v.first) * (kRecoveryHead + c->block_size);
}

// The recovery packets' headers, then the critical packets after them.
int FinishVolumes(Creation* c) {
  std::vector<uint8_t> critical = CriticalPackets(c);
  for (uint32_t j = 0; j < c->recovery; ++j) {
    Volume& v = c->volumes[c->volume_of[j]];
    Par2Id md5;
    Md5Final(&c->packet_md5[j], md5.bytes);
    uint8_t head[kRecoveryHead];
    MakePar2Header(c->set_id, PAR2_TYPE_RECOVERY, kRecoveryHead + c->block_size, md5, head);
    // Must be the same four bytes that Encode put into the packet's hash, or the MD5 in the header
    // would not match.
    for (uint32_t i = 0; i < 4; ++i) head[PAR2_HEADER_SIZE + i] = static_cast<uint8_t>(j >> (8 * i));
    if (!WriteAt(c, v, PacketOffset(c, v, j), head, sizeof head)) return 0;
  }
  for (Volume& v : c->volumes) {
    // Just behind the volume's last recovery packet. Every volume repeats all critical packets, so
    // each one describes the set by itself.
    uint64_t end = v.count * (kRecoveryHead + c->block_size);
    if (!WriteAt(c, v, end, critical.data(), critical.size())) return 0;
  }
  return 1;
}

// Flushed first where a rename replaces a file; NAME.par2 last, so that a
// reader who finds it finds the volumes too.
int PutInPlace(Creation* c) {
  // All files are closed before the first rename, so a write error that shows up only at closing
  // leaves every final name untouched.
  for (Volume& v : c->volumes) {
    if (v.replaces && !PlatformFlushFile(v.file)) {
      Fail(c->failure, RECOVERY_FLUSH_ERROR, v.final_path);
      return 0;
    }
    int closed = PlatformClose(v.file);
    // Reset before the result is looked at: after a failed close DropTemporaries must not close
    // the handle again.
    v.file = nullptr;
    if (!closed) {
      Fail(c->failure, RECOVERY_WRITE_ERROR, v.final_path);
      return 0;
    }
  }
  std::vector<size_t> order;
  // With two volumes the order is 1, 2, 0.
  for (size_t k = 1; k < c->volumes.size(); ++k) order.push_back(k);
  order.push_back(0);
  for (size_t i = 0; i < order.size(); ++i) {
    Volume& v = c->volumes[order[i]];
    int placed = v.replaces ? PlatformReplaceFile(v.temp_path.c_str(), v.final_path.c_str(),
                                                  &v.replaced, 1)
                            : PlatformPlaceNewFile(v.temp_path.c_str(), v.final_path.c_str(), 0);
    if (!placed) {
      Fail(c->failure, RECOVERY_RENAME_ERROR, v.final_path);
      // What was renamed before took new names only when it replaced
      // nothing: those go again, so that no piece of a set is left.
      for (size_t k = 0; k < i; ++k) {
        const Volume& done = c->volumes[order[k]];
        if (!done.replaces) PlatformDeleteFile(done.final_path.c_str());
      }
      return 0;
    }
    // The temporary name is gone; leaving it here would have DropTemporaries try to delete it.
    v.temp_path.clear();
  }
  return 1;
}

// ---------------------------------------------------------------- the coder's hooks

// A slice's MD5 and CRC32, its file's MD5 taken in the same pass.
void HashSlice(Creation* c, uint32_t slice, const uint8_t* data, uint32_t count) {
  Md5Context md5;
  Md5Init(&md5);
  Md5UpdateBoth(&c->files[c->slice_file[slice]].whole, &md5, data, count);
  uint8_t zeros[4096] = {};
  for (uint64_t pad = c->block_size - count; pad > 0;) {
    size_t take = pad < sizeof zeros ? static_cast<size_t>(pad) : sizeof zeros;
    Md5Update(&md5, zeros, take);
    pad -= take;
  }
  Md5Final(&md5, &c->slice_md5[16 * static_cast<size_t>(slice)]);
  c->slice_crc[slice] = Crc32Zeros(Crc32Update(0, data, count), c->block_size - count);
}

int OnInput(void* raw, uint32_t input, uint64_t offset, const uint8_t* data, uint32_t count) {
  Creation* c = static_cast<Creation*>(raw);
  (void)offset;  // always 0: hashing during the run is asked only for whole slices
  HashSlice(c, input, data, count);
  return 1;
}

// Adds the data to the packet's running MD5 and writes it behind the space left for the header.
// The parts of one block must arrive by rising offset, since the hash cannot take them in another
// order.
int OnOutput(void* raw, uint32_t output, uint64_t offset, const uint8_t* data, uint32_t count) {
  Creation* c = static_cast<Creation*>(raw);
  Volume& v = c->volumes[c->volume_of[output]];
  Md5Update(&c->packet_md5[output], data, count);
  return WriteAt(c, v, PacketOffset(c, v, output) + kRecoveryHead + offset, data, count);
}

// Row j, column i is 2 to the power exponents[i] * (first + j), row after row with one column per
// slice. Block 0 has a factor of 1 everywhere and is the plain XOR of all slices; a slice exponent
// of 7 in block 3 gives 2^21. The 64-bit product cannot overflow, and Gf16Exp reduces it.
void FillRows(void* raw, uint32_t first, uint32_t count, uint16_t* rows) {
  const Creation* c = static_cast<const Creation*>(raw);
  for (uint32_t j = 0; j < count; ++j) {
    uint64_t exponent = first + j;
    for (uint32_t i = 0; i < c->slices; ++i) {
      rows[static_cast<size_t>(j) * c->slices + i] = Gf16Exp(c->exponents[i] * exponent);
    }
  }
}

// When the slices are too large for a pass to hold them whole, the hashes
// take a pass of their own, one file per task.
struct HashPass {
  Creation* c;
  // int rather than bool: each task sets its own element, and a vector<bool> would pack several
  // into one shared byte.
  std::vector<int> ok;
};

// Reads the file from start to end and gives the same hashes as HashSlice, in chunks of at most 1
// MiB. Tasks need no lock, since each touches only its own file's context and slice entries. An
// empty file is opened but not read.
void HashFileTask(void* raw, uint32_t index) {
  HashPass* h = static_cast<HashPass*>(raw);
  SourceFile& f = h->c->files[index];
  uint64_t bs = h->c->block_size;
  uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(bs, 1u << 20));
  uint8_t* buffer = static_cast<uint8_t*>(PlatformAllocate(chunk));
  PlatformFile file = nullptr;
  int ok = buffer != nullptr && PlatformOpenRead(f.path.c_str(), &file);
  for (uint32_t k = 0; ok && k < f.slices; ++k) {
    // A full block except for the last slice, which may be shorter.
    uint64_t length = std::min(bs, f.size - k * bs);
    Md5Context md5;
    Md5Init(&md5);
    uint32_t crc = 0;
    for (uint64_t done = 0; ok && done < length;) {
      uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(chunk, length - done));
      uint32_t got = 0;
      // Fewer bytes than asked for mean that the file has shrunk since DescribeFiles took its
      // size.
      ok = PlatformReadFull(file, buffer, take, &got) && got == take;
      if (!ok) break;
      Md5UpdateBoth(&f.whole, &md5, buffer, take);
      crc = Crc32Update(crc, buffer, take);
      done += take;
    }
    if (!ok) break;
    // The buffer now serves as the zero padding; the next slice's reads write over it.
    std::memset(buffer, 0, chunk);
    for (uint64_t pad = bs - length; pad > 0;) {
      uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(pad, chunk));
      Md5Update(&md5, buffer, take);
      pad -= take;
    }
    uint32_t slice = f.first_slice + k;
    Md5Final(&md5, &h->c->slice_md5[16 * static_cast<size_t>(slice)]);
    h->c->slice_crc[slice] = Crc32Zeros(crc, bs - length);
  }
  if (file != nullptr) PlatformClose(file);
  PlatformRelease(buffer);
  h->ok[index] = ok;
}

// The pool works on h, which lives on this stack, so it is stopped before the results are read. Of
// several failures, the first in the set's order is reported.
int HashSeparately(Creation* c) {
  HashPass h{c, std::vector<int>(c->files.size(), 0)};
  const RecoveryTuning& t = c->request->tuning;
  WorkPool* pool = StartWorkPool(t.threads != 0 ? t.threads : DefaultWorkerCount());
  RunWork(pool, static_cast<uint32_t>(c->files.size()), HashFileTask, &h);
  StopWorkPool(pool);
  for (size_t i = 0; i < c->files.size(); ++i) {
    if (!h.ok[i]) {
      *c->failure = RecoveryFailure{RECOVERY_READ_ERROR, {}, c->files[i].path, 0, 0};
      return 0;
    }
  }
  return 1;
}

// Plans the coder run, chooses where the hashing happens, and runs it. On success the volumes hold
// the recovery data, still without headers, and all file and slice hashes are final.
int Encode(Creation* c, const RecoveryProgress* progress) {
  CoderJob job;
  job.block_size = c->block_size;
  for (uint32_t f = 0; f < c->files.size(); ++f) {
    job.sources.push_back(c->files[f].path);
    // Inputs are added in slice order, so the coder's input number is the slice number that
    // OnInput and FillRows expect.
    for (uint32_t k = 0; k < c->files[f].slices; ++k) {
      uint64_t offset = k * c->block_size;
      job.inputs.push_back(CoderInput{f, offset, std::min(c->block_size, c->files[f].size - offset)});
    }
  }
  job.outputs = c->recovery;
  job.fill_rows = FillRows;
  job.on_output = OnOutput;
  job.context = c;
  job.tuning = c->request->tuning;
  CoderPlan plan;
  if (!PlanCoder(job, &plan)) {
    *c->failure = RecoveryFailure{RECOVERY_TOO_LARGE, {}, "", plan.memory, 0};
    return 0;
  }
  // One range means that slices pass through whole and can be hashed on the way. Otherwise they
  // come in parts, and the files are read a second time for their hashes.
  if (plan.ranges == 1) {
    job.on_input = OnInput;
  } else if (!HashSeparately(c)) {
    return 0;
  }
  c->packet_md5.resize(c->recovery);
  // The packet hash starts at the set ID: set ID, type and exponent go in here, the block's data
  // follows through OnOutput, so this must be done before RunCoder.
  for (uint32_t j = 0; j < c->recovery; ++j) {
    Md5Init(&c->packet_md5[j]);
    Md5Update(&c->packet_md5[j], c->set_id.bytes, 16);
    Md5Update(&c->packet_md5[j], PAR2_TYPE_RECOVERY, 16);
    // Only the two low bytes of the exponent are taken, so j must stay below 65536.
    uint8_t e[4] = {static_cast<uint8_t>(j), static_cast<uint8_t>(j >> 8), 0, 0};
    Md5Update(&c->packet_md5[j], e, 4);
  }
  CoderResult coder;
  if (!RunCoder(job, progress, RECOVERY_PHASE_CREATE, &coder)) {
    FailFromCoder(coder, job, c->failure);
    return 0;
  }
  // By now either OnInput or HashSeparately has fed every slice; an empty file gets the MD5 of no
  // bytes.
  for (SourceFile& f : c->files) Md5Final(&f.whole, f.md5.bytes);
  return 1;
}

// A block size of 0 passes and asks for the default one; 4 GiB itself is still allowed. The
// failure carries the offending number, or 0 when the names or files are at fault.
bool ValidRequest(const RecoveryCreateRequest& r, RecoveryFailure* failure) {
  uint64_t value = 0;
  bool ok = true;
  if (r.files.empty() || (!r.names.empty() && r.names.size() != r.files.size()) ||
      r.base_name.empty()) {
    ok = false;
  } else if (r.percent < 1 || r.percent > 100) {
    ok = false;
    value = r.percent;
  } else if (r.block_size % RECOVERY_BLOCK_ALIGNMENT != 0 || r.block_size > (1ull << 32)) {
    ok = false;
    value = r.block_size;
  }
  if (!ok) *failure = RecoveryFailure{RECOVERY_BAD_REQUEST, {}, "", value, 0};
  return ok;
}

}  // namespace

// Doubles from 4 KiB until the estimated slice count fits, with one extra slice per file for its
// partial end. For one file of 100 MiB, 64 KiB gives 1600 + 1, above 1024, and 128 KiB gives 800 +
// 1, so it stops there. With 1024 files or more the limit is the file count, and the size grows
// past the total or to 1 GiB.
uint64_t RecoveryDefaultBlockSize(uint64_t total, uint32_t file_count) {
  uint64_t limit = std::max<uint64_t>(1024, file_count);
  uint64_t size = 4096;
  while (size < (1ull << 30) && total / size + file_count > limit) size *= 2;
  return size;
}

int CreateRecovery(const RecoveryCreateRequest& request, const RecoveryProgress* progress,
                   RecoveryCreateResult* result, RecoveryFailure* failure) {
  *failure = RecoveryFailure{};
  *result = RecoveryCreateResult{};
  if (!ValidRequest(request, failure)) return 0;
  Creation c;
  c.request = &request;
  c.failure = failure;
  // Up to CreateTemporaries nothing is on disk, so these early returns need no cleanup.
  if (!DescribeFiles(&c) || !CutIntoSlices(&c)) return 0;
  MakeMainPacket(&c);
  LayOutVolumes(&c);
  if (!CheckNames(&c)) return 0;
  int ok = CreateTemporaries(&c) && Encode(&c, progress) && FinishVolumes(&c);
  // The last point at which a cancel counts; once renaming has begun it runs to its end or to an
  // error.
  if (ok && RecoveryCancelled(progress)) {
    *failure = RecoveryFailure{RECOVERY_CANCELLED, {}, "", 0, 0};
    ok = 0;
  }
  ok = ok && PutInPlace(&c);
  DropTemporaries(&c);
  if (!ok) return 0;
  for (const Volume& v : c.volumes) result->written.push_back(v.final_path);
  result->block_size = c.block_size;
  result->source_blocks = c.slices;
  result->recovery_blocks = c.recovery;
  return 1;
}
