// crc16_fold_x86.cpp - CRC-16 by carry-less-multiply folding, with
// PCLMULQDQ over 128-bit registers or VPCLMULQDQ over 256-bit ones. Built
// only where the compiler targets x86 (32 or 64 bits); the functions carry
// target attributes, so the rest of the build keeps its baseline
// instruction set, and the CPU is asked before any of them runs.
//
// Folding, in short. Without the initial value the CRC of a message M is
// M(x) * x^16 mod P, where M's first bit (bit 0 of byte 0) is its highest
// coefficient. Only M mod P matters, so 16-byte blocks are folded into an
// accumulator A with A := A * x^D + B (mod P), D being the distance in
// bits between A's block and B. A 128-bit A splits into H, the low 64 bits
// of the register (the higher degrees), and L, the high 64 bits; then
// A * x^D = H * x^(D+64) + L * x^D, and each half is multiplied by its
// constant x^k mod P, a polynomial under 16 bits, so the products stay
// under 81 bits and fit the register. In reflected order a carry-less
// product lands one bit short of the register's own order, which is why
// the constants are x^(D+63) and x^(D-1) rather than x^(D+64) and x^D.
// What is left at the end, a 16-byte accumulator congruent to the message,
// is run through the byte table like ordinary data. The initial value
// enters by linearity: the CRC from state s equals the CRC from 0 of the
// message with s XORed into its first two bytes.
#include <immintrin.h>

#include "format/crc16.h"
#include "format/crc16_fold.h"

namespace {

// ---------------------------------------------------------------- constants

// x^k mod P in normal bit order (bit b is the coefficient of x^b), for
// P = x^16 + x^12 + x^5 + 1.
constexpr uint16_t XPowerModP(uint32_t k) {
  uint32_t r = 1;
  for (uint32_t i = 0; i < k; ++i) {
    r <<= 1;
    if (r & 0x10000) r ^= 0x11021;
  }
  return static_cast<uint16_t>(r);
}

static_assert(XPowerModP(15) == 0x8000 && XPowerModP(16) == 0x1021);

// A constant as one 64-bit lane of reflected order (bit j is the
// coefficient of x^(63-j)).
constexpr uint64_t Reflected64(uint16_t v) {
  uint64_t r = 0;
  for (int b = 0; b < 16; ++b) {
    if (v & (1u << b)) r |= uint64_t{1} << (63 - b);
  }
  return r;
}

struct FoldConstants {
  uint64_t low;   // multiplies the register's low lane: x^(D+63) mod P
  uint64_t high;  // multiplies its high lane: x^(D-1) mod P
};

constexpr FoldConstants FoldBy(uint32_t distance_bits) {
  return {Reflected64(XPowerModP(distance_bits + 63)), Reflected64(XPowerModP(distance_bits - 1))};
}

constexpr FoldConstants kFold128 = FoldBy(128);    // to the next block
constexpr FoldConstants kFold256 = FoldBy(256);    // two blocks on
constexpr FoldConstants kFold1024 = FoldBy(1024);  // the PCLMUL loop: 8 blocks
constexpr FoldConstants kFold2048 = FoldBy(2048);  // the VPCLMUL loop: 16 blocks

// Runs too short for a folding loop, and what follows the folded blocks.
template <bool kUnmask>
uint16_t Slicing(uint16_t crc, uint8_t* bytes, size_t count, uint8_t key) {
  return kUnmask ? Crc16UpdateAndUnmaskBy(CRC16_SLICING, crc, bytes, count, key)
                 : Crc16UpdateBy(CRC16_SLICING, crc, bytes, count);
}

// The CRC from 0 of the 16 bytes of a folded accumulator, then the rest of
// the message from there.
template <bool kUnmask>
uint16_t FinishFold(const uint8_t folded[16], uint8_t* tail, size_t tail_count, uint8_t key) {
  return Slicing<kUnmask>(Crc16UpdateBy(CRC16_SLICING, 0, folded, 16), tail, tail_count, key);
}

// ---------------------------------------------------------------- PCLMULQDQ

// force_align_arg_pointer: a 32-bit Windows thread's stack is only 4-byte
// aligned, and spilled registers need 16 (or 32).
#define VADEL_PCLMUL __attribute__((target("pclmul,sse4.1"), force_align_arg_pointer))
#define VADEL_PCLMUL_INLINE __attribute__((target("pclmul,sse4.1"), always_inline)) inline

VADEL_PCLMUL_INLINE __m128i Constants128(FoldConstants k) {
  return _mm_set_epi32(static_cast<int>(k.high >> 32), static_cast<int>(k.high),
                       static_cast<int>(k.low >> 32), static_cast<int>(k.low));
}

VADEL_PCLMUL_INLINE __m128i Fold128(__m128i a, __m128i k, __m128i next) {
  __m128i low = _mm_clmulepi64_si128(a, k, 0x00);
  __m128i high = _mm_clmulepi64_si128(a, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// The block as stored; unmasked in place on the way when asked.
template <bool kUnmask>
VADEL_PCLMUL_INLINE __m128i Take128(uint8_t* p, __m128i key) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if (kUnmask) _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_xor_si128(v, key));
  return v;
}

// From one accumulator over the bytes before p: folds the remaining whole
// blocks in, then finishes with the table.
template <bool kUnmask>
VADEL_PCLMUL_INLINE uint16_t FinishBlocks(__m128i a, uint8_t* p, size_t count, uint8_t key) {
  __m128i k128 = Constants128(kFold128);
  __m128i key128 = _mm_set1_epi8(static_cast<char>(key));
  for (; count >= 16; count -= 16, p += 16) a = Fold128(a, k128, Take128<kUnmask>(p, key128));
  alignas(16) uint8_t folded[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(folded), a);
  return FinishFold<kUnmask>(folded, p, count, key);
}

template <bool kUnmask>
VADEL_PCLMUL uint16_t PclmulRun(uint16_t crc, uint8_t* p, size_t count, uint8_t key) {
  if (count < CRC16_FOLD_MINIMUM) return Slicing<kUnmask>(crc, p, count, key);
  __m128i key128 = _mm_set1_epi8(static_cast<char>(key));
  // Eight accumulators, so that eight multiplications are in flight.
  __m128i a[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) a[i] = Take128<kUnmask>(p + 16 * i, key128);
  a[0] = _mm_xor_si128(a[0], _mm_cvtsi32_si128(crc));
  p += 128;
  count -= 128;
  __m128i k1024 = Constants128(kFold1024);
  for (; count >= 128; count -= 128, p += 128) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) a[i] = Fold128(a[i], k1024, Take128<kUnmask>(p + 16 * i, key128));
  }
  __m128i k128 = Constants128(kFold128);
  __m128i acc = a[0];
