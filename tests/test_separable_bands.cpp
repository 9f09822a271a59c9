// The separable vector kernels compute any band of destination rows [y0, y1) with the bits of
// the whole image, so callers can split an image into bands.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <edgeview/filters/separable_kernels.h>
#include <edgeview/runtime/dispatch.h>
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

}  // namespace
}  // namespace edgeview
