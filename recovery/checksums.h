// checksums.h - the two hashes PAR2 uses: MD5 (RFC 1321) for packets, whole
// files, their first 16 KiB and each slice, and CRC-32 (the reflected
// 0xEDB88320 of zip and Ethernet) for each slice. Both carry their state
// across calls, so data can be hashed chunk by chunk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct Md5Context {
  uint32_t state[4];
  uint64_t length;     // bytes hashed so far
  uint8_t buffer[64];  // the start of an unfinished block
};

void Md5Init(Md5Context* context);
void Md5Update(Md5Context* context, const void* data, size_t count);
// Md5Update of both contexts with the same bytes, in one pass when both
// stand at a block boundary (else one after the other).
void Md5UpdateBoth(Md5Context* x, Md5Context* y, const void* data, size_t count);
void Md5Final(Md5Context* context, uint8_t digest[16]);

// The MD5 of count bytes in one call.
void Md5(const void* data, size_t count, uint8_t digest[16]);

constexpr uint32_t CRC32_POLYNOMIAL = 0xEDB88320;  // reflected

struct Crc32Tables {
  uint32_t slice[8][256];  // slice k: a byte followed by k zero bytes
};

constexpr Crc32Tables MakeCrc32Tables() {
  Crc32Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t v = i;
    for (int bit = 0; bit < 8; ++bit) v = (v & 1) ? (v >> 1) ^ CRC32_POLYNOMIAL : v >> 1;
    t.slice[0][i] = v;
  }
  for (int k = 1; k < 8; ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t previous = t.slice[k - 1][i];
      t.slice[k][i] = (previous >> 8) ^ t.slice[0][previous & 0xFF];
    }
  }
  return t;
}

inline constexpr Crc32Tables crc32_tables = MakeCrc32Tables();

static_assert(crc32_tables.slice[0][1] == 0x77073096 && crc32_tables.slice[0][255] == 0x2D02EF8D);

// The CRC-32 of count bytes after those that gave crc (0 to start):
// Crc32Update(Crc32Update(0, a), b) is the CRC of a followed by b.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t count);

// The CRC-32 of count zero bytes after those that gave crc, without
// touching memory for them: the padding of a file's last slice.
uint32_t Crc32Zeros(uint32_t crc, uint64_t count);
