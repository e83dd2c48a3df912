// par2_packets.h - the packets of PAR2 2.0 and the reader that finds them
// in a file, whatever else the file holds. Every packet starts with the
// magic "PAR2\0PKT", its length (a multiple of 4, header included), the MD5
// of everything after the MD5 field, its recovery set ID and its type. A
// packet whose MD5 is wrong is ignored, and the search for the next one
// goes on at the following byte, so that damage costs only the packets it
// hits. Packet types this reader does not know are skipped. The reader
// never reads outside the bytes its source reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint8_t PAR2_MAGIC[8] = {'P', 'A', 'R', '2', 0, 'P', 'K', 'T'};
constexpr uint32_t PAR2_HEADER_SIZE = 64;
constexpr uint32_t PAR2_MD5_START = 32;  // the packet MD5 covers the bytes from here to the end

// The packet types, 16 bytes each.
constexpr uint8_t PAR2_TYPE_MAIN[16] = {'P', 'A', 'R', ' ', '2', '.', '0', 0,
                                        'M', 'a', 'i', 'n', 0,   0,   0,   0};
constexpr uint8_t PAR2_TYPE_FILE_DESC[16] = {'P', 'A', 'R', ' ', '2', '.', '0', 0,
                                             'F', 'i', 'l', 'e', 'D', 'e', 's', 'c'};
constexpr uint8_t PAR2_TYPE_IFSC[16] = {'P', 'A', 'R', ' ', '2', '.', '0', 0,
                                        'I', 'F', 'S', 'C', 0,   0,   0,   0};
constexpr uint8_t PAR2_TYPE_RECOVERY[16] = {'P', 'A', 'R', ' ', '2', '.', '0', 0,
                                            'R', 'e', 'c', 'v', 'S', 'l', 'i', 'c'};
constexpr uint8_t PAR2_TYPE_CREATOR[16] = {'P', 'A', 'R', ' ', '2', '.', '0', 0,
                                           'C', 'r', 'e', 'a', 't', 'o', 'r', 0};

// Packets other than recovery slices are read whole into memory; larger
// ones are not believed (32768 slices of checksums take 640 KiB).
constexpr uint64_t PAR2_MAX_SMALL_PACKET = 16u << 20;
// A file description's first-16-KiB hash covers this much.
constexpr uint32_t PAR2_HASH_16K = 16384;

enum Par2PacketType {
  PAR2_PACKET_MAIN,
  PAR2_PACKET_FILE_DESC,
  PAR2_PACKET_IFSC,
  PAR2_PACKET_RECOVERY,
  PAR2_PACKET_CREATOR,
  PAR2_PACKET_UNKNOWN,
};

struct Par2Id {
  uint8_t bytes[16];
};

bool operator==(const Par2Id& a, const Par2Id& b);
// The order of the main packet: the IDs as 128-bit little-endian numbers.
bool Par2IdLess(const Par2Id& a, const Par2Id& b);

struct Par2Header {
  uint64_t length;  // of the whole packet
  Par2Id md5;
  Par2Id set_id;
  Par2PacketType type;
};

// 1 when bytes (size at least PAR2_HEADER_SIZE) start with a plausible
// header: the magic, and a length of at least the header, a multiple of 4.
int ParsePar2Header(const uint8_t* bytes, size_t size, Par2Header* header);

struct Par2Main {
  uint64_t slice_size;
  std::vector<Par2Id> files;        // the recovery set, in the packet's order
  std::vector<Par2Id> other_files;  // described but not protected
};

struct Par2FileDesc {
  Par2Id file_id;
  Par2Id md5;
  Par2Id md5_16k;
  uint64_t length;
  std::string name;  // the zero padding taken off
};

struct Par2Ifsc {
  Par2Id file_id;
  std::vector<uint8_t> md5;   // 16 bytes a slice
  std::vector<uint32_t> crc;  // one a slice
};

// Bodies: the bytes after the header, size of them. Each returns 0 for a
// body that cannot be that packet (a main packet whose counts do not fit,
// a slice size that is 0 or not a multiple of 4, a file ID that is not the
// hash of the description).
int ParsePar2Main(const uint8_t* body, size_t size, Par2Main* main);
int ParsePar2FileDesc(const uint8_t* body, size_t size, Par2FileDesc* desc);
int ParsePar2Ifsc(const uint8_t* body, size_t size, Par2Ifsc* ifsc);
int ParsePar2Creator(const uint8_t* body, size_t size, std::string* creator);

// The file ID a description must carry: MD5 of the first-16-KiB hash, the
// length and the name.
Par2Id Par2FileId(const Par2Id& md5_16k, uint64_t length, const std::string& name);

// ---------------------------------------------------------------- reading files

// Where a reader takes bytes from: a file through the seam, or memory.
struct Par2Source {
  // 1 with *done bytes read (fewer only at the end); 0 when the read failed.
  int (*read_at)(void* context, uint64_t offset, void* buffer, uint32_t count, uint32_t* done);
  void* context;
  uint64_t size;
};

struct Par2RecoveryRef {
  uint32_t source;   // index of the source it was found in
  uint64_t offset;   // of the slice data
  uint32_t exponent;
};

// The packets of one recovery set, gathered over all its files; the first
// sound copy of each packet counts.
struct Par2Set {
  Par2Id set_id;
  bool has_main = false;
  Par2Main main;
  std::vector<Par2FileDesc> descs;
  std::vector<Par2Ifsc> ifscs;
  std::vector<Par2RecoveryRef> recovery;  // sound headers and MD5; the slice size checked
                                          // once the main packet is known (Par2FinishSets)
  std::vector<uint64_t> recovery_lengths; // each recovery packet's body length
  std::string creator;
  std::vector<uint32_t> sources;          // the sources that held its packets
};

struct Par2Scan {
  std::vector<Par2Set> sets;
  uint64_t bytes_read = 0;  // for progress
};

// Reads one source (source_index names it in the refs) and adds its sound
// packets to scan. buffer: scratch of buffer_size bytes (at least
// PAR2_HEADER_SIZE). 0 when a read failed (what was found before stays).
// stop(context) is asked between chunks; non-zero ends the scan early.
int ScanPar2Source(const Par2Source& source, uint32_t source_index, uint8_t* buffer,
                   uint32_t buffer_size, Par2Scan* scan, int (*stop)(void*) = nullptr,
                   void* stop_context = nullptr);

// After the last source: drops recovery slices whose length is not the
// main packet's slice size, and duplicate exponents.
void Par2FinishSets(Par2Scan* scan);

// The description and checksums of a file in set, or null.
const Par2FileDesc* Par2FindDesc(const Par2Set& set, const Par2Id& file_id);
const Par2Ifsc* Par2FindIfsc(const Par2Set& set, const Par2Id& file_id);

// Packet writing, for creation: a whole packet of type with body (its
// length a multiple of 4), its header and MD5 filled in.
std::vector<uint8_t> MakePar2Packet(const Par2Id& set_id, const uint8_t type[16],
                                    const uint8_t* body, size_t size);
// The header of a recovery slice packet whose data's MD5 state (over the
// set ID, type, exponent and data) is finished elsewhere.
void MakePar2Header(const Par2Id& set_id, const uint8_t type[16], uint64_t length,
                    const Par2Id& md5, uint8_t out[PAR2_HEADER_SIZE]);
