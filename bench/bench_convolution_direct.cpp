// Direct, source-order, zoned and line convolution, with OpenCV's cv::filter2D (a
// correlation, so given the flipped kernel, zero border, single thread) on the nearest
// element type in the same run. The argument is the image side; the counter "ns/px" is the
// time per destination pixel.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <edgeview/filters/convolution.h>
#include <edgeview/runtime/dispatch.h>

#if EDGEVIEW_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using namespace edgeview;

// The default 3 x 3 kernel. Its entries are whole numbers, so runZonedInteger can cast the same
// table to int32 without loss.
const float kLaplacian[9] = {0, 1, 0, 1, -4, 1, 0, 1, 0};
// Laplacian modes 2 and 3: 3 x 3 forms of their own in the 32-bit member.
const float kLaplacianModes[2][9] = {{0, -1, 0, -1, 4, -1, 0, -1, 0}, {1, 1, 1, 1, -8, 1, 1, 1, 1}};
// The outer product of 1 4 6 4 1 with itself, stored unscaled; the entries sum to 256.
// Floating-point users divide each entry by 256, while the integer run keeps them whole and passes
// 1/256 as a separate scale.
const float kSmooth5[25] = {1,  4, 6, 4,  1,  4,  16, 24, 16, 4, 6, 24, 36,
                            24, 6, 4, 16, 24, 16, 4,  1,  4,  6, 4, 1};

