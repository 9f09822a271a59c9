// The floor every image routine is measured against: copying the bytes it must touch.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

void BM_Memcpy(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * state.range(0);
    // Shifted by 64 bytes: two malloc'd blocks at the same offset within a page make
    // glibc's rep-movsb copy several times slower on AMD Zen, which is no fair floor.
    std::vector<unsigned char> source(bytes, 1), destination(bytes + 64);
    for (auto _ : state) {
        std::memcpy(destination.data() + 64, source.data(), bytes);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
// The argument is the image side; one byte per pixel (multiply for wider pixels).
BENCHMARK(BM_Memcpy)->Arg(512)->Arg(4096)->Arg(1024)->Arg(2048)->Arg(8192);

}  // namespace
