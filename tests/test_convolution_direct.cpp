// convolveLine, convolveImage and convolveImageSourceOrder: the defining cases (orientation,
// anchors, border rule, conversions, argument results), and every target, the plain path
// included, against an independent per-term reference bit for bit, on rows wide enough for
// every vector body and its tail.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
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

// The common signature of the members under test: source, destination, width, height, kernel,
// kernel width, kernel height, with a bool that reports whether the arguments were accepted. The
// helpers below take the function through this type, so a single body checks several pixel types
// and both addition orders.
template <typename T, typename K>
using Member = bool (*)(const T*, T*, int, int, const K*, int, int);

// convolveImage is overloaded, so its bare address names no single function; the cast to Member<T,
// K> selects the overload with exactly this signature. The typed pointer also lets a helper deduce
// T and K from its argument. A bare &convolveImageSourceOrder allows no such deduction, which is
// why those calls spell out the template arguments.
template <typename T, typename K>
Member<T, K> direct() {
    return static_cast<Member<T, K>>(&convolveImage);
}

using reference::convolveDirect;

// TEST_P bodies attach to these suite names and run once for each parameter value the suite is
// instantiated with, whereas ConvolveLine.CausalPartialSums is a plain TEST and runs once.
EDGEVIEW_TARGET_SUITE(ConvolveImageTargets);
EDGEVIEW_TARGET_SUITE(ConvolveLineTargets);

// Small cases with results worked out by hand, independent of the reference code. They pin the
// formula out[x] = sum over m of kernel[m] * source[x + anchor - m], with anchor = size / 2 and
// taps outside the image left out, and the same rule down the columns.
TEST_P(ConvolveImageTargets, OrientationAnchorsAndBorders) {
    struct Case {
        const char* what;
        int width, height;
        std::vector<std::int32_t> source;
        std::vector<float> kernel;
        int kernelWidth, kernelHeight;
        std::vector<std::int32_t> expected;
    };
    // Index 12 is the middle pixel (2, 2) of a 5 x 5 image. The nine weights must then appear in
    // reading order in rows 1 to 3 and columns 1 to 3, from index 6 for i = 0 to index 18 for i =
    // 8; a correlation would give them rotated by 180 degrees.
    std::vector<std::int32_t> impulse(25, 0), impulseOut(25, 0);
    impulse[12] = 1;
    for (int i = 0; i < 9; ++i)
        impulseOut[(1 + i / 3) * 5 + 1 + i % 3] = i + 1;
    // In the first case out[0] = 2 * 10 = 20 and out[1] = 3 * 10 = 30; a correlation would give 10
    // for out[1]. With the even width, out[0] = 1 * 20 + 2 * 10 = 40 and the last pixel keeps only
    // 2 * 30 = 60. In the 4-neighbour Laplacian a corner has two neighbours left, 2 * 10 - 4 * 10
    // = -20, and an edge pixel three, giving -10.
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Output<std::int32_t> out(c.source.size());
        ASSERT_TRUE(convolveImage(c.source.data(), out.data(), c.width, c.height, c.kernel.data(),
                                  c.kernelWidth, c.kernelHeight));
        EXPECT_TRUE(out.holds(c.expected, c.width, c.height));
    }
    // The 4-neighbour Laplacian over a wide constant image: the vector body and its tail.
    const int width = kWideRow, height = 4;
    const std::vector<std::int32_t> flat(std::size_t(width) * height, 10);
    const std::vector<float> laplacian = {0, 1, 0, 1, -4, 1, 0, 1, 0};
    std::vector<std::int32_t> expected(flat.size(), 0);
    // The weights add up to 0, so an interior pixel gives 0 and each missing neighbour takes away
    // one 10: -10 on an edge and -20 in a corner. The formula needs a width and height of at least
    // 2, as a single row or column would miss neighbours on both sides while counting one.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            expected[y * width + x] =
                -10 * ((x == 0 || x == width - 1) + (y == 0 || y == height - 1));
    Output<std::int32_t> out(flat.size());
    ASSERT_TRUE(convolveImage(flat.data(), out.data(), width, height, laplacian.data(), 3, 3));
    EXPECT_TRUE(out.holds(expected, width, height));
}

// The same impulse through every member: each reproduces the kernel around the pixel, on a
// wide image with the impulse at several lane positions.
template <typename T, typename K>
void expectImpulses(Member<T, K> member) {
    // The image is 7 rows high with the impulses in row 3, so the three kernel rows land in rows 2
    // to 4, clear of the top and bottom borders.
    const int width = kWideRow, height = 7;
    std::vector<T> source(std::size_t(width) * height, T{0});
    std::vector<T> expected(source.size(), T{0});
    // The even width and odd height give different anchors, 2 of 4 across and 1 of 3 down, so a
    // mix-up of the two axes shows. The largest result is 2 * 12 = 24, which fits the 8-bit member
    // without wrapping.
    const std::vector<K> kernel = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 4 wide, 3 high
    // Responses span centre - 2 to centre + 1, so a start at 3 and a stop before width - 3 keep
    // them inside the row, and steps of 37 keep them from overlapping, as the expected values are
    // assigned rather than added. An odd step also moves the impulse to a new lane each time when
    // the lane count is a power of two.
    for (int centre = 3; centre < width - 3; centre += 37) {
        source[3 * width + centre] = T{2};
        // An impulse at column c puts weight m at c - anchor + m. Here weight 0 lands in row 2 at
        // centre - 2 with the value 2, and weight 11 in row 4 at centre + 1 with the value 24.
        for (int k = 0; k < 3; ++k)
            for (int m = 0; m < 4; ++m)
                expected[(3 - 1 + k) * width + (centre - 2 + m)] =
                    static_cast<T>(2 * kernel[k * 4 + m]);
    }
    Output<T> out(source.size());
    // A failing ASSERT returns only from this helper, not from the test that called it, so the
    // remaining members are still run after one fails.
    ASSERT_TRUE(member(source.data(), out.data(), width, height, kernel.data(), 4, 3));
    EXPECT_TRUE(out.holds(expected, width, height));
}

