// convolveImageZoned: the float-kernel member against convolveImage's 8-bit member, the
// integer-kernel member's wrapping sums and double-precision rounding, the zones, the
// argument results, and every target against the definition on rows wide enough for the
// vector bodies and their tails.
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

// Two overloads are exercised, one with a float kernel and one with an integer kernel and a
// separate scale. The integer tests that compare whole pictures go through zonedIntegerGives,
// which takes an expected image written out by hand, worked out one pixel at a time, or built by
// integerReference. The float tests call the member directly and mostly take their expectation
// from the reference namespace. The two randomised tests share zonedLayouts and hand it their own
// fixed-seed generator, so layouts, pictures and weights come from one sequence and reordering any
// draw changes every later case.
EDGEVIEW_TARGET_SUITE(ConvolveImageZonedTargets);

// The integer member by the definition: wrapping sum of the in-image terms, then the scale.
std::vector<std::uint8_t> integerReference(const std::vector<std::uint8_t>& source, int width,
                                           int height, const std::vector<std::int32_t>& kernel,
                                           float scale, int kernelWidth, int kernelHeight) {
    std::vector<std::uint8_t> out(source.size());
    // With an even side the centre lies past the middle: a width of 4 gives cx = 2, so the taps
    // read from x + 2 down to x - 1.
    const int cx = kernelWidth / 2, cy = kernelHeight / 2;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // 64 bits hold the exact sum: the kernels here have at most 49 taps, and 49 * 255 *
            // 2^31 is below 2^45, so signed overflow cannot occur before the deliberate wrap
            // below.
            std::int64_t sum = 0;
            for (int k = 0; k < kernelHeight; ++k)
                for (int m = 0; m < kernelWidth; ++m) {
                    // The kernel is flipped, since a growing m moves the read to the left. For {1,
                    // 2, 3} over {10, 0, 0, 0}, pixel 0 meets the 10 at m = 1 and gives 20, and
                    // pixel 1 meets it at m = 2 and gives 30.
                    const int sy = y + cy - k, sx = x + cx - m;
                    // A tap outside the picture adds nothing and the scale is not adjusted for it,
                    // so borders under a box kernel come out darker.
                    if (sy < 0 || sy >= height || sx < 0 || sx >= width) continue;
                    sum += std::int64_t{source[sy * width + sx]} * kernel[k * kernelWidth + m];
                }
            // Reducing once at the end equals wrapping at every addition, because both work modulo
            // 2^32. For example 255 * 16843009 = 2^32 - 1 becomes -1, and only then is the scale
            // applied.
            const auto wrapped = static_cast<std::int32_t>(static_cast<std::uint32_t>(sum));
            out[y * width + x] = reference::scaledToUint8(wrapped, scale);
        }
    return out;
}

// The integer member into a fresh sentinel-filled output, its result asserted; the output
// is compared with `expected` and its guards checked.
::testing::AssertionResult zonedIntegerGives(const std::vector<std::uint8_t>& expected,
                                             const std::vector<std::uint8_t>& source, int width,
                                             int height, const std::vector<std::int32_t>& kernel,
                                             float scale, int kernelWidth, int kernelHeight) {
    Output<std::uint8_t> out(source.size());
    // A refused call is reported as such here, before the buffer is compared, so it does not show
    // up as a pixel mismatch.
    if (!convolveImageZoned(source.data(), out.data(), width, height, kernel.data(), scale,
                            kernelWidth, kernelHeight))
        return ::testing::AssertionFailure() << "returned false";
    return out.holds(expected, width, height);
}

