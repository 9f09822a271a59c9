// convolveSeparable for every member beside cv::sepFilter2D (single-threaded, constant 0
// border, kernels flipped because OpenCV correlates) and a memcpy of the member's bytes
// (one element read and one written per pixel) as the floor. Arguments: image side, taps.
// The counter ns/px is nanoseconds per pixel.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include <edgeview/filters/convolution.h>
#include <edgeview/runtime/dispatch.h>

#if EDGEVIEW_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

template <typename Pixel>
using TapOf = std::conditional_t<std::is_same_v<Pixel, double>, double, float>;

// The viewer's smoothing kernel, and a 5-tap binomial one.
std::vector<float> kernelOf(int taps) {
    if (taps == 3) return {0.25f, 0.5f, 0.25f};
    return {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};
}

template <typename Pixel>
std::vector<Pixel> testImage(int side) {
    std::vector<Pixel> image(static_cast<std::size_t>(side) * side);
    std::mt19937 rng(1);
    for (Pixel& p : image)
        p = static_cast<Pixel>(rng() % 256);
    return image;
}

void countPixels(benchmark::State& state, int side) {
    const double pixels = static_cast<double>(side) * side;
    state.counters["ns/px"] = benchmark::Counter(
        pixels * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// range(0): side, range(1): taps, range(2): 1 for the plain scalar path.
template <typename Pixel>
void BM_Separable(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0)), taps = static_cast<int>(state.range(1));
    if (state.range(2) == 1) edgeview::simd::forceTarget(edgeview::simd::Target::Scalar);
    const std::vector<float> vertical = kernelOf(taps);
    const std::vector<TapOf<Pixel>> horizontal(vertical.begin(), vertical.end());
    const std::vector<Pixel> source = testImage<Pixel>(side);
    std::vector<Pixel> destination(source.size());
    for (auto _ : state) {
        edgeview::convolveSeparable(source.data(), destination.data(), side, side,
                                    horizontal.data(), taps, vertical.data(), taps);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    edgeview::simd::clearForcedTarget();
    state.SetLabel(edgeview::simd::targetName(
        state.range(2) == 1 ? edgeview::simd::Target::Scalar : edgeview::simd::activeTarget()));
    countPixels(state, side);
}

template <typename Pixel>
void BM_SeparableMemcpyFloor(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const std::vector<Pixel> source = testImage<Pixel>(side);
    // Shifted by 64 bytes: two malloc'd blocks at the same offset within a page make
    // glibc's rep-movsb copy several times slower on AMD Zen, which is no fair floor.
    std::vector<Pixel> destination(source.size() + 64 / sizeof(Pixel));
    for (auto _ : state) {
        std::memcpy(destination.data() + 64 / sizeof(Pixel), source.data(),
                    source.size() * sizeof(Pixel));
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    countPixels(state, side);
}

void separableArguments(benchmark::internal::Benchmark* b) {
    for (int side : {512, 4096})
        for (int taps : {3, 5})
            b->Args({side, taps, 0});
}
void plainArguments(benchmark::internal::Benchmark* b) {
    for (int side : {512, 4096})
        b->Args({side, 3, 1});
}
void floorArguments(benchmark::internal::Benchmark* b) {
    for (int side : {512, 4096})
        b->Args({side});
}

BENCHMARK_TEMPLATE(BM_Separable, std::uint8_t)->Apply(separableArguments)->Apply(plainArguments);
BENCHMARK_TEMPLATE(BM_Separable, std::uint16_t)->Apply(separableArguments);
BENCHMARK_TEMPLATE(BM_Separable, std::int32_t)->Apply(separableArguments);
BENCHMARK_TEMPLATE(BM_Separable, float)->Apply(separableArguments);
BENCHMARK_TEMPLATE(BM_Separable, double)->Apply(separableArguments);
BENCHMARK_TEMPLATE(BM_SeparableMemcpyFloor, std::uint8_t)->Apply(floorArguments);
BENCHMARK_TEMPLATE(BM_SeparableMemcpyFloor, std::uint16_t)->Apply(floorArguments);
BENCHMARK_TEMPLATE(BM_SeparableMemcpyFloor, std::int32_t)->Apply(floorArguments);
BENCHMARK_TEMPLATE(BM_SeparableMemcpyFloor, float)->Apply(floorArguments);
BENCHMARK_TEMPLATE(BM_SeparableMemcpyFloor, double)->Apply(floorArguments);

#if EDGEVIEW_BENCH_OPENCV
// The nearest OpenCV equivalent of each member: the same element type, except the 32-bit
// integer member, which sepFilter2D does not take (CV_32F stands in for it).
template <typename Pixel>
void BM_OpenCvSepFilter2D(benchmark::State& state) {
    cv::setNumThreads(1);
    const int side = static_cast<int>(state.range(0)), taps = static_cast<int>(state.range(1));
    constexpr bool isDouble = std::is_same_v<Pixel, double>;
    const int depth = std::is_same_v<Pixel, std::uint8_t>    ? CV_8U
                      : std::is_same_v<Pixel, std::uint16_t> ? CV_16U
                      : isDouble                             ? CV_64F
                                                             : CV_32F;
    cv::Mat source;
    cv::Mat(side, side, CV_8U, testImage<std::uint8_t>(side).data()).convertTo(source, depth);
    cv::Mat destination(side, side, depth);
    // OpenCV correlates: flip the kernels; for odd lengths the anchor stays the centre.
    std::vector<float> kernel = kernelOf(taps);
    std::vector<float> flipped(kernel.rbegin(), kernel.rend());
    cv::Mat kx(1, taps, CV_32F, flipped.data()), ky(taps, 1, CV_32F, flipped.data());
    cv::Mat kxUsed = kx, kyUsed = ky;
    if (isDouble) {
        kx.convertTo(kxUsed, CV_64F);
        ky.convertTo(kyUsed, CV_64F);
    }
    for (auto _ : state) {
        cv::sepFilter2D(source, destination, depth, kxUsed, kyUsed, cv::Point(-1, -1), 0.0,
                        cv::BORDER_CONSTANT);
        benchmark::DoNotOptimize(destination.data);
        benchmark::ClobberMemory();
    }
    countPixels(state, side);
}

BENCHMARK_TEMPLATE(BM_OpenCvSepFilter2D, std::uint8_t)->Apply(separableArguments);
BENCHMARK_TEMPLATE(BM_OpenCvSepFilter2D, std::uint16_t)->Apply(separableArguments);
BENCHMARK_TEMPLATE(BM_OpenCvSepFilter2D, float)->Apply(separableArguments);
BENCHMARK_TEMPLATE(BM_OpenCvSepFilter2D, double)->Apply(separableArguments);
#endif

}  // namespace
