// Benchmarks of the library's hot paths; each subsystem adds its own file.
#include <benchmark/benchmark.h>

#include "protocol/packet.h"

static void BM_BuildMessage1MiB(benchmark::State& state) {
  std::vector<uint8_t> data(1 << 20, 0x5A);
  for (auto _ : state) {
    auto packets = hx::BuildMessage(9, data.data(), data.size());
    benchmark::DoNotOptimize(packets);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_BuildMessage1MiB);
