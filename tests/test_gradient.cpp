/*
 * Holds the gradient and magnitude functions to slow references written out in the test, then runs
 * the edgetool gradient command as a child process and reads back the images it writes.
 * computeAll() fills nine planes through the three whole-image functions, reference() computes the
 * same nine pixel by pixel, and expectSame() compares them. The tool tests build a BMP in memory,
 * run the program through the shell, and compare its files with expectations made from the same
 * reference() and referenceMagnitude(). Both halves therefore rest on those two functions, which
 * are themselves pinned by tables of hand-written values and by the ramp and neighbour cases.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <edgeview/bmp/Bmp.h>
#include <edgeview/gradient/gradient.h>
#include "target_test.h"

namespace edgeview {
namespace {

using testing::kWideRow;
using testing::Output;
using testing::randomImage;
using testing::sameImage;

// The TEST_P cases below use these two names as their fixtures, so both have to be declared before
// them.
EDGEVIEW_TARGET_SUITE(GradientTargets);
EDGEVIEW_TARGET_SUITE(GradientMagnitudeTargets);

// All three encodings of one source, with edge sums.
struct Gradients {
    // Halved differences rounded down: a difference of -255 gives -128 and 255 gives 127, so the
    // whole range just fits a signed byte.
    std::vector<std::int8_t> dx8, dy8;
    // Sum of the absolute halves modulo 256, so two halves of -128 wrap to 0.
    std::vector<std::uint8_t> sum8;
    // The full differences, -255 to 255, and the sum of their absolute values, at most 510.
    // Nothing is halved or wrapped here.
    std::vector<std::int32_t> dx32, dy32, sum32;
    // The same halves moved up by 128 into 0 to 255. The border holds 0 and not 128, so a border
    // element does not read as "no change". The sum is taken before the shift and equals sum8.
    std::vector<std::uint8_t> dxOffset, dyOffset, sumOffset;
};

// Outputs start as a non-zero pattern so that an element left unwritten shows.
constexpr int kUnwritten = 0x5A;

// Runs the three whole-image functions over one source, each into planes of its own. The checks
// are EXPECT and not ASSERT because a gtest ASSERT can only stand in a function returning void,
// and this one returns the planes even after a failure.
Gradients computeAll(const std::vector<std::uint8_t>& source, int width, int height) {
    const std::size_t n = static_cast<std::size_t>(width) * height;
    // The initialisers follow the order in which the struct declares its members. The pattern 0x5A
    // is 90, which fits a signed byte, so the same value marks unwritten elements in all three
    // element types.
    Gradients g{std::vector<std::int8_t>(n, kUnwritten),  std::vector<std::int8_t>(n, kUnwritten),
                std::vector<std::uint8_t>(n, kUnwritten), std::vector<std::int32_t>(n, kUnwritten),
                std::vector<std::int32_t>(n, kUnwritten), std::vector<std::int32_t>(n, kUnwritten),
                std::vector<std::uint8_t>(n, kUnwritten), std::vector<std::uint8_t>(n, kUnwritten),
                std::vector<std::uint8_t>(n, kUnwritten)};
    EXPECT_TRUE(
        computeGradient8(source.data(), width, height, g.dx8.data(), g.dy8.data(), g.sum8.data()));
    EXPECT_TRUE(computeGradient32(source.data(), width, height, g.dx32.data(), g.dy32.data(),
                                  g.sum32.data()));
    EXPECT_TRUE(computeGradient8Offset(source.data(), width, height, g.dxOffset.data(),
                                       g.dyOffset.data(), g.sumOffset.data()));
    return g;
}

// The straightforward reading of the definitions: floor division for the halving, % 256
// for the 8-bit sums, the border tested pixel by pixel.
Gradients reference(const std::vector<std::uint8_t>& s, int width, int height) {
    const std::size_t n = static_cast<std::size_t>(width) * height;
    // The vectors start at zero, and that is where the border's expected zeros come from: the loop
    // below skips border pixels and never stores to them.
    Gradients g{
        std::vector<std::int8_t>(n),  std::vector<std::int8_t>(n),  std::vector<std::uint8_t>(n),
        std::vector<std::int32_t>(n), std::vector<std::int32_t>(n), std::vector<std::int32_t>(n),
        std::vector<std::uint8_t>(n), std::vector<std::uint8_t>(n), std::vector<std::uint8_t>(n)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::size_t j = static_cast<std::size_t>(y) * width + x;
            // With a width or height below 3 this holds for every pixel: at width 2, x is either 0
            // or width - 1. The neighbour reads below therefore stay inside the buffer at any
            // size.
            if (x == 0 || y == 0 || x == width - 1 || y == height - 1) continue;
            // The bytes are promoted to int before the subtraction, so the result is signed: 0 -
            // 255 is -255 and does not wrap.
            const int fullX = s[j + 1] - s[j - 1];
            const int fullY = s[j + width] - s[j - width];
            // Integer division would round towards zero and turn -1 into 0. Floor gives -1 for a
            // difference of -1 and 0 for a difference of 1, as an arithmetic shift right by one
            // does.
            const int halfX = static_cast<int>(std::floor(fullX / 2.0));
            const int halfY = static_cast<int>(std::floor(fullY / 2.0));
            // Only one pair reaches the modulo: -128 and -128 add up to 256 and give 0. The next
            // largest sum, 128 + 127, is 255 and still fits.
            const int sum = (std::abs(halfX) + std::abs(halfY)) % 256;
            g.dx8[j] = static_cast<std::int8_t>(halfX);
            g.dy8[j] = static_cast<std::int8_t>(halfY);
            g.sum8[j] = static_cast<std::uint8_t>(sum);
            g.dx32[j] = fullX;
            g.dy32[j] = fullY;
            // Taken from the full differences, so it is not simply twice the 8-bit sum: two
            // differences of 1 give 2 here, while their halves are 0 and give 0 there.
            g.sum32[j] = std::abs(fullX) + std::abs(fullY);
            // -128 becomes 0 and 127 becomes 255, so the cast to a byte loses nothing.
            g.dxOffset[j] = static_cast<std::uint8_t>(halfX + 128);
            g.dyOffset[j] = static_cast<std::uint8_t>(halfY + 128);
            g.sumOffset[j] = static_cast<std::uint8_t>(sum);
        }
    return g;
}

// Compares plane by plane with EXPECT, so one wrong encoding does not hide the state of the
// others, and the label tells which plane differed.
void expectSame(const Gradients& expected, const Gradients& got, int width, int height) {
    EXPECT_TRUE(sameImage(expected.dx8, got.dx8, width, height)) << "dx, 8-bit";
    EXPECT_TRUE(sameImage(expected.dy8, got.dy8, width, height)) << "dy, 8-bit";
    EXPECT_TRUE(sameImage(expected.sum8, got.sum8, width, height)) << "edge sum, 8-bit";
    EXPECT_TRUE(sameImage(expected.dx32, got.dx32, width, height)) << "dx, 32-bit";
    EXPECT_TRUE(sameImage(expected.dy32, got.dy32, width, height)) << "dy, 32-bit";
    EXPECT_TRUE(sameImage(expected.sum32, got.sum32, width, height)) << "edge sum, 32-bit";
    EXPECT_TRUE(sameImage(expected.dxOffset, got.dxOffset, width, height)) << "dx, offset";
    EXPECT_TRUE(sameImage(expected.dyOffset, got.dyOffset, width, height)) << "dy, offset";
    EXPECT_TRUE(sameImage(expected.sumOffset, got.sumOffset, width, height)) << "edge sum, offset";
}

TEST(Gradient, RampHasConstantInteriorAndZeroBorder) {
    const int width = 100, height = 5;
    // The largest value is 2 * 99 = 198, so no byte wraps. An interior pixel sees (2x + 2) - (2x -
    // 2) = 4, which is halved to 2, and since all rows are equal dy is 0 everywhere.
    std::vector<std::uint8_t> ramp(width * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ramp[y * width + x] = static_cast<std::uint8_t>(2 * x);
    const Gradients g = computeAll(ramp, width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            SCOPED_TRACE(::testing::Message() << "x " << x << ", y " << y);
            const bool border = x == 0 || y == 0 || x == width - 1 || y == height - 1;
            const int j = y * width + x;
            EXPECT_EQ(g.dx8[j], border ? 0 : 2);
            EXPECT_EQ(g.dy8[j], 0);
            EXPECT_EQ(g.sum8[j], border ? 0 : 2);
        }
}

// A 3 x 3 source: one interior pixel, whose four neighbours the case sets.
struct NeighbourCase {
    // Also the suffix of the test's name, through the lambda at the instantiation, so it must be
    // unique and made of letters, digits or underscores only.
    const char* name;
    int left, right, above, below;
    int dx8, dy8, sum8;  // the offset encoding's edge sum is the same value
    int dxOffset, dyOffset;
    int dx32, dy32, sum32;
};

// gtest finds this by argument-dependent lookup when it prints a parameter. Without it the struct
// would be shown as a dump of its raw bytes.
void PrintTo(const NeighbourCase& c, std::ostream* out) {
    *out << c.name;
}

// Carries one table row per test. It needs no set-up, as each case builds its own source.
class GradientNeighbours : public ::testing::TestWithParam<NeighbourCase> {};

TEST_P(GradientNeighbours, CentreInEveryEncodingAndZeroBorder) {
    const NeighbourCase& c = GetParam();
    // Row by row: above is element 1, left 3, right 5 and below 7. The corners (9) and the centre
    // (77) must not enter the result, so a pass that read one of them in place of a neighbour
    // would change the differences, as in the flat case of 40s.
    const std::vector<std::uint8_t> source = {
        9,  static_cast<std::uint8_t>(c.above), 9, static_cast<std::uint8_t>(c.left),
        77, static_cast<std::uint8_t>(c.right), 9, static_cast<std::uint8_t>(c.below),
        9};
    // In a 3 x 3 image element 4 is the only interior pixel; the other eight are border and are
    // checked for zero in the loop below.
    const Gradients g = computeAll(source, 3, 3);
    EXPECT_EQ(g.dx8[4], c.dx8);
    EXPECT_EQ(g.dy8[4], c.dy8);
    EXPECT_EQ(g.sum8[4], c.sum8);
    EXPECT_EQ(g.dxOffset[4], c.dxOffset);
    EXPECT_EQ(g.dyOffset[4], c.dyOffset);
    EXPECT_EQ(g.sumOffset[4], c.sum8);
    EXPECT_EQ(g.dx32[4], c.dx32);
    EXPECT_EQ(g.dy32[4], c.dy32);
    EXPECT_EQ(g.sum32[4], c.sum32);
    for (int j : {0, 1, 2, 3, 5, 6, 7, 8}) {
        SCOPED_TRACE(::testing::Message() << "element " << j);
        EXPECT_EQ(g.dx8[j], 0);
        EXPECT_EQ(g.dy8[j], 0);
        EXPECT_EQ(g.sum8[j], 0);
        EXPECT_EQ(g.dxOffset[j], 0);  // 0, not 128
        EXPECT_EQ(g.dyOffset[j], 0);
        EXPECT_EQ(g.sumOffset[j], 0);
        EXPECT_EQ(g.dx32[j], 0);
        EXPECT_EQ(g.dy32[j], 0);
        EXPECT_EQ(g.sum32[j], 0);
    }
}

// dx is right minus left and dy is below minus above. In differenceMinusOne both differences are
// -1: the halves are floor(-0.5) = -1, their sum is 2 and the offset form is 127. In
// differencePlusOne the halves are 0, so sum8 is 0 while sum32 is still 2. In bothMinus128WrapTo0
// the halves add up to 256, which wraps to 0, while sum32 keeps 510.
INSTANTIATE_TEST_SUITE_P(
    Gradient, GradientNeighbours,
    ::testing::Values(
        //             name  left right above below  dx8  dy8 sum8 dxO dyO  dx32 dy32 sum32
        NeighbourCase{"leftFullRightEmpty", 255, 0, 50, 50, -128, 0, 128, 0, 128, -255, 0, 255},
        NeighbourCase{"leftEmptyRightFull", 0, 255, 50, 50, 127, 0, 127, 255, 128, 255, 0, 255},
        NeighbourCase{"differenceMinusOne", 1, 0, 7, 6, -1, -1, 2, 127, 127, -1, -1, 2},
        NeighbourCase{"differencePlusOne", 0, 1, 6, 7, 0, 0, 0, 128, 128, 1, 1, 2},
        NeighbourCase{"bothMinus128WrapTo0", 255, 0, 255, 0, -128, -128, 0, 0, 0, -255, -255, 510},
        NeighbourCase{"bothPlus127", 0, 255, 0, 255, 127, 127, 254, 255, 255, 255, 255, 510},
        NeighbourCase{"flat", 40, 40, 40, 40, 0, 0, 0, 128, 128, 0, 0, 0}),
    [](const ::testing::TestParamInfo<NeighbourCase>& info) { return info.param.name; });

TEST(Gradient, ImagesNarrowerOrLowerThanThreeAreAllBorder) {
    std::mt19937 rng(5);
    for (int width = 1; width <= 4; ++width)
        for (int height = 1; height <= 4; ++height) {
            // Sizes from 3 x 3 up have an interior and belong to other tests. For the rest the
            // reference is all zeros, so the functions must have overwritten the whole 0x5A
            // pattern with zeros.
            if (width >= 3 && height >= 3) continue;
            SCOPED_TRACE(::testing::Message() << width << " x " << height);
            const auto source = randomImage<std::uint8_t>(rng, width, height);
            expectSame(reference(source, width, height), computeAll(source, width, height), width,
                       height);
        }
}

// Awkward sizes around the vector widths, so that vector bodies and scalar tails both run.
TEST_P(GradientTargets, EveryEncodingMatchesTheDefinitionOnRandomImages) {
    std::mt19937 rng(2024);
    // Only the first size is spelled std::pair, which is enough to deduce the list's element type;
    // the other braces are then converted to it.
    for (auto [width, height] : {std::pair{3, 3},
                                 {4, 7},
                                 {17, 5},
                                 {31, 9},
                                 {33, 4},
                                 {64, 3},
                                 {65, 6},
                                 {70, 11},
                                 {131, 37},
                                 {kWideRow, 4},
                                 {kWideRow + 2, 9}}) {
        SCOPED_TRACE(::testing::Message() << width << " x " << height);
        const auto source = randomImage<std::uint8_t>(rng, width, height);
        expectSame(reference(source, width, height), computeAll(source, width, height), width,
                   height);
    }
}

// The public interior passes write rows 1 to height - 2, columns 1 to width - 2 and leave
// every border element as it was (here a non-zero sentinel).
template <typename T>
::testing::AssertionResult interiorOnly(const Output<T>& out, const std::vector<T>& expected,
                                        int width, int height) {
    // reference() leaves 0 in the border because the whole-image functions clear it. The interior
    // passes do not, so the border of the copy is replaced by the sentinel before the comparison,
    // and a pass that cleared the border would fail here.
    std::vector<T> want = expected;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (x == 0 || y == 0 || x == width - 1 || y == height - 1)
                want[std::size_t(y) * width + x] = testing::sentinel<T>();
    return out.holds(want, width, height);
}

// Each encoding has one pass with an edge sum and one without. Both must give the same dx and dy,
// so the two are compared with the same reference plane.
TEST_P(GradientTargets, InteriorPassesLeaveTheBorderAsItWas) {
    std::mt19937 rng(31);
    // 3 x 3 has a single interior pixel and a height of 3 a single interior row, the smallest
    // cases in which anything is written.
    for (auto [width, height] : {std::pair{3, 3}, {5, 4}, {kWideRow, 3}, {kWideRow + 5, 6}}) {
        SCOPED_TRACE(::testing::Message() << width << " x " << height);
        const auto source = randomImage<std::uint8_t>(rng, width, height);
        const Gradients expected = reference(source, width, height);
        const std::size_t n = source.size();
        const std::uint8_t* s = source.data();
        // Each pass writes to outputs of its own (the names ending in s belong to the passes with
        // a sum), so an element that one pass misses is not covered by its partner.
        Output<std::int8_t> dx8(n), dy8(n), dx8s(n), dy8s(n);
        Output<std::uint8_t> sum8(n), dxO(n), dyO(n), dxOs(n), dyOs(n), sumO(n);
        Output<std::int32_t> dx32(n), dy32(n), dx32s(n), dy32s(n), sum32(n);
        gradient8Interior(s, width, height, dx8.data(), dy8.data());
        gradient8InteriorSum(s, width, height, dx8s.data(), dy8s.data(), sum8.data());
        gradient32Interior(s, width, height, dx32.data(), dy32.data());
        gradient32InteriorSum(s, width, height, dx32s.data(), dy32s.data(), sum32.data());
        gradient8OffsetInterior(s, width, height, dxO.data(), dyO.data());
        gradient8OffsetInteriorSum(s, width, height, dxOs.data(), dyOs.data(), sumO.data());
        for (const Output<std::int8_t>* o : {&dx8, &dx8s})
            EXPECT_TRUE(interiorOnly(*o, expected.dx8, width, height));
        for (const Output<std::int8_t>* o : {&dy8, &dy8s})
            EXPECT_TRUE(interiorOnly(*o, expected.dy8, width, height));
        EXPECT_TRUE(interiorOnly(sum8, expected.sum8, width, height));
        for (const Output<std::int32_t>* o : {&dx32, &dx32s})
            EXPECT_TRUE(interiorOnly(*o, expected.dx32, width, height));
        for (const Output<std::int32_t>* o : {&dy32, &dy32s})
            EXPECT_TRUE(interiorOnly(*o, expected.dy32, width, height));
        EXPECT_TRUE(interiorOnly(sum32, expected.sum32, width, height));
        for (const Output<std::uint8_t>* o : {&dxO, &dxOs})
            EXPECT_TRUE(interiorOnly(*o, expected.dxOffset, width, height));
        for (const Output<std::uint8_t>* o : {&dyO, &dyOs})
            EXPECT_TRUE(interiorOnly(*o, expected.dyOffset, width, height));
        EXPECT_TRUE(interiorOnly(sumO, expected.sumOffset, width, height));
    }
    // Below 3 in either size there is no interior: nothing at all is written.
    for (auto [width, height] : {std::pair{2, 5}, {5, 2}, {1, 1}}) {
        // The buffers are exactly as large as the image, down to one element for 1 x 1, so there
        // is no spare room in which a stray write could go unseen.
        const std::vector<std::uint8_t> source(std::size_t(width) * height, 77);
        Output<std::int32_t> dx(source.size()), dy(source.size()), sum(source.size());
        gradient32InteriorSum(source.data(), width, height, dx.data(), dy.data(), sum.data());
        EXPECT_TRUE(dx.untouched());
        EXPECT_TRUE(dy.untouched());
        EXPECT_TRUE(sum.untouched());
    }
}

TEST(Gradient, NullEdgeSumGivesTheSameGradients) {
    std::mt19937 rng(7);
    const int width = 37, height = 13;
    const auto source = randomImage<std::uint8_t>(rng, width, height);
    const Gradients withSum = computeAll(source, width, height);
    const std::size_t n = static_cast<std::size_t>(width) * height;
    // Filled with 1, while computeAll() fills with 0x5A. An element that neither call wrote would
    // then differ between the two and fail the comparison, where equal fills would have agreed.
    std::vector<std::int8_t> dx8(n, 1), dy8(n, 1);
    std::vector<std::int32_t> dx32(n, 1), dy32(n, 1);
    std::vector<std::uint8_t> dxOffset(n, 1), dyOffset(n, 1);
    // The edge sum is the one output that may be null. A null source, dx or dy is refused, as the
    // next test checks.
    ASSERT_TRUE(computeGradient8(source.data(), width, height, dx8.data(), dy8.data(), nullptr));
    ASSERT_TRUE(computeGradient32(source.data(), width, height, dx32.data(), dy32.data(), nullptr));
    ASSERT_TRUE(computeGradient8Offset(source.data(), width, height, dxOffset.data(),
                                       dyOffset.data(), nullptr));
    EXPECT_TRUE(sameImage(withSum.dx8, dx8, width, height));
    EXPECT_TRUE(sameImage(withSum.dy8, dy8, width, height));
    EXPECT_TRUE(sameImage(withSum.dx32, dx32, width, height));
    EXPECT_TRUE(sameImage(withSum.dy32, dy32, width, height));
    EXPECT_TRUE(sameImage(withSum.dxOffset, dxOffset, width, height));
    EXPECT_TRUE(sameImage(withSum.dyOffset, dyOffset, width, height));
}

TEST(Gradient, NullRequiredBufferIsRefusedWithNothingWritten) {
    // On a flat source the gradients and sums are 0, which differs from the 0x5A in the outputs,
    // so a write made before the refusal would show.
    const std::vector<std::uint8_t> source(16, 200);
    std::vector<std::int8_t> a8(16, kUnwritten), b8(16, kUnwritten);
    std::vector<std::int32_t> a32(16, kUnwritten), b32(16, kUnwritten), s32(16, kUnwritten);
    std::vector<std::uint8_t> aO(16, kUnwritten), bO(16, kUnwritten), s8(16, kUnwritten);
    const std::uint8_t* s = source.data();
    // Each call has exactly one null argument, so the refusal can only come from that one. The
    // outputs are shared by the nine calls and looked at once at the end, which works because none
    // of the calls may write.
    EXPECT_FALSE(computeGradient8(nullptr, 4, 4, a8.data(), b8.data(), s8.data()));
    EXPECT_FALSE(computeGradient8(s, 4, 4, nullptr, b8.data(), s8.data()));
    EXPECT_FALSE(computeGradient8(s, 4, 4, a8.data(), nullptr, s8.data()));
    EXPECT_FALSE(computeGradient32(nullptr, 4, 4, a32.data(), b32.data(), s32.data()));
    EXPECT_FALSE(computeGradient32(s, 4, 4, nullptr, b32.data(), s32.data()));
    EXPECT_FALSE(computeGradient32(s, 4, 4, a32.data(), nullptr, s32.data()));
    EXPECT_FALSE(computeGradient8Offset(nullptr, 4, 4, aO.data(), bO.data(), s8.data()));
    EXPECT_FALSE(computeGradient8Offset(s, 4, 4, nullptr, bO.data(), s8.data()));
    EXPECT_FALSE(computeGradient8Offset(s, 4, 4, aO.data(), nullptr, s8.data()));
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(a8[i], kUnwritten);
        EXPECT_EQ(b8[i], kUnwritten);
        EXPECT_EQ(a32[i], kUnwritten);
        EXPECT_EQ(b32[i], kUnwritten);
        EXPECT_EQ(s32[i], kUnwritten);
        EXPECT_EQ(aO[i], kUnwritten);
        EXPECT_EQ(bO[i], kUnwritten);
        EXPECT_EQ(s8[i], kUnwritten);
    }
}

// Clearing row height - 1 of an empty image would write before the buffer: such sizes write
// nothing (the sanitizer build catches any stray write) and report success.
TEST(Gradient, SizesBelowOneWriteNothing) {
    const std::vector<std::uint8_t> source(16, 200);
    // INT_MIN is in the list because even INT_MIN - 1 overflows an int, which is undefined
    // behaviour. The size has to be rejected before any arithmetic such as height - 1 is done with
    // it, which -1 alone would not show.
    for (auto [width, height] :
         {std::pair{0, 4}, {4, 0}, {0, 0}, {-1, 4}, {4, -1}, {INT_MIN, 4}, {4, INT_MIN}}) {
        SCOPED_TRACE(::testing::Message() << width << " x " << height);
        std::vector<std::int8_t> a8(16, kUnwritten), b8(16, kUnwritten);
        std::vector<std::int32_t> a32(16, kUnwritten), b32(16, kUnwritten), s32(16, kUnwritten);
        std::vector<std::uint8_t> aO(16, kUnwritten), bO(16, kUnwritten), s8(16, kUnwritten);
        EXPECT_TRUE(
            computeGradient8(source.data(), width, height, a8.data(), b8.data(), s8.data()));
        EXPECT_TRUE(
            computeGradient32(source.data(), width, height, a32.data(), b32.data(), s32.data()));
        EXPECT_TRUE(
            computeGradient8Offset(source.data(), width, height, aO.data(), bO.data(), s8.data()));
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(a8[i], kUnwritten);
            EXPECT_EQ(b8[i], kUnwritten);
            EXPECT_EQ(a32[i], kUnwritten);
            EXPECT_EQ(s32[i], kUnwritten);
            EXPECT_EQ(aO[i], kUnwritten);
            EXPECT_EQ(s8[i], kUnwritten);
        }
        // The gradients passed in still hold 90 in each element. Their length would be sqrt(16200)
        // = 127.28, stored as 127, so a stray write would differ from the pattern.
        std::vector<std::int32_t> magnitude(16, kUnwritten);
        EXPECT_TRUE(gradientMagnitude(a32.data(), b32.data(), width, height, magnitude.data()));
        EXPECT_EQ(magnitude, std::vector<std::int32_t>(16, kUnwritten));
    }
}

// The rule in single precision, written out: squares and sum in float, square root, plus
// 0.5, truncated; NaN or out of the 32-bit range gives -2^31.
std::int32_t referenceMagnitude(std::int32_t dx, std::int32_t dy) {
    // The steps stay in float on purpose, since double gives other results for large values. For
    // dx = 8388609 and dy = 0, adding 0.5 in float is a tie that goes to 8388610, while double
    // would keep 8388609.5 and truncate it to 8388609.
    const float x = static_cast<float>(dx), y = static_cast<float>(dy);
    const float squares = x * x + y * y;
    const float rounded = std::sqrt(squares) + 0.5f;
    const double whole = std::trunc(static_cast<double>(rounded));
    // The range is tested in double because 2147483647 has no float of its own and would round up
    // to 2^31, letting that value through. The condition is written as a negation so that NaN,
    // which fails both comparisons, also ends here. The test must come before the cast, as
    // converting an out-of-range value to an integer is undefined.
    if (!(whole >= -2147483648.0 && whole <= 2147483647.0)) return INT32_MIN;
    return static_cast<std::int32_t>(whole);
}

TEST_P(GradientMagnitudeTargets, RoundsHalfUpInSinglePrecision) {
    struct Case {
        std::int32_t dx, dy, expected;
    };
    // For {2, 3} the squares add up to 13, the root is 3.606, and 4.106 is truncated to 4. For {1,
    // 1} the root 1.414 becomes 1.914 and is truncated to 1.
    const Case cases[] = {
        {3, 4, 5},
        {1, 1, 1},  // 1.414
        {1, 2, 2},  // 2.236
        {2, 3, 4},  // 3.606
        {0, 0, 0},
        {-3, -4, 5},
        {255, 255, 361},  // 360.62
        {-255, 0, 255},
        {5, 5, 7},                    // 7.07
        {2000000000, 0, 2000000000},  // exact in float
        // From 2^23 the float spacing is 1, so + 0.5 is a tie, rounded to even; from 2^24
        // the operand itself is rounded.
        {8388609, 0, 8388610},
        {-8388611, 0, 8388612},
        {0, 8388608, 8388608},
        {16777217, 0, 16777216},
        {16777219, 0, 16777220},
        {46341, 46341, 65536},
        // Beyond the int32 range: the out-of-range value of the family, not undefined behaviour.
        {INT32_MAX, INT32_MAX, INT32_MIN},
        {INT32_MIN, 0, INT32_MIN},  // 2^31 exactly
        {0, INT32_MIN, INT32_MIN},
        {INT32_MIN, INT32_MIN, INT32_MIN},
        {2147483520, 0, 2147483520},  // the largest float below 2^31
    };
    const int n = static_cast<int>(std::size(cases));
    // The reference is first held to the hand-written values, because the random test and the tool
    // tests take their expectations from it.
    for (const Case& c : cases)
        ASSERT_EQ(referenceMagnitude(c.dx, c.dy), c.expected) << c.dx << ", " << c.dy;
    // Every case at many lane positions of a wide row (and of a column): vector bodies and
    // their tails.
    const int count = kWideRow;
    std::vector<std::int32_t> dx(count), dy(count), expected(count);
    for (int i = 0; i < count; ++i) {
        // There are 21 cases, which share no factor with 5, so each run of 21 elements visits
        // every case once. i / n shifts the start by one per run: element 0 takes case 0 and
        // element 21 takes case 1. With a number of cases divisible by 5, a single run would miss
        // some.
        const Case& c = cases[(i * 5 + i / n) % n];
        dx[i] = c.dx;
        dy[i] = c.dy;
        expected[i] = c.expected;
    }
    for (auto [width, height] : {std::pair{count, 1}, {1, count}}) {
        Output<std::int32_t> magnitude(count);
        ASSERT_TRUE(gradientMagnitude(dx.data(), dy.data(), width, height, magnitude.data()));
        EXPECT_TRUE(magnitude.holds(expected, width, height));
    }
}

// Gradients over the whole int32 range, so results beyond it are compared too.
TEST_P(GradientMagnitudeTargets, MatchesTheRuleOnRandomGradients) {
    std::mt19937 rng(3);
    for (const auto& dims : {std::pair{1, 1},
                             {7, 1},
                             {8, 1},
                             {9, 3},
                             {31, 5},
                             {70, 13},
                             {kWideRow, 2},
                             {kWideRow + 7, 3}}) {
        const int width = dims.first, height = dims.second;
        SCOPED_TRACE(::testing::Message() << width << " x " << height);
        const std::size_t n = static_cast<std::size_t>(width) * height;
        auto dx = randomImage<std::int32_t>(rng, width, height);
        auto dy = randomImage<std::int32_t>(rng, width, height);
        // Small gradients too, where the rounding matters.
        for (std::size_t i = 0; i < n; i += 2) {
            // The remainder keeps the sign of the dividend, so these values lie in -599 to 599.
            // Only even elements are reduced; the odd ones keep the full range, so small and very
            // large lengths sit side by side within one vector.
            dx[i] %= 600;
            dy[i] %= 600;
        }
        std::vector<std::int32_t> expected(n);
        for (std::size_t i = 0; i < n; ++i)
            expected[i] = referenceMagnitude(dx[i], dy[i]);
        Output<std::int32_t> got(n);
        ASSERT_TRUE(gradientMagnitude(dx.data(), dy.data(), width, height, got.data()));
        EXPECT_TRUE(got.holds(expected, width, height));
    }
}

// Over the gradients' own range no sum of squares lies close enough to (k + 0.5)^2 for
// single precision to round differently from the exact value, so double is a fair reference.
TEST(GradientMagnitude, MatchesTheRoundedLengthOnRandomGradients) {
    std::mt19937 rng(11);
    // The squares add up to at most 2 * 510^2 = 520200, below 2^24, so the sum is exact in float
    // as well.
    std::uniform_int_distribution<std::int32_t> value(-510, 510);
    const int width = 67, height = 23;
    const std::size_t n = static_cast<std::size_t>(width) * height;
    std::vector<std::int32_t> dx(n), dy(n), expected(n), magnitude(n, kUnwritten);
    for (std::size_t i = 0; i < n; ++i) {
        dx[i] = value(rng);
        dy[i] = value(rng);
        // No tie can occur: (k + 0.5)^2 = k^2 + k + 0.25 is never a whole number, while the sum of
        // two squares here always is.
        expected[i] = static_cast<std::int32_t>(
            std::floor(std::sqrt(double(dx[i]) * dx[i] + double(dy[i]) * dy[i]) + 0.5));
    }
    ASSERT_TRUE(gradientMagnitude(dx.data(), dy.data(), width, height, magnitude.data()));
    EXPECT_TRUE(sameImage(expected, magnitude, width, height));
}

TEST(GradientMagnitude, NullBufferIsRefused) {
    // Gradients of 1 and 1 would give a length of 1, which differs from the pattern, so a write
    // made despite the refusal is seen in the final comparison.
    std::vector<std::int32_t> a(4, 1), b(4, 1), m(4, kUnwritten);
    EXPECT_FALSE(gradientMagnitude(nullptr, b.data(), 2, 2, m.data()));
    EXPECT_FALSE(gradientMagnitude(a.data(), nullptr, 2, 2, m.data()));
    EXPECT_FALSE(gradientMagnitude(a.data(), b.data(), 2, 2, nullptr));
    EXPECT_EQ(m, std::vector<std::int32_t>(4, kUnwritten));
}

}  // namespace
}  // namespace edgeview

// ---- edgetool gradient ----

namespace edgeview {
namespace {

// What one run of the program left behind: its exit status, or -1 if it did not exit normally, and
// everything it printed on the two streams.
struct ToolRun {
    int status;
    std::string out, err;
};

// A file that cannot be opened reads as an empty string, so the caller cannot tell it from an
// empty file.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes one shell word of any text. Within single quotes the shell treats only the quote itself as
// special, so each one closes the word, adds an escaped quote and opens it again: a'b becomes
// 'a'\''b'.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q.append("'\\''");
        else
            q.push_back(c);
    }
    q.push_back('\'');
    return q;
}

// Runs the tool through the shell and waits for it to end, so its files can be read as soon as
// this returns. Arguments are quoted one by one, which keeps paths with spaces in one piece.
ToolRun edgetool(const std::vector<std::string>& arguments, const std::string& scratch) {
    std::string command = quoted(EDGETOOL_PATH) + " gradient";
    for (const std::string& a : arguments) {
        command.push_back(' ');
        command.append(quoted(a));
    }
    // The captured streams go to the scratch directory, not to the tool's output directory,
    // because outputs() must list only what the tool itself wrote. Each run overwrites the files
    // of the run before.
    const std::string out = scratch + "/stdout.txt", err = scratch + "/stderr.txt";
    const int raw = std::system((command + " >" + quoted(out) + " 2>" + quoted(err)).c_str());
    // std::system returns a wait status, not the exit code, so it has to be unpacked. A program
    // ended by a signal has no exit code to give; as the shell runs it, that may also arrive as a
    // non-zero exit status of the shell.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
}

// A fresh directory per test, removed afterwards.
class EdgetoolGradient : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "edgetool-gradient-XXXXXX";
        // mkdtemp replaces the X's in place, so it needs the string's own writable buffer. root is
        // assigned only after it succeeds: TearDown also runs after a failed SetUp, and then sees
        // an empty path.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        outDir = root + "/out";
        ASSERT_EQ(mkdir(outDir.c_str(), 0755), 0);
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    // A directory is listed in no particular order, so the names are sorted before tests compare
    // them with a fixed list. Whatever is in the directory is returned, so a leftover temporary
    // file would show as well.
    std::vector<std::string> outputs() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(outDir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string root, outDir;
};

// Appends the low byte first, as BMP fields are stored: 1024, or 0x0400, becomes the bytes 00 04.
void put16(std::string& b, int v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>((v >> 8) & 0xFF);
}
// The low half goes first and each half is again low byte first, so 0x12345678 is written as 78 56
// 34 12.
void put32(std::string& b, std::int64_t v) {
    put16(b, static_cast<int>(v & 0xFFFF));
    put16(b, static_cast<int>((v >> 16) & 0xFFFF));
}

// An uncompressed bottom-up BMP of `rows` top row first, each width * bytesPerPixel bytes
// (components in file order); 8-bit files get a gray palette.
std::string bmpFile(int width, int height, int bitCount, const std::vector<std::uint8_t>& rows) {
    const int rowBytes = width * bitCount / 8;
    // BMP rows are padded to a multiple of 4 bytes: 7 gray pixels take 8 bytes, and 6 pixels of 24
    // bits take 18 bytes padded to 20.
    const int stride = (rowBytes + 3) / 4 * 4;
    const int paletteBytes = bitCount == 8 ? 1024 : 0;
    // The pixels follow the 14-byte file header, the 40-byte info header and the palette, so they
    // start at 1078 in an 8-bit file and at 54 in the others.
    const int offset = 14 + 40 + paletteBytes;
    std::string b = "BM";
    put32(b, offset + stride * height);
    put32(b, 0);
    put32(b, offset);
    put32(b, 40);
    put32(b, width);
    // A positive height declares the rows as stored bottom row first, so it has to agree with the
    // loop below that runs from the last row to the first.
    put32(b, height);
    put16(b, 1);
    put16(b, bitCount);
    put32(b, 0);
    put32(b, stride * height);
    put32(b, 2835);
    put32(b, 2835);
    put32(b, 0);
    put32(b, 0);
    for (int i = 0; i < paletteBytes / 4; ++i) {
        // Entry i has its three colour bytes equal to i, followed by a zero byte, so a pixel's
        // index is also its gray level.
        b += std::string(3, static_cast<char>(i));
        b += '\0';
    }
    for (int y = height - 1; y >= 0; --y) {
        // rows must hold at least rowBytes * height bytes; the size is not checked here.
        b.append(reinterpret_cast<const char*>(rows.data()) + y * rowBytes, rowBytes);
        b.append(stride - rowBytes, '\0');
    }
    return b;
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so the bytes are in place before the tool is started. The string carries its length, so
// zero bytes in the image are written too.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST_F(EdgetoolGradient, CommandLineErrors) {
    const std::string input = root + "/in.bmp";
    // A valid image, so that the errors below come from the arguments and not from the contents of
    // the file.
    writeFile(input, bmpFile(4, 4, 8, std::vector<std::uint8_t>(16, 9)));
    writeFile(root + "/plain-file", "x");
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* message;
    };
    // Status 2 stands for a command line that is itself wrong, status 1 for a well-formed one
    // whose directory or input cannot be used. plain-file is an ordinary file, so it serves both
    // as a directory that cannot be created below it and as one that is no directory.
    const Case cases[] = {
        {{}, 2, "no input file given"},
        {{input}, 2, "--out DIR is required"},
        {{input, "--out"}, 2, "--out needs a value: DIR"},
        {{input, "--out", outDir, "--out", outDir}, 2, "--out given twice"},
        {{input, "--out", outDir, "--fast"}, 2, "unknown option '--fast'"},
        {{input, input, "--out", outDir}, 2, "only one input file is taken"},
        {{input, "--out", root + "/plain-file/sub"}, 1, "cannot create the directory"},
        {{input, "--out", root + "/plain-file"}, 1, "is not a directory"},
        {{root + "/absent.bmp", "--out", outDir}, 1, "absent.bmp: "},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.arguments)
            shown += a + " ";
        SCOPED_TRACE("edgetool gradient " + shown);
        const ToolRun run = edgetool(c.arguments, root);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        // The output directory is shared by all the cases and never emptied, so it must still be
        // empty after each one.
        EXPECT_TRUE(outputs().empty());
    }
}

TEST_F(EdgetoolGradient, HelpGoesToStandardOutput) {
    // Help succeeds without an input or --out, which are otherwise required.
    const ToolRun run = edgetool({"--help"}, root);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("usage: edgetool gradient IN --out DIR"), std::string::npos);
    EXPECT_EQ(run.err, "");
}

// The four images from gray pixels by the tests' own reading of the definitions: the offset
// encoding's dx, dy and edge sum, and the magnitude of the full differences clamped to 255.
std::vector<std::vector<std::uint8_t>> expectedOutputs(const std::vector<std::uint8_t>& gray,
                                                       int width, int height) {
    // The returned order, dx, dy, edge sum, magnitude, has to match the list of file names in
    // expectWritten(), which pairs the two by index.
    const Gradients g = reference(gray, width, height);
    std::vector<std::uint8_t> magnitude(gray.size());
    // The clamp is applied to the 32-bit value before it is narrowed. Cast first, a length of 361
    // would turn into 105 instead of 255.
    for (std::size_t i = 0; i < gray.size(); ++i)
        magnitude[i] = static_cast<std::uint8_t>(
            std::min(referenceMagnitude(g.dx32[i], g.dy32[i]), std::int32_t{255}));
    return {g.dxOffset, g.dyOffset, g.sumOffset, magnitude};
}

// Reads the four files back with the library's own BMP reader and compares each with the image
// expected from the gray source.
void expectWritten(const std::string& outDir, const std::vector<std::uint8_t>& gray, int width,
                   int height) {
    const auto expected = expectedOutputs(gray, width, height);
    const char* names[] = {"dx.bmp", "dy.bmp", "edges.bmp", "magnitude.bmp"};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(names[k]);
        Bmp written;
        ASSERT_TRUE(written.read((outDir + "/" + names[k]).c_str())) << written.lastError;
        EXPECT_EQ(written.bitCount, 8);
        EXPECT_EQ(written.width, width);
        // Only the size is compared, since the sign of a BMP height tells the row order and not
        // the image's height.
        EXPECT_EQ(std::abs(written.height), height);
        // Must be an ASSERT: the copy below takes gray.size() elements and would run past the end
        // of a shorter buffer.
        ASSERT_GE(written.filePixels.size(), gray.size());
        // Rows come back top row first: the images are upright.
        const std::vector<std::uint8_t> pixels(written.filePixels.begin(),
                                               written.filePixels.begin() + gray.size());
        EXPECT_TRUE(sameImage(expected[k], pixels, width, height));
    }
}

// In alphabetical order, because outputs() returns sorted names. Comparing against the full list
// also shows any extra file.
const std::vector<std::string> kAllOutputs = {"dx.bmp", "dy.bmp", "edges.bmp", "magnitude.bmp"};

TEST_F(EdgetoolGradient, WritesTheFourImagesOfAGrayImage) {
    std::mt19937 rng(17);
    // A width of 7 needs one byte of padding per row, so a reader that took the rows as contiguous
    // would shift every row after the first.
    const int width = 7, height = 5;
    auto gray = randomImage<std::uint8_t>(rng, width, height);
    // Saturated neighbours of (1, 1): dx = dy = 255, a length of 361, clamped to 255.
    gray[width] = 0;            // left
    gray[width + 2] = 255;      // right
    gray[1] = 0;                // above
    gray[2 * width + 1] = 255;  // below
    // Confirms that the pixels set above really reach the clamp: sqrt(130050) is 360.62, which
    // rounds to 361, and element width + 1 is the pixel (1, 1).
    ASSERT_EQ(referenceMagnitude(255, 255), 361);
    ASSERT_EQ(expectedOutputs(gray, width, height)[3][width + 1], 255);
    const std::string input = root + "/gray.bmp";
    writeFile(input, bmpFile(width, height, 8, gray));
    const ToolRun run = edgetool({input, "--out", outDir}, root);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(outputs(), kAllOutputs);
    expectWritten(outDir, gray, width, height);
}

// Tall enough for several bands of threads and several row chunks in each, so the
// magnitude's rows seen from the rows around them meet at every kind of edge.
TEST_F(EdgetoolGradient, BandsAndRowChunksGiveTheWholeImage) {
    std::mt19937 rng(23);
    const int width = 77, height = 600;
    const auto gray = randomImage<std::uint8_t>(rng, width, height);
    const std::string input = root + "/tall.bmp";
    writeFile(input, bmpFile(width, height, 8, gray));
    // Both runs are compared with the reference and not with each other, so an error common to the
    // two thread counts would still be seen.
    for (const char* threads : {"1", "5"}) {
        SCOPED_TRACE(std::string("--threads ") + threads);
        const ToolRun run = edgetool({input, "--out", outDir, "--threads", threads}, root);
        EXPECT_EQ(run.status, 0) << run.err;
        expectWritten(outDir, gray, width, height);
    }
}

TEST_F(EdgetoolGradient, TurnsColourIntoGrayFirst) {
    std::mt19937 rng(19);
    const int width = 6, height = 4;
    // Each colour component counts as one element, hence the width of 3 * 6 = 18 per row.
    const auto bgr = randomImage<std::uint8_t>(rng, width * 3, height);
    std::vector<std::uint8_t> gray(width * height);
    for (int i = 0; i < width * height; ++i) {
        // Components are in file order, blue, green, red, so red is at 3 * i + 2. For blue 10,
        // green 20 and red 30 the sum is 8.97 + 11.74 + 1.14 = 21.85, stored as 22.
        const double luma = 0.299 * bgr[3 * i + 2] + 0.587 * bgr[3 * i + 1] + 0.114 * bgr[3 * i];
        gray[i] = static_cast<std::uint8_t>(luma + 0.5);
    }
    const std::string input = root + "/colour.bmp";
    writeFile(input, bmpFile(width, height, 24, bgr));
    // The directory is given with a trailing slash here, which must lead to the same four files.
    const ToolRun run = edgetool({input, "--out", outDir + "/"}, root);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(outputs(), kAllOutputs);
    expectWritten(outDir, gray, width, height);
}

TEST_F(EdgetoolGradient, RefusesSixteenBitImagesAndWritesNothing) {
    const std::string input = root + "/sixteen.bmp";
    // The file is well formed, with 2 bytes for each of its 4 * 3 pixels, so the depth is the only
    // reason to refuse it. The command line is right as well, hence status 1 and not 2.
    writeFile(input, bmpFile(4, 3, 16, std::vector<std::uint8_t>(4 * 3 * 2, 0x42)));
    const ToolRun run = edgetool({input, "--out", outDir}, root);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("16-bit"), std::string::npos) << run.err;
    EXPECT_TRUE(outputs().empty());
}

}  // namespace
}  // namespace edgeview
