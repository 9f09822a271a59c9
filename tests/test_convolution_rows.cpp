// The direct family's kernels on row bands, and the Laplacian read from 8-bit pixels: every
// target, each band written into a fresh output, against the whole image under the plain
// twin. A band writes its own rows and nothing else, so threads can split an image into bands
// without changing a bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <edgeview/filters/convolution.h>
#include <edgeview/filters/convolution_direct_vector.h>
#include <edgeview/filters/convolution_internal.h>
#include <edgeview/filters/convolution_plain.h>
#include "target_test.h"

namespace edgeview {
namespace {

using detail::Order;
using edgeview::testing::kWideRow;
using edgeview::testing::Output;
using edgeview::testing::randomImage;
using edgeview::testing::sameBits;
using edgeview::testing::sentinel;

EDGEVIEW_TARGET_SUITE(ConvolveRowsTargets);

// Rows [y0, y1) of `out` are those of `expected`; every other element, guards included, is
// still the sentinel.
template <typename T>
::testing::AssertionResult holdsBand(const Output<T>& out, const std::vector<T>& expected,
                                     int width, int y0, int y1) {
    if (const ::testing::AssertionResult guards = out.guardsIntact(); !guards) return guards;
    const std::size_t first = static_cast<std::size_t>(y0) * width;
    const std::size_t last = static_cast<std::size_t>(y1) * width;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const bool inBand = i >= first && i < last;
        if (!sameBits(out.data()[i], inBand ? expected[i] : sentinel<T>()))
            return ::testing::AssertionFailure()
                   << "element (" << i / width << ", " << i % width << ") of band [" << y0 << ", "
                   << y1 << ") " << (inBand ? "differs" : "was written");
    }
    return ::testing::AssertionSuccess();
}

// The bands a test splits an image of `height` rows into: the whole, the first and last rows,
// and a band in the middle.
std::vector<std::pair<int, int>> bandsOf(int height) {
    std::vector<std::pair<int, int>> bands{{0, height}, {0, 1}, {height - 1, height}};
    if (height >= 5) bands.push_back({2, height - 2});
    return bands;
}

// One band by the entry the members use: the active target's kernel, else the plain twin.
template <Order order, typename T, typename K>
void directBand(const std::vector<T>& source, T* destination, int width, int height,
                const std::vector<K>& kernel, int kernelWidth, int kernelHeight, int y0, int y1) {
    const detail::DirectPlan plan =
        detail::planDirect(detail::directMember<T>(), kernel.data(), width, height, kernelWidth,
                           kernelHeight, detail::directVectorBytes());
    if (detail::convolveDirectVector(plan, order, source.data(), destination, width, height,
                                     kernel.data(), kernelWidth, kernelHeight, y0, y1))
        return;
    detail::convolvePlain<order>(detail::FloatTerms<T, K>{kernel.data()}, source.data(),
                                 destination, width, height, kernelWidth, kernelHeight,
                                 detail::Rect{y0, y1, 0, width});
}

template <Order order, typename T, typename K>
std::vector<T> wholeImage(const std::vector<T>& source, int width, int height,
                          const std::vector<K>& kernel, int kernelWidth, int kernelHeight) {
    std::vector<T> out(source.size());
    if constexpr (order == Order::Kernel)
        EXPECT_TRUE(convolveImage(source.data(), out.data(), width, height, kernel.data(),
                                  kernelWidth, kernelHeight));
    else
        EXPECT_TRUE(convolveImageSourceOrder(source.data(), out.data(), width, height,
                                             kernel.data(), kernelWidth, kernelHeight));
    return out;
}

struct KernelCase {
    const char* name;
    int width, height;
    std::vector<float> weights;
};

// Kernels that take each vector kernel: integer weights (the integer kernels, and the
// symmetric 3 x 3 one), fractions (strips), and more entries than are listed (interior).
std::vector<KernelCase> kernelCases() {
    std::vector<float> fractions(25), large(81), uneven(8);
    for (int i = 0; i < 25; ++i)
        fractions[i] = static_cast<float>((i * 7) % 11 - 5) / 16.0f;
    for (int i = 0; i < 81; ++i)
        large[i] = static_cast<float>(i % 5) - 2.25f;
    for (int i = 0; i < 8; ++i)
        uneven[i] = static_cast<float>(i % 3) - 1.0f;
    return {{"laplacian 3x3", 3, 3, {1, 1, 1, 1, -8, 1, 1, 1, 1}},
            {"integer 3x3", 3, 3, {1, 2, 0, -1, 3, 0, 4, -2, 1}},
            {"fractions 5x5", 5, 5, fractions},
            {"even 4x2", 4, 2, uneven},
            {"81 entries", 9, 9, large}};
}

// `plain(f)` runs f under the plain twin.
template <Order order, typename T, typename K = float, typename Plain>
void expectBandsMatch(std::uint32_t seed, Plain&& plain) {
    std::mt19937 rng(seed);
    for (const KernelCase& c : kernelCases()) {
        const std::vector<K> kernel(c.weights.begin(), c.weights.end());
        const int sizes[][2] = {{kWideRow, 11}, {40, 12}};
        for (const auto& size : sizes) {
            const int width = size[0], height = size[1];
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(width) + " x " +
                         std::to_string(height));
            std::vector<T> source = randomImage<T>(rng, width, height);
            if constexpr (std::is_same_v<T, std::int32_t>)
                for (std::size_t i = 0; i < source.size(); ++i)
                    if (i / width != 5) source[i] %= 1000;  // one row past the exact bound
            const std::vector<T> expected = plain([&] {
                return wholeImage<order>(source, width, height, kernel, c.width, c.height);
            });
            for (const auto& [y0, y1] : bandsOf(height)) {
                Output<T> out(source.size());
                directBand<order>(source, out.data(), width, height, kernel, c.width, c.height, y0,
                                  y1);
                EXPECT_TRUE(holdsBand(out, expected, width, y0, y1));
            }
        }
    }
}

