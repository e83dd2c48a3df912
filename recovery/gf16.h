// gf16.h - arithmetic in GF(2^16) as PAR2 2.0 defines it: polynomial
// x^16 + x^12 + x^3 + x + 1 (0x1100B), generator 2, words little-endian.
//
// Scalars go through log and antilog tables computed at compile time. The
// hot loop of encoding and repair, dst ^= factor * src over a region of
// words, comes in several methods chosen at run time: split byte tables
// (portable), nibble tables looked up with PSHUFB over 128 or 256 bits, and
// GF2P8AFFINEQB bit matrices. The SIMD functions carry target attributes,
// so the build keeps its baseline instruction set and the CPU is asked
// before any of them runs. Every method gives the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr uint32_t GF16_POLYNOMIAL = 0x1100B;
constexpr uint32_t GF16_ORDER = 65535;  // of the multiplicative group

struct Gf16Tables {
  uint16_t log[65536];  // log[0] unused
  uint16_t exp[65536];  // exp[65535] == exp[0], so a sum of logs needs one fold
};

constexpr Gf16Tables MakeGf16Tables() {
  Gf16Tables t{};
  uint32_t x = 1;
  for (uint32_t i = 0; i < GF16_ORDER; ++i) {
    t.exp[i] = static_cast<uint16_t>(x);
    t.log[x] = static_cast<uint16_t>(i);
    x <<= 1;
    if (x & 0x10000) x ^= GF16_POLYNOMIAL;
  }
  t.exp[GF16_ORDER] = 1;
  return t;
}

inline constexpr Gf16Tables gf16 = MakeGf16Tables();

// 2 generates the group: its powers reach every non-zero word once.
static_assert(gf16.exp[1] == 2 && gf16.exp[16] == 0x100B && gf16.log[0x100B] == 16);

// (a + b) mod 65535 for a, b below 65536.
constexpr uint32_t Gf16FoldLog(uint32_t sum) { return (sum & 0xFFFF) + (sum >> 16); }

constexpr uint16_t Gf16Multiply(uint16_t a, uint16_t b) {
  if (a == 0 || b == 0) return 0;
  return gf16.exp[Gf16FoldLog(uint32_t{gf16.log[a]} + gf16.log[b])];
}

// 2^n for any n.
constexpr uint16_t Gf16Exp(uint64_t n) { return gf16.exp[n % GF16_ORDER]; }

// a^e (0^0 is 1).
constexpr uint16_t Gf16Power(uint16_t a, uint64_t e) {
  if (e == 0) return 1;
  if (a == 0) return 0;
  return gf16.exp[(gf16.log[a] * (e % GF16_ORDER)) % GF16_ORDER];
}

// a must not be 0.
constexpr uint16_t Gf16Inverse(uint16_t a) { return gf16.exp[(GF16_ORDER - gf16.log[a]) % GF16_ORDER]; }

// The product by shift and add, straight from the polynomial: the reference
// the tables and every region method are tested against.
constexpr uint16_t Gf16MultiplyBitwise(uint16_t a, uint16_t b) {
  uint32_t product = 0, x = a;
  for (int bit = 0; bit < 16; ++bit) {
    if (b & (1u << bit)) product ^= x;
    x <<= 1;
    if (x & 0x10000) x ^= GF16_POLYNOMIAL;
  }
  return static_cast<uint16_t>(product);
}

static_assert(Gf16Multiply(0x8000, 2) == 0x100B && Gf16MultiplyBitwise(0x8000, 2) == 0x100B);

// ---------------------------------------------------------------- regions

enum Gf16Method {
  GF16_PORTABLE,  // the nibble tables one look-up at a time
  GF16_SSSE3,     // four nibble tables a result byte, PSHUFB over 128 bits
  GF16_AVX2,      // the same over 256 bits
  GF16_GFNI,      // four 8x8 bit matrices, GF2P8AFFINEQB over 256 bits
  GF16_METHOD_COUNT
};

// A factor made ready for the region methods; prepare once, use for many
// regions.
struct Gf16Multiplier {
  uint16_t factor;
  alignas(32) uint8_t nibble[8][16];  // [2k]: low, [2k+1]: high byte of factor * (n << 4k)
  uint64_t affine[4];                 // GFNI: low<-low, low<-high, high<-low, high<-high
};

// Fills what method needs (the nibble tables always: every method takes
// its last words from them).
void Gf16Prepare(Gf16Method method, uint16_t factor, Gf16Multiplier* multiplier);

// dst ^= factor * src over bytes bytes (even; the words little-endian, no
// alignment needed). src and dst are either the same or do not overlap.
void Gf16MulAddBy(Gf16Method method, const Gf16Multiplier& multiplier, const uint8_t* src,
                  uint8_t* dst, size_t bytes);

// Whether this CPU (and its operating system) can run the method.
int Gf16MethodAvailable(Gf16Method method);

// The fastest available method.
Gf16Method Gf16FastestMethod();
