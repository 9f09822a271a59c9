// convolveSeparable: the documented cases, the argument tests, calls outside the documented
// limits, and every target against an independent reading of the rule bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <random>
#include <vector>

#include <edgeview/filters/convolution.h>
#include "reference.h"
#include "target_test.h"

namespace edgeview {
namespace {

using edgeview::testing::kWideRow;
using edgeview::testing::Output;
using edgeview::testing::randomImage;
using edgeview::testing::sameImage;

// Checks convolveSeparable in two ways: against small results written out by hand, and against
// reference(), a scalar model of the rule, on random and edge-case images. run() calls the tested
// function on a guarded buffer, and expectTheRule() adds a second call whose source is also its
// destination. Comparisons are of bits, so reference() has to add the same terms in the same order
// and precision as the tested code. Each random test seeds its own generator, so tests share no
// state but the constant kSmoothing and can run in any order.
EDGEVIEW_TARGET_SUITE(ConvolveSeparableTargets);

// Type of the sums in both passes. 32-bit integers are summed in float too, so a pixel beyond 2^24
// may be rounded before the first tap is applied; expected values must go through the same
// rounding.
template <typename Pixel>
using AccOf = std::conditional_t<std::is_same_v<Pixel, double>, double, float>;
// Horizontal taps widen to double with double pixels, while vertical taps are float for every
// pixel type. A test on double images therefore needs two kernels of different element types.
template <typename Pixel>
using HTapOf = std::conditional_t<std::is_same_v<Pixel, double>, double, float>;

// An independent reading of the rule: for each output, the taps whose sample lies inside,
// ascending sample position (descending tap index), first along rows, then down columns.
template <typename Pixel>
std::vector<Pixel> reference(const std::vector<Pixel>& source, int width, int height,
                             const std::vector<HTapOf<Pixel>>& kx, const std::vector<float>& ky) {
    using Acc = AccOf<Pixel>;
    // The lengths and positions are signed because s and r below go negative at the left and top
    // borders; unsigned ones would wrap and defeat the >= 0 tests.
    const long nx = static_cast<long>(kx.size()), ny = static_cast<long>(ky.size());
    // An even kernel reaches one sample further right and down than left and up. With nx = 4, cx
    // is 2 and output x reads x - 1 (tap 3) to x + 2 (tap 0); with nx = 3 it reads x - 1 to x + 1.
    const long cx = nx / 2, cy = ny / 2;
    // The row pass is kept in Acc, not converted to Pixel, so fractions and values outside the
    // pixel range reach the column pass. Rounding to a pixel here would change the results of the
    // integer types.
    std::vector<Acc> t(source.size());
    for (long y = 0; y < height; ++y)
        for (long x = 0; x < width; ++x) {
            // Starting from +0 is part of the rule: adding a product of -0 to +0 gives +0, so a
            // pixel whose products are all zeros never comes out as -0.
            Acc sum = 0;
            // Float addition is not associative, so this direction decides the last bits of the
            // sum. Counting j down makes s count up.
            for (long j = nx - 1; j >= 0; --j) {
                const long s = x + cx - j;
                // A tap outside the image is dropped and the remaining ones are not rescaled, so
                // results near a border are smaller for a kernel of positive taps.
                if (s >= 0 && s < width)
                    sum = sum + static_cast<Acc>(source[y * width + s]) * static_cast<Acc>(kx[j]);
            }
            t[y * width + x] = sum;
        }
    std::vector<Pixel> out(source.size());
    for (long y = 0; y < height; ++y)
        for (long x = 0; x < width; ++x) {
            Acc sum = 0;
            for (long j = ny - 1; j >= 0; --j) {
                const long r = y + cy - j;
                if (r >= 0 && r < height) sum = sum + t[r * width + x] * static_cast<Acc>(ky[j]);
            }
            // The one conversion to Pixel, after both passes. Before :: the language looks up only
            // namespaces and types, so reference::store is found even though this function
            // template is itself called reference.
            out[y * width + x] = reference::store<Pixel>(sum);
        }
    return out;
}

// Calls the function with separate buffers and returns what it wrote. EXPECT is used because the
// fatal ASSERT macros need a function returning void; after a failure the values still go back to
// the caller, whose own comparison then reports as well.
template <typename Pixel>
std::vector<Pixel> run(const std::vector<Pixel>& source, int width, int height,
                       const std::vector<HTapOf<Pixel>>& kx, const std::vector<float>& ky) {
    Output<Pixel> out(source.size());
    EXPECT_TRUE(convolveSeparable(source.data(), out.data(), width, height, kx.data(),
                                  static_cast<int>(kx.size()), ky.data(),
                                  static_cast<int>(ky.size())));
    // The guards show a write outside the image, which comparing the returned values alone would
    // miss.
    EXPECT_TRUE(out.guardsIntact());
    return out.values();
}

// The taps sum to 1 and are powers of two, so on bytes the sums of both passes are exact in float
// and the only rounding is the final conversion.
const std::vector<float> kSmoothing = {0.25f, 0.5f, 0.25f};

// At a corner one of three taps falls outside in each direction: 255 * 0.75 = 191.25 after the
// rows and 143.4375 after the columns, stored as 143. An edge pixel loses a tap in one direction
// only, giving 191, and the two inner pixels keep 255.
TEST_P(ConvolveSeparableTargets, ConstantImageSmoothingDarkensTheBorder) {
    const std::vector<std::uint8_t> source(4 * 3, 255);
    const std::vector<std::uint8_t> expected = {143, 191, 191, 143, 191, 255,
                                                255, 191, 143, 191, 191, 143};
    EXPECT_TRUE(sameImage(expected, run(source, 4, 3, kSmoothing, kSmoothing), 4, 3));
}

// Tells convolution from correlation, which a symmetric kernel cannot do. The impulse sits at (2,
// 2); output column 1 reads it through tap 0 and column 3 through tap 2, so the block starts with
// 100 * 1 * 1 and ends with 100 * 3 * 3. A correlation would give it mirrored, with 900 first.
TEST_P(ConvolveSeparableTargets, ImpulseReproducesTheOuterProductInStoredOrder) {
    std::vector<float> source(25, 0.0f);
    source[12] = 100.0f;
    std::vector<float> expected(25, 0.0f);
    const float block[3][3] = {{100, 200, 300}, {200, 400, 600}, {300, 600, 900}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            expected[(1 + i) * 5 + 1 + j] = block[i][j];
    const std::vector<float> k = {1, 2, 3};
    EXPECT_TRUE(sameImage(expected, run(source, 5, 5, k, k), 5, 5));
}

// With three taps the anchor is 1, so at width 2 each column has one tap outside and only border
// handling runs. Column 0 loses tap 2 and column 1 loses tap 0. The expected sums are spelled in
// the order of the rule, since 0.1, 0.7 and 1.3 are inexact and the order can matter.
TEST_P(ConvolveSeparableTargets, WidthOfTwiceTheAnchorHasNoInteriorColumns) {
    const float p = 3.0f, q = 7.0f;
    const std::vector<float> kx = {0.1f, 0.7f, 1.3f}, ky = {1.0f};
    const std::vector<float> expected = {(0.0f + p * kx[1]) + q * kx[0],
                                         (0.0f + p * kx[2]) + q * kx[1]};
    EXPECT_TRUE(sameImage(expected, run(std::vector<float>{p, q}, 2, 1, kx, ky), 2, 1));
}

// The sources include values float cannot hold: 16777217 becomes 16777216 and -33554435 becomes
// -33554436. The parentheses matter as well: each product is rounded before the next, so
// multiplying the two taps together first could give other bits.
TEST_P(ConvolveSeparableTargets, SingleTapsRoundAfterEachPass) {
    const std::vector<std::int32_t> source = {16777217, -33554435, 123456789, 7};
    const std::vector<float> kx = {1.1f}, ky = {0.3f};
    std::vector<std::int32_t> expected;
    for (std::int32_t s : source)
        expected.push_back(reference::toInt32((static_cast<float>(s) * kx[0]) * ky[0]));
    EXPECT_TRUE(sameImage(expected, run(source, 2, 2, kx, ky), 2, 2));
}

// A vertical length of zero or less is a valid call that returns true and fills the image with
// zero, unlike a horizontal length of zero, which is refused. The byte call works in place, so its
// 7s must be overwritten rather than left.
TEST_P(ConvolveSeparableTargets, NoVerticalTapsFillWithConvertedZero) {
    for (int ny : {0, -1, -4}) {
        std::vector<std::uint8_t> bytes(6, 7);
        EXPECT_TRUE(convolveSeparable(bytes.data(), bytes.data(), 3, 2, kSmoothing.data(), 3,
                                      kSmoothing.data(), ny));
        EXPECT_EQ(bytes, std::vector<std::uint8_t>(6, 0));
        std::vector<double> source(6, 1.0), out(6, -1.0);
        const double kx[] = {1.0};
        EXPECT_TRUE(
            convolveSeparable(source.data(), out.data(), 3, 2, kx, 1, kSmoothing.data(), ny));
        // The sign is tested separately because -0.0 == 0.0, so the vector comparison below would
        // accept a negative zero.
        for (double v : out)
            EXPECT_FALSE(std::signbit(v)) << v;
        EXPECT_EQ(out, std::vector<double>(6, 0.0));
    }
}

// Results of the final sum s for each destination type, with a wide image of ones and s as
// the horizontal tap: every pixel, in vector bodies and tails, converts s.
template <typename Pixel>
void expectConverted(float sum, Pixel expected) {
    // With a single tap in each direction no pixel has a border case, so the whole image must hold
    // one value and a differing pixel points at its position in the row, not at the data.
    const int width = kWideRow, height = 2;
    const std::vector<Pixel> ones(std::size_t(width) * height, Pixel{1});
    EXPECT_TRUE(sameImage(std::vector<Pixel>(ones.size(), expected),
                          run(ones, width, height, std::vector<float>{sum}, {1.0f}), width,
                          height));
}

TEST_P(ConvolveSeparableTargets, ConversionOfTheFinalSum) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float belowHalf = std::nextafter(0.5f, 0.0f);
    const std::int32_t low = std::numeric_limits<std::int32_t>::min();
    struct Case {
        float s;
        int asUint8, asUint16;
        std::int32_t asInt32;
    };
    // 2147483520 is 2^31 - 128, the largest float below 2^31, or 0x7FFFFF80. Its negative also
    // gives 0xFF80 in 16 bits; narrowing the negative integer directly would give 0x0080, so that
    // row shows that the magnitude is taken first.
    const Case cases[] = {
        {255.49f, 255, 255, 255},
        {255.5f, 0, 256, 256},
        {300.0f, 44, 300, 300},
        {-3.5f, 4, 4, -4},
        {2.5f, 3, 3, 3},
        {-2.5f, 3, 3, -3},
        {-0.4f, 0, 0, 0},
        {belowHalf, 1, 1, 1},
        {65535.49f, 255, 65535, 65535},
        {65535.5f, 0, 0, 65536},
        {-7.5f, 8, 8, -8},
        {nan, 0, 0, low},
        {inf, 0, 0, low},
        {-inf, 0, 0, low},
        {3e9f, 0, 0, low},
        {-3e9f, 0, 0, low},
        {2147483648.0f, 0, 0, low},
        {-2147483648.0f, 0, 0, low},
        {2147483520.0f, 0x80, 0xFF80, 2147483520},
        {-2147483520.0f, 0x80, 0xFF80, -2147483520},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s);
        expectConverted(c.s, static_cast<std::uint8_t>(c.asUint8));
        expectConverted(c.s, static_cast<std::uint16_t>(c.asUint16));
        expectConverted(c.s, c.asInt32);
    }
}

// The order of the argument tests is fixed here as well: a bad pointer, width or horizontal length
// returns false even when the height is negative, a case that otherwise throws.
TEST(ConvolveSeparable, ArgumentFailuresLeaveTheDestinationUntouched) {
    const std::uint8_t source[4] = {1, 2, 3, 4};
    std::uint8_t out[4] = {9, 9, 9, 9};
    const float* k = kSmoothing.data();
    struct Case {
        const char* what;
        const std::uint8_t* source;
        std::uint8_t* destination;
        int width, height;
        const float* kx;
        int nx;
        const float* ky;
    };
    // The oversized rows pass a buffer of four elements, so they must be refused before any pixel
    // is touched. 46341 * 46341 is 2147488281, just past 2147483647, and 65536 * 65536 is 2^32,
    // which a 32-bit product would wrap to 0 and take for an empty image.
    for (const Case& c : {
             Case{"null source", nullptr, out, 2, 2, k, 3, k},
             Case{"null destination", source, nullptr, 2, 2, k, 3, k},
             Case{"null horizontal", source, out, 2, 2, nullptr, 3, k},
             Case{"null vertical", source, out, 2, 2, k, 3, nullptr},
             Case{"width 0", source, out, 0, 2, k, 3, k},
             Case{"negative width", source, out, -2, 2, k, 3, k},
             Case{"nx 0", source, out, 2, 2, k, 0, k},
             Case{"negative nx", source, out, 2, 2, k, -1, k},
             // Tested before the height, so no invalid-length error.
             Case{"null source, negative height", nullptr, out, 2, -2, k, 3, k},
             Case{"nx 0, negative height", source, out, 2, -2, k, 0, k},
             Case{"more than 2^31 - 1 elements", source, out, 46341, 46341, k, 3, k},
             Case{"2^32 elements", source, out, 65536, 65536, k, 3, k},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(
            convolveSeparable(c.source, c.destination, c.width, c.height, c.kx, c.nx, c.ky, 3));
        EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4), std::vector<std::uint8_t>(4, 9));
    }
}

