// gf16.cpp - the region multiply-add by split byte tables, by PSHUFB nibble
// tables (SSSE3, AVX2) and by GF2P8AFFINEQB bit matrices (GFNI).
//
// The SIMD methods work on 16-bit words 32 or 64 bytes at a time: a byte
// shuffle gathers the low and the high bytes of the words into registers
// of their own, each result byte is made from them, and an unpack puts the
// words back together in their order. Multiplying by a constant is linear
// over GF(2), so a result byte is the XOR of what each input nibble (or
// byte) contributes, which is what the tables and matrices hold.
#include "recovery/gf16.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#define VADEL_GF16_X86 1
#include <immintrin.h>
#else
#define VADEL_GF16_X86 0
#endif

namespace {

// factor * 2^k for k = 0..15: the images of the sixteen input bits.
void BitImages(uint16_t factor, uint16_t images[16]) {
  uint32_t x = factor;
  for (int k = 0; k < 16; ++k) {
    images[k] = static_cast<uint16_t>(x);
    x <<= 1;
    if (x & 0x10000) x ^= GF16_POLYNOMIAL;
  }
}

// The product from the nibble tables: what the tail words use.
uint16_t NibbleProduct(const Gf16Multiplier& m, uint16_t w) {
  uint32_t r = 0;
  for (int k = 0; k < 4; ++k) {
    uint32_t n = (w >> (4 * k)) & 0xF;
    r ^= m.nibble[2 * k][n] | (uint32_t{m.nibble[2 * k + 1][n]} << 8);
  }
  return static_cast<uint16_t>(r);
}

void TailMulAdd(const Gf16Multiplier& m, const uint8_t* src, uint8_t* dst, size_t bytes) {
  for (size_t i = 0; i + 2 <= bytes; i += 2) {
    uint16_t w = static_cast<uint16_t>(src[i] | (src[i + 1] << 8));
    uint16_t p = NibbleProduct(m, w);
    dst[i] ^= static_cast<uint8_t>(p);
    dst[i + 1] ^= static_cast<uint8_t>(p >> 8);
  }
}

// Row i of an 8x8 matrix for GF2P8AFFINEQB sits in byte 7 - i; bit j of
// the row says whether input bit j feeds output bit i.
uint64_t AffineMatrix(const uint16_t images[16], int input_shift, int output_shift) {
  uint64_t matrix = 0;
  for (int i = 0; i < 8; ++i) {
    uint64_t row = 0;
    for (int j = 0; j < 8; ++j) {
      if ((images[input_shift + j] >> (output_shift + i)) & 1) row |= uint64_t{1} << j;
    }
    matrix |= row << (8 * (7 - i));
  }
  return matrix;
}

void PortableMulAdd(const Gf16Multiplier& m, const uint8_t* src, uint8_t* dst, size_t bytes) {
  TailMulAdd(m, src, dst, bytes);
}

#if VADEL_GF16_X86

// ---------------------------------------------------------------- SSSE3

// force_align_arg_pointer: a 32-bit Windows thread's stack is only 4-byte
// aligned, and spilled registers need 16 (or 32).
#define VADEL_SSSE3 __attribute__((target("ssse3"), force_align_arg_pointer))

VADEL_SSSE3 void Ssse3MulAdd(const Gf16Multiplier& m, const uint8_t* src, uint8_t* dst,
                             size_t bytes) {
  const __m128i* t = reinterpret_cast<const __m128i*>(m.nibble);
  __m128i t0l = _mm_loadu_si128(t + 0), t0h = _mm_loadu_si128(t + 1);
  __m128i t1l = _mm_loadu_si128(t + 2), t1h = _mm_loadu_si128(t + 3);
  __m128i t2l = _mm_loadu_si128(t + 4), t2h = _mm_loadu_si128(t + 5);
  __m128i t3l = _mm_loadu_si128(t + 6), t3h = _mm_loadu_si128(t + 7);
  const __m128i gather = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  const __m128i low_nibble = _mm_set1_epi8(0x0F);
  size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), gather);
    __m128i b =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16)), gather);
    __m128i lo = _mm_unpacklo_epi64(a, b), hi = _mm_unpackhi_epi64(a, b);
    __m128i n0 = _mm_and_si128(lo, low_nibble);
    __m128i n1 = _mm_and_si128(_mm_srli_epi16(lo, 4), low_nibble);
    __m128i n2 = _mm_and_si128(hi, low_nibble);
    __m128i n3 = _mm_and_si128(_mm_srli_epi16(hi, 4), low_nibble);
    __m128i rl = _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(t0l, n0), _mm_shuffle_epi8(t1l, n1)),
                               _mm_xor_si128(_mm_shuffle_epi8(t2l, n2), _mm_shuffle_epi8(t3l, n3)));
    __m128i rh = _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(t0h, n0), _mm_shuffle_epi8(t1h, n1)),
                               _mm_xor_si128(_mm_shuffle_epi8(t2h, n2), _mm_shuffle_epi8(t3h, n3)));
    __m128i* d = reinterpret_cast<__m128i*>(dst + i);
    _mm_storeu_si128(d, _mm_xor_si128(_mm_loadu_si128(d), _mm_unpacklo_epi8(rl, rh)));
    _mm_storeu_si128(d + 1, _mm_xor_si128(_mm_loadu_si128(d + 1), _mm_unpackhi_epi8(rl, rh)));
  }
  TailMulAdd(m, src + i, dst + i, bytes - i);
}