// The expected bytes are literals and do not pass through integerReference, so a mistake shared by
// that function and the member would still show.
TEST_P(ConvolveImageZonedTargets, IntegerKernelCases) {
    struct Case {
        const char* what;
        int width, height;
        std::vector<std::uint8_t> source;
        std::vector<std::int32_t> kernel;
        float scale;
        int kernelWidth, kernelHeight;
        std::vector<std::uint8_t> expected;
    };
    std::vector<std::uint8_t> impulse(25, 0), blurred(25, 0);
    // Index 12 is row 2, column 2, the centre of the 5 x 5 picture, so the whole 3 x 3 response
    // stays clear of the borders.
    impulse[12] = 255;
    // These are 255 / 16 times the kernel's 1, 2 and 4, rounded: 15.9375 gives 16, 31.875 gives 32
    // and 63.75 gives 64.
    const int weights[9] = {16, 32, 16, 32, 64, 32, 16, 32, 16};
    // Places the nine values in rows 1 to 3 and columns 1 to 3; i = 5 lands on row 2, column 3,
    // index 13.
    for (int i = 0; i < 9; ++i)
        blurred[(1 + i / 3) * 5 + 1 + i % 3] = weights[i];
    // In the box mean a corner keeps 4 taps (4 * 90 / 9 = 40), an edge 6 (60) and the interior all
    // 9 (90). In the last case the final pixel sums 20 - 2 * 30 = -40 and is stored as 40.
    const std::vector<Case> cases = {
        {"orientation", 4, 1, {10, 0, 0, 0}, {1, 2, 3}, 1.0f, 3, 1, {20, 30, 0, 0}},
        {"box mean, left-out taps count as zero",
         5,
         5,
         std::vector<std::uint8_t>(25, 90),
         std::vector<std::int32_t>(9, 1),
         1.0f / 9,
         3,
         3,
         {40, 60, 60, 60, 40, 60, 90, 90, 90, 60, 60, 90, 90,
          90, 60, 60, 90, 90, 90, 60, 40, 60, 60, 60, 40}},
        {"binomial impulse", 5, 5, impulse, {1, 2, 1, 2, 4, 2, 1, 2, 1}, 0.0625f, 3, 3, blurred},
        {"negative sum stores its magnitude",
         3,
         1,
         {10, 20, 30},
         {1, -2, 1},
         1.0f,
         3,
         1,
         {0, 0, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(zonedIntegerGives(c.expected, c.source, c.width, c.height, c.kernel, c.scale,
                                      c.kernelWidth, c.kernelHeight));
    }
}

TEST_P(ConvolveImageZonedTargets, IntegerKernelScaleRounding) {
    // A wide image of ones, kernel (1): every byte is the rounding of the scale itself, with
    // the 0.5 added in double precision.
    const float inf = std::numeric_limits<float>::infinity();
    // The float just below 0.5 tells the precisions apart: adding 0.5 in float would round up to
    // 1, while in double the sum stays below 1 and truncates to 0. Results past 255 keep their low
    // 8 bits, so 300 gives 44 and 255.5, rounded to 256, gives 0. 2147483520 is 2^31 - 128, the
    // largest float below 2^31, and its low byte is 0x80.
    const struct {
        float scale;
        int expected;
    } cases[] = {{0.5f, 1},
                 {std::nextafter(0.5f, 0.0f), 0},
                 {2.5f, 3},
                 {-2.5f, 3},
                 {255.5f, 0},
                 {300.0f, 44},
                 {std::numeric_limits<float>::quiet_NaN(), 0},
                 {inf, 0},
                 {-inf, 0},
                 {3e9f, 0},
                 {2147483648.0f, 0},  // 2^31: past the range
                 {2147483520.0f, 0x80},
                 {-2147483520.0f, 0x80},
                 {-2147483648.0f, 0}};  // |f| + 0.5 is past the range too
    const int width = kWideRow, height = 2;
    const std::vector<std::uint8_t> ones(std::size_t(width) * height, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        EXPECT_TRUE(zonedIntegerGives(
            std::vector<std::uint8_t>(ones.size(), static_cast<std::uint8_t>(c.expected)), ones,
            width, height, {1}, c.scale, 1, 1));
    }
}

// Every byte against weights and scales that reach NaN, infinities, +-2^31 and wrapping, each
// value at many lane positions.
TEST_P(ConvolveImageZonedTargets, IntegerKernelLaneConversions) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const int width = kWideRow, height = 3;
    const std::uint8_t values[] = {0, 1, 2, 3, 5, 127, 128, 129, 170, 254, 255};
    std::vector<std::uint8_t> source(std::size_t(width) * height);
    // The step of 7 visits all 11 values because the two numbers share no factor; i / 5 shifts the
    // cycle every five pixels, so the pattern does not simply repeat every 11.
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = values[(i * 7 + i / 5) % std::size(values)];
    // Several of these meet the limits at byte 255: 8421504 gives 2^31 - 128, just in range;
    // -8421505 gives -2^31 - 127, which wraps to 2147483521; 16843009 gives 2^32 - 1, which wraps
    // to -1. INT32_MIN wraps to 0 for even bytes and stays INT32_MIN for odd ones.
    const std::int32_t weights[] = {1, -1, 3, 8421504, -8421505, 16843009, INT32_MAX, INT32_MIN};
    // The infinite scales also produce NaN, since a sum of 0 times infinity is NaN; the source
    // contains zero bytes for this.
    const float scales[] = {1.0f, 0.5f, -0.5f, 1.5f, 1.0f / 3, 1e-6f, nan, inf, -inf, 3e38f, 0.0f};
    for (std::int32_t w : weights)
        for (float scale : scales) {
            SCOPED_TRACE(::testing::Message() << "weight " << w << ", scale " << scale);
            std::vector<std::uint8_t> expected(source.size());
            for (std::size_t i = 0; i < source.size(); ++i) {
                // Multiplying as unsigned makes the wrap well defined, where the same product in
                // signed arithmetic would overflow. With a 1 x 1 kernel this single product is the
                // whole sum.
                const auto sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(source[i]) *
                                                           static_cast<std::uint32_t>(w));
                expected[i] = reference::scaledToUint8(sum, scale);
            }
            ASSERT_TRUE(zonedIntegerGives(expected, source, width, height, {w}, scale, 1, 1));
        }
}