TEST(ConvolveSeparable, NegativeHeightIsAnInvalidArrayLength) {
    std::vector<float> out(4, 9.0f);
    // The lowest int is a case of its own: times the width of 2 it is -2^32, which wraps to 0 in
    // 32 bits and would pass for height zero.
    for (int height : {-1, -3, std::numeric_limits<int>::min()}) {
        EXPECT_THROW(convolveSeparable(out.data(), out.data(), 2, height, kSmoothing.data(), 3,
                                       kSmoothing.data(), 3),
                     std::bad_array_new_length);
        // No vertical taps must not turn the call into a successful zero fill: the height is
        // rejected on this path too.
        EXPECT_THROW(convolveSeparable(out.data(), out.data(), 2, height, kSmoothing.data(), 3,
                                       kSmoothing.data(), 0),
                     std::bad_array_new_length);
    }
    EXPECT_EQ(out, std::vector<float>(4, 9.0f));
}

// Height zero is a success with no work, whereas width zero is an argument failure. A vertical
// length of 0 is included because its zero fill must also cover no pixels.
TEST_P(ConvolveSeparableTargets, HeightZeroWritesNothing) {
    std::uint8_t out[2] = {9, 9};
    for (int ny : {0, 1, 3, 7}) {
        EXPECT_TRUE(convolveSeparable(out, out, 2, 0, kSmoothing.data(), 3, kSmoothing.data(), ny));
        EXPECT_EQ(out[0], 9);
        EXPECT_EQ(out[1], 9);
    }
}