// ---------------------------------------------------------------- AVX2

#define VADEL_AVX2 __attribute__((target("avx2"), force_align_arg_pointer))
#define VADEL_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

VADEL_AVX2_INLINE __m256i Broadcast(const uint8_t table[16]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
}

// Per 128-bit lane: the low bytes of a's eight words, then b's; and the
// high bytes the same way.
VADEL_AVX2_INLINE void Separate(const uint8_t* p, __m256i* lo, __m256i* hi) {
  const __m256i gather = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0,
                                          2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  __m256i a = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), gather);
  __m256i b =
      _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), gather);
  *lo = _mm256_unpacklo_epi64(a, b);
  *hi = _mm256_unpackhi_epi64(a, b);
}

VADEL_AVX2_INLINE void Combine(uint8_t* p, __m256i rl, __m256i rh) {
  __m256i* d = reinterpret_cast<__m256i*>(p);
  _mm256_storeu_si256(d, _mm256_xor_si256(_mm256_loadu_si256(d), _mm256_unpacklo_epi8(rl, rh)));
  _mm256_storeu_si256(d + 1,
                      _mm256_xor_si256(_mm256_loadu_si256(d + 1), _mm256_unpackhi_epi8(rl, rh)));
}

VADEL_AVX2 void Avx2MulAdd(const Gf16Multiplier& m, const uint8_t* src, uint8_t* dst,
                           size_t bytes) {
  __m256i t0l = Broadcast(m.nibble[0]), t0h = Broadcast(m.nibble[1]);
  __m256i t1l = Broadcast(m.nibble[2]), t1h = Broadcast(m.nibble[3]);
  __m256i t2l = Broadcast(m.nibble[4]), t2h = Broadcast(m.nibble[5]);
  __m256i t3l = Broadcast(m.nibble[6]), t3h = Broadcast(m.nibble[7]);
  const __m256i low_nibble = _mm256_set1_epi8(0x0F);
  size_t i = 0;
  for (; i + 64 <= bytes; i += 64) {
    __m256i lo, hi;
    Separate(src + i, &lo, &hi);
    __m256i n0 = _mm256_and_si256(lo, low_nibble);
    __m256i n1 = _mm256_and_si256(_mm256_srli_epi16(lo, 4), low_nibble);
    __m256i n2 = _mm256_and_si256(hi, low_nibble);
    __m256i n3 = _mm256_and_si256(_mm256_srli_epi16(hi, 4), low_nibble);
    __m256i rl = _mm256_xor_si256(
        _mm256_xor_si256(_mm256_shuffle_epi8(t0l, n0), _mm256_shuffle_epi8(t1l, n1)),
        _mm256_xor_si256(_mm256_shuffle_epi8(t2l, n2), _mm256_shuffle_epi8(t3l, n3)));
    __m256i rh = _mm256_xor_si256(
        _mm256_xor_si256(_mm256_shuffle_epi8(t0h, n0), _mm256_shuffle_epi8(t1h, n1)),
        _mm256_xor_si256(_mm256_shuffle_epi8(t2h, n2), _mm256_shuffle_epi8(t3h, n3)));
    Combine(dst + i, rl, rh);
  }
  // The compiler leaves the upper halves dirty here, and every SSE
  // instruction after that (the SSSE3 method's, the hashes') pays for it.
  _mm256_zeroupper();
  TailMulAdd(m, src + i, dst + i, bytes - i);
}

