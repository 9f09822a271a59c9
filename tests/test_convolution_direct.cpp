// convolveLine, convolveImage and convolveImageSourceOrder: the defining cases (orientation,
// anchors, border rule, conversions, argument results), an independent per-term reference,
// and every vector target against the plain path bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "filters/conversion.h"
#include "filters/convolution.h"
#include "test_support.h"

namespace edgeview {
namespace {

using edgeview::testing::forEachTarget;
using edgeview::testing::randomImage;
using edgeview::testing::sameImage;
using edgeview::testing::withPlainPath;

template <typename T, typename K>
using Member = bool (*)(const T*, T*, int, int, const K*, int, int);

template <typename T, typename K>
Member<T, K> direct() {
    return static_cast<Member<T, K>>(&convolveImage);
}

// The definition, one term at a time with a bounds test on each, as an independent check of
// the plain path's clipping. Kernel order, or source order when `reversed`.
template <typename T, typename K>
std::vector<T> reference(const std::vector<T>& source, int width, int height,
                         const std::vector<K>& kernel, int kernelWidth, int kernelHeight,
                         bool reversed) {
    using Sum = std::conditional_t<std::is_same_v<T, double>, double, float>;
    std::vector<T> out(source.size());
    const int cx = kernelWidth / 2, cy = kernelHeight / 2, taps = kernelWidth * kernelHeight;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            Sum sum = 0;
            for (int i = 0; i < taps; ++i) {
                const int t = reversed ? taps - 1 - i : i;
                const int k = t / kernelWidth, m = t % kernelWidth;
                const int sy = y + cy - k, sx = x + cx - m;
                if (sy < 0 || sy >= height || sx < 0 || sx >= width) continue;
                sum = static_cast<Sum>(source[sy * width + sx]) * static_cast<Sum>(kernel[t]) + sum;
            }
            out[y * width + x] = conversion::Store<T>::from(sum);
        }
    return out;
}

TEST(ConvolveImage, OrientationAnchorsAndBorders) {
    struct Case {
        const char* what;
        int width, height;
        std::vector<std::int32_t> source;
        std::vector<float> kernel;
        int kernelWidth, kernelHeight;
        std::vector<std::int32_t> expected;
    };
    std::vector<std::int32_t> impulse(25, 0), impulseOut(25, 0);
    impulse[12] = 1;
    for (int i = 0; i < 9; ++i)
        impulseOut[(1 + i / 3) * 5 + 1 + i % 3] = i + 1;
    const std::vector<Case> cases = {
        {"true convolution, not correlation", 4, 1, {10, 0, 0, 0}, {1, 2, 3}, 3, 1, {20, 30, 0, 0}},
        {"even width, anchor 1 of 2", 3, 1, {10, 20, 30}, {1, 2}, 2, 1, {40, 70, 60}},
        {"even height, anchor 1 of 2", 1, 3, {10, 20, 30}, {1, 2}, 1, 2, {40, 70, 60}},
        {"impulse reproduces the kernel",
         5,
         5,
         impulse,
         {1, 2, 3, 4, 5, 6, 7, 8, 9},
         3,
         3,
         impulseOut},
        {"4-neighbour Laplacian, left-out taps count as zero",
         4,
         4,
         std::vector<std::int32_t>(16, 10),
         {0, 1, 0, 1, -4, 1, 0, 1, 0},
         3,
         3,
         {-20, -10, -10, -20, -10, 0, 0, -10, -10, 0, 0, -10, -20, -10, -10, -20}},
        {"8-neighbour Laplacian",
         4,
         4,
         std::vector<std::int32_t>(16, 10),
         {1, 1, 1, 1, -8, 1, 1, 1, 1},
         3,
         3,
         {-50, -30, -30, -50, -30, 0, 0, -30, -30, 0, 0, -30, -50, -30, -30, -50}},
        {"even 4 x 4 kernel, anchor 2 of 4", 4, 1, {1, 0, 0, 0}, {1, 2, 3, 4}, 4, 1, {3, 4, 0, 0}},
    };
    forEachTarget([&](simd::Target) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            std::vector<std::int32_t> out(c.source.size(), 12345);
            ASSERT_TRUE(convolveImage(c.source.data(), out.data(), c.width, c.height,
                                      c.kernel.data(), c.kernelWidth, c.kernelHeight));
            EXPECT_TRUE(sameImage(c.expected, out, c.width, c.height));
        }
    });
}