// The float member's conversion in lanes: special weights on a wide image.
TEST_P(ConvolveImageZonedTargets, FloatKernelLaneConversions) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const int width = kWideRow, height = 3;
    std::vector<std::uint8_t> source(std::size_t(width) * height);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<std::uint8_t>((i * 37 + i / 7) % 256);
    // 16777216 is 2^24, so byte 127 stays below 2^31 and byte 128 reaches it exactly. Floats of
    // this size are 1 apart, so 8421504.5f is held as 8421504, and byte 255 then gives 2^31 - 128.
    for (float k : {0.5f, -0.5f, 1.5f, 2.5f, nan, inf, -inf, 3e38f, 16777216.0f, 8421504.5f,
                    1.0f / 3, 0.0f}) {
        SCOPED_TRACE(::testing::Message() << "weight " << k);
        std::vector<std::uint8_t> expected(source.size());
        // Adding 0.0f follows a sum that starts at zero: byte 0 under weight -0.5 gives -0, which
        // the addition turns into +0.
        for (std::size_t i = 0; i < source.size(); ++i)
            expected[i] = reference::toUint8(static_cast<float>(source[i]) * k + 0.0f);
        Output<std::uint8_t> out(source.size());
        ASSERT_TRUE(convolveImageZoned(source.data(), out.data(), width, height, &k, 1, 1));
        EXPECT_TRUE(out.holds(expected, width, height));
    }
}

// Uses the same picture and weights as the integer "orientation" case, which holds both members to
// the same flip of the kernel.
TEST_P(ConvolveImageZonedTargets, FloatKernelOrientation) {
    const std::uint8_t source[4] = {10, 0, 0, 0};
    const float kernel[3] = {1, 2, 3};
    Output<std::uint8_t> out(4);
    ASSERT_TRUE(convolveImageZoned(source, out.data(), 4, 1, kernel, 3, 1));
    EXPECT_TRUE(out.holds({20, 30, 0, 0}, 4, 1));
}

