// recovery_test.cpp - the PAR2 engine: GF(2^16) against a bitwise
// reference and every SIMD method against the portable one, the hash test
// vectors, the packet reader on sound, damaged and foreign data, and
// recovery data made, checked and repaired on disk, on both platforms;
// with Debian's par2 where it is installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/test_hooks.h"
#include "recovery/checksums.h"
#include "recovery/gf16.h"
#include "recovery/par2_packets.h"
#include "recovery/recovery.h"
#include "recovery/recovery_files.h"
#include "tests/test_support.h"

namespace {

// ---------------------------------------------------------------- GF(2^16)

TEST(Gf16, TablesAgreeWithTheBitwiseProduct) {
  // The fixed seed makes a failing pair come up again on every run. The operands start at bits 8
  // and 15 because the low bits of a generator modulo 2^32 repeat after very few steps.
  uint32_t seed = 7;
  for (int i = 0; i < 200000; ++i) {
    seed = seed * 1103515245u + 12345u;
    uint16_t a = static_cast<uint16_t>(seed >> 8), b = static_cast<uint16_t>(seed >> 15);
    if (i < 65536) a = static_cast<uint16_t>(i);  // every a once
    ASSERT_EQ(Gf16Multiply(a, b), Gf16MultiplyBitwise(a, b)) << a << " * " << b;
  }
  // Zero has no inverse, so the loop starts at 1. The counter is 32 bits wide because a 16-bit one
  // would wrap to 0 and never reach 65536.
  for (uint32_t a = 1; a < 65536; ++a) {
    ASSERT_EQ(Gf16Multiply(static_cast<uint16_t>(a), Gf16Inverse(static_cast<uint16_t>(a))), 1)
        << a;
  }
  // 2 to the 16th is x^16, the first power too big for 16 bits, so it shows the reduction: what is
  // left is the field polynomial without its top bit.
  EXPECT_EQ(Gf16Power(2, 16), 0x100B);
  // The 65535 nonzero elements form one cycle, so exponent 65535 comes round to the value of
  // exponent 0.
  EXPECT_EQ(Gf16Exp(65535), 1);
}

// dst ^= factor * src, word by word, by the bitwise product.
void ReferenceMulAdd(uint16_t factor, const uint8_t* src, uint8_t* dst, size_t bytes) {
  // Words are little-endian byte pairs. Testing i + 1 < bytes rather than i < bytes - 1 keeps
  // length 0 from wrapping to a huge count.
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    uint16_t w = static_cast<uint16_t>(src[i] | (src[i + 1] << 8));
    uint16_t p = Gf16MultiplyBitwise(factor, w);
    dst[i] ^= static_cast<uint8_t>(p);
    dst[i + 1] ^= static_cast<uint8_t>(p >> 8);
  }
}

TEST(Gf16, EveryMethodMatchesTheReference) {
  // Lengths stand just under, on and just over multiples of 32 and 64, where a wide loop hands
  // over to its tail; 4102 is a long run with 6 bytes left. All are even, since the unit is a
  // two-byte word.
  const size_t lengths[] = {0, 2, 30, 32, 62, 64, 66, 126, 1000, 4096 + 6};
  // Factor 0 must leave dst as it was and 1 must be a plain XOR; 0x8000 and 0xFFFF put the top bit
  // to work.
  const uint16_t factors[] = {0, 1, 2, 0x100B, 0x8000, 0xFFFF, 0x1234};
  for (int method = 0; method < GF16_METHOD_COUNT; ++method) {
    Gf16Method m = static_cast<Gf16Method>(method);
    // A method this machine lacks is passed over without a failure, so a pass speaks only for the
    // methods that ran here.
    if (!Gf16MethodAvailable(m)) continue;
    for (size_t length : lengths) {
      for (uint16_t factor : factors) {
        // Offsets 1 and 3 shift both buffers off even addresses, so a method that assumed aligned
        // vectors or words would fail here.
        for (size_t misalign : {size_t{0}, size_t{1}, size_t{3}}) {
          Bytes src = PseudoRandomBytes(length + misalign, static_cast<uint32_t>(length + factor));
          Bytes dst = PseudoRandomBytes(length + misalign, 99);
          // Both copies start from the same nonzero bytes, so a method that stored the product
          // instead of XORing it in would differ.
          Bytes want = dst;
          ReferenceMulAdd(factor, src.data() + misalign, want.data() + misalign, length);
          Gf16Multiplier mult;
          Gf16Prepare(m, factor, &mult);
          Gf16MulAddBy(m, mult, src.data() + misalign, dst.data() + misalign, length);
          // The whole buffers are compared, including the misalign bytes ahead of the start, so a
          // write before dst shows up too.
          ASSERT_EQ(dst, want) << "method " << method << " length " << length << " factor "
                               << factor << " misalign " << misalign;
        }
      }
    }
  }
}

