#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// How a convolution sum becomes a destination element: one function per destination type,
// shared by the whole convolution family. NaN and values whose truncation leaves the 32-bit
// range become -2^31 (what x86's cvttss2si gives), so the vector paths can use the hardware
// conversion directly.
namespace edgeview::conversion {

inline std::int32_t truncateToInt32(float value) {
    // 2^31 is exactly representable; everything in [-2^31, 2^31) truncates in range.
    if (!(value >= -2147483648.0f && value < 2147483648.0f))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

inline std::int32_t truncateToInt32(double value) {
    if (!(value > -2147483649.0 && value < 2147483648.0))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// Magnitude plus 0.5 in single precision, truncated, low 8 bits: no clamping, values wrap.
inline std::uint8_t toUint8(float sum) {
    return static_cast<std::uint8_t>(
        static_cast<std::uint32_t>(truncateToInt32(std::fabs(sum) + 0.5f)) & 0xFFu);
}

inline std::uint16_t toUint16(float sum) {
    return static_cast<std::uint16_t>(
        static_cast<std::uint32_t>(truncateToInt32(std::fabs(sum) + 0.5f)) & 0xFFFFu);
}

// Rounds half away from zero in single precision; NaN takes the negative branch.
inline std::int32_t toInt32(float sum) {
    return truncateToInt32(sum >= 0.0f ? sum + 0.5f : sum - 0.5f);
}

// The integer-kernel zoned member: scaled in single precision, 0.5 added in double.
inline std::uint8_t scaledToUint8(std::int32_t sum, float scale) {
    const float scaled = static_cast<float>(sum) * scale;
    const double rounded = static_cast<double>(std::fabs(scaled)) + 0.5;
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(truncateToInt32(rounded)) & 0xFFu);
}

// The conversion for a destination type T from its accumulator type.
template <typename T>
struct Store;
template <>
struct Store<std::uint8_t> {
    static std::uint8_t from(float sum) { return toUint8(sum); }
};
template <>
struct Store<std::uint16_t> {
    static std::uint16_t from(float sum) { return toUint16(sum); }
};
template <>
struct Store<std::int32_t> {
    static std::int32_t from(float sum) { return toInt32(sum); }
};
template <>
struct Store<float> {
    static float from(float sum) { return sum; }
};
template <>
struct Store<double> {
    static double from(double sum) { return sum; }
};

}  // namespace edgeview::conversion