TEST_P(ConvolveImageTargets, ImpulseThroughEveryMember) {
    expectImpulses(direct<std::uint8_t, float>());
    expectImpulses(direct<std::uint16_t, float>());
    expectImpulses(direct<std::int32_t, float>());
    expectImpulses(direct<float, float>());
    expectImpulses(direct<double, double>());
    expectImpulses<std::uint8_t, float>(&convolveImageSourceOrder);
    expectImpulses<float, float>(&convolveImageSourceOrder);
}

// A wide image of ones with the 1 x 1 kernel (s) makes every sum exactly s.
template <typename T>
void expectConverted(Member<T, float> member, float sum, T expected) {
    // The address of sum serves as the one-entry kernel. The pixel 1 is exact in each pixel type
    // and 0 + 1 * s is s, so the result shows the conversion to T alone, with no rounding from the
    // arithmetic.
    const int width = kWideRow, height = 2;
    const std::vector<T> ones(std::size_t(width) * height, T{1});
    Output<T> out(ones.size());
    ASSERT_TRUE(member(ones.data(), out.data(), width, height, &sum, 1, 1));
    EXPECT_TRUE(out.holds(std::vector<T>(ones.size(), expected), width, height));
}

// The table fixes how a float sum becomes a pixel. The 32-bit results follow from adding 0.5 away
// from zero in float and then truncating, with the minimum for NaN and sums out of range. The
// unsigned results are the low bits of that integer's magnitude: -3.5 becomes -4 and then 4, not
// 252. They wrap instead of saturating.
TEST_P(ConvolveImageTargets, ConversionOfTheSum) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The largest float below 0.5 still becomes 1. Adding 0.5 gives 1 - 2^-25, halfway between two
    // floats, and the tie goes to 1.0 before truncation. An exact round-to-nearest would return 0,
    // so it cannot replace the addition.
    const float belowHalf = std::nextafter(0.5f, 0.0f);
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    struct Case {
        float sum;
        // Held as int so that the table can show plain numbers such as 0xFF80; they are cast to
        // the pixel type at the calls.
        int asUint8, asUint16;
        std::int32_t asInt32;
    };
    // Worked rows: 300 is 256 + 44, so 8 bits keep 44. 65535.5 rounds to 65536, whose low 8 and
    // low 16 bits are 0. 2147483520 is 0x7FFFFF80, the largest float below 2^31, and leaves 0x80
    // and 0xFF80; its negative gives the same two values because the magnitude is taken first. The
    // minimum, 0x80000000, has zero low bits, hence the 0 for NaN and out-of-range sums in both
    // unsigned columns.
    const Case cases[] = {
        {255.49f, 255, 255, 255},
        {255.5f, 0, 256, 256},
        {300.0f, 44, 300, 300},
        {-3.5f, 4, 4, -4},
        {belowHalf, 1, 1, 1},
        {-0.4f, 0, 0, 0},
        {2.5f, 3, 3, 3},
        {-2.5f, 3, 3, -3},
        {0.5f, 1, 1, 1},
        {-0.5f, 1, 1, -1},
        {65535.49f, 255, 65535, 65535},
        {65535.5f, 0, 0, 65536},
        {-7.5f, 8, 8, -8},
        {nan, 0, 0, kMin},
        {-nan, 0, 0, kMin},
        {inf, 0, 0, kMin},
        {-inf, 0, 0, kMin},
        {3e9f, 0, 0, kMin},
        {-3e9f, 0, 0, kMin},
        {2147483648.0f, 0, 0, kMin},   // 2^31: past the range
        {-2147483648.0f, 0, 0, kMin},  // -2^31 itself
        {2147483520.0f, 0x80, 0xFF80, 2147483520},
        {-2147483520.0f, 0x80, 0xFF80, -2147483520},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sum);
        expectConverted(direct<std::uint8_t, float>(), c.sum, static_cast<std::uint8_t>(c.asUint8));
        expectConverted<std::uint8_t>(&convolveImageSourceOrder, c.sum,
                                      static_cast<std::uint8_t>(c.asUint8));
        expectConverted(direct<std::uint16_t, float>(), c.sum,
                        static_cast<std::uint16_t>(c.asUint16));
        expectConverted(direct<std::int32_t, float>(), c.sum, c.asInt32);
    }
}