// Compares two runs of the same function, so a failure here is about sharing the buffer and not
// about the rule. Writing a row in place destroys the source of later outputs that still need it,
// so the row pass has to have consumed those pixels first.
TEST_P(ConvolveSeparableTargets, SourceMayBeTheDestination) {
    std::mt19937 rng(7);
    for (int ny : {1, 2, 3, 6}) {
        for (int width : {1, 5, 37, kWideRow}) {
            const int height = 9;
            const auto image = randomImage<std::uint8_t>(rng, width, height);
            // The parentheses make ky hold ny copies of 0.37, where braces would make a list of
            // two elements.
            const std::vector<float> kx = {0.2f, 0.3f, 0.5f}, ky(ny, 0.37f);
            const auto separate = run(image, width, height, kx, ky);
            auto shared = image;
            EXPECT_TRUE(convolveSeparable(shared.data(), shared.data(), width, height, kx.data(), 3,
                                          ky.data(), ny));
            EXPECT_TRUE(sameImage(separate, shared, width, height));
        }
    }
    // The smoothing's own path in place (its walk down the columns cannot be).
    for (int width : {5, 37, 70, kWideRow}) {
        const int height = 40;
        const auto image = randomImage<std::uint8_t>(rng, width, height);
        const auto separate = run(image, width, height, kSmoothing, kSmoothing);
        auto shared = image;
        EXPECT_TRUE(convolveSeparable(shared.data(), shared.data(), width, height,
                                      kSmoothing.data(), 3, kSmoothing.data(), 3));
        EXPECT_TRUE(sameImage(separate, shared, width, height));
    }
}

