// slice_coder.cpp - passes over the inputs, batch by batch: the read of the
// next batch and the preparing of its multipliers run as tasks beside the
// multiply-add of the current one, on the same workers.
//
// Within a batch the output bytes are cut into tiles small enough to stay
// in the first-level cache while every slice of the batch is added in, so
// each output byte goes through memory once a batch, not once a slice.
#include "recovery/slice_coder.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "recovery/gf16.h"
#include "recovery/work_pool.h"

namespace {

constexpr uint32_t kMaxBatch = 32;           // input slices read at a time
constexpr uint32_t kMaxActive = 16;          // sources open at a time
constexpr uint64_t kTile = 8192;             // output bytes a task adds a batch into
constexpr uint64_t kMinWidth = 64 * 1024;    // below this, passes cover groups of outputs
constexpr uint64_t kAlign = 64;              // widths are whole SIMD steps

uint64_t MemoryLimit(const RecoveryTuning& tuning) {
  uint64_t limit = tuning.memory_limit;
  return limit == 0 || limit > RECOVERY_MEMORY_LIMIT ? RECOVERY_MEMORY_LIMIT : limit;
}

struct Run {
  uint32_t source;
  uint32_t first_slot;
  uint32_t slots;
};

struct Batch {
  uint8_t* data = nullptr;         // batch slots of width bytes
  Gf16Multiplier* mults = nullptr; // slot-major: mults[slot * group + j]
  uint32_t count = 0;              // slots in use
  uint32_t inputs[kMaxBatch];
  Run runs[kMaxBatch];
  uint32_t run_count = 0;
  uint32_t closing[kMaxBatch];     // sources whose last input this batch reads
  uint32_t closing_count = 0;
};

struct SourceState {
  std::vector<uint32_t> inputs;  // its inputs in order
  uint32_t cursor = 0;           // the next one to schedule
  PlatformFile file = nullptr;
};

// Per run: how its read went.
struct RunOutcome {
  CoderError error;
  PlatformFailure failure;
};

struct Coder {
  const CoderJob* job;
  CoderPlan plan;
  Gf16Method method;
  uint32_t n;               // inputs
  std::vector<SourceState> sources;
  uint32_t next_source = 0;  // the next source not yet opened this pass
  std::vector<uint32_t> active;
  // The current pass.
  uint32_t group_first = 0, group_count = 0;
  uint64_t range_start = 0, range_width = 0;
  bool hooks = false;        // on_input is called this pass
  uint16_t* rows = nullptr;  // group_count x n
  uint8_t* outputs = nullptr;  // group slots of plan.width bytes
  Batch batches[2];
  // The iteration's tasks: reads and preparing of `next`, tiles of `current`.
  Batch* next = nullptr;
  Batch* current = nullptr;
  uint32_t tiles = 0, output_chunks = 0, output_chunk = 0;
  RunOutcome outcomes[kMaxBatch];
  std::atomic<int> hook_failed{0};
};

// ---------------------------------------------------------------- planning

uint64_t Usage(uint64_t batch, uint64_t group, uint64_t width, uint64_t n) {
  return 2 * batch * group * sizeof(Gf16Multiplier) + group * n * 2 + (group + 2 * batch) * width;
}

// ---------------------------------------------------------------- scheduling

// Opens the next unopened sources that have inputs into the active list.
int Activate(Coder* c, CoderResult* result) {
  while (c->active.size() < kMaxActive && c->next_source < c->sources.size()) {
    uint32_t s = c->next_source++;
    SourceState& state = c->sources[s];
    state.cursor = 0;
    if (state.inputs.empty()) continue;
    if (!PlatformOpenRead(c->job->sources[s].c_str(), &state.file)) {
      result->error = CODER_CANNOT_OPEN;
      result->source = s;
      result->failure = PlatformLastFailure();
      return 0;
    }
    c->active.push_back(s);
  }
  return 1;
}

// Fills batch with at most one run per active source, shared fairly, so
// that the sources' hooks (whole-file hashes) run side by side.
int Schedule(Coder* c, Batch* b, CoderResult* result) {
  b->count = b->run_count = b->closing_count = 0;
  if (!Activate(c, result)) return 0;
  uint32_t free = c->plan.batch;
  size_t i = 0;
  while (free > 0 && i < c->active.size()) {
    size_t left_sources = c->active.size() - i;
    uint32_t quota = static_cast<uint32_t>((free + left_sources - 1) / left_sources);
    uint32_t s = c->active[i];
    SourceState& state = c->sources[s];
    uint32_t take = std::min<uint32_t>(quota, static_cast<uint32_t>(state.inputs.size()) - state.cursor);
    take = std::min(take, free);
    Run& run = b->runs[b->run_count++];
    run = Run{s, b->count, take};
    for (uint32_t k = 0; k < take; ++k) b->inputs[b->count++] = state.inputs[state.cursor++];
    free -= take;
    if (state.cursor == state.inputs.size()) {
      b->closing[b->closing_count++] = s;
      c->active.erase(c->active.begin() + static_cast<std::ptrdiff_t>(i));
      if (!Activate(c, result)) return 0;
    } else {
      ++i;
    }
  }
  return 1;
}

void CloseFinished(Coder* c, Batch* b) {
  for (uint32_t k = 0; k < b->closing_count; ++k) {
    SourceState& state = c->sources[b->closing[k]];
    PlatformClose(state.file);
    state.file = nullptr;
  }
  b->closing_count = 0;
}

void CloseAll(Coder* c) {
  for (SourceState& state : c->sources) {
    if (state.file != nullptr) PlatformClose(state.file);
    state.file = nullptr;
  }
  c->active.clear();
}

// ---------------------------------------------------------------- tasks

void ReadRun(Coder* c, uint32_t r) {
  Batch* b = c->next;
  const Run& run = b->runs[r];
  RunOutcome& outcome = c->outcomes[r];
  outcome = RunOutcome{CODER_OK, PlatformFailure{}};
  PlatformFile file = c->sources[run.source].file;
  for (uint32_t k = 0; k < run.slots; ++k) {
    uint32_t slot = run.first_slot + k;
    uint32_t input_index = b->inputs[slot];
    const CoderInput& input = c->job->inputs[input_index];
    uint8_t* data = b->data + slot * c->plan.width;
    uint64_t have = input.length > c->range_start ? input.length - c->range_start : 0;
    uint32_t want = static_cast<uint32_t>(std::min(have, c->range_width));
    uint32_t done = 0;
    if (want > 0 && !PlatformReadAt(file, input.offset + c->range_start, data, want, &done)) {
      outcome = RunOutcome{CODER_READ_ERROR, PlatformLastFailure()};
      return;
    }
    if (done < want) {
      outcome = RunOutcome{CODER_READ_ERROR, PlatformFailure{}};
      return;
    }
    std::memset(data + want, 0, static_cast<size_t>(c->range_width - want));
    if (c->hooks && want > 0 &&
        !c->job->on_input(c->job->context, input_index, c->range_start, data, want)) {
      c->hook_failed.store(1);
      return;
    }
  }
}

void PrepareSlot(Coder* c, uint32_t slot) {
  Batch* b = c->next;
  uint32_t input = b->inputs[slot];
  for (uint32_t j = 0; j < c->group_count; ++j) {
    Gf16Prepare(c->method, c->rows[static_cast<size_t>(j) * c->n + input],
                &b->mults[static_cast<size_t>(slot) * c->group_count + j]);
  }
}

void AddTile(Coder* c, uint32_t t) {
  Batch* b = c->current;
  uint32_t tile = t / c->output_chunks;
  uint32_t chunk = t % c->output_chunks;
  uint64_t start = tile * kTile;
  size_t bytes = static_cast<size_t>(std::min(kTile, c->range_width - start));
  uint32_t j_end = std::min(c->group_count, (chunk + 1) * c->output_chunk);
  for (uint32_t j = chunk * c->output_chunk; j < j_end; ++j) {
    uint8_t* dst = c->outputs + j * c->plan.width + start;
    for (uint32_t s = 0; s < b->count; ++s) {
      const Gf16Multiplier& m = b->mults[static_cast<size_t>(s) * c->group_count + j];
      if (m.factor == 0) continue;
      Gf16MulAddBy(c->method, m, b->data + s * c->plan.width + start, dst, bytes);
    }
  }
}

// One iteration's task numbers: the next batch's reads, then its slots'
// preparing, then the current batch's tiles.
void IterationTask(void* raw, uint32_t index) {
  Coder* c = static_cast<Coder*>(raw);
  uint32_t reads = c->next != nullptr ? c->next->run_count : 0;
  uint32_t preps = c->next != nullptr ? c->next->count : 0;
  if (index < reads) return ReadRun(c, index);
  index -= reads;
  if (index < preps) return PrepareSlot(c, index);
  AddTile(c, index - preps);
}

// Runs one iteration; 0 with result set when a read or hook failed.
int Iterate(Coder* c, WorkPool* pool, Batch* next, Batch* current, CoderResult* result) {
  c->next = next;
  c->current = current;
  uint32_t tasks = 0;
  if (next != nullptr) tasks += next->run_count + next->count;
  if (current != nullptr) {
    c->tiles = static_cast<uint32_t>((c->range_width + kTile - 1) / kTile);
    tasks += c->tiles * c->output_chunks;
  }
  RunWork(pool, tasks, IterationTask, c);
  if (c->hook_failed.load()) {
    result->error = CODER_HOOK_FAILED;
    return 0;
  }
  if (next != nullptr) {
    for (uint32_t r = 0; r < next->run_count; ++r) {
      if (c->outcomes[r].error != CODER_OK) {
        result->error = c->outcomes[r].error;
        result->source = next->runs[r].source;
        result->failure = c->outcomes[r].failure;
        return 0;
      }
    }
    CloseFinished(c, next);
  }
  return 1;
}

bool Cancelled(const RecoveryProgress* progress) {
  return progress != nullptr && progress->cancelled != nullptr &&
         progress->cancelled(progress->context);
}

uint64_t BatchBytes(const Coder* c, const Batch* b) {
  uint64_t bytes = 0;
  for (uint32_t s = 0; s < b->count; ++s) {
    uint64_t length = c->job->inputs[b->inputs[s]].length;
    bytes += length > c->range_start ? std::min(length - c->range_start, c->range_width) : 0;
  }
  return bytes;
}

// One pass: every input's current range into the current group of outputs.
int Pass(Coder* c, WorkPool* pool, const RecoveryProgress* progress, RecoveryPhase phase,
         uint64_t* done, uint64_t total, CoderResult* result) {
  std::memset(c->outputs, 0, static_cast<size_t>(c->group_count * c->plan.width));
  c->next_source = 0;
  c->active.clear();
  Batch* current = &c->batches[0];
  Batch* next = &c->batches[1];
  if (Cancelled(progress)) {
    result->error = CODER_CANCELLED;
    return 0;
  }
  if (!Schedule(c, current, result) || !Iterate(c, pool, current, nullptr, result)) return 0;
  while (current->count > 0) {
    if (Cancelled(progress)) {
      result->error = CODER_CANCELLED;
      return 0;
    }
    if (!Schedule(c, next, result)) return 0;
    if (!Iterate(c, pool, next->count > 0 ? next : nullptr, current, result)) return 0;
    *done += BatchBytes(c, current);
    if (progress != nullptr && progress->on_progress != nullptr) {
      progress->on_progress(progress->context, phase, *done, total);
    }
    std::swap(current, next);
  }
  const CoderJob& job = *c->job;
  for (uint32_t j = 0; j < c->group_count; ++j) {
    if (!job.on_output(job.context, c->group_first + j, c->range_start,
                       c->outputs + j * c->plan.width, static_cast<uint32_t>(c->range_width))) {
      result->error = CODER_HOOK_FAILED;
      return 0;
    }
  }
  return 1;
}

int RunPasses(Coder* c, WorkPool* pool, const RecoveryProgress* progress, RecoveryPhase phase,
              CoderResult* result) {
  const CoderJob& job = *c->job;
  uint64_t per_pass = 0;
  for (const CoderInput& input : job.inputs) per_pass += input.length;
  uint64_t total = per_pass * c->plan.groups, done = 0;
  for (uint32_t g = 0; g < c->plan.groups; ++g) {
    c->group_first = g * c->plan.group;
    c->group_count = std::min(c->plan.group, job.outputs - c->group_first);
    job.fill_rows(job.context, c->group_first, c->group_count, c->rows);
    // Enough chunks of outputs that every worker has tiles to take.
    c->output_chunk = c->group_count;
    c->output_chunks = 1;
    for (uint32_t r = 0; r < c->plan.ranges; ++r) {
      c->range_start = r * c->plan.width;
      c->range_width = std::min(c->plan.width, job.block_size - c->range_start);
      c->hooks = job.on_input != nullptr && g == 0;
      uint32_t tiles = static_cast<uint32_t>((c->range_width + kTile - 1) / kTile);
      uint32_t wanted = 4 * (DefaultWorkerCount() + 1);
      uint32_t chunks = std::min(c->group_count, std::max(1u, (wanted + tiles - 1) / tiles));
      c->output_chunk = chunks == 0 ? 1 : (c->group_count + chunks - 1) / chunks;
      c->output_chunks = (c->group_count + c->output_chunk - 1) / c->output_chunk;
      int ok = Pass(c, pool, progress, phase, &done, total, result);
      CloseAll(c);
      if (!ok) return 0;
    }
  }
  return 1;
}

}  // namespace

