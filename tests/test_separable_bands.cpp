// The separable vector kernels compute any band of destination rows [y0, y1) with the bits of
// the whole image, so callers can split an image into bands.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <edgeview/filters/convolution.h>
#include <edgeview/filters/separable_kernels.h>
#include <edgeview/runtime/bands.h>
#include <edgeview/runtime/dispatch.h>
#include <edgeview/runtime/threads.h>
#include "target_test.h"
#include "test_support.h"

namespace edgeview {
namespace {

using separable::Index;

// The macro declares the suite that the TEST_P below runs in, so its one body is repeated for the
// targets.
EDGEVIEW_TARGET_SUITE(SeparableBandTargets);

// The weight is the sum of the absolute numerators, so {-1, 2, 1} weighs 4, not 2. It has to be
// summed before the move below, which takes the vector's contents.
separable::DyadicTaps taps(std::vector<std::int16_t> numerators, int shift) {
    separable::DyadicTaps t;
    for (std::int16_t m : numerators)
        t.weight += m < 0 ? -m : m;
    t.numerators = std::move(numerators);
    t.shift = shift;
    return t;
}

// The whole image in one call, then in bands of `rows` rows into a fresh buffer.
template <typename Compute>
void expectBandsMatch(int width, int height, Compute&& compute) {
    // The two buffers start with different fill bytes, 0xA5 here and 0x5A for the bands. A pixel
    // that neither run writes therefore shows up as a mismatch instead of matching by chance.
    std::vector<std::uint8_t> whole(static_cast<std::size_t>(width) * height, 0xA5);
    compute(whole.data(), Index{0}, Index{height});
    for (int rows : {1, 2, 7}) {
        SCOPED_TRACE("bands of " + std::to_string(rows) + " rows");
        std::vector<std::uint8_t> banded(whole.size(), 0x5A);
        // The last band is cut to the image: 23 rows in bands of 7 start at 0, 7, 14 and 21, and
        // the last one is [21, 23).
        for (int y0 = 0; y0 < height; y0 += rows)
            compute(banded.data(), Index{y0}, Index{std::min(height, y0 + rows)});
        EXPECT_TRUE(testing::sameImage(whole, banded, width, height));
    }
}

TEST_P(SeparableBandTargets, BandsGiveTheWholeImage) {
    // The kernels below are called directly, not through the dispatcher's public functions, so the
    // plain target has nothing to run here.
    if (isPlain()) GTEST_SKIP() << "bands of the vector kernels";
    std::mt19937 rng(13);
    const float smooth[] = {0.25f, 0.5f, 0.25f};
    const float uneven[] = {0.3f, -0.7f, 1.9f, 0.45f, 0.2f};
    separable::WordKernels symmetric{taps({1, 2, 1}, 2), taps({1, 2, 1}, 2), true, true, true, 4};
    separable::WordKernels binomial{
        taps({1, 4, 6, 4, 1}, 4), taps({1, 4, 6, 4, 1}, 4), true, false, false, 8};
    separable::WordKernels signedTaps{
        taps({-1, 2, 1}, 2), taps({1, 0, -1}, 1), false, false, false, 3};
    // No height here is a multiple of 7, so each image ends in a short band of that size.
    for (const auto& size : {std::pair{37, 23}, std::pair{70, 9}, std::pair{4, 40}}) {
        const int width = size.first, height = size.second;
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const std::vector<std::uint8_t> source =
            testing::randomImage<std::uint8_t>(rng, width, height);
        for (const separable::WordKernels* k : {&symmetric, &binomial, &signedTaps})
            expectBandsMatch(width, height, [&](std::uint8_t* out, Index y0, Index y1) {
                separable::bytesInWordsRowsVector(source.data(), out, width, height, *k, y0, y1);
            });
        for (const auto& entry : {std::pair{smooth, 3}, std::pair{uneven, 5}}) {
            const float* kernel = entry.first;
            const int n = entry.second;
            // Five taps reach two pixels to each side and ask for a width of at least 4, which the
            // 4 x 40 image just meets.
            if (width < 2 * (n / 2)) continue;
            expectBandsMatch(width, height, [&](std::uint8_t* out, Index y0, Index y1) {
                separable::separableRowsVector(source.data(), out, width, height, kernel, n, kernel,
                                               n, y0, y1);
            });
        }
    }
}

// Every kind of symmetric 3-tap kernel that 8-bit images take apart (the binomial 1 2 1 both
// ways, the other kernels of outer weight 1, the weighted ones, those whose results pass 255
// or that have a negative tap, and float taps), out of place and in place, split into bands at
// several thread counts: each band's first and last rows need the rows beyond the band, and
// every row must be the plain twin's on one thread. Small pictures split down to bands of a
// row or a few; a tall one splits by its own size.
TEST_P(SeparableBandTargets, SymmetricThreeTapKernelsGiveTheSameBitsInEveryBand) {
    struct KernelClass {
        const char* name;
        std::vector<float> horizontal, vertical;
    };
    const std::vector<float> binomial = {0.25f, 0.5f, 0.25f};
    const KernelClass classes[] = {
        {"1 2 1 / 4 both ways", binomial, binomial},
        {"1 6 1 / 8 by 1 2 1 / 4", {0.125f, 0.75f, 0.125f}, binomial},
        {"1 1 1 / 4 both ways", {0.25f, 0.25f, 0.25f}, {0.25f, 0.25f, 0.25f}},
        {"3 2 3 / 8 both ways", {0.375f, 0.25f, 0.375f}, {0.375f, 0.25f, 0.375f}},
        {"1 2 1 / 4 by 3 10 3 / 16", binomial, {0.1875f, 0.625f, 0.1875f}},
        {"1 2 1, sums past 255", {1, 2, 1}, {1, 2, 1}},
        {"-1 4 -1 / 2 both ways", {-0.5f, 2, -0.5f}, {-0.5f, 2, -0.5f}},
        {"1 -2 1 by 1 2 1 / 4", {1, -2, 1}, binomial},
        {"0.3 0.4 0.3 (not dyadic)", {0.3f, 0.4f, 0.3f}, {0.3f, 0.4f, 0.3f}},
    };
    struct Picture {
        int width, height;
        bool splitEverything;
    };
    // As wide as several vectors plus a tail, narrower than one 64-byte vector, a vector and a
    // byte, the narrowest the kernels allow, and tall enough for bands of its own.
    const Picture pictures[] = {{testing::kWideRow, 150, true},
                                {37, 97, true},
                                {65, 40, true},
                                {2, 31, true},
                                {512, 1200, false}};
    struct Restore {
        ~Restore() {
            setThreadCount(0);
            bands::setSplitEverything(false);
        }
    } restore;
    std::mt19937 rng(29);
    for (const Picture& picture : pictures) {
        const int width = picture.width, height = picture.height;
        const std::size_t count = static_cast<std::size_t>(width) * height;
        const std::vector<std::uint8_t> source =
            testing::randomImage<std::uint8_t>(rng, width, height);
        for (const KernelClass& k : classes) {
            SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(width) + " x " +
                         std::to_string(height));
            const auto convolve = [&](const std::uint8_t* from, std::uint8_t* to) {
                return convolveSeparable(from, to, width, height, k.horizontal.data(), 3,
                                         k.vertical.data(), 3);
            };
            setThreadCount(1);
            bands::setSplitEverything(false);
            const std::vector<std::uint8_t> expected = plain([&] {
                std::vector<std::uint8_t> out(count);
                EXPECT_TRUE(convolve(source.data(), out.data()));
                return out;
            });
            bands::setSplitEverything(picture.splitEverything);
            for (const int threads : {1, 2, 3, 7, 0}) {
                SCOPED_TRACE("threads " + std::to_string(threads));
                setThreadCount(threads);
                testing::Output<std::uint8_t> out(count);
                ASSERT_TRUE(convolve(source.data(), out.data()));
                EXPECT_TRUE(out.holds(expected, width, height));
                std::vector<std::uint8_t> inPlace = source;
                ASSERT_TRUE(convolve(inPlace.data(), inPlace.data()));
                EXPECT_TRUE(testing::sameImage(expected, inPlace, width, height)) << "in place";
            }
        }
    }
}

}  // namespace
}  // namespace edgeview