// The same impulse through every member: each reproduces the kernel around the pixel.
template <typename T, typename K>
void expectImpulse(Member<T, K> member) {
    std::vector<T> source(49, T{0}), out(49, T{7});
    source[3 * 7 + 3] = T{2};
    const std::vector<K> kernel = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 4 wide, 3 high
    ASSERT_TRUE(member(source.data(), out.data(), 7, 7, kernel.data(), 4, 3));
    std::vector<T> expected(49, T{0});
    for (int k = 0; k < 3; ++k)
        for (int m = 0; m < 4; ++m)
            expected[(3 - 1 + k) * 7 + (3 - 2 + m)] = static_cast<T>(2 * kernel[k * 4 + m]);
    EXPECT_TRUE(sameImage(expected, out, 7, 7));
}

TEST(ConvolveImage, ImpulseThroughEveryMember) {
    forEachTarget([](simd::Target) {
        expectImpulse(direct<std::uint8_t, float>());
        expectImpulse(direct<std::uint16_t, float>());
        expectImpulse(direct<std::int32_t, float>());
        expectImpulse(direct<float, float>());
        expectImpulse(direct<double, double>());
        expectImpulse<std::uint8_t, float>(&convolveImageSourceOrder);
        expectImpulse<float, float>(&convolveImageSourceOrder);
    });
}

// A 1 x 1 image of 1 with the 1 x 1 kernel (s) makes the sum exactly s.
template <typename T>
T convertedThrough(float sum, Member<T, float> member) {
    const T one = 1;
    T out = 99;
    EXPECT_TRUE(member(&one, &out, 1, 1, &sum, 1, 1));
    return out;
}

TEST(ConvolveImage, ConversionOfTheSum) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float belowHalf = std::nextafter(0.5f, 0.0f);
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    struct Case {
        float sum;
        int asUint8, asUint16;
        std::int32_t asInt32;
    };
    const Case cases[] = {
        {255.49f, 255, 255, 255}, {255.5f, 0, 256, 256}, {300.0f, 44, 300, 300},
        {-3.5f, 4, 4, -4},        {belowHalf, 1, 1, 1},  {-0.4f, 0, 0, 0},
        {2.5f, 3, 3, 3},          {-2.5f, 3, 3, -3},     {65535.49f, 255, 65535, 65535},
        {65535.5f, 0, 0, 65536},  {-7.5f, 8, 8, -8},     {nan, 0, 0, kMin},
        {3e9f, 0, 0, kMin},       {-3e9f, 0, 0, kMin},   {2147483520.0f, 0x80, 0xFF80, 2147483520},
    };
    forEachTarget([&](simd::Target) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.sum);
            EXPECT_EQ(convertedThrough(c.sum, direct<std::uint8_t, float>()), c.asUint8);
            EXPECT_EQ(convertedThrough<std::uint8_t>(c.sum, &convolveImageSourceOrder), c.asUint8);
            EXPECT_EQ(convertedThrough(c.sum, direct<std::uint16_t, float>()), c.asUint16);
            EXPECT_EQ(convertedThrough(c.sum, direct<std::int32_t, float>()), c.asInt32);
        }
    });
}

