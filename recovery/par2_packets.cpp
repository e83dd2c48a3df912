// par2_packets.cpp - parsing PAR2 packets from bytes, the search for them
// in a source, and their making.
#include "recovery/par2_packets.h"

#include <algorithm>
#include <cstring>

#include "recovery/checksums.h"

namespace {

// Finds PAR2 packets in a source, sorts them into sets, and builds packets. ScanPar2Source drives
// the search: NextMagic finds a candidate, its header is parsed and its body hashed, and a packet
// whose MD5 fits goes to the set SetFor returns, parsed by TakeSmallPacket or, for a recovery
// slice, kept as an offset. Reads share one Window, so a call to Cover can replace bytes that an
// earlier pointer refers to. Par2FinishSets has to run after the last source, because a slice may
// be met before the main packet that gives its length. Numbers are assembled byte by byte as
// little-endian, so the host's byte order does not matter.
uint32_t GetU32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The low half comes first: bytes 01 00 00 00 02 00 00 00 give 2 * 2^32 + 1.
uint64_t GetU64(const uint8_t* p) { return GetU32(p) | (uint64_t{GetU32(p + 4)} << 32); }

void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

Par2Id IdAt(const uint8_t* p) {
  Par2Id id;
  std::memcpy(id.bytes, p, 16);
  return id;
}

Par2PacketType TypeOf(const uint8_t* type) {
  if (std::memcmp(type, PAR2_TYPE_MAIN, 16) == 0) return PAR2_PACKET_MAIN;
  if (std::memcmp(type, PAR2_TYPE_FILE_DESC, 16) == 0) return PAR2_PACKET_FILE_DESC;
  if (std::memcmp(type, PAR2_TYPE_IFSC, 16) == 0) return PAR2_PACKET_IFSC;
  if (std::memcmp(type, PAR2_TYPE_RECOVERY, 16) == 0) return PAR2_PACKET_RECOVERY;
  if (std::memcmp(type, PAR2_TYPE_CREATOR, 16) == 0) return PAR2_PACKET_CREATOR;
  return PAR2_PACKET_UNKNOWN;
}

// A text field: the bytes up to the first NUL (the padding).
std::string TextField(const uint8_t* p, size_t size) {
  size_t n = 0;
  while (n < size && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Finds or creates the set and notes the source in it once. The pointer leads into scan->sets and
// goes stale when a later call adds a set, so it must not be kept.
Par2Set* SetFor(Par2Scan* scan, const Par2Id& set_id, uint32_t source) {
  Par2Set* set = nullptr;
  for (Par2Set& s : scan->sets) {
    if (s.set_id == set_id) set = &s;
  }
  if (set == nullptr) {
    scan->sets.emplace_back();
    set = &scan->sets.back();
    set->set_id = set_id;
  }
  if (std::find(set->sources.begin(), set->sources.end(), source) == set->sources.end()) {
    set->sources.push_back(source);
  }
  return set;
}

// A sound packet of a known small type, whole in memory, into its set.
void TakeSmallPacket(Par2Scan* scan, const Par2Header& header, const uint8_t* body, size_t size,
                     uint32_t source) {
  Par2Set* set = SetFor(scan, header.set_id, source);
  switch (header.type) {
    case PAR2_PACKET_MAIN: {
      Par2Main main;
      // The set ID is the MD5 of the main packet's body: a main packet
      // that is not its set's own is no main packet of it.
      Par2Id id;
      Md5(body, size, id.bytes);
      // Parsed into a local first, since ParsePar2Main may have written some fields by the time it
      // refuses a body.
      if (!set->has_main && id == header.set_id && ParsePar2Main(body, size, &main)) {
        set->main = std::move(main);
        set->has_main = true;
      }
      break;
    }
    case PAR2_PACKET_FILE_DESC: {
      Par2FileDesc desc;
      // PAR2 files of one set tend to repeat the descriptions; a file ID that is already known is
      // dropped.
      if (ParsePar2FileDesc(body, size, &desc) && Par2FindDesc(*set, desc.file_id) == nullptr) {
        set->descs.push_back(std::move(desc));
      }
      break;
    }
    case PAR2_PACKET_IFSC: {
      Par2Ifsc ifsc;
      // Nothing in this body ties the checksums to the file's length. DescribeSet compares their
      // count with the file's blocks later.
      if (ParsePar2Ifsc(body, size, &ifsc) && Par2FindIfsc(*set, ifsc.file_id) == nullptr) {
        set->ifscs.push_back(std::move(ifsc));
      }
      break;
    }
    case PAR2_PACKET_CREATOR:
      // A packet with empty text leaves creator empty, so a later one can still fill it.
      if (set->creator.empty()) ParsePar2Creator(body, size, &set->creator);
      break;
    default:
      break;
  }
}

// The reader's place in a source: a window of it in the caller's buffer.
struct Window {
  const Par2Source* source;
  uint8_t* buffer;
  uint32_t size;     // of the buffer
  uint64_t start;    // source offset of buffer[0]
  uint32_t filled;   // valid bytes from buffer[0]
  // A range that is read again counts again, so this can exceed the source's size.
  uint64_t* bytes_read;
};

// Makes [offset, offset + count) sit in the window (count <= size). 0 on a
// failed read or when the source ends first.
int Cover(Window* w, uint64_t offset, uint32_t count) {
  // A range already held costs no read. Otherwise the window moves to begin at offset and takes as
  // much as the buffer or the source allows.
  if (offset >= w->start && offset + count <= w->start + w->filled) return 1;
  if (offset + count > w->source->size) return 0;
  uint64_t left = w->source->size - offset;
  uint32_t want = left < w->size ? static_cast<uint32_t>(left) : w->size;
  uint32_t done = 0;
  // A failed read gives -1, apart from the 0 of a source that ends early: the scan reports failure
  // for the first, not for the second.
  if (!w->source->read_at(w->source->context, offset, w->buffer, want, &done)) return -1;
  *w->bytes_read += done;
  w->start = offset;
  w->filled = done;
  return done >= count ? 1 : 0;
}

// The offset of the next magic at or after from, or the source's size.
// -1 on a failed read.
int64_t NextMagic(Window* w, uint64_t from) {
  const uint64_t end = w->source->size;
  while (from + sizeof PAR2_MAGIC <= end) {
    uint64_t want = end - from < w->size ? end - from : w->size;
    int covered = Cover(w, from, static_cast<uint32_t>(want));
    if (covered < 0) return -1;
    if (covered == 0) return static_cast<int64_t>(end);
    const uint8_t* base = w->buffer + (from - w->start);
    size_t span = static_cast<size_t>(w->start + w->filled - from);
    for (size_t i = 0; i + sizeof PAR2_MAGIC <= span; ++i) {
      // The length leaves out the last seven positions, where a whole magic no longer fits. With
      // span 100 and i 0, memchr looks at 93 bytes, so a hit is at 92 at most and the eight
      // compared bytes end at 99.
      const void* hit = std::memchr(base + i, 'P', span - sizeof PAR2_MAGIC + 1 - i);
      if (hit == nullptr) break;
      i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - base);
      if (std::memcmp(base + i, PAR2_MAGIC, sizeof PAR2_MAGIC) == 0) {
        return static_cast<int64_t>(from + i);
      }
    }
    // The last seven bytes may start a magic that the next window holds.
    from += span - (sizeof PAR2_MAGIC - 1);
  }
  return static_cast<int64_t>(end);
}

// The MD5 of [offset, offset + count) of the source, read through the
// window. 0 on a failed or short read.
int HashRange(Window* w, uint64_t offset, uint64_t count, Md5Context* md5) {
  while (count > 0) {
    // Going buffer by buffer lets a recovery slice of any length be hashed without holding it in
    // memory.
    uint32_t take = count < w->size ? static_cast<uint32_t>(count) : w->size;
    int covered = Cover(w, offset, take);
    if (covered <= 0) return 0;
    Md5Update(md5, w->buffer + (offset - w->start), take);
    offset += take;
    count -= take;
  }
  return 1;
}

}  // namespace

bool operator==(const Par2Id& a, const Par2Id& b) {
  return std::memcmp(a.bytes, b.bytes, 16) == 0;
}

bool Par2IdLess(const Par2Id& a, const Par2Id& b) {
  // Byte 15 is the most significant, so the comparison starts there: an ID with just byte 0 set to
  // 1 is less than one with just byte 15 set to 1.
  for (int i = 15; i >= 0; --i) {
    if (a.bytes[i] != b.bytes[i]) return a.bytes[i] < b.bytes[i];
  }
  return false;
}

int ParsePar2Header(const uint8_t* bytes, size_t size, Par2Header* header) {
  if (size < PAR2_HEADER_SIZE || std::memcmp(bytes, PAR2_MAGIC, sizeof PAR2_MAGIC) != 0) return 0;
  header->length = GetU64(bytes + 8);
  // ScanPar2Source subtracts the header size from length, which would wrap if a smaller length got
  // through.
  if (header->length < PAR2_HEADER_SIZE || header->length % 4 != 0) return 0;
  header->md5 = IdAt(bytes + 16);
  header->set_id = IdAt(bytes + 32);
  // An unknown type does not fail the header, because its length and MD5 still let the scan step
  // over the packet.
  header->type = TypeOf(bytes + 48);
  return 1;
}

int ParsePar2Main(const uint8_t* body, size_t size, Par2Main* main) {
  // Eight bytes of slice size, four of count, then 16 an ID. A body of 60 bytes holds (60 - 12) /
  // 16 = 3 IDs; with a count of 2, the third goes to other_files.
  if (size < 12 || (size - 12) % 16 != 0) return 0;
  main->slice_size = GetU64(body);
  uint32_t count = GetU32(body + 8);
  size_t ids = (size - 12) / 16;
  if (main->slice_size == 0 || main->slice_size % 4 != 0 || count > ids) return 0;
  main->files.clear();
  main->other_files.clear();
  for (size_t i = 0; i < ids; ++i) {
    (i < count ? main->files : main->other_files).push_back(IdAt(body + 12 + 16 * i));
  }
  return 1;
}

// The length is hashed as eight little-endian bytes and the name without padding, so the padding
// of a packet has no influence on the ID.
Par2Id Par2FileId(const Par2Id& md5_16k, uint64_t length, const std::string& name) {
  Md5Context md5;
  Md5Init(&md5);
  Md5Update(&md5, md5_16k.bytes, 16);
  uint8_t size[8];
  PutU64(size, length);
  Md5Update(&md5, size, 8);
  Md5Update(&md5, name.data(), name.size());
  Par2Id id;
  Md5Final(&md5, id.bytes);
  return id;
}

int ParsePar2FileDesc(const uint8_t* body, size_t size, Par2FileDesc* desc) {
  if (size < 56) return 0;
  desc->file_id = IdAt(body);
  desc->md5 = IdAt(body + 16);
  desc->md5_16k = IdAt(body + 32);
  desc->length = GetU64(body + 48);
  desc->name = TextField(body + 56, size - 56);
  return desc->name.empty() ? 0 : Par2FileId(desc->md5_16k, desc->length, desc->name) == desc->file_id;
}

int ParsePar2Ifsc(const uint8_t* body, size_t size, Par2Ifsc* ifsc) {
  // After the file ID come 20 bytes a slice, an MD5 and then a CRC32: 76 bytes describe (76 - 16)
  // / 20 = 3 slices.
  if (size < 16 || (size - 16) % 20 != 0) return 0;
  ifsc->file_id = IdAt(body);
  size_t count = (size - 16) / 20;
  ifsc->md5.resize(16 * count);
  ifsc->crc.resize(count);
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(&ifsc->md5[16 * i], body + 16 + 20 * i, 16);
    ifsc->crc[i] = GetU32(body + 16 + 20 * i + 16);
  }
  return 1;
}

