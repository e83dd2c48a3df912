// checksums.cpp - MD5 as RFC 1321 gives it, and CRC-32 by slicing eight
// bytes at a time; zero runs of CRC-32 by squaring the shift operator.
#include "recovery/checksums.h"

#include <cstring>

namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

#if defined(__x86_64__) || defined(__aarch64__)
constexpr bool kTwoStatesFit = true;
#else
constexpr bool kTwoStatesFit = false;
#endif

inline uint32_t Rotate(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void LoadWords(const uint8_t* block, uint32_t m[16]) {
  for (int i = 0; i < 16; ++i) {
    m[i] = uint32_t{block[4 * i]} | (uint32_t{block[4 * i + 1]} << 8) |
           (uint32_t{block[4 * i + 2]} << 16) | (uint32_t{block[4 * i + 3]} << 24);
  }
}

// Step i of MD5 on one state, which then turns (a takes d, d c, c b, b
// the new word). Each step waits for the b of the step before; whatever
// does not need it (the constant, the word, a, and in round 2 the half of
// G without b) is added first, so that the chain from b to b stays short.
__attribute__((always_inline)) inline void Md5Step(int i, const uint32_t m[16], uint32_t& a,
                                                   uint32_t& b, uint32_t& c, uint32_t& d) {
  int round = i / 16;
  int g = round == 0   ? i
          : round == 1 ? (5 * i + 1) % 16
          : round == 2 ? (3 * i + 5) % 16
                       : (7 * i) % 16;
  uint32_t sum = a + kSine[i] + m[g];
  if (round == 0) {
    sum += d ^ (b & (c ^ d));
  } else if (round == 1) {
    // G = (b & d) | (c & ~d): the two halves share no bit, so they add.
    sum += c & ~d;
    sum += b & d;
  } else if (round == 2) {
    sum += b ^ c ^ d;
  } else {
    sum += c ^ (b | ~d);
  }
  uint32_t next = b + Rotate(sum, kShift[round][i % 4]);
  a = d;
  d = c;
  c = b;
  b = next;
}

void Md5Block(uint32_t state[4], const uint8_t* block) {
  uint32_t m[16];
  LoadWords(block, m);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
#pragma GCC unroll 64
  for (int i = 0; i < 64; ++i) Md5Step(i, m, a, b, c, d);
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// Two states over the same block, their steps side by side: one MD5 alone
// leaves most of a core idle while each step waits on the one before.
void Md5BlockTwice(uint32_t x[4], uint32_t y[4], const uint8_t* block) {
  uint32_t m[16];
  LoadWords(block, m);
  uint32_t a = x[0], b = x[1], c = x[2], d = x[3];
  uint32_t e = y[0], f = y[1], g = y[2], h = y[3];
#pragma GCC unroll 64
  for (int i = 0; i < 64; ++i) {
    Md5Step(i, m, a, b, c, d);
    Md5Step(i, m, e, f, g, h);
  }
  x[0] += a;
  x[1] += b;
  x[2] += c;
  x[3] += d;
  y[0] += e;
  y[1] += f;
  y[2] += g;
  y[3] += h;
}

// The CRC-32 shift operator as a 32x32 matrix over GF(2): column k is the
// image of bit k.
struct Gf2Matrix {
  uint32_t column[32];
};

uint32_t Apply(const Gf2Matrix& m, uint32_t v) {
  uint32_t r = 0;
  for (int k = 0; v != 0; ++k, v >>= 1) {
    if (v & 1) r ^= m.column[k];
  }
  return r;
}

Gf2Matrix Square(const Gf2Matrix& m) {
  Gf2Matrix r;
  for (int k = 0; k < 32; ++k) r.column[k] = Apply(m, m.column[k]);
  return r;
}

}  // namespace

void Md5Init(Md5Context* context) {
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  context->length = 0;
}

void Md5Update(Md5Context* context, const void* data, size_t count) {
  if (count == 0) return;  // data may then be null (an empty body's), which memcpy may not take
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t used = static_cast<size_t>(context->length % 64);
  context->length += count;
  if (used != 0) {
    size_t take = 64 - used < count ? 64 - used : count;
    std::memcpy(context->buffer + used, p, take);
    p += take;
    count -= take;
    if (used + take < 64) return;
    Md5Block(context->state, context->buffer);
  }
  for (; count >= 64; count -= 64, p += 64) Md5Block(context->state, p);
  if (count != 0) std::memcpy(context->buffer, p, count);
}

void Md5UpdateBoth(Md5Context* x, Md5Context* y, const void* data, size_t count) {
  // Two states side by side need some sixteen registers; a 32-bit x86 has
  // seven, and there they would run slower than one after the other.
  if (!kTwoStatesFit || x->length % 64 != 0 || y->length % 64 != 0) {
    Md5Update(x, data, count);
    Md5Update(y, data, count);
    return;
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t whole = count - count % 64;
  for (size_t i = 0; i < whole; i += 64) Md5BlockTwice(x->state, y->state, p + i);
  x->length += whole;
  y->length += whole;
  Md5Update(x, p + whole, count - whole);
  Md5Update(y, p + whole, count - whole);
}

void Md5Final(Md5Context* context, uint8_t digest[16]) {
  uint64_t bits = context->length * 8;
  uint8_t pad[72] = {0x80};
  size_t used = static_cast<size_t>(context->length % 64);
  size_t pad_count = used < 56 ? 56 - used : 120 - used;
  for (int i = 0; i < 8; ++i) pad[pad_count + static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (8 * i));
  Md5Update(context, pad, pad_count + 8);
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(context->state[i / 4] >> (8 * (i % 4)));
}

void Md5(const void* data, size_t count, uint8_t digest[16]) {
  Md5Context context;
  Md5Init(&context);
  Md5Update(&context, data, count);
  Md5Final(&context, digest);
}

uint32_t Crc32Update(uint32_t crc, const void* data, size_t count) {
  const auto& s = crc32_tables.slice;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  crc = ~crc;
  for (; count >= 8; count -= 8, p += 8) {
    uint32_t low = crc ^ (uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                          (uint32_t{p[3]} << 24));
    crc = s[7][low & 0xFF] ^ s[6][(low >> 8) & 0xFF] ^ s[5][(low >> 16) & 0xFF] ^ s[4][low >> 24] ^
          s[3][p[4]] ^ s[2][p[5]] ^ s[1][p[6]] ^ s[0][p[7]];
  }
  for (; count > 0; --count, ++p) crc = s[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Appending zero bits is linear in the register: the operator for one
// zero byte, squared for 2, 4, 8 ... bytes, is applied for each set bit
// of count.
uint32_t Crc32Zeros(uint32_t crc, uint64_t count) {
  Gf2Matrix op;
  // One zero byte: eight steps of the bit operator.
  for (int k = 0; k < 32; ++k) {
    uint32_t v = uint32_t{1} << k;
    for (int bit = 0; bit < 8; ++bit) v = (v & 1) ? (v >> 1) ^ CRC32_POLYNOMIAL : v >> 1;
    op.column[k] = v;
  }
  uint32_t reg = ~crc;
  for (; count != 0; count >>= 1) {
    if (count & 1) reg = Apply(op, reg);
    op = Square(op);
  }
  return ~reg;
}