TEST(ConvolveImage, SignOfZeroAndFloatSumsInTheDestination) {
    // The sum starts at +0, so -0 terms give +0; the float members return the sum as is.
    const float source[2] = {-0.0f, 1.0f};
    const float kernel[1] = {1.0f};
    float out[2];
    forEachTarget([&](simd::Target) {
        ASSERT_TRUE(convolveImage(source, out, 2, 1, kernel, 1, 1));
        EXPECT_FALSE(std::signbit(out[0]));
        EXPECT_EQ(out[1], 1.0f);
        ASSERT_TRUE(convolveImageSourceOrder(source, out, 2, 1, kernel, 1, 1));
        EXPECT_FALSE(std::signbit(out[0]));
        const double dsource[1] = {-0.0}, dkernel[1] = {-1.0};
        double dout[1];
        ASSERT_TRUE(convolveImage(dsource, dout, 1, 1, dkernel, 1, 1));
        EXPECT_FALSE(std::signbit(dout[0]));
    });
}

TEST(ConvolveImageSourceOrder, AddsInTheReverseOrder) {
    // Terms 1, 1e8, -1e8 in kernel order lose the 1; in source order they keep it.
    const float source[3] = {1, 1, 1};
    const float kernel[3] = {1.0f, 1e8f, -1e8f};
    float byKernel[3], bySource[3];
    const std::uint8_t bytes[3] = {1, 1, 1};
    std::uint8_t bytesByKernel[3], bytesBySource[3];
    forEachTarget([&](simd::Target) {
        ASSERT_TRUE(convolveImage(source, byKernel, 3, 1, kernel, 3, 1));
        ASSERT_TRUE(convolveImageSourceOrder(source, bySource, 3, 1, kernel, 3, 1));
        EXPECT_EQ(byKernel[1], 0.0f);
        EXPECT_EQ(bySource[1], 1.0f);
        ASSERT_TRUE(convolveImage(bytes, bytesByKernel, 3, 1, kernel, 3, 1));
        ASSERT_TRUE(convolveImageSourceOrder(bytes, bytesBySource, 3, 1, kernel, 3, 1));
        EXPECT_EQ(bytesByKernel[1], 0);
        EXPECT_EQ(bytesBySource[1], 1);
    });
}