int ParsePar2Creator(const uint8_t* body, size_t size, std::string* creator) {
  *creator = TextField(body, size);
  return 1;
}

// A candidate either proves itself and is stepped over whole, or at moves on by one byte and the
// search resumes. The result is 1 also after a stop or a spent budget, so a caller learns of a
// cancel from its own stop context.
int ScanPar2Source(const Par2Source& source, uint32_t source_index, uint8_t* buffer,
                   uint32_t buffer_size, Par2Scan* scan, int (*stop)(void*), void* stop_context) {
  Window w{&source, buffer, buffer_size, 0, 0, &scan->bytes_read};
  // Hashing candidates that turn out unsound is bounded, so that a file
  // full of magics with long lengths cannot make the search quadratic.
  uint64_t wasted_budget = 2 * source.size + (64u << 20);
  std::vector<uint8_t> body;
  uint64_t at = 0;
  for (;;) {
    if (stop != nullptr && stop(stop_context)) return 1;
    int64_t next = NextMagic(&w, at);
    if (next < 0) return 0;
    at = static_cast<uint64_t>(next);
    if (at + PAR2_HEADER_SIZE > source.size) return 1;
    int covered = Cover(&w, at, PAR2_HEADER_SIZE);
    if (covered < 0) return 0;
    Par2Header header;
    // The subtraction cannot wrap: the check above made sure that a header's worth of bytes
    // follows at.
    if (covered == 0 ||
        !ParsePar2Header(w.buffer + (at - w.start), PAR2_HEADER_SIZE, &header) ||
        header.length > source.size - at) {
      ++at;
      continue;
    }
    uint8_t head[PAR2_HEADER_SIZE];
    std::memcpy(head, w.buffer + (at - w.start), PAR2_HEADER_SIZE);
    uint64_t body_size = header.length - PAR2_HEADER_SIZE;
    bool small = header.type != PAR2_PACKET_RECOVERY && header.type != PAR2_PACKET_UNKNOWN;
    // Tested before body is resized, so that a false length cannot ask for a huge allocation.
    if (small && body_size > PAR2_MAX_SMALL_PACKET) {
      ++at;
      continue;
    }
    // The body starts with a four-byte exponent; a shorter one would make the body_size - 4 below
    // wrap.
    if (header.type == PAR2_PACKET_RECOVERY && body_size < 4) {
      ++at;
      continue;
    }
    Md5Context md5;
    Md5Init(&md5);
    // The digest covers header bytes 32 to 63, the set ID and type, and then the body.
    Md5Update(&md5, head + PAR2_MD5_START, PAR2_HEADER_SIZE - PAR2_MD5_START);
    uint32_t exponent = 0;
    if (small) {
      body.resize(static_cast<size_t>(body_size));
      uint64_t done = 0;
      while (done < body_size) {
        uint32_t take = body_size - done < buffer_size ? static_cast<uint32_t>(body_size - done)
                                                       : buffer_size;
        int c = Cover(&w, at + PAR2_HEADER_SIZE + done, take);
        if (c < 0) return 0;
        if (c == 0) break;
        std::memcpy(body.data() + done, w.buffer + (at + PAR2_HEADER_SIZE + done - w.start), take);
        done += take;
      }
      // The length did fit the reported size, so a short body means the source ended early and no
      // packet can follow.
      if (done < body_size) return 1;
      Md5Update(&md5, body.data(), body.size());
    } else {
      if (!HashRange(&w, at + PAR2_HEADER_SIZE, body_size, &md5)) return 0;
      if (header.type == PAR2_PACKET_RECOVERY) {
        uint8_t e[4];
        // Hashing a long slice has moved the window on, so the exponent at the body's start is
        // fetched again.
        if (Cover(&w, at + PAR2_HEADER_SIZE, 4) <= 0) return 0;
        std::memcpy(e, w.buffer + (at + PAR2_HEADER_SIZE - w.start), 4);
        exponent = GetU32(e);
      }
    }
    Par2Id digest;
    Md5Final(&md5, digest.bytes);
    if (!(digest == header.md5)) {
      // For a 10 MiB source the budget is 2 * 10 + 64 = 84 MiB of failed bodies.
      if (body_size > wasted_budget) return 1;
      wasted_budget -= body_size;
      ++at;
      continue;
    }
    if (small) {
      TakeSmallPacket(scan, header, body.data(), body.size(), source_index);
    } else if (header.type == PAR2_PACKET_RECOVERY) {
      Par2Set* set = SetFor(scan, header.set_id, source_index);
      // The offset skips header and exponent: a packet at 1000 has its slice data at 1000 + 64 + 4
      // = 1068.
      set->recovery.push_back(Par2RecoveryRef{source_index, at + PAR2_HEADER_SIZE + 4, exponent});
      set->recovery_lengths.push_back(body_size - 4);
    }
    // Jumping over the whole packet keeps a magic inside its data from being taken for another
    // packet.
    at += header.length;
  }
}

