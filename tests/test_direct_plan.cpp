// The direct family's planner: which path a kernel takes on either side of every bound a plan
// depends on (16-bit sums of bytes, exact integer sums), and, on every target, the results
// there on pictures of extreme values, where a bound one step too generous shows as wrapped
// or rounded sums.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <edgeview/filters/convolution.h>
#include <edgeview/filters/convolution_direct_vector.h>
#include <edgeview/filters/convolution_internal.h>
#include <edgeview/filters/direct_plan.h>
#include "reference.h"
#include "target_test.h"

namespace edgeview {
namespace {

using detail::DirectMember;
using detail::DirectPath;
using edgeview::testing::Output;
using reference::convolveDirect;

// A 3 x 3 kernel of eight `outer` weights around `middle`.
std::vector<float> ring3x3(float outer, float middle) {
    return {outer, outer, outer, outer, middle, outer, outer, outer, outer};
}

// A 3 x 3 kernel that is not symmetric, of positive weights summing to `sum` (at least 10),
// times `sign`.
std::vector<float> lopsided3x3(float sum, float sign = 1) {
    return {sign, sign, sign, sign, (sum - 9) * sign, sign, sign, sign, 2 * sign};
}

template <typename T>
std::vector<T> constant(int width, int height, T value) {
    return std::vector<T>(static_cast<std::size_t>(width) * height, value);
}

constexpr std::int64_t kAvx2Bytes = 32;
constexpr int kWidth = 70, kHeight = 6;  // room for 16-bit vectors of every target

TEST(DirectPlan, PathsOnEitherSideOfEveryBound) {
    // 8388607 / 7 = 1198372, the 32-bit rows' bound of a kernel of weight sum 7.
    const std::vector<float> seven = {0, 1, 0, 1, 3, 1, 0, 1, 0};
    const std::vector<float> nan = {0, 1, 0, 1, std::numeric_limits<float>::quiet_NaN(),
                                    1, 0, 1, 0};
    struct Case {
        const char* name;
        DirectMember member;
        std::vector<float> kernel;
        int width;
        DirectPath path;
        std::uint32_t bound;
    };
    const Case cases[] = {
        // 255 * 128 = 32640 fits 16 bits, 255 * 129 = 32895 does not.
        {"bytes, sum 128", DirectMember::Uint8, ring3x3(14, 16), kWidth, DirectPath::Words, 0},
        {"bytes, sum 129", DirectMember::Uint8, ring3x3(14, 17), kWidth, DirectPath::IntegerStrips,
         8388607 / 129},
        {"bytes, sum 128, too narrow", DirectMember::Uint8, ring3x3(14, 16), 17,
         DirectPath::IntegerStrips, 8388607 / 128},
        // 255 * 32896 < 2^23 <= 255 * 32897: past it 8-bit rows are summed in floats.
        {"bytes, sum 32896", DirectMember::Uint8, ring3x3(4000, 896), kWidth,
         DirectPath::IntegerStrips, 255},
        {"bytes, sum 32897", DirectMember::Uint8, ring3x3(4000, 897), kWidth, DirectPath::Strips,
         0},
        // 65535 * 128 < 2^23 <= 65535 * 129.
        {"words, sum 128", DirectMember::Uint16, ring3x3(14, 16), kWidth, DirectPath::IntegerStrips,
         65535},
        {"words, sum 129", DirectMember::Uint16, ring3x3(14, 17), kWidth, DirectPath::Strips, 0},
        {"32-bit, symmetric", DirectMember::Int32, seven, kWidth, DirectPath::Symmetric3x3,
         1198372},
        {"32-bit, lopsided", DirectMember::Int32, lopsided3x3(10), kWidth,
         DirectPath::Int32Interior, 8388607 / 10},
        {"32-bit, fractions", DirectMember::Int32, ring3x3(0.5f, 1), kWidth, DirectPath::Strips, 0},
        {"32-bit, NaN", DirectMember::Int32, nan, kWidth, DirectPath::Interior, 0},
        {"floats", DirectMember::Float, seven, kWidth, DirectPath::Strips, 0},
        {"from bytes, symmetric, 128", DirectMember::FromBytes, ring3x3(14, 16), kWidth,
         DirectPath::Symmetric3x3, 0},
        {"from bytes, symmetric, 129", DirectMember::FromBytes, ring3x3(14, 17), kWidth,
         DirectPath::Plain, 0},
        {"from bytes, lopsided, 128", DirectMember::FromBytes, lopsided3x3(128), kWidth,
         DirectPath::Words, 0},
        {"from bytes, lopsided, 129", DirectMember::FromBytes, lopsided3x3(129), kWidth,
         DirectPath::Plain, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const detail::DirectPlan plan =
            detail::planDirect(c.member, c.kernel.data(), c.width, kHeight, 3, 3, kAvx2Bytes);
        EXPECT_EQ(plan.path, c.path);
        EXPECT_EQ(plan.bound, c.bound);
        EXPECT_EQ(detail::planDirect(c.member, c.kernel.data(), c.width, kHeight, 3, 3, 0).path,
                  DirectPath::Plain);
    }
    // The integer-kernel zoned member's 16-bit sums, and its other paths.
    const std::vector<std::int32_t> ints128 = {14, 14, 14, 14, 16, 14, 14, 14, 14};
    const std::vector<std::int32_t> ints129 = {14, 14, 14, 14, -17, 14, 14, 14, 14};
    EXPECT_EQ(detail::planDirect(DirectMember::ZonedScaled, ints128.data(), kWidth, kHeight, 3, 3,
                                 kAvx2Bytes)
                  .path,
              DirectPath::Words);
    EXPECT_EQ(detail::planDirect(DirectMember::ZonedScaled, ints129.data(), kWidth, kHeight, 3, 3,
                                 kAvx2Bytes)
                  .path,
              DirectPath::Strips);
    // The Laplacian modes' forms: zero corners with +1 or -1 edges, +1 corners.
    const std::vector<float> modes[] = {{0, 1, 0, 1, -4, 1, 0, 1, 0},
                                        {0, -1, 0, -1, 4, -1, 0, -1, 0},
                                        {1, 1, 1, 1, -8, 1, 1, 1, 1}};
    const int corners[] = {detail::kZeroWeight, detail::kZeroWeight, detail::kPlusOne};
    const int edges[] = {detail::kPlusOne, detail::kMinusOne, detail::kPlusOne};
    for (int mode = 0; mode < 3; ++mode) {
        const detail::DirectPlan plan = detail::planDirect(DirectMember::Int32, modes[mode].data(),
                                                           kWidth, kHeight, 3, 3, kAvx2Bytes);
        EXPECT_EQ(plan.path, DirectPath::Symmetric3x3);
        EXPECT_EQ(plan.corners, corners[mode]) << "mode " << mode + 1;
        EXPECT_EQ(plan.edges, edges[mode]) << "mode " << mode + 1;
    }
}

EDGEVIEW_TARGET_SUITE(DirectPlanTargets);

// Interior sums of 255 * 127, 128 and 129 (16 bits hold up to 32767), of either sign, and of
// 255 * 32895 ... 32897 (integers are exact below 2^23; 8388735 is odd, so float sums round
// it to 8388736).
TEST_P(DirectPlanTargets, BytesAroundTheSixteenBitAndExactBounds) {
    const std::vector<std::uint8_t> bright = constant<std::uint8_t>(kWidth, kHeight, 255);
    std::vector<std::vector<float>> kernels;
    for (const float middle : {15.0f, 16.0f, 17.0f, -15.0f, -16.0f, -17.0f})
        kernels.push_back(ring3x3(middle < 0 ? -14.0f : 14.0f, middle));
    for (const float middle : {895.0f, 896.0f, 897.0f})
        kernels.push_back(ring3x3(4000, middle));
    for (const std::vector<float>& kernel : kernels) {
        SCOPED_TRACE(::testing::PrintToString(kernel));
        Output<std::uint8_t> out(bright.size());
        ASSERT_TRUE(convolveImage(bright.data(), out.data(), kWidth, kHeight, kernel.data(), 3, 3));
        EXPECT_TRUE(out.holds(convolveDirect(bright, kWidth, kHeight, kernel, 3, 3, false), kWidth,
                              kHeight));
        Output<std::uint8_t> reversed(bright.size());
        ASSERT_TRUE(convolveImageSourceOrder(bright.data(), reversed.data(), kWidth, kHeight,
                                             kernel.data(), 3, 3));
        EXPECT_TRUE(reversed.holds(convolveDirect(bright, kWidth, kHeight, kernel, 3, 3, true),
                                   kWidth, kHeight));
    }
    // A 3 x 3 kernel of 16s: 255 * 144 = 36720, whose low 8 bits are 112 (a 16-bit sum would
    // wrap to -28816 and give 144).
    const std::vector<float> sixteens = ring3x3(16, 16);
    Output<std::uint8_t> out(bright.size());
    ASSERT_TRUE(convolveImage(bright.data(), out.data(), kWidth, kHeight, sixteens.data(), 3, 3));
    EXPECT_EQ(out.data()[kWidth + 1], 112);
}

// 16-bit rows of 65535 with weight sums 127 ... 129: 65535 * 129 = 8454015 is past 2^23 and
// odd, so the float sum rounds it.
TEST_P(DirectPlanTargets, WordsAroundTheExactBound) {
    const std::vector<std::uint16_t> bright = constant<std::uint16_t>(kWidth, kHeight, 65535);
    for (const float middle : {15.0f, 16.0f, 17.0f}) {
        const std::vector<float> kernel = ring3x3(14, middle);
        SCOPED_TRACE(middle);
        Output<std::uint16_t> out(bright.size());
        ASSERT_TRUE(convolveImage(bright.data(), out.data(), kWidth, kHeight, kernel.data(), 3, 3));
        EXPECT_TRUE(out.holds(convolveDirect(bright, kWidth, kHeight, kernel, 3, 3, false), kWidth,
                              kHeight));
    }
}

// 32-bit rows at the bound of a kernel of weight sum 7 (1198372, sum 8388604) and one past it
// (1198373, sum 8388611, odd and past 2^23), of either sign, symmetric and not.
TEST_P(DirectPlanTargets, ThirtyTwoBitRowsAroundTheExactBound) {
    const std::vector<float> kernels[] = {{0, 1, 0, 1, 3, 1, 0, 1, 0}, {1, 1, 1, 1, 1, 1, 0, 0, 1}};
    for (const std::vector<float>& kernel : kernels)
        for (const std::int32_t value : {1198372, 1198373, -1198372, -1198373}) {
            SCOPED_TRACE(::testing::PrintToString(kernel) + " on " + std::to_string(value));
            const std::vector<std::int32_t> image = constant(kWidth, kHeight, value);
            Output<std::int32_t> out(image.size());
            ASSERT_TRUE(
                convolveImage(image.data(), out.data(), kWidth, kHeight, kernel.data(), 3, 3));
            EXPECT_TRUE(out.holds(convolveDirect(image, kWidth, kHeight, kernel, 3, 3, false),
                                  kWidth, kHeight));
        }
}

// The zoned integer member's and the Laplacian's 16-bit sums of bytes around 2^15: weight sums
// 127 ... 129 of either sign on a picture of 255.
TEST_P(DirectPlanTargets, SixteenBitSumsOfTheOtherMembers) {
    const std::vector<std::uint8_t> bright = constant<std::uint8_t>(kWidth, kHeight, 255);
    const std::vector<std::int32_t> widened(bright.begin(), bright.end());
    for (const int sign : {1, -1})
        for (const float middle : {15.0f, 16.0f, 17.0f})
            for (const bool symmetric : {true, false}) {
                const std::vector<float> kernel = symmetric ? ring3x3(14.0f * sign, middle * sign)
                                                            : lopsided3x3(112 + middle, sign);
                SCOPED_TRACE(::testing::PrintToString(kernel));
                const std::vector<std::int32_t> ints(kernel.begin(), kernel.end());
                const auto expected = plain([&] {
                    std::pair<std::vector<std::uint8_t>, std::vector<std::int32_t>> results;
                    results.first.resize(bright.size());
                    results.second.resize(bright.size());
                    EXPECT_TRUE(convolveImageZoned(bright.data(), results.first.data(), kWidth,
                                                   kHeight, ints.data(), 1.0f, 3, 3));
                    EXPECT_TRUE(convolveImage(widened.data(), results.second.data(), kWidth,
                                              kHeight, kernel.data(), 3, 3));
                    return results;
                });
                Output<std::uint8_t> zoned(bright.size());
                ASSERT_TRUE(convolveImageZoned(bright.data(), zoned.data(), kWidth, kHeight,
                                               ints.data(), 1.0f, 3, 3));
                EXPECT_TRUE(zoned.holds(expected.first, kWidth, kHeight));
                Output<std::int32_t> laplacian(bright.size());
                detail::convolveImageFromBytes(bright.data(), laplacian.data(), kWidth, kHeight,
                                               kernel.data(), 3, 3, 0, kHeight);
                EXPECT_TRUE(laplacian.holds(expected.second, kWidth, kHeight));
            }
}

// Kernels symmetric in all but one position: the planner must look at every one of the nine
// before it takes a kernel for one of one corner, one edge and one middle weight. Each case
// is a symmetric kernel at a bound the plan depends on, with the pictures that reach it; the
// kernel at position p gains one that the middle gives up, so the weight sum stays at the
// bound (at the middle, which symmetry leaves free, the sign flips instead and the kernel
// stays symmetric).
struct NearSymmetricCase {
    const char* name;
    DirectMember member;  // Int32, or FromBytes (the Laplacian's, from 8-bit pixels)
    std::vector<float> symmetric;
    DirectPath symmetricPath, otherPath;
    std::vector<std::pair<std::int32_t, std::int32_t>> pictures;  // random values in [low, high]
};

std::vector<NearSymmetricCase> nearSymmetricCases() {
    // 4 * 2^20 + 4 * (2^20 - 1) + 3 = 2^23 - 1, the largest exact weight sum (bound 1).
    const float big = 1048576, lessBig = 1048575;
    return {
        // 8388607 / 7 = 1198372 keeps 32-bit rows in integers; one more sums them in floats.
        {"32-bit, sum 7",
         DirectMember::Int32,
         {0, 1, 0, 1, 3, 1, 0, 1, 0},
         DirectPath::Symmetric3x3,
         DirectPath::Int32Interior,
         {{1198372, 1198372},
          {-1198372, -1198372},
          {1198373, 1198373},
          {-1198373, -1198373},
          {-1198373, 1198373}}},
        {"32-bit, sum 2^23 - 1",
         DirectMember::Int32,
         {big, lessBig, big, lessBig, 3, lessBig, big, lessBig, big},
         DirectPath::Symmetric3x3,
         DirectPath::Int32Interior,
         {{1, 1}, {-1, 1}, {2, 2}, {-2, -2}}},
        {"32-bit, sum 2^23",
         DirectMember::Int32,
         {big, lessBig, big, lessBig, 4, lessBig, big, lessBig, big},
         DirectPath::Strips,
         DirectPath::Strips,
         {{1, 1}, {-2, 2}}},
        // 255 * 128 fits a 16-bit lane, 255 * 129 does not.
        {"from bytes, sum 128",
         DirectMember::FromBytes,
         ring3x3(14, 16),
         DirectPath::Symmetric3x3,
         DirectPath::Words,
         {{255, 255}, {0, 255}}},
        {"from bytes, sum 129",
         DirectMember::FromBytes,
         ring3x3(14, 17),
         DirectPath::Plain,
         DirectPath::Plain,
         {{255, 255}, {0, 255}}},
    };
}

std::vector<float> offAt(const std::vector<float>& symmetric, int position) {
    std::vector<float> kernel = symmetric;
    if (position == 4) {
        kernel[4] = -kernel[4];
    } else {
        kernel[position] += 1;
        kernel[4] -= 1;
    }
    return kernel;
}

TEST(DirectPlan, SymmetryIsCheckedAtEveryPosition) {
    for (const NearSymmetricCase& c : nearSymmetricCases())
        for (int position = 0; position < 9; ++position) {
            SCOPED_TRACE(std::string(c.name) + ", position " + std::to_string(position));
            const std::vector<float> kernel = offAt(c.symmetric, position);
            EXPECT_EQ(
                detail::planDirect(c.member, kernel.data(), kWidth, kHeight, 3, 3, kAvx2Bytes).path,
                position == 4 ? c.symmetricPath : c.otherPath);
        }
}

// The same kernels on every target: every pixel as the rule gives it, on pictures at and
// past each bound.
TEST_P(DirectPlanTargets, KernelsOffSymmetryAtOnePositionKeepEveryWeight) {
    std::mt19937 rng(28);
    for (const NearSymmetricCase& c : nearSymmetricCases())
        for (const auto& [low, high] : c.pictures) {
            std::uniform_int_distribution<std::int32_t> value(low, high);
            std::vector<std::int32_t> picture(static_cast<std::size_t>(kWidth) * kHeight);
            for (std::int32_t& v : picture)
                v = value(rng);
            const std::vector<std::uint8_t> bytes(picture.begin(), picture.end());
            for (int position = 0; position < 9; ++position) {
                SCOPED_TRACE(std::string(c.name) + ", position " + std::to_string(position) +
                             ", values " + std::to_string(low) + " to " + std::to_string(high));
                const std::vector<float> kernel = offAt(c.symmetric, position);
                Output<std::int32_t> out(picture.size());
                if (c.member == DirectMember::FromBytes)
                    detail::convolveImageFromBytes(bytes.data(), out.data(), kWidth, kHeight,
                                                   kernel.data(), 3, 3, 0, kHeight);
                else
                    ASSERT_TRUE(convolveImage(picture.data(), out.data(), kWidth, kHeight,
                                              kernel.data(), 3, 3));
                EXPECT_TRUE(out.holds(convolveDirect(picture, kWidth, kHeight, kernel, 3, 3, false),
                                      kWidth, kHeight));
            }
        }
}

// A plan made for other vectors (another target forced while a call runs) is not carried out:
// the caller's plain twin takes the rows.
TEST_P(DirectPlanTargets, APlanForOtherVectorsIsNotCarriedOut) {
    const std::vector<std::uint8_t> bright = constant<std::uint8_t>(kWidth, kHeight, 255);
    const std::vector<float> kernel = ring3x3(1, -8);
    for (const std::int64_t bytes : {std::int64_t{8}, std::int64_t{128}}) {
        const detail::DirectPlan plan =
            detail::planDirect(DirectMember::Uint8, kernel.data(), kWidth, kHeight, 3, 3, bytes);
        ASSERT_EQ(plan.path, DirectPath::Words);
        Output<std::uint8_t> out(bright.size());
        EXPECT_FALSE(detail::convolveDirectVector(plan, detail::Order::Kernel, bright.data(),
                                                  out.data(), kWidth, kHeight, kernel.data(), 3, 3,
                                                  0, kHeight));
        EXPECT_TRUE(out.untouched());
    }
}

}  // namespace
}  // namespace edgeview