// Call it after the timing loop, when iterations() holds the final count.
void setPixelCounter(benchmark::State& state, std::int64_t pixels) {
    state.SetItemsProcessed(state.iterations() * pixels);
    // The rate flag multiplies the value by the iterations and divides by the seconds; kInvert
    // turns that into seconds per unit, and the 1e-9 makes the unit a nanosecond. For side 512 the
    // value is 262144 * 1e-9 = 0.000262144, so an iteration of 0.000262144 s reads as 1 ns/px.
    state.counters["ns/px"] = benchmark::Counter(
        static_cast<double>(pixels) * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <typename T>
std::vector<T> benchImage(std::int64_t pixels) {
    // The fixed seed gives each run the same pixels, and the values stay in 0..255 for every T, so
    // element types are compared on equal data.
    std::mt19937 rng(7);
    std::vector<T> image(pixels);
    for (T& v : image)
        v = static_cast<T>(rng() % 256);
    return image;
}

// Only sizes 3 and 5 are valid: any size but 3 reads kSmooth5, which has 25 entries, and then
// kernel3x3 is ignored. K has to be a floating-point type for size 5, since the centre 36 / 256 =
// 0.140625 would become 0 as an integer.
template <typename K>
std::vector<K> benchKernel(int size, const float* kernel3x3 = kLaplacian) {
    std::vector<K> kernel(size * size);
    for (int i = 0; i < size * size; ++i)
        kernel[i] = static_cast<K>(size == 3 ? kernel3x3[i] : kSmooth5[i] / 256.0f);
    return kernel;
}

// The pointer type also picks the overload: with T and K spelled out by the caller, &convolveImage
// resolves to the one matching instance.
template <typename T, typename K>
using Member = bool (*)(const T*, T*, int, int, const K*, int, int);

// One member at one kernel size, on the active (widest) target or forced to the plain path.
template <typename T, typename K>
void runMember(benchmark::State& state, Member<T, K> member, int kernelSize, bool plain,
               const float* kernel3x3 = kLaplacian) {
    const int side = static_cast<int>(state.range(0));
    const std::int64_t pixels = std::int64_t{side} * side;
    const std::vector<T> source = benchImage<T>(pixels);
    // Filled with zeros here, so its pages are already touched before the timed loop writes to
    // them.
    std::vector<T> destination(pixels);
    const std::vector<K> kernel = benchKernel<K>(kernelSize, kernel3x3);
    // Has to come before the label is set, so that the label names the target the loop runs on.
    if (plain) simd::forceTarget(simd::Target::Scalar);
    state.SetLabel(simd::targetName(simd::activeTarget()));
    for (auto _ : state) {
        member(source.data(), destination.data(), side, side, kernel.data(), kernelSize,
               kernelSize);
        // The two calls make the compiler assume that the output is read after each pass;
        // otherwise it could drop or merge the repeated work.
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    // Runs whether or not plain was set, so a forced Scalar target does not carry over into the
    // benchmarks that follow.
    simd::clearForcedTarget();
    setPixelCounter(state, pixels);
}

void runZonedInteger(benchmark::State& state, int kernelSize) {
    const int side = static_cast<int>(state.range(0));
    const std::int64_t pixels = std::int64_t{side} * side;
    const std::vector<std::uint8_t> source = benchImage<std::uint8_t>(pixels);
    std::vector<std::uint8_t> destination(pixels);
    std::vector<std::int32_t> kernel(kernelSize * kernelSize);
    for (int i = 0; i < kernelSize * kernelSize; ++i)
        kernel[i] = static_cast<std::int32_t>(kernelSize == 3 ? kLaplacian[i] : kSmooth5[i]);
    // Brings the whole-number 5 x 5 weights back to a sum of 1; the Laplacian needs no scaling.
    const float scale = kernelSize == 3 ? 1.0f : 1.0f / 256;
    state.SetLabel(simd::targetName(simd::activeTarget()));
    for (auto _ : state) {
        convolveImageZoned(source.data(), destination.data(), side, side, kernel.data(), scale,
                           kernelSize, kernelSize);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    setPixelCounter(state, pixels);
}

void runLine(benchmark::State& state) {
    // A line with as many elements as the square image of that side: 512 gives 262144 and 4096
    // gives 16777216. The cast to int below holds for sides up to 46340.
    const std::int64_t length = state.range(0) * state.range(0);
    const std::vector<float> source = benchImage<float>(length);
    std::vector<float> destination(length);
    const float kernel[3] = {0.25f, 0.5f, 0.25f};
    for (auto _ : state) {
        convolveLine(source.data(), destination.data(), static_cast<int>(length), kernel, 3);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    setPixelCounter(state, length);
}

#if EDGEVIEW_BENCH_OPENCV

template <typename K>
void runFilter2D(benchmark::State& state, int depth, int kernelSize) {
    cv::setNumThreads(1);
    const int side = static_cast<int>(state.range(0));
    cv::Mat source(side, side, depth), destination(side, side, depth);
    cv::randu(source, 0, 256);
    std::vector<K> kernel = benchKernel<K>(kernelSize);
    cv::Mat flipped;
    // The inner Mat only wraps the vector's storage, so kernel must outlive this call; flip code
    // -1 reverses both axes and the result goes into a buffer of its own.
    cv::flip(cv::Mat(kernelSize, kernelSize, cv::DataType<K>::type, kernel.data()), flipped, -1);
    for (auto _ : state) {
        // The first -1 keeps the source's depth for the output, and the point (-1, -1) puts the
        // anchor at the kernel's centre.
        cv::filter2D(source, destination, -1, flipped, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
        benchmark::DoNotOptimize(destination.data);
        benchmark::ClobberMemory();
    }
    setPixelCounter(state, std::int64_t{side} * side);
}

// The causal line as a one-row correlation: kernel reversed, anchor at its last entry.
void runOpenCvLine(benchmark::State& state) {
    cv::setNumThreads(1);
    const int length = static_cast<int>(state.range(0) * state.range(0));
    cv::Mat source(1, length, CV_32F), destination(1, length, CV_32F);
    cv::randu(source, 0, 256);
    float reversed[3] = {0.25f, 0.5f, 0.25f};
    const cv::Mat kernel(1, 3, CV_32F, reversed);
    for (auto _ : state) {
        // Anchor x = 2 makes output x depend on source x - 2, x - 1 and x. At x = 0 the two
        // earlier samples fall on the zero border, leaving 0.25 * source[0].
        cv::filter2D(source, destination, -1, kernel, cv::Point(2, 0), 0, cv::BORDER_CONSTANT);
        benchmark::DoNotOptimize(destination.data);
        benchmark::ClobberMemory();
    }
    setPixelCounter(state, length);
}

#endif  // EDGEVIEW_BENCH_OPENCV

// The OpenCV element type nearest to each member's.
enum class Peer { U8, U16, F32, F64 };

#if EDGEVIEW_BENCH_OPENCV
int peerDepth(Peer peer) {
    // Indexed by the enumerator's value, so the order must follow Peer; the same goes for the
    // names in peerName.
    const int depths[] = {CV_8U, CV_16U, CV_32F, CV_64F};
    return depths[static_cast<int>(peer)];
}
const char* peerName(Peer peer) {
    const char* names[] = {"CV_8U", "CV_16U", "CV_32F", "CV_64F"};
    return names[static_cast<int>(peer)];
}
#endif

// Each member at 3 x 3 and 5 x 5, followed by its OpenCV peer, so the pairs sit together.
template <typename T, typename K>
void addMember(const std::string& name, Member<T, K> member, Peer peer) {
    for (int size : {3, 5}) {
        const std::string suffix = size == 3 ? "/3x3" : "/5x5";
        // The lambda captures by copy because it runs long after this loop and function have
        // ended. Side 512 with uint8 pixels takes 256 KiB per image, side 4096 takes 16 MiB.
        benchmark::RegisterBenchmark(
            (name + suffix).c_str(),
            [=](benchmark::State& state) { runMember(state, member, size, false); })
            ->Arg(512)
            ->Arg(4096);
#if EDGEVIEW_BENCH_OPENCV
        benchmark::RegisterBenchmark(
            (std::string("OpenCV_filter2D_") + peerName(peer) + "_for_" + name + suffix).c_str(),
            [=](benchmark::State& state) { runFilter2D<K>(state, peerDepth(peer), size); })
            ->Arg(512)
            ->Arg(4096);
#else
        (void)peer;
#endif
    }
}

// Initialising this constant registers the whole set before main runs; the value itself carries no
// information. Registration order is the order in which the results are listed.
const bool registered = [] {
    addMember<std::int32_t, float>("convolveImage_int32", &convolveImage, Peer::F32);
    benchmark::RegisterBenchmark("convolveImage_int32_plain/3x3",
                                 [](benchmark::State& state) {
                                     runMember<std::int32_t, float>(state, &convolveImage, 3, true);
                                 })
        ->Arg(512)
        ->Arg(4096);
    for (int mode : {2, 3})
        benchmark::RegisterBenchmark(
            mode == 2 ? "convolveImage_int32_mode2/3x3" : "convolveImage_int32_mode3/3x3",
            [=](benchmark::State& state) {
                // Mode 2 takes row 0 of the table and mode 3 row 1; mode 1 is the default kernel
                // already covered by addMember.
                runMember<std::int32_t, float>(state, &convolveImage, 3, false,
                                               kLaplacianModes[mode - 2]);
            })
            ->Arg(512)
            ->Arg(4096);
    addMember<std::uint8_t, float>("convolveImage_uint8", &convolveImage, Peer::U8);
    addMember<std::uint16_t, float>("convolveImage_uint16", &convolveImage, Peer::U16);
    addMember<float, float>("convolveImage_float", &convolveImage, Peer::F32);
    addMember<double, double>("convolveImage_double", &convolveImage, Peer::F64);
    addMember<std::uint8_t, float>("convolveImageSourceOrder_uint8", &convolveImageSourceOrder,
                                   Peer::U8);
    addMember<float, float>("convolveImageSourceOrder_float", &convolveImageSourceOrder, Peer::F32);
    addMember<std::uint8_t, float>("convolveImageZoned_float", &convolveImageZoned, Peer::U8);
    // Registered by hand because the extra scale argument does not fit the Member signature.
    for (int size : {3, 5})
        benchmark::RegisterBenchmark(
            size == 3 ? "convolveImageZoned_int/3x3" : "convolveImageZoned_int/5x5",
            [=](benchmark::State& state) { runZonedInteger(state, size); })
            ->Arg(512)
            ->Arg(4096);
    benchmark::RegisterBenchmark("convolveLine/3", runLine)->Arg(512)->Arg(4096);
#if EDGEVIEW_BENCH_OPENCV
    benchmark::RegisterBenchmark("OpenCV_filter2D_CV_32F_for_convolveLine/3", runOpenCvLine)
        ->Arg(512)
        ->Arg(4096);
#endif
    return true;
}();

}  // namespace