void Par2FinishSets(Par2Scan* scan) {
  for (Par2Set& set : scan->sets) {
    std::vector<Par2RecoveryRef> kept;
    for (size_t i = 0; i < set.recovery.size(); ++i) {
      const Par2RecoveryRef& ref = set.recovery[i];
      // recovery and recovery_lengths run in parallel, one entry a packet. Without a main packet
      // the slice size is unknown and no slice is kept.
      if (!set.has_main || set.recovery_lengths[i] != set.main.slice_size) continue;
      // The non-zero elements of GF(2^16) form a group of order 65535, so exponent 65535 would
      // give the same powers as 0.
      if (ref.exponent >= 65535) continue;
      bool seen = false;
      // Two slices with one exponent would give two equal rows in the repair matrix, which then
      // has no inverse; the first one found stays.
      for (const Par2RecoveryRef& k : kept) seen = seen || k.exponent == ref.exponent;
      if (!seen) kept.push_back(ref);
    }
    set.recovery = std::move(kept);
    set.recovery_lengths.assign(set.recovery.size(), set.has_main ? set.main.slice_size : 0);
  }
}

// The pointer leads into set.descs and goes stale when a description is added.
const Par2FileDesc* Par2FindDesc(const Par2Set& set, const Par2Id& file_id) {
  for (const Par2FileDesc& d : set.descs) {
    if (d.file_id == file_id) return &d;
  }
  return nullptr;
}

