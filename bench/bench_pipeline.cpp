// The viewer pipeline's two timed steps, quiet, beside OpenCV doing the same work on one
// thread: the separable smoothing, and the whole Laplacian step (kernel choice, 3x3
// convolution, both 8-bit views and the extremes). The argument is the image side.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <edgeview/app/pipeline.h>
#include <edgeview/filters/convolution.h>
#include <edgeview/filters/convolution_internal.h>
#include <edgeview/runtime/dispatch.h>
#include "pipeline_bench_support.h"

#if EDGEVIEW_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using edgeview::bench::perPixel;
using edgeview::bench::rampsAndNoise;

struct PreparedPipeline {
    explicit PreparedPipeline(int side,
                              edgeview::PipelineBuffers buffers = edgeview::PipelineBuffers::All)
        : pixels(rampsAndNoise(side)) {
        std::string error;
        if (!pipeline.attach(pixels.data(), pixels.size(), side, side, error) ||
            !pipeline.allocateBuffers(error, buffers))
            throw std::runtime_error(error);
        pipeline.smooth();
        pipeline.widen();
    }
    std::vector<std::uint8_t> pixels;
    edgeview::Pipeline pipeline;
};

void BM_PipelineSmoothing(benchmark::State& state) {
    PreparedPipeline prepared(static_cast<int>(state.range(0)));
    state.SetLabel(edgeview::simd::targetName(edgeview::simd::activeTarget()));
    for (auto _ : state) {
        prepared.pipeline.smooth();
        benchmark::DoNotOptimize(prepared.pipeline.smoothedImage.pixels);
        benchmark::ClobberMemory();
    }
    perPixel(state);
}

// The step as edgetool runs it: the views only, each band through a thread's scratch.
void BM_PipelineLaplacianStepViews(benchmark::State& state) {
    PreparedPipeline prepared(static_cast<int>(state.range(0)), edgeview::PipelineBuffers::Views);
    state.SetLabel(edgeview::simd::targetName(edgeview::simd::activeTarget()));
    for (auto _ : state) {
        const edgeview::LaplacianExtremes extremes = prepared.pipeline.computeLaplacian(1);
        benchmark::DoNotOptimize(extremes);
        benchmark::ClobberMemory();
    }
    perPixel(state);
}

void BM_PipelineLaplacianStep(benchmark::State& state) {
    PreparedPipeline prepared(static_cast<int>(state.range(0)));
    state.SetLabel(edgeview::simd::targetName(edgeview::simd::activeTarget()));
    for (auto _ : state) {
        const edgeview::LaplacianExtremes extremes = prepared.pipeline.computeLaplacian(1);
        benchmark::DoNotOptimize(extremes);
        benchmark::ClobberMemory();
    }
    perPixel(state);
}