// ---------------------------------------------------------------- hashes

std::string Hex(const uint8_t* bytes, size_t count) {
  std::string out;
  // Two digits and the terminating zero that snprintf writes.
  char two[3];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

TEST(Checksums, Md5TestVectorsWholeAndInPieces) {
  struct Row {
    const char* text;
    const char* md5;
  };
  // The last two rows matter for padding: 62 bytes leave no room in a 64-byte block for the end
  // mark and the 8-byte length, so a second block is needed, and 80 bytes run over a block by
  // themselves.
  const Row rows[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Row& row : rows) {
    uint8_t digest[16];
    Md5(row.text, std::strlen(row.text), digest);
    EXPECT_EQ(Hex(digest, 16), row.md5) << '"' << row.text << '"';
    Md5Context context;
    Md5Init(&context);
    // The empty row makes no update call at all, so there Md5Final must give the digest straight
    // after Md5Init.
    for (const char* p = row.text; *p != 0; ++p) Md5Update(&context, p, 1);
    Md5Final(&context, digest);
    EXPECT_EQ(Hex(digest, 16), row.md5) << "byte by byte: \"" << row.text << '"';
  }
  // Two contexts fed the same bytes at once, from a block boundary and
  // from within a block, give what each gives alone.
  std::vector<uint8_t> data(1000);
  // The pattern repeats only every 256 bytes, so neighbouring 64-byte blocks differ and a skipped
  // or swapped neighbour changes the digest.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
  // With lead 0 or 64 both contexts stand at a block boundary; with 5, x holds a partly filled
  // block while y holds none, so their blocks no longer line up.
  for (size_t lead : {size_t{0}, size_t{64}, size_t{5}}) {
    Md5Context x, y, alone;
    Md5Init(&x);
    Md5Init(&y);
    Md5Init(&alone);
    Md5Update(&x, data.data(), lead);  // x is ahead by lead bytes
    Md5Update(&alone, data.data(), lead);
    // 700 bytes are ten whole blocks and 60 bytes over, so the joint update must also leave the
    // right remainder in each context for Md5Final.
    Md5UpdateBoth(&x, &y, data.data() + lead, 700);
    Md5Update(&alone, data.data() + lead, 700);
    uint8_t got_x[16], got_y[16], want_x[16], want_y[16];
    Md5Final(&x, got_x);
    Md5Final(&y, got_y);
    Md5Final(&alone, want_x);
    Md5(data.data() + lead, 700, want_y);
    EXPECT_EQ(Hex(got_x, 16), Hex(want_x, 16)) << lead;
    EXPECT_EQ(Hex(got_y, 16), Hex(want_y, 16)) << lead;
  }
}

TEST(Checksums, Crc32CheckValueAlignedAndNotAndZeroRuns) {
  // The leading x pushes the digits one byte along, so that they start off an 8-byte boundary
  // whenever the array itself is on one.
  const char check[] = "x123456789";
  EXPECT_EQ(Crc32Update(0, check + 1, 9), 0xCBF43926u);
  alignas(8) char aligned[16] = "123456789";
  EXPECT_EQ(Crc32Update(0, aligned, 9), 0xCBF43926u);
  // A finished CRC can be passed back in as the start of the next piece; 0 is the start for no
  // data yet.
  EXPECT_EQ(Crc32Update(Crc32Update(0, "1234", 4), "56789", 5), 0xCBF43926u);
  Bytes zeros(10000, 0);
  // The counts lie on both sides of 8 and go up to long runs; for 0 zeros the CRC must come back
  // unchanged.
  for (size_t n : {0u, 1u, 7u, 8u, 9u, 4096u, 10000u}) {
    // Starting from the CRC of real data shows that the shortcut carries an earlier state through
    // the zeros, not just that it knows the CRC of zeros alone.
    uint32_t start = Crc32Update(0, "ab", 2);
    EXPECT_EQ(Crc32Zeros(start, n), Crc32Update(start, zeros.data(), n)) << n << " zeros";
  }
}

// ---------------------------------------------------------------- packets

int ReadMemory(void* context, uint64_t offset, void* buffer, uint32_t count, uint32_t* done) {
  const Bytes* bytes = static_cast<const Bytes*>(context);
  // An offset at or past the end gives 0 instead of letting the subtraction wrap. A read that
  // crosses the end is cut short: of 100 bytes, 64 asked for at offset 90 give 10.
  uint64_t left = offset < bytes->size() ? bytes->size() - offset : 0;
  *done = static_cast<uint32_t>(left < count ? left : count);
  if (*done > 0) std::memcpy(buffer, bytes->data() + offset, *done);
  // A short or empty read still counts as success; the caller learns of the end from *done.
  return 1;
}

Par2Scan ScanBytes(const Bytes& bytes, uint32_t buffer_size = 4096) {
  Par2Scan scan;
  Bytes buffer(buffer_size);
  // The cast only gets the pointer through the void* context; ReadMemory turns it back into a
  // const pointer and never writes through it.
  Par2Source source{ReadMemory, const_cast<Bytes*>(&bytes), bytes.size()};
  EXPECT_EQ(ScanPar2Source(source, 0, buffer.data(), buffer_size, &scan), 1);
  // Sets are looked at only after this step. A main packet may stand behind the recovery packets
  // whose size it decides, as it does in the test below.
  Par2FinishSets(&scan);
  return scan;
}

Bytes Packet(const Par2Id& set, const uint8_t type[16], const Bytes& body) {
  return MakePar2Packet(set, type, body.data(), body.size());
}

// A main packet for one file ID and slice size 8, its set ID its hash.
Bytes MainBody(const Par2Id& file) {
  // The layout is an 8-byte slice size, a 4-byte file count and one 16-byte ID per file, with
  // little-endian numbers, so setting the low bytes at 0 and 8 is enough.
  Bytes body(12 + 16, 0);
  body[0] = 8;
  body[8] = 1;
  std::memcpy(body.data() + 12, file.bytes, 16);
  return body;
}

TEST(Par2Packets, SoundPacketsAreFoundAmongDamageAndStrangers) {
  Par2Id file{};
  file.bytes[0] = 0x42;
  Bytes main_body = MainBody(file);
  Par2Id set;
  // The set ID is the MD5 of the main packet's body, so the body has to be complete before any
  // packet of the set can be made.
  Md5(main_body.data(), main_body.size(), set.bytes);
  Bytes recovery_body = {3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};  // exponent 3, 8 bytes
  Bytes main = Packet(set, PAR2_TYPE_MAIN, main_body);
  Bytes slice = Packet(set, PAR2_TYPE_RECOVERY, recovery_body);
  // The type field is exactly 16 bytes: eight up to and including the embedded zero, then eight
  // more. The packet is sound but of a type the reader has no use for.
  Bytes unknown = Packet(set, reinterpret_cast<const uint8_t*>("PAR 2.0\0Unknown!"), Bytes(12, 9));
  // Each recovery packet here has its own exponent, 3 to 6, so the one that comes out of the scan
  // tells which packet it was.
  Bytes bad_md5 = Packet(set, PAR2_TYPE_RECOVERY, {4, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});
  // The packet header takes 64 bytes, so byte 70 lies in the body. It is flipped after the
  // packet's MD5 was made, and the two no longer agree.
  bad_md5[70] ^= 1;
  Par2Id other = set;
  other.bytes[0] ^= 1;
  Bytes foreign = Packet(other, PAR2_TYPE_RECOVERY, {5, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});
  // The packet is sound in itself but carries 4 bytes of data where the main packet says 8, so
  // only a comparison with the main packet can rule it out.
  Bytes wrong_size = Packet(set, PAR2_TYPE_RECOVERY, {6, 0, 0, 0, 1, 2, 3, 4});
  // Garbage with a stray magic, then packets at odd offsets.
  Bytes file_bytes = Concat({Bytes{'P', 'A', 'R', '2', 0, 'P', 'K', 'T', 1, 2, 3}, unknown, bad_md5,
                             Bytes{0x55}, slice, foreign, wrong_size, main});
  // The file is 480 bytes long: 64 holds no more than a packet header at a time, 100 cuts packets
  // at uneven places, and 4096 takes in everything at once.
  for (uint32_t buffer_size : {64u, 100u, 4096u}) {
    Par2Scan scan = ScanBytes(file_bytes, buffer_size);
    // The foreign packet opens a second set of its own. Which of the two comes first is not
    // assumed below.
    ASSERT_EQ(scan.sets.size(), 2u) << "buffer " << buffer_size;
    const Par2Set& s = scan.sets[0].set_id == set ? scan.sets[0] : scan.sets[1];
    EXPECT_TRUE(s.has_main);
    EXPECT_EQ(s.main.slice_size, 8u);
    ASSERT_EQ(s.recovery.size(), 1u) << "only exponent 3 is sound and of the set's size";
    EXPECT_EQ(s.recovery[0].exponent, 3u);
    // The offset must lead to the recovery data itself, past the header and the 4-byte exponent.
    // The slice packet starts at 164, so its data starts at 164 + 64 + 4 = 232, where the 1
    // stands.
    EXPECT_EQ(file_bytes[static_cast<size_t>(s.recovery[0].offset)], 1);
  }
}

TEST(Par2Packets, BodiesThatCannotBeTheirTypeAreRefused) {
  Par2Main main;
  // The fixed part of the body is 12 bytes, so 11 is one too few.
  EXPECT_EQ(ParsePar2Main(Bytes(11).data(), 11, &main), 0);
  Bytes zero_slice(12 + 16, 0);
  EXPECT_EQ(ParsePar2Main(zero_slice.data(), zero_slice.size(), &main), 0);
  Bytes too_many(12 + 16, 0);
  too_many[0] = 8;
  // The count claims two files while the body has room for one ID; trusting it would read 16 bytes
  // past the end.
  too_many[8] = 2;
  EXPECT_EQ(ParsePar2Main(too_many.data(), too_many.size(), &main), 0);
  Par2FileDesc desc;
  // The name starts at 56, after the file ID, two MD5s and an 8-byte length. The ID must be the
  // hash of the fields that follow the first MD5, and here it was never computed.
  Bytes forged(56 + 4, 0);
  forged[56] = 'a';
  EXPECT_EQ(ParsePar2FileDesc(forged.data(), forged.size(), &desc), 0) << "its ID is no hash";
  Par2Ifsc ifsc;
  // After the 16-byte file ID come entries of 20 bytes, an MD5 and a CRC-32 for each slice; 19
  // bytes make no whole entry.
  EXPECT_EQ(ParsePar2Ifsc(Bytes(16 + 19).data(), 16 + 19, &ifsc), 0);
}

// ---------------------------------------------------------------- on disk

struct SetFiles {
  // names[i] and data[i] belong together. The data stays as first written, so that a repaired file
  // can be compared with it.
  std::vector<std::string> names;
  std::vector<Bytes> data;
};

SetFiles WriteFiles(const ScratchDir& dir, const std::vector<size_t>& sizes) {
  SetFiles set;
  for (size_t i = 0; i < sizes.size(); ++i) {
    // Adding 100 and dropping the first digit pads to two digits: 0 gives data.bin.00 and 12 gives
    // data.bin.12. Names stay distinct for up to 100 files.
    set.names.push_back("data.bin." + std::to_string(100 + i).substr(1));
    // Each file gets its own seed, so files of equal size still differ and the check cannot take
    // one for another.
    set.data.push_back(PseudoRandomBytes(sizes[i], static_cast<uint32_t>(31 * i + 5)));
    EXPECT_TRUE(WriteFileBytes(dir.File(set.names[i]), set.data[i]));
  }
  return set;
}

RecoveryCreateRequest CreateRequest(const ScratchDir& dir, const SetFiles& set, uint64_t block,
                                    uint32_t percent) {
  RecoveryCreateRequest r;
  // A create request takes full paths, whereas CheckRequest below gives the folder once and bare
  // names.
  for (const std::string& name : set.names) r.files.push_back(dir.File(name));
  r.output_dir = dir.path();
  r.base_name = "data.bin";
  r.block_size = block;
  r.percent = percent;
  return r;
}

RecoveryCheckRequest CheckRequest(const ScratchDir& dir, const SetFiles& set) {
  RecoveryCheckRequest r;
  r.folder = dir.path();
  r.files = set.names;
  return r;
}

Bytes ReadAll(const std::string& path) {
  Bytes bytes;
  EXPECT_TRUE(ReadFileBytes(path, &bytes)) << path;
  return bytes;
}

// What a folder holds: names and contents.
std::vector<std::pair<std::string, Bytes>> Snapshot(const ScratchDir& dir) {
  // Comparing two snapshots catches a file added, lost or changed, leftover temporary files
  // included.
  std::vector<std::pair<std::string, Bytes>> all;
  for (const std::string& name : ListDir(dir.path())) all.push_back({name, ReadAll(dir.File(name))});
  return all;
}

TEST(Recovery, CreateThenRepairADeletedAndADamagedFile) {
  struct Row {
    const char* what;
    std::vector<size_t> sizes;
    uint64_t block;
    uint32_t percent;
    uint64_t memory_limit;  // small: several passes, by ranges and by groups of outputs
    uint32_t threads;
  };
  // The percentages leave enough blocks for the damage done below. In the first row the files take
  // 18 + 16 + 4 + 10 = 48 slices; 40 percent of that is about 19, and 18 are lost. In the second
  // row each file is smaller than one slice.
  const Row rows[] = {
      {"one pass", {70000, 65536, 12345, 40000}, 4096, 40, 0, 0},
      {"ranges of slices", {70000, 65536, 12345, 40000}, 256 * 1024, 100, 3 * 1024 * 1024, 2},
      {"groups of outputs", {300000, 200000, 9000}, 65536, 100, 700 * 1024, 3},
      {"no threads", {5000, 3000}, 1024, 60, 0, 1},
  };
  for (const Row& row : rows) {
    ScratchDir dir;
    SetFiles set = WriteFiles(dir, row.sizes);
    RecoveryCreateRequest create = CreateRequest(dir, set, row.block, row.percent);
    create.tuning.memory_limit = row.memory_limit;
    create.tuning.threads = row.threads;
    RecoveryCreateResult made;
    RecoveryFailure failure;
    ASSERT_EQ(CreateRecovery(create, nullptr, &made, &failure), 1)
        << row.what << ": error " << failure.error << " " << failure.path;
    EXPECT_EQ(made.written[0], dir.File("data.bin.par2")) << row.what;
    for (const std::string& name : ListDir(dir.path())) {
      EXPECT_EQ(name.find("~vdl"), std::string::npos) << row.what << ": " << name;
    }

    PlatformDeleteFile(dir.File(set.names[1]).c_str());
    Bytes damaged = set.data[0];
    // The size stays the same, so only the contents give the damage away. The two bytes lie in the
    // first and the last slice, which are one and the same if the file fits in a single slice.
    damaged[5] ^= 0xFF;
    damaged[damaged.size() - 1] ^= 0x01;
    ASSERT_TRUE(WriteFileBytes(dir.File(set.names[0]), damaged));

    RecoveryCheckRequest request = CheckRequest(dir, set);
    request.tuning = create.tuning;
    RecoveryCheck check;
    ASSERT_EQ(CheckRecovery(request, nullptr, &check, &failure), 1) << row.what;
    ASSERT_EQ(check.files.size(), set.names.size());
    EXPECT_FALSE(check.whole);
    EXPECT_TRUE(check.repairable) << row.what << ": needed " << check.blocks_needed
                                  << " available " << check.blocks_available;
    uint64_t bs = check.block_size;
    // Slices are counted by rounding up, as a file's last slice may be short: 70000 bytes in
    // blocks of 4096 make 18.
    uint32_t first_slices = static_cast<uint32_t>((row.sizes[0] + bs - 1) / bs);
    // The damaged file loses only the slices that were hit, the deleted one all of its slices: 2 +
    // 16 = 18 in the first row, 1 + 1 = 2 in the second.
    uint32_t lost = (first_slices > 1 ? 2u : 1u) + static_cast<uint32_t>((row.sizes[1] + bs - 1) / bs);
    EXPECT_EQ(check.blocks_needed, lost) << row.what;
    for (const RecoveryFile& f : check.files) {
      RecoveryFileStatus want = f.name == set.names[0]   ? RECOVERY_FILE_DAMAGED
                                : f.name == set.names[1] ? RECOVERY_FILE_MISSING
                                                         : RECOVERY_FILE_WHOLE;
      EXPECT_EQ(f.status, want) << row.what << ": " << f.name;
    }

    RecoveryRepairResult repaired;
    ASSERT_EQ(RepairFiles(check, nullptr, &repaired, &failure), 1)
        << row.what << ": error " << failure.error << " " << failure.path;
    for (size_t i = 0; i < set.names.size(); ++i) {
      EXPECT_EQ(ReadAll(dir.File(set.names[i])), set.data[i]) << row.what << ": " << set.names[i];
    }
    // Both files are rebuilt, but only the damaged one had something on disk to set aside; the
    // deleted one leaves nothing to keep.
    ASSERT_EQ(repaired.kept.size(), 1u);
    EXPECT_EQ(repaired.kept[0], dir.File(set.names[0] + ".damaged"));
    EXPECT_EQ(ReadAll(repaired.kept[0]), damaged);
    EXPECT_EQ(repaired.rebuilt.size(), 2u);
    RecoveryCheck again;
    ASSERT_EQ(CheckRecovery(request, nullptr, &again, &failure), 1);
    EXPECT_TRUE(again.whole) << row.what;
  }
}

TEST(Recovery, ARenamedFileCountsAsFoundAndIsLeftWhereItIs) {
  ScratchDir dir;
  SetFiles set = WriteFiles(dir, {9000, 9000});
  RecoveryCreateResult made;
  RecoveryFailure failure;
  ASSERT_EQ(CreateRecovery(CreateRequest(dir, set, 1024, 10), nullptr, &made, &failure), 1);
  std::string renamed = dir.File("renamed");
  ASSERT_EQ(PlatformPlaceNewFile(dir.File(set.names[1]).c_str(), renamed.c_str(), 0), 1);
  RecoveryCheckRequest request = CheckRequest(dir, set);
  // The request's files are the names the set should have; the candidates are the paths to look
  // at, and the second one no longer bears its expected name.
  request.candidates = {dir.File(set.names[0]), renamed};
  RecoveryCheck check;
  ASSERT_EQ(CheckRecovery(request, nullptr, &check, &failure), 1);
  EXPECT_TRUE(check.whole);
  // The check's files need not come in the order of the request, so either entry may be the
  // renamed one.
  EXPECT_TRUE(check.files[0].renamed || check.files[1].renamed);
  for (const RecoveryFile& f : check.files) {
    if (f.renamed) {
      EXPECT_EQ(f.found_path, renamed);
    }
  }
}

// Folders whose recovery data cannot do the job: the check says why, and
// neither it nor a repair changes a byte.
TEST(Recovery, UnusableRecoveryDataChangesNothing) {
  struct Row {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing; what they need
    // comes in as arguments.
    void (*spoil)(const ScratchDir& dir, const RecoveryCreateResult& made);
    int check_ok;                 // CheckRecovery's answer
    RecoveryError check_error;    // when it fails
    RecoveryError repair_error;   // when it succeeds but the repair cannot work
  };
  const Row rows[] = {
      {"too few blocks", [](const ScratchDir&, const RecoveryCreateResult&) {}, 1, RECOVERY_OK,
       RECOVERY_NOT_ENOUGH_BLOCKS},
      {"volumes truncated",
       [](const ScratchDir&, const RecoveryCreateResult& made) {
         // The loop starts at 1 to leave the first file written, data.bin.par2, whole. The set can
         // then still be read, so the check succeeds and only the blocks run short.
         for (size_t i = 1; i < made.written.size(); ++i) {
           Bytes v = ReadAll(made.written[i]);
           v.resize(v.size() / 3);
           WriteFileBytes(made.written[i], v);
         }
       },
       1, RECOVERY_OK, RECOVERY_NOT_ENOUGH_BLOCKS},
      {"every packet corrupt",
       [](const ScratchDir&, const RecoveryCreateResult& made) {
         for (const std::string& path : made.written) {
           Bytes v = ReadAll(path);
           // A packet is at least 64 bytes long and the step is 61, so every packet takes at least
           // one hit, and none is left to describe the set.
           for (size_t k = 40; k < v.size(); k += 61) v[k] ^= 0x10;
           WriteFileBytes(path, v);
         }
       },
       0, RECOVERY_NO_RECOVERY_DATA, RECOVERY_OK},
      {"another set's files",
       [](const ScratchDir& dir, const RecoveryCreateResult& made) {
         for (const std::string& path : made.written) PlatformDeleteFile(path.c_str());
         ScratchDir other;
         SetFiles foreign = WriteFiles(other, {5000});
         RecoveryCreateRequest r = CreateRequest(other, foreign, 1024, 50);
         // The file on disk is data.bin.00, a name the check asks for. Storing another name makes
         // this a sound set that describes none of the wanted files.
         r.names = {"stranger.bin"};
         r.output_dir = dir.path();
         r.base_name = "other";
         RecoveryCreateResult m;
         RecoveryFailure f;
         CreateRecovery(r, nullptr, &m, &f);
       },
       0, RECOVERY_NO_RECOVERY_DATA, RECOVERY_OK},
  };
  for (const Row& row : rows) {
    ScratchDir dir;
    SetFiles set = WriteFiles(dir, {20000, 20000, 20000});
    RecoveryCreateResult made;
    RecoveryFailure failure;
    ASSERT_EQ(CreateRecovery(CreateRequest(dir, set, 1024, 10), nullptr, &made, &failure), 1);
    PlatformDeleteFile(dir.File(set.names[2]).c_str());  // 20 blocks lost, 6 made
    row.spoil(dir, made);
    // Taken after the spoiling, so that the comparison at the end covers only what the check and
    // the repair do.
    auto before = Snapshot(dir);
    RecoveryCheck check;
    ASSERT_EQ(CheckRecovery(CheckRequest(dir, set), nullptr, &check, &failure), row.check_ok)
        << row.what;
    if (!row.check_ok) {
      EXPECT_EQ(failure.error, row.check_error) << row.what;
    } else {
      EXPECT_FALSE(check.repairable) << row.what;
      RecoveryRepairResult repaired;
      ASSERT_EQ(RepairFiles(check, nullptr, &repaired, &failure), 0) << row.what;
      EXPECT_EQ(failure.error, row.repair_error) << row.what;
      // For this error the value carries the blocks needed: 20000 bytes in blocks of 1024 round up
      // to 20.
      EXPECT_EQ(failure.value, 20u) << row.what << ": blocks needed";
    }
    EXPECT_EQ(Snapshot(dir), before) << row.what;
  }
}

TEST(Recovery, AFailedOrCancelledCreateLeavesNothing) {
  ScratchDir dir;
  SetFiles set = WriteFiles(dir, {50000, 50000});
  auto before = Snapshot(dir);
  RecoveryCreateRequest request = CreateRequest(dir, set, 4096, 50);
  RecoveryCreateResult made;
  RecoveryFailure failure;
  PlatformInjectDiskFull(nullptr, 3);
  EXPECT_EQ(CreateRecovery(request, nullptr, &made, &failure), 0);
  // The faults are cleared before the folder is read again, so that they cannot reach the test's
  // own file access.
  PlatformClearFaults();
  EXPECT_EQ(failure.error, RECOVERY_WRITE_ERROR);
  EXPECT_TRUE(PlatformFailureIsDiskFull(&failure.failure));
  EXPECT_EQ(Snapshot(dir), before);

  // The callback answers 1 the first time it is asked, which cancels the create.
  RecoveryProgress cancel{nullptr, [](void*) { return 1; }, nullptr};
  EXPECT_EQ(CreateRecovery(request, &cancel, &made, &failure), 0);
  EXPECT_EQ(failure.error, RECOVERY_CANCELLED);
  EXPECT_EQ(Snapshot(dir), before);

  request.percent = 0;
  EXPECT_EQ(CreateRecovery(request, nullptr, &made, &failure), 0);
  EXPECT_EQ(failure.error, RECOVERY_BAD_REQUEST);
}

TEST(Recovery, ARepairThatFailsLeavesTheFolderAsItWas) {
  ScratchDir dir;
  SetFiles set = WriteFiles(dir, {30000, 30000});
  RecoveryCreateResult made;
  RecoveryFailure failure;
  // At 100 percent there are 30 blocks for the 1 + 15 lost below, so the repair could succeed and
  // each failure comes from the injected fault.
  ASSERT_EQ(CreateRecovery(CreateRequest(dir, set, 2048, 100), nullptr, &made, &failure), 1);
  Bytes damaged = set.data[0];
  damaged[100] ^= 1;
  ASSERT_TRUE(WriteFileBytes(dir.File(set.names[0]), damaged));
  PlatformDeleteFile(dir.File(set.names[1]).c_str());
  RecoveryCheck check;
  ASSERT_EQ(CheckRecovery(CheckRequest(dir, set), nullptr, &check, &failure), 1);
  auto before = Snapshot(dir);
  const PlatformOperation faults[] = {OP_CREATE, OP_WRITE, OP_FLUSH, OP_READ, OP_PLACE};
  // One check serves every round, which works only because each failed repair must put the folder
  // back as the check saw it.
  for (PlatformOperation op : faults) {
    // For reads the third call fails, so that the repair has already read something by then; the
    // other operations fail at their first call.
    PlatformInjectFault(op, nullptr, op == OP_READ ? 3 : 1);
    RecoveryRepairResult repaired;
    EXPECT_EQ(RepairFiles(check, nullptr, &repaired, &failure), 0) << "fault in operation " << op;
    PlatformClearFaults();
    EXPECT_EQ(Snapshot(dir), before) << "fault in operation " << op;
  }
}

// ---------------------------------------------------------------- Debian's par2

#if !defined(_WIN32)
bool HavePar2() { return std::system("par2 -V >/dev/null 2>&1") == 0; }

int Par2(const ScratchDir& dir, const std::string& args) {
  // The cd happens in the shell that system starts, so the test's own working directory stays put
  // and args can use bare names. With the variable set, par2's output is appended to a log instead
  // of being dropped.
  std::string command = "cd '" + dir.path() + "' && par2 " + args + (std::getenv("VADEL_PAR2_LOG") ? " >>/tmp/par2log 2>&1" : " >/dev/null 2>&1");
  return std::system(command.c_str());
}

TEST(Par2Interop, Par2AcceptsOursAndWeRepairFromIts) {
  if (!HavePar2()) GTEST_SKIP() << "par2 is not installed";
  ScratchDir dir;
  SetFiles set = WriteFiles(dir, {300000, 300000, 123457});
  RecoveryCreateResult made;
  RecoveryFailure failure;
  // The files take 19 + 19 + 8 = 46 slices, and 50 percent gives about 23 blocks, enough for the
  // 19 of the file deleted below.
  ASSERT_EQ(CreateRecovery(CreateRequest(dir, set, 16384, 50), nullptr, &made, &failure), 1);
  EXPECT_EQ(Par2(dir, "verify -q data.bin.par2"), 0);
  PlatformDeleteFile(dir.File(set.names[1]).c_str());
  EXPECT_EQ(Par2(dir, "repair -q data.bin.par2"), 0);
  EXPECT_EQ(ReadAll(dir.File(set.names[1])), set.data[1]);

  // A second folder keeps the two programs' recovery data apart, so this half rests on par2's
  // files alone.
  ScratchDir theirs;
  SetFiles again = WriteFiles(theirs, {300000, 300000, 123457});
  // 20 percent of 46 slices is about 9 blocks, just what is lost below: 8 slices of the deleted
  // file and the one slice that holds bytes 1000 to 1099.
  ASSERT_EQ(Par2(theirs, "create -q -s16384 -r20 set.par2 data.bin.00 data.bin.01 data.bin.02"), 0);
  PlatformDeleteFile(theirs.File(again.names[2]).c_str());
  Bytes damaged = again.data[0];
  for (size_t k = 1000; k < 1100; ++k) damaged[k] ^= 0x5A;
  ASSERT_TRUE(WriteFileBytes(theirs.File(again.names[0]), damaged));
  RecoveryCheck check;
  // The request names only the folder and the data files, so set.par2 has to be found there
  // although its name has nothing in common with theirs.
  ASSERT_EQ(CheckRecovery(CheckRequest(theirs, again), nullptr, &check, &failure), 1);
  EXPECT_TRUE(check.repairable);
  RecoveryRepairResult repaired;
  ASSERT_EQ(RepairFiles(check, nullptr, &repaired, &failure), 1) << failure.error;
  for (size_t i = 0; i < again.names.size(); ++i) {
    EXPECT_EQ(ReadAll(theirs.File(again.names[i])), again.data[i]) << again.names[i];
  }
}
#endif

}  // namespace