const Par2Ifsc* Par2FindIfsc(const Par2Set& set, const Par2Id& file_id) {
  for (const Par2Ifsc& f : set.ifscs) {
    if (f.file_id == file_id) return &f;
  }
  return nullptr;
}

// Nothing is computed here: length must already count the header, and md5 must be final.
void MakePar2Header(const Par2Id& set_id, const uint8_t type[16], uint64_t length,
                    const Par2Id& md5, uint8_t out[PAR2_HEADER_SIZE]) {
  std::memcpy(out, PAR2_MAGIC, 8);
  PutU64(out + 8, length);
  std::memcpy(out + 16, md5.bytes, 16);
  std::memcpy(out + 32, set_id.bytes, 16);
  std::memcpy(out + 48, type, 16);
}

std::vector<uint8_t> MakePar2Packet(const Par2Id& set_id, const uint8_t type[16],
                                    const uint8_t* body, size_t size) {
  std::vector<uint8_t> packet(PAR2_HEADER_SIZE + size);
  // The MD5 field can hold zeros for now, as the hash starts at byte 32, after it. The digest is
  // then written over bytes 16 to 31.
  MakePar2Header(set_id, type, packet.size(), Par2Id{}, packet.data());
  if (size != 0) std::memcpy(packet.data() + PAR2_HEADER_SIZE, body, size);
  Par2Id md5;
  Md5(packet.data() + PAR2_MD5_START, packet.size() - PAR2_MD5_START, md5.bytes);
  std::memcpy(packet.data() + 16, md5.bytes, 16);
  return packet;
}