#define EDGEVIEW_UNDER_PLAIN [&](auto&& f) { return plain(f); }

TEST_P(ConvolveRowsTargets, DirectBandsMatchTheWholeImage) {
    expectBandsMatch<Order::Kernel, std::uint8_t>(1, EDGEVIEW_UNDER_PLAIN);
    expectBandsMatch<Order::Kernel, std::uint16_t>(2, EDGEVIEW_UNDER_PLAIN);
    expectBandsMatch<Order::Kernel, std::int32_t>(3, EDGEVIEW_UNDER_PLAIN);
    expectBandsMatch<Order::Kernel, float>(4, EDGEVIEW_UNDER_PLAIN);
    expectBandsMatch<Order::Kernel, double, double>(5, EDGEVIEW_UNDER_PLAIN);
}

TEST_P(ConvolveRowsTargets, SourceOrderBandsMatchTheWholeImage) {
    expectBandsMatch<Order::Source, std::uint8_t>(6, EDGEVIEW_UNDER_PLAIN);
    expectBandsMatch<Order::Source, float>(7, EDGEVIEW_UNDER_PLAIN);
}

TEST_P(ConvolveRowsTargets, ZonedIntegerBandsMatchTheWholeImage) {
    std::mt19937 rng(8);
    for (const KernelCase& c : kernelCases()) {
        std::vector<std::int32_t> kernel;
        for (const float w : c.weights)
            kernel.push_back(static_cast<std::int32_t>(std::lround(w * 16)));
        const int width = kWideRow, height = 11;
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> source = randomImage<std::uint8_t>(rng, width, height);
        const float scale = 0.0625f;
        const std::vector<std::uint8_t> expected = plain([&] {
            std::vector<std::uint8_t> out(source.size());
            EXPECT_TRUE(convolveImageZoned(source.data(), out.data(), width, height, kernel.data(),
                                           scale, c.width, c.height));
            return out;
        });
        for (const auto& [y0, y1] : bandsOf(height)) {
            Output<std::uint8_t> out(source.size());
            const detail::DirectPlan plan =
                detail::planDirect(detail::DirectMember::ZonedScaled, kernel.data(), width, height,
                                   c.width, c.height, detail::directVectorBytes());
            if (!detail::convolveZonedVector(plan, source.data(), out.data(), width, height,
                                             kernel.data(), scale, c.width, c.height, y0, y1)) {
                std::vector<std::int64_t> taps(kernel.size());
                detail::convolveZonedPlain(detail::IntegerTerms{kernel.data(), scale},
                                           source.data(), out.data(), width, height, c.width,
                                           c.height, taps.data(), y0, y1);
            }
            EXPECT_TRUE(holdsBand(out, expected, width, y0, y1));
        }
    }
}

// The pipeline's Laplacian from 8-bit pixels gives the 32-bit member's result on the same
// values, for every kind of corner and edge weight, sums up to the 16-bit lanes' limit, and
// kernels that the 16-bit kernel does not take.
TEST_P(ConvolveRowsTargets, LaplacianFromBytesMatchesTheThirtyTwoBitMember) {
    std::vector<std::vector<float>> kernels;
    for (const float corner : {0.0f, 1.0f, -1.0f, 3.0f})
        for (const float edge : {0.0f, 1.0f, -1.0f, -2.0f})
            for (const float middle : {-4.0f, 8.0f, 0.0f})
                kernels.push_back({corner, edge, corner, edge, middle, edge, corner, edge, corner});
    kernels.push_back({16, 8, 16, 8, -64, 8, 16, 8, 16});         // 255 * 160: past 2^15
    kernels.push_back({1, 2, 3, 4, 5, 6, 7, 8, 9});               // not symmetric
    kernels.push_back({0.5f, 1, 0.5f, 1, -6, 1, 0.5f, 1, 0.5f});  // not integer
    std::mt19937 rng(9);
    const int sizes[][2] = {{1, 1}, {2, 3}, {3, 3}, {18, 4}, {34, 3}, {kWideRow, 7}, {66, 1}};
    for (const std::vector<float>& kernel : kernels)
        for (const auto& size : sizes) {
            const int width = size[0], height = size[1];
            SCOPED_TRACE(::testing::PrintToString(kernel) + " on " + std::to_string(width) + " x " +
                         std::to_string(height));
            std::vector<std::uint8_t> bytes = randomImage<std::uint8_t>(rng, width, height);
            // Runs of 0 and 255 give the largest sums of either sign.
            for (std::size_t i = 0; i < bytes.size(); ++i)
                if (i % 37 < 6) bytes[i] = (i / 37) % 2 ? 255 : 0;
            const std::vector<std::int32_t> ints(bytes.begin(), bytes.end());
            const std::vector<std::int32_t> expected = plain([&] {
                std::vector<std::int32_t> out(ints.size());
                EXPECT_TRUE(
                    convolveImage(ints.data(), out.data(), width, height, kernel.data(), 3, 3));
                return out;
            });
            for (const auto& [y0, y1] : bandsOf(height)) {
                Output<std::int32_t> out(ints.size());
                detail::convolveImageFromBytes(bytes.data(), out.data(), width, height,
                                               kernel.data(), 3, 3, y0, y1);
                EXPECT_TRUE(holdsBand(out, expected, width, y0, y1));
            }
        }
}

}  // namespace
}  // namespace edgeview