// Every pixel value of a member against every special weight, each value at many lane
// positions (the row repeats the values with a period prime to every vector width).
template <typename T>
void expectLaneConversions(Member<T, float> member, const std::vector<T>& values) {
    // A 1 x 1 kernel reduces each output to one product, so a mismatch points at the widening of
    // the pixel, the multiplication or the conversion back, and not at the order of addition or
    // the borders.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float weights[] = {1.0f,  0.5f,         -0.5f,       1.5f,    -2.5f,  0.25f,
                             nan,   inf,          -inf,        3e38f,   -3e38f, 16777216.0f,
                             -1e9f, 2147483648.f, 1.00390625f, 1e-45f,  0.0f,   -0.0f,
                             1e-6f, 8421504.5f,   -32768.5f,   1.0f / 3};
    const int width = kWideRow, height = 3;
    std::vector<T> source(std::size_t(width) * height);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = values[(i * 7 + i / 5) % values.size()];
    for (float k : weights) {
        SCOPED_TRACE(::testing::Message() << "weight " << k);
        std::vector<T> expected(source.size());
        // The expected value repeats the member's steps in float: widen the pixel, multiply, add
        // to a sum that starts at +0, then convert. Widening in double would give other bits,
        // since 16777217 has no float of its own and becomes 16777216 before the product.
        for (std::size_t i = 0; i < source.size(); ++i)
            expected[i] = reference::store<T>(static_cast<float>(source[i]) * k + 0.0f);
        Output<T> out(source.size());
        ASSERT_TRUE(member(source.data(), out.data(), width, height, &k, 1, 1));
        EXPECT_TRUE(out.holds(expected, width, height));
    }
}

TEST_P(ConvolveImageTargets, LaneConversionsOfEveryIntegerMember) {
    const std::vector<std::uint8_t> bytes = {0, 1, 2, 3, 5, 7, 127, 128, 129, 170, 254, 255};
    const std::vector<std::uint16_t> words = {0,     1,     2,     3,     5,     255,  256,
                                              32767, 32768, 43691, 65534, 65535, 40000};
    // Several entries sit where the conversion to float rounds. 2147483583 lies just below the
    // midpoint of two floats and goes down to 2147483520, which is in range, while INT32_MAX goes
    // up to 2^31, so with weight 1 its sum is already out of range and must give the minimum.
    const std::vector<std::int32_t> ints = {
        0,           1,          -1,      2,          3,         -3,        5,         255,
        256,         65535,      65536,   16777217,   -16777217, INT32_MAX, INT32_MIN, 2147483520,
        -2147483520, 2147483583, 1 << 30, -(1 << 30), 4294967,   -65535,    12345677};
    expectLaneConversions(direct<std::uint8_t, float>(), bytes);
    expectLaneConversions<std::uint8_t>(&convolveImageSourceOrder, bytes);
    expectLaneConversions(direct<std::uint16_t, float>(), words);
    expectLaneConversions(direct<std::int32_t, float>(), ints);
}

TEST_P(ConvolveImageTargets, SignOfZeroAndFloatSumsInTheDestination) {
    // The sum starts at +0, so -0 terms give +0; the float members return the sum as is.
    const int width = kWideRow;
    std::vector<float> source(width);
    std::vector<double> doubles(width);
    std::vector<float> expected(width);
    std::vector<double> expectedDoubles(width);
    // The float row uses multiples of 0.25 and the double row multiples of 0.5, so the products
    // are exact and only the sign of zero is in question. In the double row the weight is -1: x =
    // 4 holds -2.0 and must give 2.0, and -0.0 * -1 is +0 from the product itself.
    for (int x = 0; x < width; ++x) {
        source[x] = x % 3 == 0 ? -0.0f : static_cast<float>(x) * 0.25f;
        doubles[x] = x % 3 == 0 ? -0.0 : -static_cast<double>(x) * 0.5;
        expected[x] = x % 3 == 0 ? 0.0f : source[x];
        expectedDoubles[x] = x % 3 == 0 ? 0.0 : doubles[x] * -1.0;
    }
    const float one = 1.0f;
    const double minusOne = -1.0;
    Output<float> byKernel(width), bySource(width);
    ASSERT_TRUE(convolveImage(source.data(), byKernel.data(), width, 1, &one, 1, 1));
    EXPECT_TRUE(byKernel.holds(expected, width, 1));
    ASSERT_TRUE(convolveImageSourceOrder(source.data(), bySource.data(), width, 1, &one, 1, 1));
    EXPECT_TRUE(bySource.holds(expected, width, 1));
    Output<double> out(width);
    ASSERT_TRUE(convolveImage(doubles.data(), out.data(), width, 1, &minusOne, 1, 1));
    EXPECT_TRUE(out.holds(expectedDoubles, width, 1));
}

TEST_P(ConvolveImageTargets, SourceOrderAddsInTheReverseOrder) {
    // Terms 1, 1e8, -1e8 in kernel order lose the 1; in source order they keep it.
    const int width = kWideRow;
    const std::vector<float> source(width, 1.0f);
    const std::vector<std::uint8_t> bytes(width, 1);
    // Floats near 1e8 are 8 apart. In kernel order 1 + 1e8 gives 1e8 and -1e8 then leaves 0. In
    // source order the last weight meets the leftmost pixel and comes first, so -1e8 + 1e8 is 0
    // and the final 1 survives.
    const float kernel[3] = {1.0f, 1e8f, -1e8f};
    Output<float> byKernel(width), bySource(width);
    Output<std::uint8_t> bytesByKernel(width), bytesBySource(width);
    ASSERT_TRUE(convolveImage(source.data(), byKernel.data(), width, 1, kernel, 3, 1));
    ASSERT_TRUE(convolveImageSourceOrder(source.data(), bySource.data(), width, 1, kernel, 3, 1));
    ASSERT_TRUE(convolveImage(bytes.data(), bytesByKernel.data(), width, 1, kernel, 3, 1));
    ASSERT_TRUE(
        convolveImageSourceOrder(bytes.data(), bytesBySource.data(), width, 1, kernel, 3, 1));
    EXPECT_TRUE(byKernel.guardsIntact());
    EXPECT_TRUE(bySource.guardsIntact());
    // The first and last pixels are left out because each lacks a tap: at x = 0 the weight -1e8
    // falls outside, so both orders end at 1e8. For the float outputs these two pixels are covered
    // by the comparisons with the reference after the loop.
    for (int x = 1; x < width - 1; ++x) {
        SCOPED_TRACE(x);
        ASSERT_EQ(byKernel.data()[x], 0.0f);
        ASSERT_EQ(bySource.data()[x], 1.0f);
        ASSERT_EQ(bytesByKernel.data()[x], 0);
        ASSERT_EQ(bytesBySource.data()[x], 1);
    }
    EXPECT_TRUE(byKernel.holds(
        convolveDirect(source, width, 1, std::vector<float>(kernel, kernel + 3), 3, 1, false),
        width, 1));
    EXPECT_TRUE(bySource.holds(
        convolveDirect(source, width, 1, std::vector<float>(kernel, kernel + 3), 3, 1, true), width,
        1));
}