int PlanCoder(const CoderJob& job, CoderPlan* plan) {
  uint64_t limit = MemoryLimit(job.tuning);
  uint64_t n = job.inputs.size();
  uint64_t batch = std::min<uint64_t>(std::max<uint64_t>(n, 1), kMaxBatch);
  uint64_t outputs = std::max<uint32_t>(job.outputs, 1);
  uint64_t bs = job.block_size;
  uint64_t group = outputs, width = 0;
  uint64_t fixed = Usage(batch, group, 0, n);
  if (fixed < limit) width = (limit - fixed) / (group + 2 * batch);
  if (width >= bs) {
    width = bs;
  } else {
    width -= width % kAlign;
    if (width < std::min(kMinWidth, bs)) {
      // Groups of outputs over narrower ranges.
      width = std::min(kMinWidth, bs);
      for (; batch >= 1; batch /= 2) {
        uint64_t base = 2 * batch * width;
        uint64_t per_output = 2 * batch * sizeof(Gf16Multiplier) + 2 * n + width;
        group = base < limit ? (limit - base) / per_output : 0;
        if (group >= 1 || batch == 1) break;
      }
      if (group == 0) return 0;
      group = std::min(group, outputs);
    }
  }
  plan->batch = static_cast<uint32_t>(batch);
  plan->width = width;
  plan->ranges = static_cast<uint32_t>((bs + width - 1) / width);
  plan->group = static_cast<uint32_t>(group);
  plan->groups = static_cast<uint32_t>((outputs + group - 1) / group);
  plan->memory = Usage(batch, group, width, n);
  return plan->memory <= limit;
}

