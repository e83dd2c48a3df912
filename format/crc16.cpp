// crc16.cpp - CRC-16 by byte table and by slicing eight bytes at a time,
// the methods of every CPU, and the choice among all methods at run time.
// Carry-less-multiply folding lives in crc16_fold_x86.cpp, built only where
// the compiler targets x86; elsewhere crc16_fold_none.cpp says it is absent.
#include "format/crc16.h"

#include <cstring>

#include "format/crc16_fold.h"

namespace {

// ---------------------------------------------------------------- constants

struct SliceTables {
  uint16_t slice[8][256];  // slice k: a byte followed by k zero bytes
};

constexpr SliceTables MakeSliceTables() {
  SliceTables t{};
  for (uint32_t i = 0; i < 256; ++i) t.slice[0][i] = crc16_table[i];
  for (int k = 1; k < 8; ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint16_t previous = t.slice[k - 1][i];
      t.slice[k][i] = static_cast<uint16_t>((previous >> 8) ^ crc16_table[previous & 0xFF]);
    }
  }
  return t;
}

constexpr SliceTables kSlices = MakeSliceTables();

// ---------------------------------------------------------------- tables

// Each method comes in two forms: kUnmask false only reads the bytes;
// kUnmask true also XORs every byte with the key once its CRC is taken, in
// the same pass, while the bytes are in registers. The reading form gets
// its pointer with const cast away and never writes through it.

template <bool kUnmask>
uint16_t ByteTableRun(uint32_t crc, uint8_t* bytes, size_t count, uint8_t key) {
  for (size_t i = 0; i < count; ++i) {
    crc = crc16_table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    if (kUnmask) bytes[i] ^= key;
  }
  return static_cast<uint16_t>(crc);
}

// Eight independent look-ups instead of a chain of eight dependent ones.
template <bool kUnmask>
uint16_t SlicingRun(uint32_t crc, uint8_t* bytes, size_t count, uint8_t key) {
  const auto& s = kSlices.slice;
  const uint64_t word_key = key * 0x0101010101010101ull;
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint8_t* b = bytes + i;
    crc = s[7][b[0] ^ (crc & 0xFF)] ^ s[6][b[1] ^ (crc >> 8)] ^ s[5][b[2]] ^ s[4][b[3]] ^
          s[3][b[4]] ^ s[2][b[5]] ^ s[1][b[6]] ^ s[0][b[7]];
    if (kUnmask) {
      uint64_t w;
      std::memcpy(&w, b, 8);
      w ^= word_key;
      std::memcpy(b, &w, 8);
    }
  }
  return ByteTableRun<kUnmask>(crc, bytes + i, count - i, key);
}

template <bool kUnmask>
uint16_t RunBy(Crc16Method method, uint16_t crc, uint8_t* bytes, size_t count, uint8_t key) {
  switch (method) {
    case CRC16_BYTE_TABLE:
      return ByteTableRun<kUnmask>(crc, bytes, count, key);
    case CRC16_PCLMUL:
    case CRC16_VPCLMUL:
      return kUnmask ? Crc16FoldAndUnmask(method, crc, bytes, count, key)
                     : Crc16Fold(method, crc, bytes, count);
    default:
      return SlicingRun<kUnmask>(crc, bytes, count, key);
  }
}

}  // namespace

uint16_t Crc16(const uint8_t* bytes, uint32_t count) {
  return Crc16Update(CRC16_INITIAL, bytes, count);
}

// Short runs go to slicing at once: no folding loop would be entered.
uint16_t Crc16Update(uint16_t crc, const uint8_t* bytes, size_t count) {
  Crc16Method method = count >= CRC16_FOLD_MINIMUM ? Crc16FastestMethod() : CRC16_SLICING;
  return RunBy<false>(method, crc, const_cast<uint8_t*>(bytes), count, 0);
}

uint16_t Crc16UpdateAndUnmask(uint16_t crc, uint8_t* bytes, size_t count, uint8_t key) {
  Crc16Method method = count >= CRC16_FOLD_MINIMUM ? Crc16FastestMethod() : CRC16_SLICING;
  return RunBy<true>(method, crc, bytes, count, key);
}

int Crc16MethodAvailable(Crc16Method method) {
  switch (method) {
    case CRC16_BYTE_TABLE:
    case CRC16_SLICING:
      return 1;
    case CRC16_PCLMUL:
    case CRC16_VPCLMUL:
      return Crc16FoldAvailable(method);
    default:
      return 0;
  }
}

uint16_t Crc16UpdateBy(Crc16Method method, uint16_t crc, const uint8_t* bytes, size_t count) {
  return RunBy<false>(method, crc, const_cast<uint8_t*>(bytes), count, 0);
}

uint16_t Crc16UpdateAndUnmaskBy(Crc16Method method, uint16_t crc, uint8_t* bytes, size_t count,
                                uint8_t key) {
  return RunBy<true>(method, crc, bytes, count, key);
}

Crc16Method Crc16FastestMethod() {
  if (Crc16FoldAvailable(CRC16_VPCLMUL)) return CRC16_VPCLMUL;
  if (Crc16FoldAvailable(CRC16_PCLMUL)) return CRC16_PCLMUL;
  return CRC16_SLICING;
}
