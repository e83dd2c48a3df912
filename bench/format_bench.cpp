// format_bench.cpp - throughput of the per-byte work of a join: the data
// CRC by each method this CPU can run (folding, slicing, byte table) and
// the unmasking, over buffers the size of a read chunk and larger.
#include <benchmark/benchmark.h>

#include <vector>

#include "format/crc16.h"
#include "format/part_format.h"
#include "format/part_reader.h"

namespace {

void BM_Crc16(benchmark::State& state, Crc16Method method) {
  if (!Crc16MethodAvailable(method)) {
    state.SkipWithError("this CPU cannot run the method");
    return;
  }
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0xA7);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Crc16UpdateBy(method, CRC16_INITIAL, data.data(), data.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK_CAPTURE(BM_Crc16, vpclmul, CRC16_VPCLMUL)->Arg(4096)->Arg(PART_CHUNK_SIZE)->Arg(16 << 20);
BENCHMARK_CAPTURE(BM_Crc16, pclmul, CRC16_PCLMUL)->Arg(4096)->Arg(PART_CHUNK_SIZE)->Arg(16 << 20);
BENCHMARK_CAPTURE(BM_Crc16, slicing, CRC16_SLICING)->Arg(4096)->Arg(PART_CHUNK_SIZE)->Arg(16 << 20);
BENCHMARK_CAPTURE(BM_Crc16, byte_table, CRC16_BYTE_TABLE)->Arg(4096)->Arg(PART_CHUNK_SIZE);

void BM_UnmaskData(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x3C);
  for (auto _ : state) {
    UnmaskData(data.data() + 1, static_cast<uint32_t>(data.size() - 1), 0x5A);  // unaligned
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (state.range(0) - 1));
}
BENCHMARK(BM_UnmaskData)->Arg(4096)->Arg(PART_CHUNK_SIZE)->Arg(16 << 20);

// The CRC as stored, then the unmasking while the chunk is still in the
// cache: two passes.
void BM_CrcThenUnmask(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x3C);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Crc16Update(CRC16_INITIAL, data.data(), data.size()));
    UnmaskData(data.data(), static_cast<uint32_t>(data.size()), 0x5A);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CrcThenUnmask)->Arg(PART_CHUNK_SIZE);

// The same in one pass, as the join does it.
void BM_Crc16AndUnmask(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x3C);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Crc16UpdateAndUnmask(CRC16_INITIAL, data.data(), data.size(), 0x5A));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc16AndUnmask)->Arg(PART_CHUNK_SIZE);

}  // namespace
