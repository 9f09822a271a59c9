// The vector conversions of every compiled target against the plain ones of
// filters/conversion.h, on the values where truncation, rounding and wrapping go wrong.
#undef HWY_TARGET_INCLUDE
// Checks that vector and scalar conversions from floating point to integers agree with an
// independent reference. Highway's foreach_target header includes the file named here again for
// each further target, so the first part is compiled repeatedly, each time in another namespace,
// while the part under HWY_ONCE with the tests is compiled once. The tests take their values from
// floatCases and doubleCases, convert them through the chosen target's function or, for the plain
// target, the scalar ones, and compare the results with the reference. The path must be one the
// compiler can find as an include.
#define HWY_TARGET_INCLUDE "tests/test_conversion_targets.cpp"
#include <edgeview/runtime/simd_targets.h>  // before any Highway header

#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <edgeview/filters/conversion-inl.h>

#include <cstddef>
#include <cstdint>

// Functions from here to HWY_AFTER_NAMESPACE are compiled for the instruction set of the current
// pass. HWY_NAMESPACE differs from pass to pass, so functions of the same name do not collide.
HWY_BEFORE_NAMESPACE();
namespace edgeview::HWY_NAMESPACE {
namespace {

// Converts count floats (a multiple of every target's lane count) each way.
void convertFloats(const float* values, std::size_t count, std::int32_t* truncated,
                   std::int32_t* rounded, std::uint8_t* bytes, std::uint16_t* words,
                   std::uint8_t* scaled) {
    const hn::ScalableTag<float> df;
    // Asked at run time, because on scalable targets the lane count is not known when compiling.
    const std::size_t lanes = hn::Lanes(df);
    for (std::size_t i = 0; i < count; i += lanes) {
        const auto v = hn::LoadU(df, values + i);
        hn::StoreU(truncateToInt32(df, v), hn::RebindToSigned<decltype(df)>(), truncated + i);
        // The type of the output pointer selects the overload: 32-bit signed, 8-bit or 16-bit
        // unsigned.
        storeSums(df, v, rounded + i);
        storeSums(df, v, bytes + i);
        storeSums(df, v, words + i);
        // A byte tag with as many lanes as the float vector, so each step yields one byte per
        // float and "scaled + i" stays in step with the input.
        const hn::Rebind<std::uint8_t, decltype(df)> d8;
        // TruncateTo keeps the low 8 bits and does not saturate: 256 becomes 0 and 300 becomes 44,
        // the wrapping the rule asks for.
        hn::StoreU(hn::TruncateTo(d8, scaledMagnitudeBits(df, v)), d8, scaled + i);
    }
}

// The results have as many lanes as the doubles but half the width: a 256-bit vector of 4 doubles
// gives 4 integers in 128 bits. Count must again be a multiple of the lanes.
void convertDoubles(const double* values, std::size_t count, std::int32_t* truncated) {
    const hn::ScalableTag<double> dd;
    const std::size_t lanes = hn::Lanes(dd);
    for (std::size_t i = 0; i < count; i += lanes)
        hn::StoreU(truncateToInt32(dd, hn::LoadU(dd, values + i)),
                   hn::Rebind<std::int32_t, decltype(dd)>(), truncated + i);
}

}  // namespace
}  // namespace edgeview::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <edgeview/filters/conversion.h>
#include <edgeview/runtime/dispatch.h>
#include "reference.h"
#include "target_test.h"

