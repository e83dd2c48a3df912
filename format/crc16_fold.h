// crc16_fold.h - the carry-less-multiply folding methods of the CRC-16
// (CRC16_PCLMUL, CRC16_VPCLMUL), for crc16.cpp's choice among the methods.
// CMake builds crc16_fold_x86.cpp where the compiler targets x86, and
// crc16_fold_none.cpp, which offers no method, everywhere else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/crc16.h"

// The folding loops want a few full steps; shorter runs are not worth it.
constexpr size_t CRC16_FOLD_MINIMUM = 256;

// Whether this build and this CPU can run method by folding.
int Crc16FoldAvailable(Crc16Method method);

// Crc16UpdateBy and Crc16UpdateAndUnmaskBy for an available folding method.
uint16_t Crc16Fold(Crc16Method method, uint16_t crc, const uint8_t* bytes, size_t count);
uint16_t Crc16FoldAndUnmask(Crc16Method method, uint16_t crc, uint8_t* bytes, size_t count,
                            uint8_t key);