// Kernels longer than the image: the taps that fall inside, nothing else read or written
// (the sanitizer build checks the latter).
TEST_P(ConvolveSeparableTargets, KernelsLongerThanTheImageKeepToTheRule) {
    std::mt19937 rng(11);
    // Seven taps have anchor 3. On a width of 1 the only sample is reached through tap 3, the
    // others falling outside, and even at width 6 no column has all its taps inside.
    const std::vector<float> seven = {0.5f, -1.25f, 2.0f, 3.0f, 0.75f, -0.5f, 1.5f};
    for (int width : {1, 2, 3, 6}) {
        for (int height : {1, 2, 3, 5}) {
            SCOPED_TRACE(::testing::Message() << width << " x " << height);
            const auto image = randomImage<float>(rng, width, height);
            EXPECT_TRUE(sameImage(reference(image, width, height, seven, seven),
                                  run(image, width, height, seven, seven), width, height));
            const std::vector<float> three = {0.25f, 0.5f, 0.25f};
            EXPECT_TRUE(sameImage(reference(image, width, height, three, seven),
                                  run(image, width, height, three, seven), width, height));
            const auto bytes = randomImage<std::uint8_t>(rng, width, height);
            EXPECT_TRUE(sameImage(reference(bytes, width, height, seven, three),
                                  run(bytes, width, height, seven, three), width, height));
            const auto words = randomImage<std::uint16_t>(rng, width, height);
            EXPECT_TRUE(sameImage(reference(words, width, height, seven, seven),
                                  run(words, width, height, seven, seven), width, height));
            const auto doubles = randomImage<double>(rng, width, height);
            // Widening float taps to double is exact, so the double images are filtered with the
            // same numbers as the float ones.
            const std::vector<double> sevenWide(seven.begin(), seven.end());
            EXPECT_TRUE(sameImage(reference(doubles, width, height, sevenWide, seven),
                                  run(doubles, width, height, sevenWide, seven), width, height));
        }
    }
}

