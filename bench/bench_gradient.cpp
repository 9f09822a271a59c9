// The gradient operators on 512 x 512 and 4096 x 4096 gray images, beside OpenCV's nearest
// operators measured in the same run. The argument pair is (side, with edge sum).
//
// What differs: our gradients are central differences (right - left, below - above) of one
// row or column, in 8-bit halved, 32-bit or offset encodings. cv::Sobel and
// cv::spatialGradient apply the 3x3 Sobel kernel, which also smooths across the difference
// (weights 1 2 1), and write 16-bit signed results; spatialGradient gives dx and dy in one
// pass. cv::magnitude works on float gradients and keeps the float length, where
// gradientMagnitude converts 32-bit integers and rounds to an integer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include <edgeview/gradient/gradient.h>

#if EDGEVIEW_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

std::vector<std::uint8_t> randomGray(int side) {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> level(0, 255);
    std::vector<std::uint8_t> image(static_cast<std::size_t>(side) * side);
    for (std::uint8_t& v : image)
        v = static_cast<std::uint8_t>(level(rng));
    return image;
}

void countPixels(benchmark::State& state, int side) {
    const std::int64_t pixels = static_cast<std::int64_t>(side) * side;
    state.SetItemsProcessed(state.iterations() * pixels);
    // Seconds per pixel (shown as e.g. "310p" for 0.31 ns).
    state.counters["time/px"] = benchmark::Counter(
        static_cast<double>(pixels),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <typename Gradient, typename Sum, typename Routine>
void runGradient(benchmark::State& state, Routine routine) {
    const int side = static_cast<int>(state.range(0));
    const bool withSum = state.range(1) != 0;
    const std::size_t n = static_cast<std::size_t>(side) * side;
    const std::vector<std::uint8_t> source = randomGray(side);
    std::vector<Gradient> dx(n), dy(n);
    std::vector<Sum> edgeSum(n);
    for (auto _ : state) {
        routine(source.data(), side, side, dx.data(), dy.data(),
                withSum ? edgeSum.data() : nullptr);
        benchmark::DoNotOptimize(dx.data());
        benchmark::DoNotOptimize(dy.data());
        benchmark::DoNotOptimize(edgeSum.data());
        benchmark::ClobberMemory();
    }
    countPixels(state, side);
}

void BM_ComputeGradient8(benchmark::State& state) {
    runGradient<std::int8_t, std::uint8_t>(state, edgeview::computeGradient8);
}
void BM_ComputeGradient32(benchmark::State& state) {
    runGradient<std::int32_t, std::int32_t>(state, edgeview::computeGradient32);
}
void BM_ComputeGradient8Offset(benchmark::State& state) {
    runGradient<std::uint8_t, std::uint8_t>(state, edgeview::computeGradient8Offset);
}
BENCHMARK(BM_ComputeGradient8)->ArgsProduct({{512, 4096}, {0, 1}});
BENCHMARK(BM_ComputeGradient32)->ArgsProduct({{512, 4096}, {0, 1}});
BENCHMARK(BM_ComputeGradient8Offset)->ArgsProduct({{512, 4096}, {0, 1}});

void BM_GradientMagnitude(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const std::size_t n = static_cast<std::size_t>(side) * side;
    const std::vector<std::uint8_t> source = randomGray(side);
    std::vector<std::int32_t> dx(n), dy(n), magnitude(n);
    edgeview::computeGradient32(source.data(), side, side, dx.data(), dy.data(), nullptr);
    for (auto _ : state) {
        edgeview::gradientMagnitude(dx.data(), dy.data(), side, side, magnitude.data());
        benchmark::DoNotOptimize(magnitude.data());
        benchmark::ClobberMemory();
    }
    countPixels(state, side);
}
BENCHMARK(BM_GradientMagnitude)->Arg(512)->Arg(4096);

#if EDGEVIEW_BENCH_OPENCV
cv::Mat randomMat(int side) {
    const std::vector<std::uint8_t> pixels = randomGray(side);
    return cv::Mat(side, side, CV_8UC1, const_cast<std::uint8_t*>(pixels.data())).clone();
}

// Two Sobel calls, one per direction: the usual way to get dx and dy.
void BM_OpenCvSobel(benchmark::State& state) {
    cv::setNumThreads(1);
    const int side = static_cast<int>(state.range(0));
    const cv::Mat source = randomMat(side);
    cv::Mat dx(side, side, CV_16SC1), dy(side, side, CV_16SC1);
    for (auto _ : state) {
        cv::Sobel(source, dx, CV_16S, 1, 0, 3);
        cv::Sobel(source, dy, CV_16S, 0, 1, 3);
        benchmark::DoNotOptimize(dx.data);
        benchmark::DoNotOptimize(dy.data);
        benchmark::ClobberMemory();
    }
    countPixels(state, side);
}
BENCHMARK(BM_OpenCvSobel)->Arg(512)->Arg(4096);

void BM_OpenCvSpatialGradient(benchmark::State& state) {
    cv::setNumThreads(1);
    const int side = static_cast<int>(state.range(0));
    const cv::Mat source = randomMat(side);
    cv::Mat dx(side, side, CV_16SC1), dy(side, side, CV_16SC1);
    for (auto _ : state) {
        cv::spatialGradient(source, dx, dy, 3);
        benchmark::DoNotOptimize(dx.data);
        benchmark::DoNotOptimize(dy.data);
        benchmark::ClobberMemory();
    }
    countPixels(state, side);
}
BENCHMARK(BM_OpenCvSpatialGradient)->Arg(512)->Arg(4096);

void BM_OpenCvMagnitude(benchmark::State& state) {
    cv::setNumThreads(1);
    const int side = static_cast<int>(state.range(0));
    cv::Mat dx(side, side, CV_32FC1), dy(side, side, CV_32FC1), magnitude(side, side, CV_32FC1);
    cv::randu(dx, -255, 255);
    cv::randu(dy, -255, 255);
    for (auto _ : state) {
        cv::magnitude(dx, dy, magnitude);
        benchmark::DoNotOptimize(magnitude.data);
        benchmark::ClobberMemory();
    }
    countPixels(state, side);
}
BENCHMARK(BM_OpenCvMagnitude)->Arg(512)->Arg(4096);
#endif

}  // namespace