// The results are not uniform: a null pointer or a width or kernel width of 0 or less is refused
// with false, while an image height of 0 or less is an accepted call with nothing to do. The last
// row fixes the precedence, as a null source is refused even when there are no rows.
TEST_P(ConvolveImageTargets, ArgumentTestsAndTheirResults) {
    const float kernel[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    const float source[6] = {1, 2, 3, 4, 5, 6};
    struct Case {
        const char* what;
        const float* source;
        // Says whether the call gets a real destination. The pointer itself cannot stand in the
        // table, because each case makes new output buffers inside the loop.
        bool toOut;
        const float* kernel;
        int width, height, kernelWidth, kernelHeight;
        bool result;
    };
    // 65536 x 32768 is exactly 2^31, one more than an int can hold. The source and kernel arrays
    // here have only 6 and 9 entries, so both oversized cases also need the refusal to come before
    // the first read of a pixel or weight.
    const Case cases[] = {
        {"null source", nullptr, true, kernel, 3, 2, 3, 3, false},
        {"null destination", source, false, kernel, 3, 2, 3, 3, false},
        {"null kernel", source, true, nullptr, 3, 2, 3, 3, false},
        {"width 0", source, true, kernel, 0, 2, 3, 3, false},
        {"negative width", source, true, kernel, -3, 2, 3, 3, false},
        {"kernel width 0", source, true, kernel, 3, 2, 0, 3, false},
        {"height 0", source, true, kernel, 3, 0, 3, 3, true},
        {"negative height", source, true, kernel, 3, -2, 3, 3, true},
        {"width x height past 2^31 - 1", source, true, kernel, 65536, 32768, 3, 3, false},
        {"kernel past 2^31 - 1 entries", source, true, kernel, 3, 2, 65536, 32768, false},
        {"null source beats height 0", nullptr, true, kernel, 3, 0, 3, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Output<float> out(6), outBySource(6);
        EXPECT_EQ(convolveImage(c.source, c.toOut ? out.data() : nullptr, c.width, c.height,
                                c.kernel, c.kernelWidth, c.kernelHeight),
                  c.result);
        // Holds for the accepted cases as well as the refused ones: with no rows to process,
        // success must also leave the destination alone.
        EXPECT_TRUE(out.untouched());
        EXPECT_EQ(
            convolveImageSourceOrder(c.source, c.toOut ? outBySource.data() : nullptr, c.width,
                                     c.height, c.kernel, c.kernelWidth, c.kernelHeight),
            c.result);
        EXPECT_TRUE(outBySource.untouched());
    }
    // A kernel with no rows differs from an image with no rows. The call succeeds and still writes
    // all six pixels, each the empty sum, which is the +0 the sum starts from.
    for (int kernelHeight : {0, -1}) {
        SCOPED_TRACE(kernelHeight);
        Output<float> out(6);
        EXPECT_TRUE(convolveImage(source, out.data(), 3, 2, kernel, 3, kernelHeight));
        EXPECT_TRUE(out.holds(std::vector<float>(6, 0.0f), 3, 2));  // +0, not -0
        Output<std::int32_t> ints(6);
        const std::int32_t intSource[6] = {};
        EXPECT_TRUE(convolveImage(intSource, ints.data(), 3, 2, kernel, 3, kernelHeight));
        EXPECT_TRUE(ints.holds(std::vector<std::int32_t>(6, 0), 3, 2));
    }
}

// Unlike the image functions, convolveLine has no centred anchor: out[i] is the sum of kernel[j] *
// signal[i - j] for j up to i, so it depends on the current and earlier samples only. In the third
// case out[3] = 0.5 * 4 + 0.25 * 3 = 2.75, and out[0] has the single term 0.5 * 1.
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
        Output<float> out(length);
        ASSERT_TRUE(convolveLine(c.signal.data(), out.data(), length, c.kernel.data(),
                                 static_cast<int>(c.kernel.size())));
        EXPECT_TRUE(out.holds(c.expected, length, 1));
    }
    // One buffer serves all six refused calls, so the check at the end covers a stray write by any
    // of them. A length of 0 is refused here, whereas an image height of 0 is accepted by
    // convolveImage.
    Output<float> out(2);
    const float one[2] = {1, 1};
    EXPECT_FALSE(convolveLine(nullptr, out.data(), 2, one, 1));
    EXPECT_FALSE(convolveLine(one, nullptr, 2, one, 1));
    EXPECT_FALSE(convolveLine(one, out.data(), 2, nullptr, 1));
    EXPECT_FALSE(convolveLine(one, out.data(), 0, one, 1));
    EXPECT_FALSE(convolveLine(one, out.data(), -1, one, 1));
    EXPECT_FALSE(convolveLine(one, out.data(), 2, one, 0));
    EXPECT_TRUE(out.untouched());
}

