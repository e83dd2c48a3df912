// progress_line.h - what the progress dialog shows for one JM_PROGRESS: the
// byte line and the bar position, as plain arithmetic on unsigned 32-bit
// counts, so that it is tested on every platform.
#pragma once

#include <cstddef>
#include <cstdint>

// The bar's range, which the dialog never changes.
constexpr uint32_t PROGRESS_BAR_MAX = 100;

// Writes the byte line for written of total bytes into text (size bytes,
// at least 32 for the longest line) and returns 1 with the bar position in
// *position, or 0 when total is 0 (no total is known: the bar keeps its
// place).
//
// The position is written / (total / 100) with integer divisions, and so
// above 100 near the end of a total that is not a multiple of 100; the bar
// shows such positions full. Totals of 1 to 99 make that divisor 0: they
// get the plain percentage instead, 100 once written reaches total.
int FormatByteLine(uint32_t written, uint32_t total, char* text, size_t size,
                       uint32_t* position);

// The position sent to the bar: positions above the range are sent as its
// end, since the bar reads its position as a signed int and would show a
// count of 2^31 or more as empty.
uint32_t ClampBarPosition(uint32_t position);