TEST(ConvolveImage, ArgumentTestsAndTheirResults) {
    const float kernel[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    const float source[6] = {1, 2, 3, 4, 5, 6};
    float out[6];
    auto reset = [&] { std::fill(out, out + 6, -1.0f); };
    auto untouched = [&] { return std::all_of(out, out + 6, [](float v) { return v == -1.0f; }); };
    struct Case {
        const char* what;
        const float* source;
        bool toOut;
        const float* kernel;
        int width, height, kernelWidth, kernelHeight;
        bool result, written;
    };
    const Case cases[] = {
        {"null source", nullptr, true, kernel, 3, 2, 3, 3, false, false},
        {"null destination", source, false, kernel, 3, 2, 3, 3, false, false},
        {"null kernel", source, true, nullptr, 3, 2, 3, 3, false, false},
        {"width 0", source, true, kernel, 0, 2, 3, 3, false, false},
        {"negative width", source, true, kernel, -3, 2, 3, 3, false, false},
        {"kernel width 0", source, true, kernel, 3, 2, 0, 3, false, false},
        {"height 0", source, true, kernel, 3, 0, 3, 3, true, false},
        {"negative height", source, true, kernel, 3, -2, 3, 3, true, false},
        {"width x height past 2^31 - 1", source, true, kernel, 65536, 32768, 3, 3, false, false},
        {"kernel past 2^31 - 1 entries", source, true, kernel, 3, 2, 65536, 32768, false, false},
        {"null source beats height 0", nullptr, true, kernel, 3, 0, 3, 3, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        EXPECT_EQ(convolveImage(c.source, c.toOut ? out : nullptr, c.width, c.height, c.kernel,
                                c.kernelWidth, c.kernelHeight),
                  c.result);
        EXPECT_EQ(untouched(), !c.written);
        reset();
        EXPECT_EQ(convolveImageSourceOrder(c.source, c.toOut ? out : nullptr, c.width, c.height,
                                           c.kernel, c.kernelWidth, c.kernelHeight),
                  c.result);
        EXPECT_TRUE(untouched());
    }
    for (int kernelHeight : {0, -1}) {
        SCOPED_TRACE(kernelHeight);
        reset();
        EXPECT_TRUE(convolveImage(source, out, 3, 2, kernel, 3, kernelHeight));
        for (float v : out)
            EXPECT_TRUE(v == 0.0f && !std::signbit(v));
        std::int32_t ints[6] = {5, 5, 5, 5, 5, 5};
        const std::int32_t intSource[6] = {};
        EXPECT_TRUE(convolveImage(intSource, ints, 3, 2, kernel, 3, kernelHeight));
        for (std::int32_t v : ints)
            EXPECT_EQ(v, 0);
    }
}

TEST(ConvolveLine, CausalPartialSums) {
    struct Case {
        std::vector<float> signal, kernel, expected;
    };
    const Case cases[] = {
        {{1, 0, 0, 0, 0}, {1, 2, 3}, {1, 2, 3, 0, 0}},
        {{1, 2, 3}, {1, 1, 1}, {1, 3, 6}},
        {{1, 2, 3, 4}, {0.5f, 0.25f}, {0.5f, 1.25f, 2, 2.75f}},
        {{1, 2}, {1, 1, 1, 1, 1}, {1, 3}},  // shorter than the kernel: partial sums only
        {{4}, {0.5f}, {2}},
    };
    for (const Case& c : cases) {
        const int length = static_cast<int>(c.signal.size());
        std::vector<float> out(length + 1, -1.0f);
        ASSERT_TRUE(convolveLine(c.signal.data(), out.data(), length, c.kernel.data(),
                                 static_cast<int>(c.kernel.size())));
        EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + length), c.expected);
        EXPECT_EQ(out[length], -1.0f) << "wrote past the signal";
    }
    float out[2] = {-1, -1};
    const float one[2] = {1, 1};
    EXPECT_FALSE(convolveLine(nullptr, out, 2, one, 1));
    EXPECT_FALSE(convolveLine(one, nullptr, 2, one, 1));
    EXPECT_FALSE(convolveLine(one, out, 2, nullptr, 1));
    EXPECT_FALSE(convolveLine(one, out, 0, one, 1));
    EXPECT_FALSE(convolveLine(one, out, 2, one, 0));
    EXPECT_EQ(out[0], -1.0f);
}

// IEEE leaves open which NaN a sum of two NaNs returns, and compilers swap the operands of
// commutative operations, so the tests use only the NaN the hardware itself produces (sign
// set, quiet): every NaN in a computation then has the same bits.
template <typename T>
T defaultNaN() {
    return -std::numeric_limits<T>::quiet_NaN();
}

// Kernels that stress rounding: plain random weights (flavour 0), halves that put integer
// sums on .5 (1), specials: infinities, NaN, huge (2), and small integers (3), which integer
// images sum exactly in integer lanes.
template <typename K>
std::vector<K> randomKernel(std::mt19937& rng, int count, int flavour) {
    std::uniform_real_distribution<double> weight(-2.0, 2.0);
    std::uniform_int_distribution<int> pick(0, 9);
    std::vector<K> kernel(count);
    for (K& v : kernel) {
        switch (flavour) {
            case 0:
                v = static_cast<K>(weight(rng));
                break;
            case 1:
                v = pick(rng) < 3 ? K(0) : K(pick(rng) < 5 ? 0.5 : -0.5);
                break;
            case 3:
                v = static_cast<K>(pick(rng) - 5);  // -5 ... 4, so +-1 and 0 are common
                break;
            default: {
                const int p = pick(rng);
                v = p == 0   ? std::numeric_limits<K>::infinity()
                    : p == 1 ? -std::numeric_limits<K>::infinity()
                    : p == 2 ? defaultNaN<K>()
                    : p == 3 ? std::numeric_limits<K>::max() / 4
                    : p == 4 ? K(0)
                             : static_cast<K>(weight(rng));
            }
        }
    }
    return kernel;
}