// IEEE leaves open which NaN a sum of two NaNs returns, and compilers swap the operands of
// commutative operations, so the tests use only the NaN the hardware itself produces (quiet;
// sign set on x86, clear on ARM): every NaN in a computation then has the same bits. Made at
// run time, by the hardware, not folded by the compiler.
template <typename T>
T defaultNaN() {
    volatile T infinity = std::numeric_limits<T>::infinity();
    return infinity - infinity;
}

// Kernels that stress rounding: plain random weights (flavour 0), halves that put integer
// sums on .5 (1), specials: infinities, NaN, huge (2), and small integers (3), which integer
// images sum exactly in integer lanes.
template <typename K>
std::vector<K> randomKernel(std::mt19937& rng, int count, int flavour) {
    // Each call advances the caller's generator by an amount that depends on the flavour and the
    // values drawn. Adding or removing a draw therefore changes all later images and kernels of
    // the same test.
    std::uniform_real_distribution<double> weight(-2.0, 2.0);
    std::uniform_int_distribution<int> pick(0, 9);
    std::vector<K> kernel(count);
    for (K& v : kernel) {
        switch (flavour) {
            case 0:
                v = static_cast<K>(weight(rng));
                break;
            case 1:
                // The second draw happens only when the first does not choose zero, so about 30%
                // of the weights are 0 and the rest split evenly between 0.5 and -0.5. An odd
                // integer sum times 0.5 then ends in .5, where the rounding rule decides the
                // pixel.
                v = pick(rng) < 3 ? K(0) : K(pick(rng) < 5 ? 0.5 : -0.5);
                break;
            case 3:
                v = static_cast<K>(pick(rng) - 5);  // -5 ... 4, so +-1 and 0 are common
                break;
            // Flavour 2 arrives here, as would any number without a case of its own. Draws 0 to 4
            // give one special each and 5 to 9 an ordinary weight, so about half the entries stay
            // ordinary. A quarter of the largest value is finite itself but overflows to infinity
            // once multiplied by a pixel above 4.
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

// Special pixels: NaN, infinities, huge values and -0 in the float members; the ends of the
// range, +-2^31 and values past 2^24 in the integer ones.
template <typename T>
void sprinkleSpecials(std::mt19937& rng, std::vector<T>& image) {
    // The range 0 to 60 has 61 outcomes, so in the floating-point images each kind of special
    // replaces about one pixel in 61. The one draw p is tested against separate values, so at most
    // one replacement applies to a pixel, and the others keep the random value they came with.
    std::uniform_int_distribution<int> pick(0, 60);
    for (T& v : image) {
        const int p = pick(rng);
        if constexpr (std::is_floating_point_v<T>) {
            if (p == 0) v = defaultNaN<T>();
            if (p == 1) v = std::numeric_limits<T>::infinity();
            if (p == 2) v = -std::numeric_limits<T>::infinity();
            if (p == 3) v = std::numeric_limits<T>::max() / 2;
            if (p == 4) v = T(-0.0);
        } else if constexpr (sizeof(T) == 1) {
            if (p < 6) v = p % 2 ? 255 : 0;
        } else if constexpr (sizeof(T) == 2) {
            if (p < 20) v = static_cast<T>(65535 - p);  // near the top of the range
        } else if constexpr (sizeof(T) == 4) {
            // Odd p gives the negative values: p = 0 is 16777217, which float cannot represent,
            // and p = 1 is -16789562.
            if (p < 10) v = (p & 1 ? -1 : 1) * ((1 << 24) + p * 12345 + 1);  // beyond 2^24
            if (p == 10) v = std::numeric_limits<T>::min();
            if (p == 11) v = std::numeric_limits<T>::max();
            // The negated maximum is the smallest value whose magnitude still fits in 32 bits; the
            // minimum, set for p = 10, has no positive counterpart.
            if (p == 12) v = -std::numeric_limits<T>::max();
        }
    }
}

// Used for kernel dimensions as well as image dimensions.
struct Size {
    int width, height;
};

// Small and random sizes, and rows wide enough for the vector bodies and their tails.
std::vector<Size> awkwardSizes(std::mt19937& rng, int count) {
    std::uniform_int_distribution<int> side(1, 70);
    std::vector<Size> sizes = {{1, 1}, {1, 9}, {9, 1},        {2, 2},
                               {7, 6}, {8, 8}, {kWideRow, 3}, {kWideRow + 50, 2}};
    // Initialisers in braces are evaluated from left to right, so the width is drawn before the
    // height with any compiler and a seed keeps its meaning.
    for (int i = 0; i < count; ++i)
        sizes.push_back({side(rng), side(rng)});
    return sizes;
}

// Every kernel size to 7 x 7 on awkward sizes, with special pixels and all kernel flavours
// (specials too for the integer members), against the definition.
template <typename T, typename K>
void expectTheDefinition(Member<T, K> member, bool reversed, std::uint32_t seed) {
    // The fixed seed makes a failure repeatable. The engine's sequence is set by the C++ standard
    // but the distributions' algorithms are not, so another standard library may produce other
    // images and kernels from the same seed.
    std::mt19937 rng(seed);
    const std::vector<int> flavours = {0, 1, 2, 3};
    // Drawn once, before the loops: 8 fixed and 6 random sizes, each run with all 49 kernel sizes,
    // which makes 686 comparisons per call.
    std::vector<Size> sizes = awkwardSizes(rng, 6);
    for (int kernelHeight = 1; kernelHeight <= 7; ++kernelHeight)
        for (int kernelWidth = 1; kernelWidth <= 7; ++kernelWidth)
            for (Size size : sizes) {
                // Going through the seven kernel widths at a fixed kernel height and image size
                // visits all four flavours, since the sum grows by 1 each time. For example, a 3 x
                // 3 kernel on a width of 9 gives 15 % 4 = 3, the small integers.
                const int flavour =
                    flavours[(kernelWidth + kernelHeight + size.width) % flavours.size()];
                std::vector<T> source = randomImage<T>(rng, size.width, size.height);
                sprinkleSpecials(rng, source);
                const std::vector<K> kernel =
                    randomKernel<K>(rng, kernelWidth * kernelHeight, flavour);
                SCOPED_TRACE(::testing::Message()
                             << size.width << " x " << size.height << ", kernel " << kernelWidth
                             << " x " << kernelHeight << ", flavour " << flavour);
                Output<T> out(source.size());
                ASSERT_TRUE(member(source.data(), out.data(), size.width, size.height,
                                   kernel.data(), kernelWidth, kernelHeight));
                // The reversed flag must match the member, as it selects the order in which the
                // reference adds its terms; with rounding the two orders give different bits.
                // ASSERT ends the helper at the first mismatch, and the trace names the size,
                // kernel and flavour that caused it.
                ASSERT_TRUE(out.holds(convolveDirect(source, size.width, size.height, kernel,
                                                     kernelWidth, kernelHeight, reversed),
                                      size.width, size.height));
            }
}

// False asks the reference for kernel order, the order of convolveImage. Each of these tests has
// its own seed, so the pixel types do not share one random sequence.
TEST_P(ConvolveImageTargets, MatchesTheDefinition8Bit) {
    expectTheDefinition(direct<std::uint8_t, float>(), false, 1);
}
TEST_P(ConvolveImageTargets, MatchesTheDefinition16Bit) {
    expectTheDefinition(direct<std::uint16_t, float>(), false, 2);
}
TEST_P(ConvolveImageTargets, MatchesTheDefinition32Bit) {
    expectTheDefinition(direct<std::int32_t, float>(), false, 3);
}
TEST_P(ConvolveImageTargets, MatchesTheDefinitionFloat) {
    expectTheDefinition(direct<float, float>(), false, 4);
}
TEST_P(ConvolveImageTargets, MatchesTheDefinitionDouble) {
    expectTheDefinition(direct<double, double>(), false, 5);
}
// Here the flag is true, because convolveImageSourceOrder adds its terms from the last kernel
// entry to the first.
TEST_P(ConvolveImageTargets, SourceOrderMatchesTheDefinition8Bit) {
    expectTheDefinition<std::uint8_t, float>(&convolveImageSourceOrder, true, 6);
}
TEST_P(ConvolveImageTargets, SourceOrderMatchesTheDefinitionFloat) {
    expectTheDefinition<float, float>(&convolveImageSourceOrder, true, 7);
}

// Large images with the three Laplacians, so the vector paths run long rows and many rows:
// full-range values (float lanes) and the viewer's case, bytes widened to 32 bits (exact
// integer lanes).
TEST_P(ConvolveImageTargets, LargeImageLaplacians) {
    std::mt19937 rng(8);
    struct Case {
        const char* what;
        int width, height;
        std::vector<std::int32_t> source;
    };
    std::vector<Case> cases;
    cases.push_back({"full range", 300, 200, randomImage<std::int32_t>(rng, 300, 200)});
    std::vector<std::int32_t> bytes(std::size_t(301) * 203);
    // Values of 0 to 255 keep the sums small: the absolute weights of the 8-neighbour Laplacian
    // add up to 16, so no partial sum exceeds 255 * 16 = 4080, which both integers and floats hold
    // exactly.
    for (std::int32_t& v : bytes)
        v = static_cast<std::int32_t>(rng() % 256);
    cases.push_back({"widened bytes", 301, 203, bytes});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The list in the loop header stays alive until the loop ends, so the reference to each
        // kernel is valid throughout the body. The third kernel is the second with its signs
        // reversed.
        for (const std::vector<float>& kernel :
             {std::vector<float>{0, 1, 0, 1, -4, 1, 0, 1, 0},
              std::vector<float>{1, 1, 1, 1, -8, 1, 1, 1, 1},
              std::vector<float>{-1, -1, -1, -1, 8, -1, -1, -1, -1}}) {
            Output<std::int32_t> out(c.source.size());
            ASSERT_TRUE(
                convolveImage(c.source.data(), out.data(), c.width, c.height, kernel.data(), 3, 3));
            EXPECT_TRUE(out.holds(convolveDirect(c.source, c.width, c.height, kernel, 3, 3, false),
                                  c.width, c.height));
        }
    }
}

// Kernels much larger than the image: every tap range is clipped on both sides.
TEST_P(ConvolveImageTargets, KernelsLargerThanTheImage) {
    std::mt19937 rng(9);
    const Size sizes[] = {{1, 1}, {1, 5}, {5, 1}, {2, 3}, {kWideRow, 2}};
    // On the 1 x 1 image a 7 x 7 kernel has one tap inside, the middle entry 3 * 7 + 3 = 24. The
    // 40-wide kernel has its anchor at 20 and reaches 20 columns to the right and 19 to the left,
    // so on the wide row the last 20 columns and the first 19 lose taps.
    const Size kernels[] = {{7, 1}, {1, 7}, {7, 7}, {6, 6}, {40, 3}};
    for (Size size : sizes)
        for (Size k : kernels) {
            SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height << ", kernel "
                                              << k.width << " x " << k.height);
            const std::vector<float> source = randomImage<float>(rng, size.width, size.height);
            const std::vector<float> kernel = randomKernel<float>(rng, k.width * k.height, 0);
            Output<float> out(source.size());
            ASSERT_TRUE(convolveImage(source.data(), out.data(), size.width, size.height,
                                      kernel.data(), k.width, k.height));
            EXPECT_TRUE(out.holds(
                convolveDirect(source, size.width, size.height, kernel, k.width, k.height, false),
                size.width, size.height));
        }
}

// 32-bit rows of small values take exact integer lanes, rows of large ones float lanes; an
// output row mixing both must still give the definition's bits. Rows alternate between
// magnitudes far below, just around and far above the bound where integer sums stop being
// exact.
TEST_P(ConvolveImageTargets, IntegerKernelsOnRowsOfMixedMagnitude) {
    std::mt19937 rng(10);
    const int sizes[][2] = {{9, 9}, {33, 17}, {64, 12}, {70, 70}, {300, 40}};
    for (const auto& dims : sizes) {
        const int width = dims[0], height = dims[1];
        for (int kernelSize : {1, 2, 3, 4, 5, 7}) {
            std::vector<float> kernel = randomKernel<float>(rng, kernelSize * kernelSize, 3);
            float weightSum = 0;
            for (float w : kernel)
                weightSum += std::fabs(w);
            // The largest magnitude for which the absolute weights times the pixel stay below
            // 2^23. With a weight sum of 8 it is 1048575: 8 * 1048575 = 8388600, while one more
            // gives 8388608 = 2^23. The lower limit of 1 avoids a division by zero for an all-zero
            // kernel.
            const std::int32_t bound =
                static_cast<std::int32_t>(((1 << 23) - 1) / std::max(weightSum, 1.0f));
            std::vector<std::int32_t> source(std::size_t(width) * height);
            for (int y = 0; y < height; ++y) {
                // Three neighbouring rows always hold one of each magnitude, so a kernel of three
                // or more rows meets all of them in one interior output row. In the middle class
                // values are drawn up to bound + 1, so a row may fall on either side of the bound.
                const std::int32_t limit = y % 3 == 0 ? 255 : y % 3 == 1 ? bound + 1 : 1 << 30;
                std::uniform_int_distribution<std::int32_t> value(-limit, limit);
                for (int x = 0; x < width; ++x)
                    source[y * width + x] = value(rng);
            }
            SCOPED_TRACE(::testing::Message()
                         << width << " x " << height << ", kernel " << kernelSize);
            Output<std::int32_t> out(source.size());
            ASSERT_TRUE(convolveImage(source.data(), out.data(), width, height, kernel.data(),
                                      kernelSize, kernelSize));
            ASSERT_TRUE(out.holds(
                convolveDirect(source, width, height, kernel, kernelSize, kernelSize, false), width,
                height));
        }
    }
}

// 3 x 3 integer kernels with one corner, one edge and one middle weight: every kind of corner
// and edge weight (zero, +1, -1, other), on rows of small values, of magnitudes exactly at
// and just past the bound of exact integer sums, and of huge ones, with the image at every
// offset from a vector boundary.
TEST_P(ConvolveImageTargets, Symmetric3x3IntegerKernelsAroundTheBound) {
    std::mt19937 rng(12);
    std::vector<Size> sizes = awkwardSizes(rng, 12);
    for (Size extra : {Size{6, 3}, Size{9, 3}, Size{10, 3}, Size{10, 4}, Size{41, 70}, Size{70, 5},
                       Size{300, 200}})
        sizes.push_back(extra);
    const float weights[] = {0, 1, -1, 3};
    const float middles[] = {-4, 4, -8, 0, 7};
    // Counts all combinations across the three loops: 16 weight pairs on 27 sizes, 432 rounds. It
    // steps the middle weight with period 5 and the offset with period 9; these have no common
    // factor, so all 45 pairings occur.
    int round = 0;
    for (float corner : weights)
        for (float edge : weights)
            for (Size size : sizes) {
                const float middle = middles[round % 5];
                // The increment has to stay after the use of round for the middle weight, so that
                // both come from the same count.
                const int offset = round++ % 9;  // elements before the image in its buffer
                const std::vector<float> kernel = {corner, edge,   corner, edge,  middle,
                                                   edge,   corner, edge,   corner};
                const float weightSum =
                    4 * std::fabs(corner) + 4 * std::fabs(edge) + std::fabs(middle);
                // For corner 3, edge 3 and middle -8 the weight sum is 32 and the bound is 262143.
                // One more would give 32 * 262144 = 2^23. All weights can be 0 here, so the
                // divisor is again kept at 1 or above.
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
                    // Rows 0 to 7 of each 16 take both signs and rows 8 to 15 start from
                    // non-negative values only. Row 4 is thus a signed row at the bound and row 12
                    // its non-negative counterpart. Row 4 is also the first row of another kind,
                    // so images of up to 4 rows contain small values alone.
                    const std::int32_t low = y % 16 < 8 ? -limit : 0;
                    std::uniform_int_distribution<std::int32_t> value(low, limit);
                    for (int x = 0; x < width; ++x)
                        row[x] = value(rng);
                    // A random draw would seldom hit the limit exactly, so one pixel in a random
                    // column is set to it, with either sign. The row's other values stay within
                    // the bound, which leaves this pixel to decide whether the row is at the bound
                    // or past it.
                    if (kind == 1) row[column(rng)] = rng() % 2 ? bound : -bound;
                    if (kind == 2) row[column(rng)] = rng() % 2 ? bound + 1 : -bound - 1;
                    // The minimum is the one 32-bit value whose negation overflows, so a range
                    // test built on a plain absolute value would misjudge this row.
                    if (kind == 3) row[column(rng)] = std::numeric_limits<std::int32_t>::min();
                }
                SCOPED_TRACE(::testing::Message()
                             << width << " x " << height << ", weights " << corner << " " << edge
                             << " " << middle << ", offset " << offset);
                Output<std::int32_t> out(std::size_t(width) * height);
                ASSERT_TRUE(convolveImage(source, out.data(), width, height, kernel.data(), 3, 3));
                // The reference is given pointers here, because the image starts offset elements
                // into its buffer and a whole vector would begin at the wrong pixel.
                ASSERT_TRUE(
                    out.holds(convolveDirect(source, width, height, kernel.data(), 3, 3, false),
                              width, height));
            }
}

