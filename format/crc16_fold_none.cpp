// crc16_fold_none.cpp - no folding method: the build for a CPU that is not
// x86, where slicing is the fastest CRC-16.
#include "format/crc16_fold.h"

int Crc16FoldAvailable(Crc16Method) { return 0; }

// Never chosen, since none is available; the portable value all the same.
uint16_t Crc16Fold(Crc16Method, uint16_t crc, const uint8_t* bytes, size_t count) {
  return Crc16UpdateBy(CRC16_SLICING, crc, bytes, count);
}

uint16_t Crc16FoldAndUnmask(Crc16Method, uint16_t crc, uint8_t* bytes, size_t count,
                            uint8_t key) {
  return Crc16UpdateAndUnmaskBy(CRC16_SLICING, crc, bytes, count, key);
}