TEST_P(ConvolveImageZonedTargets, ArgumentTestsAndTheirResults) {
    const std::uint8_t source[6] = {1, 2, 3, 4, 5, 6};
    const float floats[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    const std::int32_t ints[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    std::uint8_t out[6];
    // The fill is neither 0 nor a source value, so an untouched buffer can be told from a zeroed
    // one.
    auto reset = [&] { std::fill(out, out + 6, 0xEE); };
    auto untouched = [&] { return std::all_of(out, out + 6, [](int v) { return v == 0xEE; }); };
    // Runs one set of arguments through both members. The buffer is refilled before each call, so
    // the second check cannot pass or fail on what the first call wrote; check receives only the
    // result and looks at the buffer through its own captures.
    auto both = [&](const std::uint8_t* s, std::uint8_t* d, int width, int height, bool nullKernel,
                    int kernelWidth, int kernelHeight, auto&& check) {
        reset();
        check(convolveImageZoned(s, d, width, height, nullKernel ? nullptr : floats, kernelWidth,
                                 kernelHeight));
        reset();
        check(convolveImageZoned(s, d, width, height, nullKernel ? nullptr : ints, 1.0f,
                                 kernelWidth, kernelHeight));
    };
    struct Case {
        const char* what;
        bool nullSource, nullDestination, nullKernel;
        int width, height, kernelWidth, kernelHeight;
        // The two are separate because a call can return true and still write nothing, as it does
        // for heights of 0 and below; zeroed is set only where the six bytes must become 0.
        bool result, zeroed;
    };
    // 65536 * 32768 is 2^31, one more than an int holds. The arrays behind those two cases have
    // only 9 and 6 entries, so the call has to refuse before it reads a kernel or picture of the
    // stated size.
    const Case cases[] = {
        {"null source", true, false, false, 3, 2, 3, 3, false, false},
        {"null destination", false, true, false, 3, 2, 3, 3, false, false},
        {"null kernel", false, false, true, 3, 2, 3, 3, false, false},
        {"width 0", false, false, false, 0, 2, 3, 3, false, false},
        {"kernel width 0", false, false, false, 3, 2, 0, 3, false, false},
        {"height 0, kernel height 1", false, false, false, 3, 0, 3, 1, true, false},
        {"height -1, kernel height 1", false, false, false, 3, -1, 3, 1, true, false},
        {"height 0, kernel height 5", false, false, false, 3, 0, 3, 5, true, false},
        {"kernel height 0 zeroes the image", false, false, false, 3, 2, 3, 0, true, true},
        {"kernel past 2^31 - 1 entries", false, false, false, 3, 2, 65536, 32768, false, false},
        {"width x height past 2^31 - 1", false, false, false, 65536, 32768, 3, 3, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        both(c.nullSource ? nullptr : source, c.nullDestination ? nullptr : out, c.width, c.height,
             c.nullKernel, c.kernelWidth, c.kernelHeight, [&](bool result) {
                 EXPECT_EQ(result, c.result);
                 if (c.zeroed)
                     EXPECT_TRUE(std::all_of(out, out + 6, [](int v) { return v == 0; }));
                 else
                     EXPECT_TRUE(untouched());
             });
    }
    // A negative kernel height reaches the tap table's allocation, which raises.
    for (int kernelHeight : {-1, -7}) {
        reset();
        EXPECT_THROW(convolveImageZoned(source, out, 3, 2, floats, 3, kernelHeight),
                     std::bad_array_new_length);
        EXPECT_THROW(convolveImageZoned(source, out, 3, 2, ints, 1.0f, 3, kernelHeight),
                     std::bad_array_new_length);
        // One look covers both calls, since the buffer was filled once before them: neither may
        // write anything before it throws.
        EXPECT_TRUE(untouched());
    }
}

// Serves for pictures and kernels alike; in a layout pair the picture comes first and the kernel
// second.
struct Size {
    int width, height;
};

// Zone layouts (one or two border rows and columns, all middle), sizes at and below the
// limits (width = 2 cx, height = 2 cy, width 1 under a 7-wide kernel) and random ones.
std::vector<std::pair<Size, Size>> zonedLayouts(std::mt19937& rng) {
    // In {4, 6} under {4, 6} the centre is (2, 3), so both sides equal twice the centre; {6, 4}
    // under {7, 5} does the same with odd sides. Smaller pictures, such as {3, 2} under {6, 7},
    // have no pixel whose taps all lie inside.
    std::vector<std::pair<Size, Size>> layouts = {
        {{7, 6}, {3, 3}},        {{8, 8}, {4, 4}},
        {{5, 5}, {1, 1}},        {{2, 2}, {3, 3}},
        {{4, 6}, {4, 6}},        {{6, 4}, {7, 5}},
        {{1, 9}, {7, 1}},        {{9, 1}, {1, 7}},
        {{1, 1}, {7, 7}},        {{3, 2}, {6, 7}},
        {{300, 200}, {3, 3}},    {{300, 200}, {5, 5}},
        {{kWideRow, 5}, {3, 3}}, {{kWideRow + 29, 4}, {7, 3}},
        {{kWideRow, 2}, {1, 1}}, {{kWideRow + 3, 9}, {4, 6}},
    };
    std::uniform_int_distribution<int> side(1, 70), kernelSide(1, 7);
    // Braces evaluate their elements from left to right, which fixes the order of the four draws;
    // as plain function arguments their order would be unspecified.
    for (int i = 0; i < 60; ++i)
        layouts.push_back({{side(rng), side(rng)}, {kernelSide(rng), kernelSide(rng)}});
    return layouts;
}

// The float member is convolveImage's 8-bit member: the definition in kernel order. Every
// fourth layout takes special weights (NaN, infinities, huge).
TEST_P(ConvolveImageZonedTargets, FloatKernelEqualsTheDirectDefinition) {
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> weight(-2.0f, 2.0f);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              3e38f,
                              0.5f,
                              -0.5f};
    int layout = 0;
    for (const auto& entry : zonedLayouts(rng)) {
        const Size size = entry.first, kernelSize = entry.second;
        SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height << ", kernel "
                                          << kernelSize.width << " x " << kernelSize.height);
        const std::vector<std::uint8_t> source =
            randomImage<std::uint8_t>(rng, size.width, size.height);
        // Counting starts at 1, so layouts 4, 8, 12 and so on are the special ones.
        const bool special = ++layout % 4 == 0;
        std::vector<float> kernel(kernelSize.width * kernelSize.height);
        // In a special layout about a third of the weights come from the list; of the remaining
        // weights, and of all weights elsewhere, about a third are 0.5, which turns odd bytes into
        // exact halves.
        for (float& v : kernel)
            v = special && rng() % 3 == 0 ? specials[rng() % std::size(specials)]
                : rng() % 3 == 0          ? 0.5f
                                          : weight(rng);
        Output<std::uint8_t> out(source.size());
        ASSERT_TRUE(convolveImageZoned(source.data(), out.data(), size.width, size.height,
                                       kernel.data(), kernelSize.width, kernelSize.height));
        // Float addition depends on its order, so exact equality needs a reference that adds the
        // terms in the member's order; the final false selects kernel order.
        ASSERT_TRUE(out.holds(reference::convolveDirect(source, size.width, size.height, kernel,
                                                        kernelSize.width, kernelSize.height, false),
                              size.width, size.height));
    }
}

// Small weights, weights that make the sums wrap, and scales of every kind.
TEST_P(ConvolveImageZonedTargets, IntegerKernelMatchesTheDefinition) {
    std::mt19937 rng(22);
    // These cannot wrap: 49 taps of 300 * 255 come to 3748500, far inside 32 bits.
    std::uniform_int_distribution<std::int32_t> small(-300, 300);
    std::uniform_int_distribution<std::int32_t> any(std::numeric_limits<std::int32_t>::min(),
                                                    std::numeric_limits<std::int32_t>::max());
    std::uniform_real_distribution<float> scale(-0.05f, 0.05f);
    const float specialScales[] = {std::numeric_limits<float>::quiet_NaN(),
                                   std::numeric_limits<float>::infinity(), 3e38f, 0.5f, 1.0f};
    int layout = 0;
    for (const auto& entry : zonedLayouts(rng)) {
        const Size size = entry.first, kernelSize = entry.second;
        SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height << ", kernel "
                                          << kernelSize.width << " x " << kernelSize.height);
        const std::vector<std::uint8_t> source =
            randomImage<std::uint8_t>(rng, size.width, size.height);
        ++layout;
        const bool wrapping = layout % 3 == 0;
        std::vector<std::int32_t> kernel(kernelSize.width * kernelSize.height);
        for (std::int32_t& v : kernel)
            v = wrapping ? any(rng) : small(rng);
        // The special scales take precedence, so layout 15 has both wrapping weights and a scale
        // of 0.5. Dividing the layout number by 5 steps through the list: layout 5 takes infinity,
        // 10 takes 3e38 and 25 comes round to NaN. For the other wrapping layouts 1e-6 brings sums
        // of up to 2^31 down to about 2147, well inside the range of the conversion.
        const float s = layout % 5 == 0 ? specialScales[layout / 5 % std::size(specialScales)]
                        : wrapping      ? 1e-6f
                                        : scale(rng);
        SCOPED_TRACE(::testing::Message() << "scale " << s);
        ASSERT_TRUE(zonedIntegerGives(integerReference(source, size.width, size.height, kernel, s,
                                                       kernelSize.width, kernelSize.height),
                                      source, size.width, size.height, kernel, s, kernelSize.width,
                                      kernelSize.height));
    }
}

}  // namespace
}  // namespace edgeview