namespace edgeview {
// Builds the table of this function's versions, one per compiled target, from which the dispatch
// below picks. It stands in edgeview because the targets' namespaces are nested there.
HWY_EXPORT(convertFloats);
HWY_EXPORT(convertDoubles);

namespace {

// Room for the widest vector (2048-bit SVE holds 64 floats).
constexpr std::size_t kBlock = 64;

// The list aims at the places where conversions differ: NaN and infinities, both sides of the
// 32-bit range, halves, and the wraps at 256 and 65536. Its length is brought to a multiple of
// kBlock, as convertFloats requires.
std::vector<float> floatCases() {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 2 to the 31st is the first value too large for int32. Floats just below it are 128 apart, so
    // its lower neighbour is 2147483520.
    const float two31 = 2147483648.0f;
    std::vector<float> v{nan,
                         -nan,
                         std::numeric_limits<float>::signaling_NaN(),
                         inf,
                         -inf,
                         two31,
                         -two31,
                         std::nextafter(two31, 0.0f),
                         std::nextafter(two31, inf),
                         std::nextafter(-two31, 0.0f),
                         std::nextafter(-two31, -inf),
                         std::numeric_limits<float>::max(),
                         std::numeric_limits<float>::lowest(),
                         0.0f,
                         -0.0f,
                         std::numeric_limits<float>::denorm_min(),
                         -std::numeric_limits<float>::denorm_min(),
                         0.5f,
                         -0.5f,
                         std::nextafter(0.5f, 0.0f),
                         -std::nextafter(0.5f, 0.0f),
                         1.5f,
                         -1.5f,
                         2.5f,
                         -2.5f,
                         255.5f,
                         -255.5f,
                         256.0f,
                         65535.5f,
                         65536.0f,
                         -65536.7f,
                         8388607.5f,
                         16777215.0f,
                         2147483520.0f,
                         -2147483520.0f};
    // Fill the blocks with a spread of ordinary values, both signs.
    for (int i = 0; v.size() % kBlock != 0; ++i)
        v.push_back((i % 2 ? -1.0f : 1.0f) * std::ldexp(1.0f + i * 0.1234f, i % 33));
    // The 35 listed values are followed by 29 of the spread, making 64. These begin 1.0, -2.2468,
    // 4.9872 and grow by about a power of two each time.
    return v;
}

// Doubles can hold fractions next to the limits, which floats cannot. So -2147483648.5 still
// truncates into range, while -2147483649 is the first whole number below it.
std::vector<double> doubleCases() {
    const double inf = std::numeric_limits<double>::infinity();
    const double two31 = 2147483648.0;
    std::vector<double> v{std::numeric_limits<double>::quiet_NaN(),
                          -std::numeric_limits<double>::quiet_NaN(),
                          inf,
                          -inf,
                          two31,
                          -two31,
                          std::nextafter(two31, 0.0),
                          two31 - 0.5,
                          -two31 - 0.5,
                          -two31 - 1.0,
                          std::nextafter(-two31 - 1.0, 0.0),
                          std::nextafter(two31, inf),
                          0.0,
                          -0.0,
                          0.5,
                          -0.99999,
                          255.5,
                          1e300,
                          -1e300};
    for (int i = 0; v.size() % kBlock != 0; ++i)
        v.push_back((i % 2 ? -1.0 : 1.0) * std::ldexp(1.0 + i * 0.377, i % 34));
    // The 19 listed values are filled up with 45 more to 64. Unlike in the float list, some of
    // these leave the 32-bit range: step 28 gives about 3.1e9.
    return v;
}

EDGEVIEW_TARGET_SUITE(ConversionTargets);

// On the vector targets the helpers of filters/conversion-inl.h, on the plain one the scalar
// conversions of filters/conversion.h, both against the rule as the tests read it.
TEST_P(ConversionTargets, FloatsFollowTheRule) {
    const std::vector<float> values = floatCases();
    const std::size_t n = values.size();
    testing::Output<std::int32_t> truncated(n), rounded(n);
    testing::Output<std::uint8_t> bytes(n), scaled(n);
    testing::Output<std::uint16_t> words(n);
    // The plain target has no vector function to dispatch to, so the scalar conversions are called
    // value by value into the same buffers.
    if (isPlain()) {
        for (std::size_t i = 0; i < n; ++i) {
            truncated.data()[i] = conversion::truncateToInt32(values[i]);
            rounded.data()[i] = conversion::toInt32(values[i]);
            bytes.data()[i] = conversion::toUint8(values[i]);
            words.data()[i] = conversion::toUint16(values[i]);
            scaled.data()[i] = conversion::scaledToUint8(1, values[i]);
        }
    } else {
        // The order must match the parameters of convertFloats. bytes and scaled have the same
        // pointer type, so the compiler would not notice if they were swapped.
        EDGEVIEW_DISPATCH(convertFloats)
        (values.data(), n, truncated.data(), rounded.data(), bytes.data(), words.data(),
         scaled.data());
    }
    std::vector<std::int32_t> expectTruncated(n), expectRounded(n);
    std::vector<std::uint8_t> expectBytes(n), expectScaled(n);
    std::vector<std::uint16_t> expectWords(n);
    // The expectations come from the reference functions and not from the conversions under test,
    // so an error common to the scalar and vector code still shows.
    for (std::size_t i = 0; i < n; ++i) {
        const float x = values[i];
        expectTruncated[i] = reference::truncated(x);
        expectRounded[i] = reference::toInt32(x);
        expectBytes[i] = reference::toUint8(x);
        expectWords[i] = reference::toUint16(x);
        // scaledToUint8 with sum 1 and scale x converts exactly the value x.
        expectScaled[i] = reference::scaledToUint8(1, x);
    }
    const int count = static_cast<int>(n);
    EXPECT_TRUE(truncated.holds(expectTruncated, count, 1));
    EXPECT_TRUE(rounded.holds(expectRounded, count, 1));
    EXPECT_TRUE(bytes.holds(expectBytes, count, 1));
    EXPECT_TRUE(words.holds(expectWords, count, 1));
    EXPECT_TRUE(scaled.holds(expectScaled, count, 1));
}

// Only truncation is tested for doubles. The plain target goes through the double argument of the
// scalar truncateToInt32, the others through convertDoubles.
TEST_P(ConversionTargets, DoublesFollowTheRule) {
    const std::vector<double> values = doubleCases();
    const std::size_t n = values.size();
    testing::Output<std::int32_t> truncated(n);
    if (isPlain()) {
        for (std::size_t i = 0; i < n; ++i)
            truncated.data()[i] = conversion::truncateToInt32(values[i]);
    } else {
        EDGEVIEW_DISPATCH(convertDoubles)(values.data(), n, truncated.data());
    }
    std::vector<std::int32_t> expected(n);
    for (std::size_t i = 0; i < n; ++i)
        expected[i] = reference::truncated(values[i]);
    EXPECT_TRUE(truncated.holds(expected, static_cast<int>(n), 1));
}

// The rule on its edges, pinned to its values.
TEST(Conversion, RuleAtTheEdges) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(conversion::truncateToInt32(nan), INT32_MIN);
    EXPECT_EQ(conversion::truncateToInt32(inf), INT32_MIN);
    EXPECT_EQ(conversion::truncateToInt32(-inf), INT32_MIN);
    EXPECT_EQ(conversion::truncateToInt32(2147483648.0f), INT32_MIN);
    EXPECT_EQ(conversion::truncateToInt32(-2147483648.0f), INT32_MIN);
    EXPECT_EQ(conversion::truncateToInt32(2147483520.0f), 2147483520);
    // Halves round away from zero.
    EXPECT_EQ(conversion::toInt32(-2.5f), -3);
    // 255.5 rounds to 256, whose low 8 bits are 0.
    EXPECT_EQ(conversion::toUint8(255.5f), 0);
    // The sign is dropped before rounding: 1.5 becomes 2. Wrapping -2 to a byte would have given
    // 254.
    EXPECT_EQ(conversion::toUint8(-1.5f), 2);
    // NaN converts to INT32_MIN, whose low 16 bits are all 0.
    EXPECT_EQ(conversion::toUint16(nan), 0);
    EXPECT_EQ(conversion::truncateToInt32(-2147483648.75), INT32_MIN);
    // Beyond the largest int32 as a number, but truncation comes first and brings it back to
    // 2147483647, so it counts as in range.
    EXPECT_EQ(conversion::truncateToInt32(2147483647.75), INT32_MAX);
}

}  // namespace
}  // namespace edgeview

#endif  // HWY_ONCE