TEST_P(ConvolveSeparableTargets, MatchesTheRule) {
    std::mt19937 rng(5);
    // Pairing n with 8 - n runs each length from 1 to 7 in both directions in seven steps: 1 with
    // 7, 2 with 6, and so on. The two lengths share their parity, so mixed odd and even pairs are
    // left to expectTheRuleOnRandomImages.
    for (int n : {1, 2, 3, 4, 5, 6, 7}) {
        std::vector<float> kx(n), ky(8 - n);
        for (float& k : kx)
            k = std::uniform_real_distribution<float>(-2, 2)(rng);
        for (float& k : ky)
            k = std::uniform_real_distribution<float>(-2, 2)(rng);
        const auto image = randomImage<float>(rng, 19, 13);
        EXPECT_TRUE(
            sameImage(reference(image, 19, 13, kx, ky), run(image, 19, 13, kx, ky), 19, 13));
        const auto ints = randomImage<std::int32_t>(rng, 19, 13);
        EXPECT_TRUE(sameImage(reference(ints, 19, 13, kx, ky), run(ints, 19, 13, kx, ky), 19, 13));
    }
}

// Bit-for-bit equality, except that any two NaNs match: when two NaNs meet in a sum, IEEE 754
// lets either propagate and the compiler may order the scalar operands either way, so the
// payload and sign of such a NaN are not part of the result.
template <typename Pixel>
::testing::AssertionResult sameResult(const std::vector<Pixel>& expected,
                                      const std::vector<Pixel>& got, int width, int height) {
    if constexpr (std::is_floating_point_v<Pixel>) {
        std::vector<Pixel> a = expected, b = got;
        // Only positions where both sides are NaN are levelled; a NaN against a number still
        // fails. The loop stops at the shorter vector and leaves a difference in size for
        // sameImage to judge.
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
            if (std::isnan(a[i]) && std::isnan(b[i])) a[i] = b[i];
        return sameImage(a, b, width, height);
    } else {
        return sameImage(expected, got, width, height);
    }
}

// The target of the running test against the rule, with separate buffers and in place.
template <typename Pixel>
void expectTheRule(const std::vector<Pixel>& image, int width, int height,
                   const std::vector<HTapOf<Pixel>>& kx, const std::vector<float>& ky) {
    SCOPED_TRACE(::testing::Message()
                 << width << " x " << height << ", nx " << kx.size() << ", ny " << ky.size());
    const std::vector<Pixel> expected = reference(image, width, height, kx, ky);
    EXPECT_TRUE(sameResult(expected, run(image, width, height, kx, ky), width, height));
    // The in-place result is held to the rule itself, not to the first run, so each of the two
    // calls can fail on its own.
    auto shared = image;
    EXPECT_TRUE(convolveSeparable(shared.data(), shared.data(), width, height, kx.data(),
                                  static_cast<int>(kx.size()), ky.data(),
                                  static_cast<int>(ky.size())));
    EXPECT_TRUE(sameResult(expected, shared, width, height));
}

template <typename T>
std::vector<T> randomKernel(std::mt19937& rng, int n) {
    std::vector<T> kernel(n);
    // Values are drawn as double for both tap types, so float and double kernels consume the
    // generator alike and differ only by the final cast.
    std::uniform_real_distribution<double> value(-1.5, 1.5);
    for (T& k : kernel)
        k = static_cast<T>(value(rng));
    return kernel;
}

// Taps of every kind: NaN, infinities, huge, halves and zero among plain ones.
template <typename T>
std::vector<T> specialKernel(std::mt19937& rng, int n) {
    // 3e38 is close to the float limit of about 3.4e38, so a float pixel of 2 already overflows to
    // infinity, and infinities of opposite sign then add to NaN. In double the same tap stays
    // finite for ordinary pixels.
    const T specials[] = {std::numeric_limits<T>::quiet_NaN(),
                          std::numeric_limits<T>::infinity(),
                          -std::numeric_limits<T>::infinity(),
                          T(3e38),
                          T(-3e38),
                          T(0.5),
                          T(-0.5),
                          T(0)};
    std::vector<T> kernel = randomKernel<T>(rng, n);
    // About half the taps are replaced, so special and plain terms meet in one sum.
    for (T& k : kernel)
        if (rng() % 2 == 0) k = specials[rng() % std::size(specials)];
    return kernel;
}