#pragma GCC unroll 8
  for (int i = 1; i < 8; ++i) acc = Fold128(acc, k128, a[i]);
  return FinishBlocks<kUnmask>(acc, p, count, key);
}

// ---------------------------------------------------------------- VPCLMULQDQ

#define VADEL_VPCLMUL \
  __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1"), force_align_arg_pointer))
#define VADEL_VPCLMUL_INLINE \
  __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1"), always_inline)) inline

VADEL_VPCLMUL_INLINE __m256i Constants256(FoldConstants k) {
  return _mm256_set_epi32(static_cast<int>(k.high >> 32), static_cast<int>(k.high),
                          static_cast<int>(k.low >> 32), static_cast<int>(k.low),
                          static_cast<int>(k.high >> 32), static_cast<int>(k.high),
                          static_cast<int>(k.low >> 32), static_cast<int>(k.low));
}

// Both 128-bit lanes fold at once, each by the same distance.
VADEL_VPCLMUL_INLINE __m256i Fold256(__m256i a, __m256i k, __m256i next) {
  __m256i low = _mm256_clmulepi64_epi128(a, k, 0x00);
  __m256i high = _mm256_clmulepi64_epi128(a, k, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(low, high), next);
}

template <bool kUnmask>
VADEL_VPCLMUL_INLINE __m256i Take256(uint8_t* p, __m256i key) {
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  if (kUnmask) _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_xor_si256(v, key));
  return v;
}

template <bool kUnmask>
VADEL_VPCLMUL uint16_t VpclmulRun(uint16_t crc, uint8_t* p, size_t count, uint8_t key) {
  if (count < CRC16_FOLD_MINIMUM) return Slicing<kUnmask>(crc, p, count, key);
  __m256i key256 = _mm256_set1_epi8(static_cast<char>(key));
  // Eight registers of two blocks each: 256 bytes a step.
  __m256i a[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) a[i] = Take256<kUnmask>(p + 32 * i, key256);
  a[0] = _mm256_xor_si256(a[0], _mm256_zextsi128_si256(_mm_cvtsi32_si128(crc)));
  p += 256;
  count -= 256;
  __m256i k2048 = Constants256(kFold2048);
  for (; count >= 256; count -= 256, p += 256) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) a[i] = Fold256(a[i], k2048, Take256<kUnmask>(p + 32 * i, key256));
  }
  __m256i k256 = Constants256(kFold256);
  __m256i acc = a[0];
#pragma GCC unroll 8
  for (int i = 1; i < 8; ++i) acc = Fold256(acc, k256, a[i]);
  for (; count >= 32; count -= 32, p += 32) acc = Fold256(acc, k256, Take256<kUnmask>(p, key256));
  // The lower lane is the earlier block.
  __m128i first = _mm256_castsi256_si128(acc);
  __m128i second = _mm256_extracti128_si256(acc, 1);
  return FinishBlocks<kUnmask>(Fold128(first, Constants128(kFold128), second), p, count, key);
}

// __builtin_cpu_supports reads what libgcc found out at start-up (the
// operating system's consent to the 256-bit state included), so asking on
// every call costs a load and a test.
bool HasPclmul() { return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1"); }
bool HasVpclmul() {
  return HasPclmul() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
}

}  // namespace

int Crc16FoldAvailable(Crc16Method method) {
  if (method == CRC16_PCLMUL) return HasPclmul();
  if (method == CRC16_VPCLMUL) return HasVpclmul();
  return 0;
}

uint16_t Crc16Fold(Crc16Method method, uint16_t crc, const uint8_t* bytes, size_t count) {
  uint8_t* p = const_cast<uint8_t*>(bytes);
  return method == CRC16_VPCLMUL ? VpclmulRun<false>(crc, p, count, 0)
                                 : PclmulRun<false>(crc, p, count, 0);
}

uint16_t Crc16FoldAndUnmask(Crc16Method method, uint16_t crc, uint8_t* bytes, size_t count,
                            uint8_t key) {
  return method == CRC16_VPCLMUL ? VpclmulRun<true>(crc, bytes, count, key)
                                 : PclmulRun<true>(crc, bytes, count, key);
}