// The first call on freshly allocated buffers, as edgetool and the viewer make it and print
// its time: each iteration attaches a new pipeline and allocates its buffers (untimed), runs
// the steps before this one, and times a single call of step.
template <typename Step>
void firstCall(benchmark::State& state, bool smoothedFirst, Step step) {
    const int side = static_cast<int>(state.range(0));
    const std::vector<std::uint8_t> pixels = rampsAndNoise(side);
    for (auto _ : state) {
        auto pipeline = std::make_unique<edgeview::Pipeline>();
        std::string error;
        if (!pipeline->attach(pixels.data(), pixels.size(), side, side, error) ||
            !pipeline->allocateBuffers(error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        if (smoothedFirst) {
            pipeline->smooth();
            pipeline->widen();
        }
        const auto start = std::chrono::steady_clock::now();
        step(*pipeline);
        const auto stop = std::chrono::steady_clock::now();
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
    perPixel(state);
}

void BM_PipelineSmoothingFirstCall(benchmark::State& state) {
    firstCall(state, false, [](edgeview::Pipeline& p) {
        p.smooth();
        benchmark::DoNotOptimize(p.smoothedImage.pixels);
    });
}

void BM_PipelineLaplacianStepFirstCall(benchmark::State& state) {
    firstCall(state, true, [](edgeview::Pipeline& p) {
        const edgeview::LaplacianExtremes extremes = p.computeLaplacian(1);
        benchmark::DoNotOptimize(extremes);
    });
}

// The step's convolution alone (the 32-bit result read from the smoothed bytes), for the
// split of the step.
void BM_PipelineLaplacianConvolution(benchmark::State& state) {
    PreparedPipeline prepared(static_cast<int>(state.range(0)));
    edgeview::Pipeline& p = prepared.pipeline;
    for (auto _ : state) {
        edgeview::detail::convolveImageFromBytes(
            p.smoothedImage.pixels, p.laplacianImage.pixels, p.imageWidth, p.imageHeight,
            edgeview::laplacianKernelFor(1), 3, 3, 0, p.imageHeight);
        benchmark::DoNotOptimize(p.laplacianImage.pixels);
        benchmark::ClobberMemory();
    }
    perPixel(state);
}

// The view pass alone, on every target (argument: scalar, sse4, avx2, avx3), for the share it
// takes of the step.
void BM_PipelineViewPass(benchmark::State& state) {
    const auto target = static_cast<edgeview::simd::Target>(state.range(1));
    if (!edgeview::simd::forceTarget(target)) {
        state.SkipWithError("target not supported here");
        return;
    }
    state.SetLabel(edgeview::simd::targetName(target));
    PreparedPipeline prepared(static_cast<int>(state.range(0)));
    edgeview::Pipeline& p = prepared.pipeline;
    p.computeLaplacian(1);
    for (auto _ : state) {
        const edgeview::LaplacianExtremes extremes =
            edgeview::deriveLaplacianViews(p.laplacianImage.pixels, p.laplacianView.pixels,
                                           p.magnitudeView.pixels, p.pixelCount());
        benchmark::DoNotOptimize(extremes);
        benchmark::ClobberMemory();
    }
    edgeview::simd::clearForcedTarget();
    perPixel(state);
}

BENCHMARK(BM_PipelineSmoothing)->Arg(512)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PipelineLaplacianStep)->Arg(512)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PipelineLaplacianStepViews)->Arg(512)->Arg(4096)->Unit(benchmark::kMicrosecond);
// A fixed count: each iteration allocates a whole pipeline, which the time budget leaves out.
BENCHMARK(BM_PipelineSmoothingFirstCall)
    ->Arg(512)
    ->Arg(4096)
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PipelineLaplacianStepFirstCall)
    ->Arg(512)
    ->Arg(4096)
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PipelineLaplacianConvolution)->Arg(512)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PipelineViewPass)
    ->ArgsProduct({{512, 4096}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMicrosecond);

#if EDGEVIEW_BENCH_OPENCV

void BM_OpenCvSmoothing(benchmark::State& state) {
    cv::setNumThreads(1);
    edgeview::bench::runOpenCvSmoothing(state);
}

void BM_OpenCvLaplacianStep(benchmark::State& state) {
    cv::setNumThreads(1);
    PreparedPipeline prepared(static_cast<int>(state.range(0)));
    edgeview::bench::runOpenCvLaplacianStep(state, prepared.pipeline.smoothedImage.pixels);
}

BENCHMARK(BM_OpenCvSmoothing)->Arg(512)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCvLaplacianStep)->Arg(512)->Arg(4096)->Unit(benchmark::kMicrosecond);

#endif  // EDGEVIEW_BENCH_OPENCV

#if EDGEVIEW_BENCH_HALIDE

// Halide on one thread of its pool, on the pipeline's own source and smoothed image.
void BM_HalideSmoothing(benchmark::State& state) {
    PreparedPipeline prepared(static_cast<int>(state.range(0)));
    edgeview::bench::runHalide(state, prepared.pipeline, 1, false);
}

void BM_HalideLaplacianStep(benchmark::State& state) {
    PreparedPipeline prepared(static_cast<int>(state.range(0)));
    edgeview::bench::runHalide(state, prepared.pipeline, 1, true);
}

BENCHMARK(BM_HalideSmoothing)->Arg(512)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HalideLaplacianStep)->Arg(512)->Arg(4096)->Unit(benchmark::kMicrosecond);

#endif  // EDGEVIEW_BENCH_HALIDE

}  // namespace