int RunCoder(const CoderJob& job, const RecoveryProgress* progress, RecoveryPhase phase,
             CoderResult* result) {
  *result = CoderResult{};
  if (job.outputs == 0 && job.on_input == nullptr) return 1;
  Coder c;
  c.job = &job;
  if (!PlanCoder(job, &c.plan)) {
    result->error = CODER_TOO_LARGE;
    return 0;
  }
  c.method = Gf16FastestMethod();
  c.n = static_cast<uint32_t>(job.inputs.size());
  c.sources.resize(job.sources.size());
  for (uint32_t i = 0; i < c.n; ++i) c.sources[job.inputs[i].source].inputs.push_back(i);
  const CoderPlan& p = c.plan;
  c.rows = static_cast<uint16_t*>(PlatformAllocate(static_cast<size_t>(p.group) * c.n * 2));
  c.outputs = static_cast<uint8_t*>(PlatformAllocate(static_cast<size_t>(p.group * p.width)));
  for (Batch& b : c.batches) {
    b.data = static_cast<uint8_t*>(PlatformAllocate(static_cast<size_t>(p.batch * p.width)));
    b.mults = static_cast<Gf16Multiplier*>(
        PlatformAllocate(static_cast<size_t>(p.batch) * p.group * sizeof(Gf16Multiplier)));
  }
  int ok = 0;
  if (c.rows == nullptr || c.outputs == nullptr || c.batches[0].data == nullptr ||
      c.batches[1].data == nullptr || c.batches[0].mults == nullptr ||
      c.batches[1].mults == nullptr) {
    result->error = CODER_NO_MEMORY;
    result->failure = PlatformLastFailure();
  } else {
    uint32_t threads = job.tuning.threads != 0 ? job.tuning.threads : DefaultWorkerCount();
    WorkPool* pool = StartWorkPool(threads);
    ok = RunPasses(&c, pool, progress, phase, result);
    StopWorkPool(pool);
  }
  CloseAll(&c);
  for (Batch& b : c.batches) {
    PlatformRelease(b.data);
    PlatformRelease(b.mults);
  }
  PlatformRelease(c.outputs);
  PlatformRelease(c.rows);
  return ok;
}
