// progress_line.h - what the progress dialog shows as plain arithmetic and
// text, so that it is tested on every platform: the byte line in the forms
// it may take, the bar's position, and a status line whose path is
// shortened in the middle to fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The bar's range, which the dialog never changes.
constexpr uint32_t PROGRESS_BAR_MAX = 100;

// The counts of one JM_PROGRESS, as the job keeps them.
struct ByteCounts {
  uint64_t written;    // data bytes written so far
  uint64_t total;      // the joined file's size as stored; 0: none stored
  int64_t elapsed_ms;  // since the join began; the rate needs half a second
};

// Whether the bar can show a share: a size is stored and the bytes written
// have not passed it (a set over 4 GiB stores only the low 32 bits of its
// size, and a wrong one may be stored).
bool TotalKnown(const ByteCounts& counts);

// The bar's position for a known total: the share written, 0 to 100.
uint32_t BarPosition(const ByteCounts& counts);

// A size in the compact form: "950 bytes", "12.3 KiB", "612 MiB",
// "1.49 GiB" (three significant digits, binary units).
std::string CompactSize(uint64_t bytes);

// The byte line's forms, richest first; the dialog shows the first that
// fits its line. Forms 0 and 1 keep the exact "N / M bytes" with the
// percent (and the rate and the time left while they fit); forms 2 to 5
// give the counts with units ("612 MiB / 1.49 GiB") and the percent, the
// rate and the time left while they fit. Without a known total the line
// is "N bytes" (or "612 MiB"), with the rate where it fits.
constexpr int BYTE_LINE_FORMS = 6;
std::string FormatByteLine(const ByteCounts& counts, int form);

// text with the path that runs from path_start for path_length units
// shortened until fits(text) holds: the folders after the first component
// give way one by one, nearest the root first, to one ellipsis
// ("Z:\…\out\big.bin.001"), then the first component too. The final
// component always stays whole.
std::wstring ShortenPathLine(const std::wstring& text, size_t path_start, size_t path_length,
                             const std::function<bool(const std::wstring&)>& fits);
