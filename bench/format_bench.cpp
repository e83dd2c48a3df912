// format_bench.cpp - throughput of the per-byte work of a join: the data
// CRC and the unmasking, over part-sized buffers.
#include <benchmark/benchmark.h>

#include <vector>

#include "format/part_format.h"

namespace {

void BM_Crc16(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0xA7);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Crc16(data.data(), static_cast<uint32_t>(data.size())));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc16)->Arg(4096)->Arg(1 << 20)->Arg(16 << 20);

void BM_UnmaskData(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x3C);
  for (auto _ : state) {
    UnmaskData(data.data() + 1, static_cast<uint32_t>(data.size() - 1), 0x5A);  // unaligned
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * (state.range(0) - 1));
}
BENCHMARK(BM_UnmaskData)->Arg(4096)->Arg(1 << 20)->Arg(16 << 20);

}  // namespace
