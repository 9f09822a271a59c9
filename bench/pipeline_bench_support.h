#pragma once

// What the pipeline and thread-scaling benchmarks share: their input image and their
// per-pixel counter, so both tables measure the same work.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#if EDGEVIEW_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#if EDGEVIEW_BENCH_HALIDE
#include <HalideBuffer.h>
#include <HalideRuntime.h>

#include <algorithm>
#include <cstring>

#include <edgeview/app/pipeline.h>
#include <edgeview/runtime/resident.h>

#include "edgeview_halide_laplacian_step.h"
#include "edgeview_halide_laplacian_step_serial.h"
#include "edgeview_halide_smoothing.h"
#include "edgeview_halide_smoothing_serial.h"
#endif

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

#if EDGEVIEW_BENCH_OPENCV
// OpenCV doing the smoothing: cv::sepFilter2D with the same taps and a zero border. The
// caller sets OpenCV's thread count.
inline void runOpenCvSmoothing(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    std::vector<std::uint8_t> pixels = rampsAndNoise(side);
    const cv::Mat source(side, side, CV_8U, pixels.data());
    const cv::Mat kernel = (cv::Mat_<float>(1, 3) << 0.25f, 0.5f, 0.25f);
    cv::Mat smoothed(side, side, CV_8U);
    for (auto _ : state) {
        cv::sepFilter2D(source, smoothed, CV_8U, kernel, kernel, cv::Point(-1, -1), 0,
                        cv::BORDER_CONSTANT);
        benchmark::DoNotOptimize(smoothed.data);
        benchmark::ClobberMemory();
    }
    perPixel(state);
}

// OpenCV doing the whole Laplacian step on the smoothed image given as CV_32F (as the
// pipeline is given its 32-bit integers): filter2D, both views, minMaxLoc.
inline void runOpenCvLaplacianStep(benchmark::State& state, const std::uint8_t* smoothedImage) {
    const int side = static_cast<int>(state.range(0));
    cv::Mat smoothed;
    cv::Mat(side, side, CV_8U, const_cast<std::uint8_t*>(smoothedImage))
        .convertTo(smoothed, CV_32F);
    const cv::Mat kernel = (cv::Mat_<float>(3, 3) << 0, 1, 0, 1, -4, 1, 0, 1, 0);
    cv::Mat laplacian(side, side, CV_32F), view(side, side, CV_8U), magnitude(side, side, CV_8U);
    for (auto _ : state) {
        cv::filter2D(smoothed, laplacian, CV_32F, kernel, cv::Point(-1, -1), 0,
                     cv::BORDER_CONSTANT);
        laplacian.convertTo(view, CV_8U, 1, 127);
        cv::convertScaleAbs(laplacian, magnitude);
        double minimum = 0, maximum = 0;
        cv::minMaxLoc(laplacian, &minimum, &maximum);
        benchmark::DoNotOptimize(minimum);
        benchmark::DoNotOptimize(maximum);
        benchmark::ClobberMemory();
    }
    perPixel(state);
}
#endif

#if EDGEVIEW_BENCH_HALIDE
// Halide doing the two steps (bench/halide/generators.cpp) on `threads` threads of its own
// pool (0: its default, every core), into resident buffers like the pipeline's; on one thread
// the pipelines without a parallel loop. Each is first checked to give the bits of our step,
// else the run is skipped with an error.
class HalidePeer {
  public:
    HalidePeer(int side, bool serial)
        : side_(side),
          serial_(serial),
          count_(static_cast<std::size_t>(side) * side),
          smoothed_(allocateResidentArray<std::uint8_t>(count_)),
          laplacian_(allocateResidentArray<std::int32_t>(count_)),
          view_(allocateResidentArray<std::uint8_t>(count_)),
          magnitude_(allocateResidentArray<std::uint8_t>(count_)),
          rowMinimum_(static_cast<std::size_t>(side)),
          rowMaximum_(static_cast<std::size_t>(side)) {}
    ~HalidePeer() {
        for (void* p : {static_cast<void*>(smoothed_), static_cast<void*>(laplacian_),
                        static_cast<void*>(view_), static_cast<void*>(magnitude_)})
            releaseResident(p);
    }
    HalidePeer(const HalidePeer&) = delete;
    HalidePeer& operator=(const HalidePeer&) = delete;

