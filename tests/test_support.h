#pragma once

// Helpers shared by the tests: random images, and bit-exact image comparison that names the
// first mismatch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <type_traits>
#include <vector>

#include <edgeview/runtime/dispatch.h>

namespace edgeview::testing {

// Per-target tests: tests/target_test.h (EDGEVIEW_TARGET_SUITE), which runs each target as
// its own test and reports a target the machine lacks as skipped.

// Runs compute() with the plain scalar path forced, then restores the automatic choice.
template <typename Compute>
void withPlainPath(Compute&& compute) {
    simd::forceTarget(simd::Target::Scalar);
    compute();
    simd::clearForcedTarget();
}

template <typename T>
bool sameBits(T a, T b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

template <typename T>
std::string show(T value) {
    std::ostringstream out;
    if constexpr (sizeof(T) == 1)
        out << static_cast<int>(value);
    else
        out << value;
    return out.str();
}

// Bit-for-bit equality of two width x height images (so -0 differs from +0 and NaN equals
// NaN of the same payload); the failure names the first differing pixel.
template <typename T>
::testing::AssertionResult sameImage(const T* expected, const T* got, int width, int height) {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width + x;
            if (!sameBits(expected[i], got[i]))
                return ::testing::AssertionFailure()
                       << "first mismatch at (x " << x << ", y " << y << ") of " << width << " x "
                       << height << ": expected " << show(expected[i]) << ", got " << show(got[i]);
        }
    return ::testing::AssertionSuccess();
}

template <typename T>
::testing::AssertionResult sameImage(const std::vector<T>& expected, const std::vector<T>& got,
                                     int width, int height) {
    if (expected.size() != got.size())
        return ::testing::AssertionFailure()
               << "sizes differ: " << expected.size() << " and " << got.size();
    return sameImage(expected.data(), got.data(), width, height);
}

// Random pixels over the type's whole range (integers) or a spread of magnitudes (floats).
template <typename T>
std::vector<T> randomImage(std::mt19937& rng, int width, int height) {
    std::vector<T> image(static_cast<std::size_t>(width) * height);
    if constexpr (std::is_integral_v<T>) {
        std::uniform_int_distribution<std::int64_t> value(std::numeric_limits<T>::min(),
                                                          std::numeric_limits<T>::max());
        for (T& v : image)
            v = static_cast<T>(value(rng));
    } else {
        std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
        std::uniform_int_distribution<int> exponent(-8, 8);
        for (T& v : image)
            v = static_cast<T>(std::ldexp(mantissa(rng), exponent(rng)));
    }
    return image;
}

}  // namespace edgeview::testing
