// worker_texts.h - every text the join worker shows or asks, in one table,
// and the one way they are filled in.
//
// The texts are the program's own and fixed byte for byte, odd spots
// included: some end with "\n" and some do not, and TEXT_OTHER_SET ends
// with a doubled 。. Do not tidy them; front ends and users match them.
#pragma once

#include <cstdint>

#include "platform/platform.h"

enum WorkerTextId : uint32_t {
  // The failure texts, in the order the checks make them.
  TEXT_BAD_NAME,
  TEXT_NOT_FOUND,
  TEXT_NO_MEMORY,
  TEXT_READ_ERROR,
  TEXT_TOO_LARGE,
  TEXT_NOT_SPLIT,
  TEXT_BAD_SIZE,
  TEXT_HEADER_CRC,
  TEXT_VERSION,
  TEXT_POSITION,
  TEXT_NOT_FIRST,
  TEXT_FIRST_AGAIN,
  TEXT_OTHER_SET,
  TEXT_BAD_RECORDS,
  TEXT_PATH_TOO_LONG,
  TEXT_NAME_UNCONVERTIBLE,
  TEXT_NO_SPACE,
  TEXT_DATA_CRC,
  TEXT_NO_OUTPUT_NAME,
  TEXT_CANNOT_CREATE,
  TEXT_WRITE_ERROR,
  TEXT_NO_THREAD,  // the worker's thread could not be started
  // Failures that name their cause; where one adds a sentence to a text
  // above, that text stands unchanged in front of it.
  TEXT_NOT_A_FILE,
  TEXT_COUNTER_END,
  TEXT_NAME_CONTROL,
  TEXT_NAME_DEVICE,
  TEXT_NAME_TOO_LONG,
  TEXT_NAME_RESERVED,
  TEXT_NAME_TEMPORARY,
  TEXT_STAND_INS_AMBIGUOUS,
  TEXT_NO_SPACE_REPLACING,
  TEXT_WRITE_ERROR_KEPT,
  TEXT_DISK_FULL,
  TEXT_DISK_FULL_KEPT,
  TEXT_KEPT_AS,        // the output's name was taken meanwhile: %s is where the file stays
  TEXT_NO_TEMP_NAME,   // every temporary name is in use
  // Status texts.
  TEXT_JOINING,
  TEXT_PROCESSING,
  TEXT_REPAIRING,  // a part being rebuilt from recovery data
  // Questions.
  TEXT_OVERWRITE,
  TEXT_UNKNOWN_RECORD,
  TEXT_STAND_IN,  // two paths: the missing part, the file that holds its content
  TEXT_REPAIR,    // a missing or damaged part that recovery data can rebuild
  WORKER_TEXT_COUNT
};

// The template of id: code page 932, with at most one %s (a native path)
// and at most one %d or %u (a number) after it; TEXT_STAND_IN alone has
// two %s and no number.
const char* WorkerText(WorkerTextId id);

// Fills out (size bytes, NUL-terminated, cut only if size is too small for
// it) with the template of id, path in place of its %s and number in place
// of its %d or %u. *path_span receives where the path went (length 0 when
// the template has none).
void FormatWorkerText(char* out, uint32_t size, WorkerTextId id, const char* path, int64_t number,
                      TextSpan* path_span);

// A text with more than one path, which no single span can mark: the
// template of id with paths[0..count) in place of its %s in turn, each
// further path after it on a line of its own indented by two spaces, and
// the template's own bytes turned from code page 932 into native text, so
// that the whole of out is native and *span covers it. Paths that would
// not fit whole are left out, never cut. 0 when the template cannot be
// converted. Only the Windows program shows such texts (the command line
// offers no stand-ins; --scan takes them), and it reads the span as UTF-8
// with its line breaks.
int FormatNativeWorkerText(char* out, uint32_t size, WorkerTextId id, const char* const* paths,
                           uint32_t count, TextSpan* span);
