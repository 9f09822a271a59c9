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

}  // namespace edgeview::bench