// Kernels of more than 64 entries are not listed once per call but walked per block.
TEST_P(ConvolveImageTargets, LargeKernels) {
    std::mt19937 rng(12);
    // The entry counts are 81, 77, 65 and 65, all above 64, with 65 the first count past that
    // limit. The two thin shapes put the whole length along one axis.
    const int kernels[][2] = {{9, 9}, {11, 7}, {65, 1}, {1, 65}};
    for (const auto& dims : kernels) {
        const int kernelWidth = dims[0], kernelHeight = dims[1];
        const int width = 90, height = 80;
        SCOPED_TRACE(::testing::Message() << kernelWidth << " x " << kernelHeight);
        // Flavour 1 makes the byte sums multiples of 0.5. At most 81 * 0.5 * 255 = 10327.5, they
        // are exact in float, so rounding enters only in the conversion to 8 bits, where halves
        // are common and large sums wrap.
        const std::vector<float> kernel = randomKernel<float>(rng, kernelWidth * kernelHeight, 1);
        const std::vector<std::uint8_t> bytes = randomImage<std::uint8_t>(rng, width, height);
        const std::vector<float> floats = randomImage<float>(rng, width, height);
        Output<std::uint8_t> outBytes(bytes.size());
        Output<float> outFloats(floats.size());
        // The two calls split the work: convolveImage on bytes covers kernel order and
        // convolveImageSourceOrder on floats covers source order, which is why the comparisons
        // below pass false and then true.
        ASSERT_TRUE(convolveImage(bytes.data(), outBytes.data(), width, height, kernel.data(),
                                  kernelWidth, kernelHeight));
        ASSERT_TRUE(convolveImageSourceOrder(floats.data(), outFloats.data(), width, height,
                                             kernel.data(), kernelWidth, kernelHeight));
        EXPECT_TRUE(outBytes.holds(
            convolveDirect(bytes, width, height, kernel, kernelWidth, kernelHeight, false), width,
            height));
        EXPECT_TRUE(outFloats.holds(
            convolveDirect(floats, width, height, kernel, kernelWidth, kernelHeight, true), width,
            height));
    }
}

