// crc16.h - the CRC-16 that guards part headers and data areas: reflected
// polynomial 0x8408 (0x1021 bit-reversed), initial value 0xFFFF, no final
// XOR. Its check value, the CRC of "123456789", is 0x6F91.
//
// Every table is computed at compile time; nothing needs filling first.
// The data CRC covers every byte of every part, so Crc16Update picks the
// fastest method the CPU offers at run time: on x86, carry-less-multiply
// folding (VPCLMULQDQ over 256-bit registers, else PCLMULQDQ); else, and
// on every other CPU, slicing by eight. All methods give the same value,
// and the state carries across calls, so a part can be checked chunk by
// chunk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr uint16_t CRC16_POLYNOMIAL = 0x8408;  // reflected
constexpr uint16_t CRC16_INITIAL = 0xFFFF;

// Entry i: the byte i shifted through the polynomial eight times.
constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t v = i;
    for (int bit = 0; bit < 8; ++bit) v = (v & 1) ? (v >> 1) ^ CRC16_POLYNOMIAL : v >> 1;
    table[i] = static_cast<uint16_t>(v);
  }
  return table;
}

inline constexpr std::array<uint16_t, 256> crc16_table = MakeCrc16Table();

static_assert(crc16_table[0] == 0x0000 && crc16_table[1] == 0x1189 &&
              crc16_table[128] == 0x8408 && crc16_table[255] == 0x0F78);

// The CRC of count bytes from CRC16_INITIAL.
uint16_t Crc16(const uint8_t* bytes, uint32_t count);

// Continues a CRC: Crc16Update(Crc16(a), b) is the CRC of a followed by b.
uint16_t Crc16Update(uint16_t crc, const uint8_t* bytes, size_t count);

// Continues a CRC over the bytes as they stand and XORs each with key, in
// one pass: the same as Crc16Update followed by UnmaskData, without reading
// the bytes twice.
uint16_t Crc16UpdateAndUnmask(uint16_t crc, uint8_t* bytes, size_t count, uint8_t key);

// ---- the methods one by one, for tests and benchmarks

enum Crc16Method {
  CRC16_BYTE_TABLE,  // one look-up a byte
  CRC16_SLICING,     // eight independent look-ups per eight bytes
  CRC16_PCLMUL,      // folding 128 bytes a step in 128-bit registers
  CRC16_VPCLMUL,     // folding 256 bytes a step in 256-bit registers
  CRC16_METHOD_COUNT
};

// Whether this build, this CPU and its operating system can run the method
// (the folding methods never on a build for a CPU that is not x86).
int Crc16MethodAvailable(Crc16Method method);

// Crc16Update and Crc16UpdateAndUnmask by the given method, which must be
// available.
uint16_t Crc16UpdateBy(Crc16Method method, uint16_t crc, const uint8_t* bytes, size_t count);
uint16_t Crc16UpdateAndUnmaskBy(Crc16Method method, uint16_t crc, uint8_t* bytes, size_t count,
                                uint8_t key);

// The method Crc16Update uses for long runs on this CPU.
Crc16Method Crc16FastestMethod();
