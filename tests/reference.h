#pragma once

// The tests' own reading of how a convolution sum becomes a destination element, written
// from the rule rather than taken from the library, so a fault shared by every path of the
// library (or by the library's conversion helpers) still shows:
// - 8-bit and 16-bit: |s| + 0.5 in single precision, truncated toward zero to a 32-bit
//   signed integer, its low bits stored (no clamping);
// - 32-bit: s + 0.5 for s >= 0, else s - 0.5 (NaN takes this branch), in single precision,
//   truncated;
// - a truncation that is NaN or lies outside the 32-bit range gives -2^31;
// - zoned integer kernels: the 32-bit sum times the scale in single precision, then
//   |f| + 0.5 in double precision, truncated, low 8 bits.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace edgeview::reference {

// Toward zero, in 64-bit arithmetic so that the range test is plain.
inline std::int32_t truncated(double value) {
    if (std::isnan(value)) return INT32_MIN;
    const double whole = std::trunc(value);
    if (whole < -2147483648.0 || whole > 2147483647.0) return INT32_MIN;
    return static_cast<std::int32_t>(static_cast<std::int64_t>(whole));
}

inline std::uint32_t lowBits(std::int32_t value, std::uint32_t mask) {
    return static_cast<std::uint32_t>(value) & mask;
}

inline std::uint8_t toUint8(float sum) {
    const float rounded = std::fabs(sum) + 0.5f;
    return static_cast<std::uint8_t>(lowBits(truncated(rounded), 0xFFu));
}

inline std::uint16_t toUint16(float sum) {
    const float rounded = std::fabs(sum) + 0.5f;
    return static_cast<std::uint16_t>(lowBits(truncated(rounded), 0xFFFFu));
}

inline std::int32_t toInt32(float sum) {
    const float rounded = sum >= 0.0f ? sum + 0.5f : sum - 0.5f;
    return truncated(rounded);
}

inline std::uint8_t scaledToUint8(std::int32_t sum, float scale) {
    const float scaled = static_cast<float>(sum) * scale;
    const double rounded = static_cast<double>(std::fabs(scaled)) + 0.5;
    return static_cast<std::uint8_t>(lowBits(truncated(rounded), 0xFFu));
}

// The destination element of type T for a final sum (float, or double for double images).
template <typename T, typename Sum>
T store(Sum sum) {
    if constexpr (std::is_same_v<T, std::uint8_t>)
        return toUint8(sum);
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return toUint16(sum);
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return toInt32(sum);
    else
        return static_cast<T>(sum);
}

// Direct 2D convolution by the definition, one term at a time with a bounds test on each:
// kernel order (ascending kernel index), or source order (descending) when `reversed`. Sums
// in float, or double for double images; each term is product + running sum, unfused.
template <typename T, typename K>
std::vector<T> convolveDirect(const T* source, int width, int height, const K* kernel,
                              int kernelWidth, int kernelHeight, bool reversed) {
    using Sum = std::conditional_t<std::is_same_v<T, double>, double, float>;
    std::vector<T> out(static_cast<std::size_t>(width) * height);
    const int cx = kernelWidth / 2, cy = kernelHeight / 2, taps = kernelWidth * kernelHeight;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            Sum sum = 0;
            for (int i = 0; i < taps; ++i) {
                const int t = reversed ? taps - 1 - i : i;
                const int k = t / kernelWidth, m = t % kernelWidth;
                const int sy = y + cy - k, sx = x + cx - m;
                if (sy < 0 || sy >= height || sx < 0 || sx >= width) continue;
                const Sum product =
                    static_cast<Sum>(source[static_cast<std::size_t>(sy) * width + sx]) *
                    static_cast<Sum>(kernel[t]);
                sum = product + sum;
            }
            out[static_cast<std::size_t>(y) * width + x] = store<T>(sum);
        }
    return out;
}

template <typename T, typename K>
std::vector<T> convolveDirect(const std::vector<T>& source, int width, int height,
                              const std::vector<K>& kernel, int kernelWidth, int kernelHeight,
                              bool reversed) {
    return convolveDirect(source.data(), width, height, kernel.data(), kernelWidth, kernelHeight,
                          reversed);
}

}  // namespace edgeview::reference