template <typename T>
void sprinkleSpecials(std::mt19937& rng, std::vector<T>& image) {
    std::uniform_int_distribution<int> pick(0, 60);
    for (T& v : image) {
        const int p = pick(rng);
        if constexpr (std::is_floating_point_v<T>) {
            if (p == 0) v = defaultNaN<T>();
            if (p == 1) v = std::numeric_limits<T>::infinity();
            if (p == 2) v = -std::numeric_limits<T>::infinity();
            if (p == 3) v = std::numeric_limits<T>::max() / 2;
            if (p == 4) v = T(-0.0);
        } else if constexpr (sizeof(T) == 2) {
            if (p < 20) v = static_cast<T>(65535 - p);  // near the top of the range
        } else if constexpr (sizeof(T) == 4) {
            if (p < 10) v = (p & 1 ? -1 : 1) * ((1 << 24) + p * 12345 + 1);  // beyond 2^24
        }
    }
}

struct Size {
    int width, height;
};

std::vector<Size> awkwardSizes(std::mt19937& rng, int count) {
    std::uniform_int_distribution<int> side(1, 70);
    std::vector<Size> sizes = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {7, 6}, {8, 8}};
    for (int i = 0; i < count; ++i)
        sizes.push_back({side(rng), side(rng)});
    return sizes;
}

// Every supported target gives the plain path's bits, and the plain path the definition's.
template <typename T, typename K>
void compareWithPlain(Member<T, K> member, bool reversed, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const std::vector<int> flavours =
        std::is_floating_point_v<T> ? std::vector<int>{0, 1, 2} : std::vector<int>{0, 1, 3};
    std::vector<Size> sizes = awkwardSizes(rng, 6);
    for (int kernelHeight = 1; kernelHeight <= 7; ++kernelHeight)
        for (int kernelWidth = 1; kernelWidth <= 7; ++kernelWidth)
            for (Size size : sizes) {
                const int flavour =
                    flavours[(kernelWidth + kernelHeight + size.width) % flavours.size()];
                std::vector<T> source = randomImage<T>(rng, size.width, size.height);
                sprinkleSpecials(rng, source);
                const std::vector<K> kernel =
                    randomKernel<K>(rng, kernelWidth * kernelHeight, flavour);
                SCOPED_TRACE(::testing::Message()
                             << size.width << " x " << size.height << ", kernel " << kernelWidth
                             << " x " << kernelHeight << ", flavour " << flavour);
                std::vector<T> plain(source.size());
                withPlainPath([&] {
                    ASSERT_TRUE(member(source.data(), plain.data(), size.width, size.height,
                                       kernel.data(), kernelWidth, kernelHeight));
                });
                ASSERT_TRUE(sameImage(reference(source, size.width, size.height, kernel,
                                                kernelWidth, kernelHeight, reversed),
                                      plain, size.width, size.height));
                forEachTarget([&](simd::Target) {
                    std::vector<T> fast(source.size());
                    ASSERT_TRUE(member(source.data(), fast.data(), size.width, size.height,
                                       kernel.data(), kernelWidth, kernelHeight));
                    ASSERT_TRUE(sameImage(plain, fast, size.width, size.height));
                });
            }
}

TEST(ConvolveImage, EveryTargetMatchesThePlainPath8Bit) {
    compareWithPlain(direct<std::uint8_t, float>(), false, 1);
}
TEST(ConvolveImage, EveryTargetMatchesThePlainPath16Bit) {
    compareWithPlain(direct<std::uint16_t, float>(), false, 2);
}
TEST(ConvolveImage, EveryTargetMatchesThePlainPath32Bit) {
    compareWithPlain(direct<std::int32_t, float>(), false, 3);
}
TEST(ConvolveImage, EveryTargetMatchesThePlainPathFloat) {
    compareWithPlain(direct<float, float>(), false, 4);
}
TEST(ConvolveImage, EveryTargetMatchesThePlainPathDouble) {
    compareWithPlain(direct<double, double>(), false, 5);
}
TEST(ConvolveImageSourceOrder, EveryTargetMatchesThePlainPath8Bit) {
    compareWithPlain<std::uint8_t, float>(&convolveImageSourceOrder, true, 6);
}
TEST(ConvolveImageSourceOrder, EveryTargetMatchesThePlainPathFloat) {
    compareWithPlain<float, float>(&convolveImageSourceOrder, true, 7);
}

