#pragma once

// What the pipeline and thread-scaling benchmarks share: their input image and their
// per-pixel counter, so both tables measure the same work.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace edgeview::bench {

// A photograph-like image: smooth ramps with noise, so the Laplacian is neither all zero
// nor all saturated.
inline std::vector<std::uint8_t> rampsAndNoise(int side) {
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> noise(-12, 12);
    std::vector<std::uint8_t> image(static_cast<std::size_t>(side) * side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int level = (x * 3 + y * 5) % 256 / 2 + 64 + noise(rng);
            image[static_cast<std::size_t>(y) * side + x] = static_cast<std::uint8_t>(level);
        }
    return image;
}

// Items and time per pixel of a side x side image; shown in seconds per pixel with an SI
// prefix, e.g. "0.9n" = 0.9 ns/pixel.
inline void perPixel(benchmark::State& state) {
    const double pixels = static_cast<double>(state.range(0)) * state.range(0);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pixels));
    state.counters["time/pixel"] = benchmark::Counter(
        pixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace edgeview::bench
