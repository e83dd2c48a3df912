// progress_line.cpp - the byte line and bar position of the progress dialog.
#include "shell/progress_line.h"

#include <cstdio>

int FormatByteLine(uint32_t written, uint32_t total, char* text, size_t size,
                       uint32_t* position) {
  if (total == 0) {
    std::snprintf(text, size, "%lu bytes", static_cast<unsigned long>(written));
    return 0;
  }
  std::snprintf(text, size, "%lu / %lu bytes", static_cast<unsigned long>(written),
                static_cast<unsigned long>(total));
  uint32_t divisor = total / 100;
  if (divisor != 0) {
    *position = written / divisor;
  } else if (written >= total) {
    *position = PROGRESS_BAR_MAX;
  } else {
    *position = written * 100 / total;  // written < total < 100: no overflow
  }
  return 1;
}

uint32_t ClampBarPosition(uint32_t position) {
  return position > PROGRESS_BAR_MAX ? PROGRESS_BAR_MAX : position;
}