// Large images with the three Laplacians, so the vector paths run long rows and many rows:
// full-range values (float lanes) and the viewer's case, bytes widened to 32 bits (exact
// integer lanes).
TEST(ConvolveImage, LargeImageLaplaciansMatchThePlainPath) {
    std::mt19937 rng(8);
    struct Case {
        const char* what;
        int width, height;
        std::vector<std::int32_t> source;
    };
    std::vector<Case> cases;
    cases.push_back({"full range", 300, 200, randomImage<std::int32_t>(rng, 300, 200)});
    std::vector<std::int32_t> bytes(std::size_t(301) * 203);
    for (std::int32_t& v : bytes)
        v = static_cast<std::int32_t>(rng() % 256);
    cases.push_back({"widened bytes", 301, 203, bytes});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::vector<float>& kernel :
             {std::vector<float>{0, 1, 0, 1, -4, 1, 0, 1, 0},
              std::vector<float>{1, 1, 1, 1, -8, 1, 1, 1, 1},
              std::vector<float>{-1, -1, -1, -1, 8, -1, -1, -1, -1}}) {
            std::vector<std::int32_t> plain(c.source.size()), fast(c.source.size());
            withPlainPath([&] {
                convolveImage(c.source.data(), plain.data(), c.width, c.height, kernel.data(), 3,
                              3);
            });
            forEachTarget([&](simd::Target) {
                convolveImage(c.source.data(), fast.data(), c.width, c.height, kernel.data(), 3, 3);
                EXPECT_TRUE(sameImage(plain, fast, c.width, c.height));
            });
        }
    }
}

// Kernels much larger than the image: every tap range is clipped on both sides.
TEST(ConvolveImage, KernelsLargerThanTheImage) {
    std::mt19937 rng(9);
    const Size sizes[] = {{1, 1}, {1, 5}, {5, 1}, {2, 3}};
    const Size kernels[] = {{7, 1}, {1, 7}, {7, 7}, {6, 6}, {40, 3}};
    for (Size size : sizes)
        for (Size k : kernels) {
            const std::vector<float> source = randomImage<float>(rng, size.width, size.height);
            const std::vector<float> kernel = randomKernel<float>(rng, k.width * k.height, 0);
            std::vector<float> out(source.size());
            forEachTarget([&](simd::Target) {
                ASSERT_TRUE(convolveImage(source.data(), out.data(), size.width, size.height,
                                          kernel.data(), k.width, k.height));
                EXPECT_TRUE(sameImage(
                    reference(source, size.width, size.height, kernel, k.width, k.height, false),
                    out, size.width, size.height));
            });
        }
}

