// The vector conversions of every compiled target against the plain ones of
// filters/conversion.h, on the values where truncation, rounding and wrapping go wrong.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "tests/test_conversion_targets.cpp"
#include "filters/simd_targets.h"  // before any Highway header

#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "filters/conversion-inl.h"

#include <cstddef>
#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace edgeview::HWY_NAMESPACE {
namespace {

// Converts count floats (a multiple of every target's lane count) each way.
void convertFloats(const float* values, std::size_t count, std::int32_t* truncated,
                   std::int32_t* rounded, std::uint8_t* bytes, std::uint16_t* words,
                   std::uint8_t* scaled) {
    const hn::ScalableTag<float> df;
    const std::size_t lanes = hn::Lanes(df);
    for (std::size_t i = 0; i < count; i += lanes) {
        const auto v = hn::LoadU(df, values + i);
        hn::StoreU(truncateToInt32(df, v), hn::RebindToSigned<decltype(df)>(), truncated + i);
        storeSums(df, v, rounded + i);
        storeSums(df, v, bytes + i);
        storeSums(df, v, words + i);
        const hn::Rebind<std::uint8_t, decltype(df)> d8;
        hn::StoreU(hn::TruncateTo(d8, scaledMagnitudeBits(df, v)), d8, scaled + i);
    }
}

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

#include "filters/conversion.h"
#include "filters/dispatch.h"

namespace edgeview {
HWY_EXPORT(convertFloats);
HWY_EXPORT(convertDoubles);

namespace {

// Room for the widest vector (2048-bit SVE holds 64 floats).
constexpr std::size_t kBlock = 64;

std::vector<float> floatCases() {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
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
    return v;
}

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
    return v;
}

class ConversionTargets : public ::testing::TestWithParam<simd::Target> {
  protected:
    void SetUp() override {
        if (!simd::forceTarget(GetParam()))
            GTEST_SKIP() << simd::targetName(GetParam()) << " not supported here";
    }
    void TearDown() override { simd::clearForcedTarget(); }
};

TEST_P(ConversionTargets, FloatsFollowThePlainRule) {
    if (GetParam() == simd::Target::Scalar) GTEST_SKIP() << "the plain rule itself";
    const std::vector<float> values = floatCases();
    const std::size_t n = values.size();
    // Sentinels show any element left unwritten.
    std::vector<std::int32_t> truncated(n, 0x5A5A5A5A), rounded(n, 0x5A5A5A5A);
    std::vector<std::uint8_t> bytes(n, 0x5A), scaled(n, 0x5A);
    std::vector<std::uint16_t> words(n, 0x5A5A);
    EDGEVIEW_DISPATCH(convertFloats)
    (values.data(), n, truncated.data(), rounded.data(), bytes.data(), words.data(), scaled.data());
    for (std::size_t i = 0; i < n; ++i) {
        const float x = values[i];
        SCOPED_TRACE(::testing::Message() << "value " << x << " (case " << i << ")");
        EXPECT_EQ(truncated[i], conversion::truncateToInt32(x));
        EXPECT_EQ(rounded[i], conversion::toInt32(x));
        EXPECT_EQ(bytes[i], conversion::toUint8(x));
        EXPECT_EQ(words[i], conversion::toUint16(x));
        // scaledToUint8 with scale 1 converts exactly the scaled value given here.
        const double magnitude = static_cast<double>(std::fabs(x)) + 0.5;
        EXPECT_EQ(scaled[i],
                  static_cast<std::uint8_t>(
                      static_cast<std::uint32_t>(conversion::truncateToInt32(magnitude)) & 0xFFu));
    }
}

TEST_P(ConversionTargets, DoublesFollowThePlainRule) {
    if (GetParam() == simd::Target::Scalar) GTEST_SKIP() << "the plain rule itself";
    const std::vector<double> values = doubleCases();
    std::vector<std::int32_t> truncated(values.size(), 0x5A5A5A5A);
    EDGEVIEW_DISPATCH(convertDoubles)(values.data(), values.size(), truncated.data());
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(truncated[i], conversion::truncateToInt32(values[i]))
            << "value " << values[i] << " (case " << i << ")";
}

// The plain rule on the same edges, pinned to its values.
TEST(Conversion, PlainRuleAtTheEdges) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(conversion::truncateToInt32(nan), INT32_MIN);
    EXPECT_EQ(conversion::truncateToInt32(inf), INT32_MIN);
    EXPECT_EQ(conversion::truncateToInt32(-inf), INT32_MIN);
    EXPECT_EQ(conversion::truncateToInt32(2147483648.0f), INT32_MIN);
    EXPECT_EQ(conversion::truncateToInt32(-2147483648.0f), INT32_MIN);
    EXPECT_EQ(conversion::truncateToInt32(2147483520.0f), 2147483520);
    EXPECT_EQ(conversion::toInt32(-2.5f), -3);
    EXPECT_EQ(conversion::toUint8(255.5f), 0);
    EXPECT_EQ(conversion::toUint8(-1.5f), 2);
    EXPECT_EQ(conversion::toUint16(nan), 0);
    EXPECT_EQ(conversion::truncateToInt32(-2147483648.75), INT32_MIN);
    EXPECT_EQ(conversion::truncateToInt32(2147483647.75), INT32_MAX);
}

INSTANTIATE_TEST_SUITE_P(Targets, ConversionTargets, ::testing::ValuesIn(simd::compiledTargets()),
                         [](const ::testing::TestParamInfo<simd::Target>& info) {
                             return std::string(simd::targetName(info.param));
                         });

}  // namespace
}  // namespace edgeview

#endif  // HWY_ONCE
