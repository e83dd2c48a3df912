// slice_coder.h - the one computation behind both making and repairing:
// outputs that are linear combinations of input slices over GF(2^16),
// out[j] = sum over i of m[j][i] * in[i], streamed through a bounded buffer.
//
// Inputs are read in batches through the seam; while one batch is
// multiplied into the outputs on every core, the next is read. The outputs
// stay in memory for a pass. When they do not fit, each pass covers a
// range of bytes of every slice (so every input byte is still read once),
// and only when even that is not enough, a group of the outputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "recovery/recovery.h"

struct CoderInput {
  uint32_t source;  // index into CoderJob::sources
  uint64_t offset;  // of the slice in that file
  uint64_t length;  // bytes of it there (at most the block size); the rest is zeros
};

struct CoderJob {
  uint64_t block_size = 0;
  std::vector<std::string> sources;  // files, opened for reading while their inputs are read
  std::vector<CoderInput> inputs;    // each source's inputs in increasing offset order
  uint32_t outputs = 0;
  // Fills rows (count of them, inputs.size() coefficients each, row-major)
  // with the coefficients of outputs first .. first + count - 1.
  void (*fill_rows)(void* context, uint32_t first, uint32_t count, uint16_t* rows) = nullptr;
  // Optional: the bytes of an input as read, [offset, offset + count) of
  // its slice, once per byte over the whole run, on a worker thread, one
  // call at a time per source. When the plan's ranges is 1, each source's
  // calls come in its inputs' order. 0 stops the run (RunCoder fails with
  // CODER_HOOK_FAILED).
  int (*on_input)(void* context, uint32_t input, uint64_t offset, const uint8_t* data,
                  uint32_t count) = nullptr;
  // After each pass, on the calling thread: bytes [offset, offset + count)
  // of output j. 0 stops the run (CODER_HOOK_FAILED).
  int (*on_output)(void* context, uint32_t output, uint64_t offset, const uint8_t* data,
                   uint32_t count) = nullptr;
  void* context = nullptr;
  RecoveryTuning tuning;
};

struct CoderPlan {
  uint32_t batch;    // input slices read at a time
  uint64_t width;    // bytes of each slice per pass (the block size when ranges is 1)
  uint32_t ranges;   // byte ranges: ceil(block_size / width)
  uint32_t group;    // outputs per pass
  uint32_t groups;   // ceil(outputs / group)
  uint64_t memory;   // bytes the run allocates
};

// 0 when even one output with one input slice would not fit the limit.
int PlanCoder(const CoderJob& job, CoderPlan* plan);

enum CoderError {
  CODER_OK,
  CODER_NO_MEMORY,
  CODER_CANNOT_OPEN,  // source: which; failure: why
  CODER_READ_ERROR,   // source; failure (OP_NONE: the file ended before an input's end)
  CODER_HOOK_FAILED,
  CODER_CANCELLED,
  CODER_TOO_LARGE,    // no plan fits the memory limit
};

struct CoderResult {
  CoderError error = CODER_OK;
  uint32_t source = 0;
  PlatformFailure failure{};
};

// Runs the job; progress counts the input bytes read over all passes.
int RunCoder(const CoderJob& job, const RecoveryProgress* progress, RecoveryPhase phase,
             CoderResult* result);