// convolveLine's vectors against the definition, with specials in the signal and the kernel,
// kernels longer than the signal among them.
TEST_P(ConvolveLineTargets, MatchesTheDefinition) {
    std::mt19937 rng(13);
    std::uniform_int_distribution<int> lengthOf(1, 300);
    for (int kernelLength = 1; kernelLength <= 9; ++kernelLength)
        for (int round = 0; round < 9; ++round) {
            // Round 0 leaves exactly 8 outputs with all their taps, the ones from index
            // kernelLength - 1 on. For a kernel of 9 the length is 16 and outputs 8 to 15 are
            // complete. Round 1 takes the wide row, and the other seven draw a length from 1 to
            // 300.
            const int length = round == 0   ? kernelLength - 1 + 8
                               : round == 1 ? kWideRow
                                            : lengthOf(rng);
            if (length <= 0) continue;
            std::vector<float> signal = randomImage<float>(rng, length, 1);
            sprinkleSpecials(rng, signal);
            // Flavours 0 to 2 take turns, so NaN, infinite and huge weights come up in three of
            // the nine rounds. The integer flavour 3 is left to the image tests.
            const std::vector<float> kernel = randomKernel<float>(rng, kernelLength, round % 3);
            std::vector<float> expected(length);
            for (int i = 0; i < length; ++i) {
                // This loop is the definition the vectors must match bit for bit: start at +0 and
                // add the terms from kernel[0] upwards. The limit min(i, kernelLength - 1) drops
                // taps before the start of the signal, so out[0] has one term. Another order of
                // addition would round differently.
                float sum = 0.0f;
                for (int j = 0; j <= std::min(i, kernelLength - 1); ++j)
                    sum = kernel[j] * signal[i - j] + sum;
                expected[i] = sum;
            }
            SCOPED_TRACE(::testing::Message()
                         << "length " << length << ", kernel " << kernelLength);
            Output<float> out(length);
            ASSERT_TRUE(
                convolveLine(signal.data(), out.data(), length, kernel.data(), kernelLength));
            ASSERT_TRUE(out.holds(expected, length, 1));
        }
}

}  // namespace
}  // namespace edgeview
