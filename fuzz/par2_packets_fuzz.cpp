// par2_packets_fuzz.cpp - libFuzzer target: the PAR2 packet reader over
// fuzzed bytes, as a PAR2 file beside a set would give them.
//
// The bytes are scanned twice, through scratch buffers of two sizes, so
// that packets fall across chunk boundaries in different places: what the
// reader finds must not depend on that. Every recovery slice it keeps lies
// inside the bytes, with the main packet's slice size, and every body
// parser is also run on the raw bytes, which must never read past them
// (AddressSanitizer watches an exact-size copy).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "recovery/par2_packets.h"

namespace {

struct Memory {
  const uint8_t* data;
  size_t size;
};

int ReadAt(void* context, uint64_t offset, void* buffer, uint32_t count, uint32_t* done) {
  const Memory* m = static_cast<const Memory*>(context);
  *done = 0;
  if (offset >= m->size) return 1;
  size_t take = std::min<size_t>(count, m->size - static_cast<size_t>(offset));
  std::memcpy(buffer, m->data + offset, take);
  *done = static_cast<uint32_t>(take);
  return 1;
}

Par2Scan Scan(Memory* memory, uint32_t buffer_size) {
  Par2Source source{ReadAt, memory, memory->size};
  std::vector<uint8_t> buffer(buffer_size);
  Par2Scan scan;
  FUZZ_CHECK(ScanPar2Source(source, 0, buffer.data(), buffer_size, &scan) == 1,
             "a scan of memory failed");
  Par2FinishSets(&scan);
  return scan;
}

void CheckSets(const Par2Scan& scan, size_t size) {
  for (const Par2Set& set : scan.sets) {
    for (const Par2RecoveryRef& ref : set.recovery) {
      FUZZ_CHECK(ref.source == 0, "a recovery slice from a source never scanned");
      FUZZ_CHECK(set.has_main, "a recovery slice kept without a main packet");
      FUZZ_CHECK(ref.offset <= size && set.main.slice_size <= size - ref.offset,
                 "a recovery slice past the end of the bytes");
    }
    for (const Par2FileDesc& desc : set.descs) {
      FUZZ_CHECK(Par2FileId(desc.md5_16k, desc.length, desc.name) == desc.file_id,
                 "a description kept whose file ID is not its hash");
    }
    for (const Par2Ifsc& ifsc : set.ifscs) {
      FUZZ_CHECK(ifsc.md5.size() == 16 * ifsc.crc.size(), "checksums of unequal counts");
    }
  }
}

// What a scan found, to compare two scans of the same bytes.
std::vector<uint64_t> Summary(const Par2Scan& scan) {
  std::vector<uint64_t> out;
  for (const Par2Set& set : scan.sets) {
    out.push_back(set.has_main ? set.main.slice_size : 0);
    out.push_back(set.main.files.size());
    out.push_back(set.descs.size());
    out.push_back(set.ifscs.size());
    out.push_back(set.creator.size());
    for (const Par2RecoveryRef& ref : set.recovery) {
      out.push_back(ref.offset);
      out.push_back(ref.exponent);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy: a read one byte past the input is a finding.
  std::vector<uint8_t> bytes(data, data + size);
  uint8_t* exact = bytes.empty() ? nullptr : bytes.data();
  Memory memory{exact, size};

  // The smallest buffer the reader takes, and a chunk of a usual size.
  Par2Scan small = Scan(&memory, PAR2_HEADER_SIZE);
  Par2Scan large = Scan(&memory, 4096);
  CheckSets(small, size);
  CheckSets(large, size);
  FUZZ_CHECK(Summary(small) == Summary(large), "what the reader finds depends on its buffer size");

  // Each body parser on the whole input as a body.
  Par2Main main;
  if (ParsePar2Main(exact, size, &main)) {
    FUZZ_CHECK(main.slice_size != 0 && main.slice_size % 4 == 0, "a main packet of a bad slice size");
  }
  Par2FileDesc desc;
  ParsePar2FileDesc(exact, size, &desc);
  Par2Ifsc ifsc;
  if (ParsePar2Ifsc(exact, size, &ifsc)) {
    FUZZ_CHECK(ifsc.md5.size() == 16 * ifsc.crc.size(), "checksums of unequal counts");
  }
  std::string creator;
  ParsePar2Creator(exact, size, &creator);
  return 0;
}