// ---------------------------------------------------------------- GFNI

#define VADEL_GFNI __attribute__((target("avx2,gfni"), force_align_arg_pointer))

VADEL_GFNI void GfniMulAdd(const Gf16Multiplier& m, const uint8_t* src, uint8_t* dst,
                           size_t bytes) {
  const __m256i ll = _mm256_set1_epi64x(static_cast<long long>(m.affine[0]));
  const __m256i lh = _mm256_set1_epi64x(static_cast<long long>(m.affine[1]));
  const __m256i hl = _mm256_set1_epi64x(static_cast<long long>(m.affine[2]));
  const __m256i hh = _mm256_set1_epi64x(static_cast<long long>(m.affine[3]));
  size_t i = 0;
  for (; i + 64 <= bytes; i += 64) {
    __m256i lo, hi;
    Separate(src + i, &lo, &hi);
    __m256i rl = _mm256_xor_si256(_mm256_gf2p8affine_epi64_epi8(lo, ll, 0),
                                  _mm256_gf2p8affine_epi64_epi8(hi, lh, 0));
    __m256i rh = _mm256_xor_si256(_mm256_gf2p8affine_epi64_epi8(lo, hl, 0),
                                  _mm256_gf2p8affine_epi64_epi8(hi, hh, 0));
    Combine(dst + i, rl, rh);
  }
  // The compiler leaves the upper halves dirty here, and every SSE
  // instruction after that (the SSSE3 method's, the hashes') pays for it.
  _mm256_zeroupper();
  TailMulAdd(m, src + i, dst + i, bytes - i);
}

// __builtin_cpu_supports reads what libgcc found out at start-up (the
// operating system's consent to the 256-bit state included).
bool HasSsse3() { return __builtin_cpu_supports("ssse3"); }
bool HasAvx2() { return __builtin_cpu_supports("avx2"); }
bool HasGfni() { return HasAvx2() && __builtin_cpu_supports("gfni"); }

#else  // no x86: the portable method alone

bool HasSsse3() { return false; }
bool HasAvx2() { return false; }
bool HasGfni() { return false; }

#endif

}  // namespace

void Gf16Prepare(Gf16Method method, uint16_t factor, Gf16Multiplier* m) {
  uint16_t images[16];
  BitImages(factor, images);
  m->factor = factor;
  for (int k = 0; k < 4; ++k) {
    for (uint32_t n = 0; n < 16; ++n) {
      uint32_t p = 0;
      for (int b = 0; b < 4; ++b) {
        if (n & (1u << b)) p ^= images[4 * k + b];
      }
      m->nibble[2 * k][n] = static_cast<uint8_t>(p);
      m->nibble[2 * k + 1][n] = static_cast<uint8_t>(p >> 8);
    }
  }
  if (method == GF16_GFNI) {
    m->affine[0] = AffineMatrix(images, 0, 0);
    m->affine[1] = AffineMatrix(images, 8, 0);
    m->affine[2] = AffineMatrix(images, 0, 8);
    m->affine[3] = AffineMatrix(images, 8, 8);
  }
}

void Gf16MulAddBy(Gf16Method method, const Gf16Multiplier& m, const uint8_t* src, uint8_t* dst,
                  size_t bytes) {
  switch (method) {
#if VADEL_GF16_X86
    case GF16_SSSE3:
      Ssse3MulAdd(m, src, dst, bytes);
      break;
    case GF16_AVX2:
      Avx2MulAdd(m, src, dst, bytes);
      break;
    case GF16_GFNI:
      GfniMulAdd(m, src, dst, bytes);
      break;
#endif
    default:
      PortableMulAdd(m, src, dst, bytes);
      break;
  }
}

int Gf16MethodAvailable(Gf16Method method) {
  switch (method) {
    case GF16_PORTABLE:
      return 1;
    case GF16_SSSE3:
      return HasSsse3();
    case GF16_AVX2:
      return HasAvx2();
    case GF16_GFNI:
      return HasGfni();
    default:
      return 0;
  }
}

Gf16Method Gf16FastestMethod() {
  if (HasGfni()) return GF16_GFNI;
  if (HasAvx2()) return GF16_AVX2;
  if (HasSsse3()) return GF16_SSSE3;
  return GF16_PORTABLE;
}
