// Scaling with threads: the viewer's smoothing and whole Laplacian step at 1, 2, 4, 8 and all
// hardware threads, beside Halide on the same thread counts, OpenCV with its default threads
// and a memcpy of the step's bytes split over the same threads through the same TBB bands.
// Arguments: image side, thread count (0: every hardware thread). A count above the threads this
// process may run on is skipped, so a run pinned to one core (scripts/bench.sh) reports only the
// single-threaded rows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <edgeview/app/pipeline.h>
#include <edgeview/runtime/bands.h>
#include <edgeview/runtime/threads.h>
#include "pipeline_bench_support.h"

#if EDGEVIEW_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using edgeview::bench::perPixel;
using edgeview::bench::rampsAndNoise;

// Sets the thread count of the run and labels it; false (the run skipped) when the machine
// has fewer threads than asked for.
bool useThreads(benchmark::State& state, int count) {
    edgeview::setThreadCount(0);
    const int all = edgeview::threadCount();
    if (count > all) {
        state.SkipWithError(("needs " + std::to_string(count) + " hardware threads").c_str());
        return false;
    }
    edgeview::setThreadCount(count);
    state.SetLabel(count == 0 ? "all " + std::to_string(all) + " threads"
                              : std::to_string(count) + (count == 1 ? " thread" : " threads"));
    return true;
}

struct Prepared {
    explicit Prepared(int side) : pixels(rampsAndNoise(side)) {
        std::string error;
        if (!pipeline.attach(pixels.data(), pixels.size(), side, side, error) ||
            !pipeline.allocateBuffers(error))
            throw std::runtime_error(error);
        // Every buffer written once, so that no run pays for first-touch page faults.
        pipeline.smooth();
        pipeline.widen();
        pipeline.computeLaplacian(1);
    }
    std::vector<std::uint8_t> pixels;
    edgeview::Pipeline pipeline;
};

void BM_ThreadsSmoothing(benchmark::State& state) {
    if (!useThreads(state, static_cast<int>(state.range(1)))) return;
    Prepared prepared(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        prepared.pipeline.smooth();
        benchmark::DoNotOptimize(prepared.pipeline.smoothedImage.pixels);
        benchmark::ClobberMemory();
    }
    edgeview::setThreadCount(0);
    perPixel(state);
}

void BM_ThreadsLaplacianStep(benchmark::State& state) {
    if (!useThreads(state, static_cast<int>(state.range(1)))) return;
    Prepared prepared(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const edgeview::LaplacianExtremes extremes = prepared.pipeline.computeLaplacian(1);
        benchmark::DoNotOptimize(extremes);
        benchmark::ClobberMemory();
    }
    edgeview::setThreadCount(0);
    perPixel(state);
}

// The floor: a memcpy of the larger of the bytes a step reads and writes per pixel (the third
// argument: 1 for the smoothing, 6 for the Laplacian step, which reads 1 and writes 4 + 1 + 1),
// row by row in the same bands and on the same threads as the library's routines. The
// destination is shifted off the source's page offset (glibc's copy is slow there on Zen).
void BM_ThreadsMemcpy(benchmark::State& state) {
    if (!useThreads(state, static_cast<int>(state.range(1)))) return;
    const int side = static_cast<int>(state.range(0));
    const std::size_t rowBytes = static_cast<std::size_t>(side) * state.range(2);
    std::vector<unsigned char> source(rowBytes * side, 1), destination(rowBytes * side + 64);
    unsigned char* to = destination.data() + 64;
    const unsigned char* from = source.data();
    // The same hand-off threshold as the routines measured beside it.
    const int minRows = edgeview::bands::rowsForBytes(2 * std::int64_t(rowBytes), 256 << 10);
    for (auto _ : state) {
        edgeview::bands::forEachBand(side, minRows, [&](int first, int last) {
            std::memcpy(to + first * rowBytes, from + first * rowBytes, (last - first) * rowBytes);
        });
        benchmark::DoNotOptimize(to);
        benchmark::ClobberMemory();
    }
    edgeview::setThreadCount(0);
    perPixel(state);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(rowBytes) * side);
}

void threadCounts(benchmark::internal::Benchmark* b) {
    for (const int side : {512, 1024, 4096, 8192})
        for (const int threads : {1, 2, 4, 8, 0})
            b->Args({side, threads});
}

void memcpyCounts(benchmark::internal::Benchmark* b) {
    for (const int bytes : {1, 6})
        for (const int side : {512, 1024, 4096, 8192})
            for (const int threads : {1, 2, 4, 8, 0})
                b->Args({side, threads, bytes});
}

BENCHMARK(BM_ThreadsSmoothing)->Apply(threadCounts)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ThreadsLaplacianStep)
    ->Apply(threadCounts)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_ThreadsMemcpy)->Apply(memcpyCounts)->Unit(benchmark::kMicrosecond)->UseRealTime();

#if EDGEVIEW_BENCH_OPENCV

// OpenCV with its default threads, doing the work of the two steps (as in bench_pipeline.cpp).
void BM_ThreadsOpenCvSmoothing(benchmark::State& state) {
    cv::setNumThreads(-1);
    state.SetLabel("OpenCV, " + std::to_string(cv::getNumThreads()) + " threads");
    edgeview::bench::runOpenCvSmoothing(state);
}

void BM_ThreadsOpenCvLaplacianStep(benchmark::State& state) {
    cv::setNumThreads(-1);
    state.SetLabel("OpenCV, " + std::to_string(cv::getNumThreads()) + " threads");
    Prepared prepared(static_cast<int>(state.range(0)));
    edgeview::bench::runOpenCvLaplacianStep(state, prepared.pipeline.smoothedImage.pixels);
}

BENCHMARK(BM_ThreadsOpenCvSmoothing)
    ->Arg(512)
    ->Arg(4096)
    ->Arg(8192)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_ThreadsOpenCvLaplacianStep)
    ->Arg(512)
    ->Arg(4096)
    ->Arg(8192)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

#endif  // EDGEVIEW_BENCH_OPENCV

#if EDGEVIEW_BENCH_HALIDE

// Halide's pool held to the same thread count as ours (all: the same resolved count).
void halideThreads(benchmark::State& state, bool laplacianStep) {
    if (!useThreads(state, static_cast<int>(state.range(1)))) return;
    const int threads = edgeview::threadCount();
    state.SetLabel("Halide, " + std::to_string(threads) + (threads == 1 ? " thread" : " threads"));
    Prepared prepared(static_cast<int>(state.range(0)));
    edgeview::bench::runHalide(state, prepared.pipeline, threads, laplacianStep);
    edgeview::setThreadCount(0);
}

void BM_ThreadsHalideSmoothing(benchmark::State& state) {
    halideThreads(state, false);
}

void BM_ThreadsHalideLaplacianStep(benchmark::State& state) {
    halideThreads(state, true);
}

BENCHMARK(BM_ThreadsHalideSmoothing)
    ->Apply(threadCounts)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_ThreadsHalideLaplacianStep)
    ->Apply(threadCounts)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

#endif  // EDGEVIEW_BENCH_HALIDE

}  // namespace