// All kernel length pairs 1..7 on awkward sizes, wide rows with plain and special taps, and
// a few large images.
template <typename Pixel>
void expectTheRuleOnRandomImages(std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> side(1, 70);
    for (int nx = 1; nx <= 7; ++nx)
        for (int ny = 1; ny <= 7; ++ny) {
            // The sides are raised to the kernel lengths, which keeps this loop to kernels no
            // longer than the image.
            const int width = std::max(side(rng), nx), height = std::max(side(rng), ny);
            expectTheRule(randomImage<Pixel>(rng, width, height), width, height,
                          randomKernel<HTapOf<Pixel>>(rng, nx), randomKernel<float>(rng, ny));
        }
    for (int n = 1; n <= 7; ++n) {
        // Here the vertical kernel may be taller than the image: n = 1 gives 3 rows and 7 taps.
        // Adding 11 to the width per step also varies how many pixels are left over after whole
        // vectors.
        const int width = kWideRow + n * 11, height = 2 + n;
        expectTheRule(randomImage<Pixel>(rng, width, height), width, height,
                      randomKernel<HTapOf<Pixel>>(rng, n), randomKernel<float>(rng, 8 - n));
        expectTheRule(randomImage<Pixel>(rng, width, height), width, height,
                      specialKernel<HTapOf<Pixel>>(rng, n), specialKernel<float>(rng, 8 - n));
    }
    for (int n : {3, 4, 7}) {
        expectTheRule(randomImage<Pixel>(rng, 300, 200), 300, 200,
                      randomKernel<HTapOf<Pixel>>(rng, n), randomKernel<float>(rng, n));
    }
}

TEST_P(ConvolveSeparableTargets, EightBitMatchesTheRule) {
    expectTheRuleOnRandomImages<std::uint8_t>(1);
}
TEST_P(ConvolveSeparableTargets, SixteenBitMatchesTheRule) {
    expectTheRuleOnRandomImages<std::uint16_t>(2);
}
TEST_P(ConvolveSeparableTargets, ThirtyTwoBitMatchesTheRule) {
    expectTheRuleOnRandomImages<std::int32_t>(3);
}
TEST_P(ConvolveSeparableTargets, FloatMatchesTheRule) {
    expectTheRuleOnRandomImages<float>(4);
}
TEST_P(ConvolveSeparableTargets, DoubleMatchesTheRule) {
    expectTheRuleOnRandomImages<double>(5);
}

// Kernels whose sums land on .5 exactly (the rounding boundary of every integer conversion),
// with the smoothing kernel among them, on every width up to 70.
TEST_P(ConvolveSeparableTargets, RoundingBoundariesMatchTheRule) {
    std::mt19937 rng(6);
    // Quarters and halves of integers land on .5 often: bytes 1, 0, 1 under the first kernel give
    // exactly 0.5. The thirds are inexact and come close to such boundaries without that
    // guarantee.
    const std::vector<std::vector<float>> kernels = {{0.25f, 0.5f, 0.25f},
                                                     {0.5f, 0.5f},
                                                     {1.5f},
                                                     {-0.25f, 0.75f, 0.5f, -0.125f},
                                                     {1.0f / 3, 1.0f / 3, 1.0f / 3}};
    for (int width = 1; width <= 70; ++width) {
        const int height = 1 + width % 9;
        for (const auto& kx : kernels) {
            // Rotates the vertical kernel with the width instead of running all pairs: at width 5
            // a three-tap kx gives index 8 % 5 = 3, the four-tap kernel.
            const auto& ky = kernels[(width + kx.size()) % kernels.size()];
            // size / 2 * 2 is twice the anchor: 0 for one tap, 2 for two or three, 4 for four.
            // Smaller images are skipped here; KernelsLongerThanTheImageKeepToTheRule covers that
            // range.
            if (width < static_cast<int>(kx.size() / 2 * 2) ||
                height < static_cast<int>(ky.size() / 2 * 2))
                continue;
            expectTheRule(randomImage<std::uint8_t>(rng, width, height), width, height, kx, ky);
            std::vector<std::uint16_t> high(static_cast<std::size_t>(width) * height);
            // Values from 65528 to 65535 put many sums at the top of the 16-bit range, where
            // rounding up to 65536 wraps to 0.
            for (auto& v : high)
                v = static_cast<std::uint16_t>(65535 - rng() % 8);
            expectTheRule(high, width, height, kx, ky);
            std::vector<std::int32_t> ints = randomImage<std::int32_t>(rng, width, height);
            for (auto& v : ints)
                v = v / 64;  // halves stay exact below 2^24
            expectTheRule(ints, width, height, kx, ky);
        }
    }
}

