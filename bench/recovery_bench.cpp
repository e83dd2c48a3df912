// recovery_bench.cpp - throughput of the arithmetic behind PAR2 recovery
// data: the GF(2^16) multiply-add by each method this CPU can run, over a
// region that stays in the cache and over one the size of a block, and
// the MD5 and CRC32 that every protected byte goes through.
#include <benchmark/benchmark.h>

#include <vector>

#include "recovery/checksums.h"
#include "recovery/gf16.h"

namespace {

std::vector<uint8_t> Pattern(size_t bytes, uint32_t seed) {
  std::vector<uint8_t> data(bytes);
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>((i * 131 + seed) >> 3);
  return data;
}

void BM_Gf16MulAdd(benchmark::State& state, Gf16Method method) {
  if (!Gf16MethodAvailable(method)) {
    state.SkipWithError("this CPU cannot run the method");
    return;
  }
  size_t bytes = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> src = Pattern(bytes, 7), dst = Pattern(bytes, 11);
  Gf16Multiplier multiplier;
  Gf16Prepare(method, 0x8E5D, &multiplier);
  for (auto _ : state) {
    Gf16MulAddBy(method, multiplier, src.data(), dst.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK_CAPTURE(BM_Gf16MulAdd, gfni, GF16_GFNI)->Arg(32 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_Gf16MulAdd, avx2, GF16_AVX2)->Arg(32 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_Gf16MulAdd, ssse3, GF16_SSSE3)->Arg(32 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_Gf16MulAdd, portable, GF16_PORTABLE)->Arg(32 << 10)->Arg(1 << 20);

void BM_Md5(benchmark::State& state) {
  std::vector<uint8_t> data = Pattern(static_cast<size_t>(state.range(0)), 3);
  for (auto _ : state) {
    Md5Context md5;
    Md5Init(&md5);
    Md5Update(&md5, data.data(), data.size());
    uint8_t digest[16];
    Md5Final(&md5, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Md5)->Arg(1 << 20);

// A file's MD5 and its block's over the same bytes, as making recovery
// data takes them; the bytes counted once.
void BM_Md5Both(benchmark::State& state) {
  std::vector<uint8_t> data = Pattern(static_cast<size_t>(state.range(0)), 3);
  for (auto _ : state) {
    Md5Context file, block;
    Md5Init(&file);
    Md5Init(&block);
    Md5UpdateBoth(&file, &block, data.data(), data.size());
    uint8_t digest[16];
    Md5Final(&file, digest);
    Md5Final(&block, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Md5Both)->Arg(1 << 20);

void BM_Crc32(benchmark::State& state) {
  std::vector<uint8_t> data = Pattern(static_cast<size_t>(state.range(0)), 5);
  for (auto _ : state) benchmark::DoNotOptimize(Crc32Update(0, data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32)->Arg(1 << 20);

}  // namespace