    // Halide's pool only grows: a smaller count takes effect once the pool is taken down.
    static void useThreads(int threads) {
        halide_shutdown_thread_pool();
        halide_set_num_threads(threads);
    }

    bool smooth(const std::uint8_t* source) {
        Halide::Runtime::Buffer<std::uint8_t> in(const_cast<std::uint8_t*>(source), side_, side_);
        Halide::Runtime::Buffer<std::uint8_t> out(smoothed_, side_, side_);
        return (serial_ ? edgeview_halide_smoothing_serial(in, out)
                        : edgeview_halide_smoothing(in, out)) == 0;
    }

    // The step's extremes, from 0 as the pipeline's start.
    bool laplacianStep(const std::uint8_t* smoothed, LaplacianExtremes& extremes) {
        Halide::Runtime::Buffer<std::uint8_t> in(const_cast<std::uint8_t*>(smoothed), side_, side_);
        Halide::Runtime::Buffer<std::int32_t> laplacian(laplacian_, side_, side_);
        Halide::Runtime::Buffer<std::uint8_t> view(view_, side_, side_),
            magnitude(magnitude_, side_, side_);
        Halide::Runtime::Buffer<std::int32_t> low(rowMinimum_.data(), side_),
            high(rowMaximum_.data(), side_);
        const int failed =
            serial_
                ? edgeview_halide_laplacian_step_serial(in, laplacian, view, magnitude, low, high)
                : edgeview_halide_laplacian_step(in, laplacian, view, magnitude, low, high);
        if (failed != 0) return false;
        extremes = LaplacianExtremes{};
        for (int y = 0; y < side_; ++y) {
            extremes.minimum = std::min(extremes.minimum, rowMinimum_[y]);
            extremes.maximum = std::max(extremes.maximum, rowMaximum_[y]);
        }
        return true;
    }

    // Both steps once, compared with the pipeline's results byte for byte.
    bool matches(const Pipeline& ours, const LaplacianExtremes& ourExtremes) {
        LaplacianExtremes extremes;
        if (!smooth(ours.sourcePixels.pixels) || !laplacianStep(ours.smoothedImage.pixels, extremes))
            return false;
        return std::memcmp(smoothed_, ours.smoothedImage.pixels, count_) == 0 &&
               std::memcmp(laplacian_, ours.laplacianImage.pixels, count_ * 4) == 0 &&
               std::memcmp(view_, ours.laplacianView.pixels, count_) == 0 &&
               std::memcmp(magnitude_, ours.magnitudeView.pixels, count_) == 0 &&
               extremes.minimum == ourExtremes.minimum && extremes.maximum == ourExtremes.maximum;
    }

  private:
    int side_;
    bool serial_;
    std::size_t count_;
    std::uint8_t* smoothed_;
    std::int32_t* laplacian_;
    std::uint8_t* view_;
    std::uint8_t* magnitude_;
    std::vector<std::int32_t> rowMinimum_, rowMaximum_;
};

// Times one of Halide's steps after checking both against the pipeline (smoothed and with the
// mode-1 Laplacian step run on it); the pipeline's own buffers are the inputs.
inline void runHalide(benchmark::State& state, Pipeline& ours, int threads, bool laplacianStep) {
    HalidePeer peer(static_cast<int>(state.range(0)), threads == 1);
    HalidePeer::useThreads(threads);
    ours.smooth();
    const LaplacianExtremes extremes = ours.computeLaplacian(1);
    if (!peer.matches(ours, extremes)) {
        state.SkipWithError("Halide's result differs from ours");
        return;
    }
    for (auto _ : state) {
        LaplacianExtremes found;
        const bool ok = laplacianStep ? peer.laplacianStep(ours.smoothedImage.pixels, found)
                                      : peer.smooth(ours.sourcePixels.pixels);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(found);
        benchmark::ClobberMemory();
    }
    perPixel(state);
}
#endif

}  // namespace edgeview::bench