// 8-bit images with kernels of small multiples of powers of two (computed exactly in
// integers): symmetric 3-tap ones with and without unit outer taps, wrapping results,
// negative taps, the numerator and shift limits on both sides, all lengths 1 to 7.
TEST_P(ConvolveSeparableTargets, DyadicKernelsMatchTheRule) {
    std::mt19937 rng(9);
    const std::vector<std::vector<float>> kernels = {
        {0.25f, 0.5f, 0.25f},
        {0.375f, 0.25f, 0.375f},
        {1, 2, 1},
        {-0.5f, 1, -0.5f},
        {0.125f, 0.75f, 0.125f},
        {1.0f / 8, 6.0f / 8, 1.0f / 8},
        {3.0f / 16, 10.0f / 16, 3.0f / 16},
        {2, 5, 2},
        {0.5f, 0.5f},
        {1},
        {-3},
        {0.25f, 0.25f, 0.25f, 0.25f},
        {1.0f / 16, 0.25f, 0.375f, 0.25f, 1.0f / 16},
        {1.0f / 32768, 0.5f, 0.25f},
        {1.0f / 65536, 0.5f, 0.25f},
        {0.125f, -0.25f, 0.5f, 1, 0.5f, -0.25f, 0.125f}};
    std::uniform_int_distribution<int> side(1, 70);
    // The step of 1, 2 or 3 thins the pairs: the first kernel meets all the others, the second
    // every other one, the third every third.
    for (std::size_t a = 0; a < kernels.size(); ++a)
        for (std::size_t b = 0; b < kernels.size(); b += 1 + a % 3) {
            const auto &kx = kernels[a], &ky = kernels[b];
            // The explicit <int> is needed because side() yields int and the kernel size
            // std::size_t, so std::max could not deduce one type.
            const int width = std::max<int>(side(rng), kx.size() / 2 * 2);
            const int height = std::max<int>(side(rng) / 4 + 1, ky.size() / 2 * 2);
            expectTheRule(randomImage<std::uint8_t>(rng, width, height), width, height, kx, ky);
        }
    // Pairs at the 16-bit limits: unsigned sums up to 65280 (binomial 5-tap both ways, also
    // unnormalised so that the bytes wrap), one over; signed sums over 32767.
    const std::vector<float> binomial = {1.0f / 16, 0.25f, 0.375f, 0.25f, 1.0f / 16};
    const std::vector<float> binomialOver = {1.0f / 16, 0.25f, 7.0f / 16, 0.25f, 1.0f / 16};
    const std::vector<float> wholeBinomial = {1, 4, 6, 4, 1};
    const std::vector<float> signedFive = {-1.0f / 16, 0.25f, 0.375f, 0.25f, -1.0f / 16};
    // In sixteenths the binomial sums to 16, so both passes reach 16 * 16 * 255 = 65280, and 7 in
    // place of 6 gives 16 * 17 * 255 = 69360, past 65535. The signed kernel's positive taps sum to
    // 14, so with the binomial it can reach 14 * 16 * 255 = 57120, over 32767. The last pair stays
    // inside: at most (14 * 3 + 2 * 1) * 255 = 11220.
    for (const auto& [kx, ky] :
         {std::pair{binomial, binomial}, std::pair{wholeBinomial, wholeBinomial},
          std::pair{binomial, binomialOver}, std::pair{signedFive, binomial},
          std::pair{signedFive, std::vector<float>{0.5f, 1, -0.5f}}}) {
        for (int width : {5, 33, 64, 70})
            expectTheRule(randomImage<std::uint8_t>(rng, width, 9), width, 9, kx, ky);
    }
    // The smoothing kernel on every width to 70 and short heights.
    for (int width = 1; width <= 70; ++width)
        for (int height : {2, 3, 4, 7}) {
            expectTheRule(randomImage<std::uint8_t>(rng, width, height), width, height, kSmoothing,
                          kSmoothing);
        }
    expectTheRule(randomImage<std::uint8_t>(rng, 300, 200), 300, 200, kSmoothing, kSmoothing);
    // Odd sides with two different kernels, three taps along rows and the five-tap binomial down
    // columns. They are picked by index, so inserting into the list above changes this case.
    expectTheRule(randomImage<std::uint8_t>(rng, 301, 199), 301, 199, kernels[1], kernels[12]);
}