// 32-bit rows of small values take exact integer lanes, rows of large ones float lanes; an
// output row mixing both must still give the plain bits. Rows alternate between magnitudes
// far below, just around and far above the bound where integer sums stop being exact.
TEST(ConvolveImage, IntegerKernelsOnRowsOfMixedMagnitude) {
    std::mt19937 rng(10);
    const int sizes[][2] = {{9, 9}, {33, 17}, {64, 12}, {70, 70}, {300, 40}};
    for (const auto& dims : sizes) {
        const int width = dims[0], height = dims[1];
        for (int kernelSize : {1, 2, 3, 4, 5, 7}) {
            std::vector<float> kernel = randomKernel<float>(rng, kernelSize * kernelSize, 3);
            float weightSum = 0;
            for (float w : kernel)
                weightSum += std::fabs(w);
            const std::int32_t bound =
                static_cast<std::int32_t>(((1 << 23) - 1) / std::max(weightSum, 1.0f));
            std::vector<std::int32_t> source(std::size_t(width) * height);
            for (int y = 0; y < height; ++y) {
                const std::int32_t limit = y % 3 == 0 ? 255 : y % 3 == 1 ? bound + 1 : 1 << 30;
                std::uniform_int_distribution<std::int32_t> value(-limit, limit);
                for (int x = 0; x < width; ++x)
                    source[y * width + x] = value(rng);
            }
            SCOPED_TRACE(::testing::Message()
                         << width << " x " << height << ", kernel " << kernelSize);
            std::vector<std::int32_t> plain(source.size()), fast(source.size());
            withPlainPath([&] {
                convolveImage(source.data(), plain.data(), width, height, kernel.data(), kernelSize,
                              kernelSize);
            });
            forEachTarget([&](simd::Target) {
                convolveImage(source.data(), fast.data(), width, height, kernel.data(), kernelSize,
                              kernelSize);
                ASSERT_TRUE(sameImage(plain, fast, width, height));
            });
        }
    }
}

// 3 x 3 integer kernels with one corner, one edge and one middle weight: every kind of corner
// and edge weight (zero, +1, -1, other), on rows of small values, of magnitudes exactly at
// and just past the bound of exact integer sums, and of huge ones, with the image at every
// offset from a vector boundary.
TEST(ConvolveImage, Symmetric3x3IntegerKernelsAroundTheBound) {
    std::mt19937 rng(12);
    std::vector<Size> sizes = awkwardSizes(rng, 12);
    for (Size extra : {Size{6, 3}, Size{9, 3}, Size{10, 3}, Size{10, 4}, Size{41, 70}, Size{70, 5},
                       Size{300, 200}})
        sizes.push_back(extra);
    const float weights[] = {0, 1, -1, 3};
    const float middles[] = {-4, 4, -8, 0, 7};
    int round = 0;
    for (float corner : weights)
        for (float edge : weights)
            for (Size size : sizes) {
                const float middle = middles[round % 5];
                const int offset = round++ % 9;  // elements before the image in its buffer
                const std::vector<float> kernel = {corner, edge,   corner, edge,  middle,
                                                   edge,   corner, edge,   corner};
                const float weightSum =
                    4 * std::fabs(corner) + 4 * std::fabs(edge) + std::fabs(middle);
                const std::int32_t bound =
                    static_cast<std::int32_t>(((1 << 23) - 1) / std::max(weightSum, 1.0f));
                const int width = size.width, height = size.height;
                std::vector<std::int32_t> buffer(std::size_t(width) * height + offset);
                std::int32_t* source = buffer.data() + offset;
                std::uniform_int_distribution<int> column(0, width - 1);
                for (int y = 0; y < height; ++y) {
                    std::int32_t* row = source + std::size_t(y) * width;
                    // Period 8: small rows, one at the bound, one just past it, one huge.
                    const int kind = y % 8 == 4 ? 1 : y % 8 == 6 ? 2 : y % 16 == 9 ? 3 : 0;
                    const std::int32_t limit = kind == 3 ? 1 << 30 : kind == 0 ? 255 : bound;
                    const std::int32_t low = y % 16 < 8 ? -limit : 0;
                    std::uniform_int_distribution<std::int32_t> value(low, limit);
                    for (int x = 0; x < width; ++x)
                        row[x] = value(rng);
                    if (kind == 1) row[column(rng)] = rng() % 2 ? bound : -bound;
                    if (kind == 2) row[column(rng)] = rng() % 2 ? bound + 1 : -bound - 1;
                    if (kind == 3) row[column(rng)] = std::numeric_limits<std::int32_t>::min();
                }
                SCOPED_TRACE(::testing::Message()
                             << width << " x " << height << ", weights " << corner << " " << edge
                             << " " << middle << ", offset " << offset);
                std::vector<std::int32_t> plain(buffer.size() - offset);
                withPlainPath([&] {
                    ASSERT_TRUE(
                        convolveImage(source, plain.data(), width, height, kernel.data(), 3, 3));
                });
                forEachTarget([&](simd::Target) {
                    std::vector<std::int32_t> out(buffer.size());
                    ASSERT_TRUE(convolveImage(source, out.data() + offset / 2, width, height,
                                              kernel.data(), 3, 3));
                    ASSERT_TRUE(sameImage(plain.data(), out.data() + offset / 2, width, height));
                });
            }
}