// The conversions in lanes: a wide row through one tap per direction, so every pixel's sum
// is (0 + v * k) * 1, against the rule, each value at many lane positions.
template <typename Pixel>
void expectLaneConversions(const std::vector<Pixel>& values) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const int width = kWideRow, height = 2;
    std::vector<Pixel> image(std::size_t(width) * height);
    // The i / 5 drift is needed as well as the factor 7: with the 21 int32 values, i * 7 alone
    // would visit only indices 0, 7 and 14.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = values[(i * 7 + i / 5) % values.size()];
    // Several taps aim at a limit. 1.00390625 is 257 / 256 and takes 128 to 128.5; 8421504.5f is
    // stored as 8421504, which times 255 is 2147483520, the largest float that still fits int32;
    // 2147483648 takes even a pixel of 1 out of range.
    for (float k : {0.5f, -0.5f, 1.5f, -3.25f, 1.00390625f, 1e30f, -1e30f, inf, -inf, nan, 0.0f,
                    16777216.0f, 2147483648.0f, 8421504.5f, 1.0f / 3}) {
        SCOPED_TRACE(k);
        std::vector<Pixel> expected;
        for (Pixel v : image)
            expected.push_back(reference::store<Pixel>((0.0f + static_cast<float>(v) * k) * 1.0f));
        EXPECT_TRUE(sameImage(expected, run(image, width, height, {k}, {1.0f}), width, height));
    }
}

TEST_P(ConvolveSeparableTargets, LaneConversionsMatchTheRule) {
    // 2147483647 rounds up to 2^31 on conversion to float, so even its input conversion leaves the
    // int32 range, while 2147483520 is exact. The minimum is written as a subtraction because
    // 2147483648 does not fit in int.
    const std::vector<std::int32_t> ints = {
        0,     1, -1, 5, -5,      16777217,   -16777219,   2147483647, -2147483647 - 1, 255,    511,
        65535, 3, -3, 7, 1 << 30, 2147483520, -2147483520, -(1 << 30), 12345677,        4294967};
    const std::vector<std::uint16_t> words = {0,     1,     5, 255, 256,   65535,
                                              65534, 32768, 3, 7,   43690, 40000};
    const std::vector<std::uint8_t> bytes = {0, 1, 5, 127, 128, 255, 254, 3, 7, 170, 85, 129};
    expectLaneConversions(ints);
    expectLaneConversions(words);
    expectLaneConversions(bytes);
}

// NaN, infinities, huge values, signed zeros and subnormals in the float members.
template <typename Pixel>
void expectSpecialValuesMatchPlain(std::uint32_t seed) {
    std::mt19937 rng(seed);
    using L = std::numeric_limits<Pixel>;
    // The subnormal and the smallest normal value would expose arithmetic that flushes tiny
    // results to zero, and the largest value overflows under a tap only slightly above 1.
    const Pixel specials[] = {L::quiet_NaN(), L::infinity(), -L::infinity(),  L::max(), -L::max(),
                              -0.0,           0.0,           L::denorm_min(), L::min()};
    for (int n : {1, 2, 3, 5, 7}) {
        const int width = 17 + n * 5, height = 3 + n * 2;
        auto image = randomImage<Pixel>(rng, width, height);
        for (auto& v : image)
            if (rng() % 4 == 0) v = specials[rng() % std::size(specials)];
        auto kx = randomKernel<HTapOf<Pixel>>(rng, n);
        auto ky = randomKernel<float>(rng, 8 - n);
        expectTheRule(image, width, height, kx, ky);
        // Zero taps turn infinities into NaN; a huge tap overflows.
        kx[0] = 0;
        // The zero tap is horizontal and the huge one vertical, so a NaN made along a row is then
        // carried down the columns.
        ky[0] = 3e38f;
        expectTheRule(image, width, height, kx, ky);
    }
    // All-zero sums: the result must be +0 whatever the signs of the products.
    std::vector<Pixel> zeros(40 * 6, -0.0);
    // Products of -0 with taps of both signs give zeros of both signs. The bit comparison tells +0
    // from -0, so the sum's start at +0 is checked and not just its value.
    expectTheRule(zeros, 40, 6, {-1.0, 2.0, -3.0}, {-1.0f, 0.5f, 1.0f});
}

TEST_P(ConvolveSeparableTargets, FloatSpecialValuesMatchTheRule) {
    expectSpecialValuesMatchPlain<float>(7);
}
TEST_P(ConvolveSeparableTargets, DoubleSpecialValuesMatchTheRule) {
    expectSpecialValuesMatchPlain<double>(8);
}

}  // namespace
}  // namespace edgeview