// Kernels of more than 64 entries are not listed once per call but walked per block.
TEST(ConvolveImage, LargeKernelsMatchThePlainPath) {
    std::mt19937 rng(12);
    const int kernels[][2] = {{9, 9}, {11, 7}, {65, 1}, {1, 65}};
    for (const auto& dims : kernels) {
        const int kernelWidth = dims[0], kernelHeight = dims[1];
        const int width = 90, height = 80;
        SCOPED_TRACE(::testing::Message() << kernelWidth << " x " << kernelHeight);
        const std::vector<float> kernel = randomKernel<float>(rng, kernelWidth * kernelHeight, 1);
        const std::vector<std::uint8_t> bytes = randomImage<std::uint8_t>(rng, width, height);
        const std::vector<float> floats = randomImage<float>(rng, width, height);
        std::vector<std::uint8_t> plainBytes(bytes.size()), fastBytes(bytes.size());
        std::vector<float> plainFloats(floats.size()), fastFloats(floats.size());
        withPlainPath([&] {
            convolveImage(bytes.data(), plainBytes.data(), width, height, kernel.data(),
                          kernelWidth, kernelHeight);
            convolveImageSourceOrder(floats.data(), plainFloats.data(), width, height,
                                     kernel.data(), kernelWidth, kernelHeight);
        });
        forEachTarget([&](simd::Target) {
            convolveImage(bytes.data(), fastBytes.data(), width, height, kernel.data(), kernelWidth,
                          kernelHeight);
            convolveImageSourceOrder(floats.data(), fastFloats.data(), width, height, kernel.data(),
                                     kernelWidth, kernelHeight);
            EXPECT_TRUE(sameImage(plainBytes, fastBytes, width, height));
            EXPECT_TRUE(sameImage(plainFloats, fastFloats, width, height));
        });
    }
}

// convolveLine's vectors against its plain path and the definition, with specials in the
// signal and the kernel, kernels longer than the signal among them.
TEST(ConvolveLine, EveryTargetMatchesThePlainPath) {
    std::mt19937 rng(13);
    std::uniform_int_distribution<int> lengthOf(1, 300);
    for (int kernelLength = 1; kernelLength <= 9; ++kernelLength)
        for (int round = 0; round < 8; ++round) {
            const int length = round == 0 ? kernelLength - 1 + 8 : lengthOf(rng);
            if (length <= 0) continue;
            std::vector<float> signal = randomImage<float>(rng, length, 1);
            sprinkleSpecials(rng, signal);
            const std::vector<float> kernel = randomKernel<float>(rng, kernelLength, round % 3);
            std::vector<float> expected(length);
            for (int i = 0; i < length; ++i) {
                float sum = 0.0f;
                for (int j = 0; j <= std::min(i, kernelLength - 1); ++j)
                    sum = kernel[j] * signal[i - j] + sum;
                expected[i] = sum;
            }
            SCOPED_TRACE(::testing::Message()
                         << "length " << length << ", kernel " << kernelLength);
            forEachTarget([&](simd::Target) {
                std::vector<float> out(length + 1, 7.0f);
                ASSERT_TRUE(
                    convolveLine(signal.data(), out.data(), length, kernel.data(), kernelLength));
                EXPECT_EQ(out[length], 7.0f);
                out.pop_back();
                ASSERT_TRUE(sameImage(expected, out, length, 1));
            });
        }
}

}  // namespace
}  // namespace edgeview
