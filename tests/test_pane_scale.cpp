// The viewer's panes on a small screen: which pictures are shrunk and by what, and the box
// filter against the mean of each box taken here.
#include <edgeview/app/pane_scale.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <edgeview/runtime/bands.h>

#include "tests/test_support.h"

namespace edgeview {
namespace {

TEST(PaneFactor, PicturesThatFitStayAsTheyAreAndOthersShrinkJustEnough) {
    struct Case {
        int width, height, screenWidth, screenHeight, factor;
    };
    // The window stands at (100, 100): a 1920 x 1080 screen leaves 1820 x 980 for it.
    const Case cases[] = {
        {512, 512, 1920, 1080, 1},  {606, 980, 1920, 1080, 1},  {607, 512, 1920, 1080, 2},
        {606, 981, 1920, 1080, 2},  {2100, 300, 1920, 1080, 4}, {6000, 4000, 1920, 1080, 10},
        {100, 2000, 1920, 1080, 3}, {1, 1, 1920, 1080, 1},      {512, 512, 0, 0, 1},
        {512, 512, 50, 50, 512},  // no room at all: one pixel a pane
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " on " +
                     std::to_string(c.screenWidth) + " x " + std::to_string(c.screenHeight));
        EXPECT_EQ(paneFactor(c.width, c.height, c.screenWidth, c.screenHeight), c.factor);
    }
    EXPECT_EQ(shrunkSide(2100, 4), 525);
    EXPECT_EQ(shrunkSide(300, 4), 75);
    EXPECT_EQ(shrunkSide(7, 3), 3);
}

// The mean of each box, cut at the edges, rounded half up, from the pixels themselves.
std::vector<std::uint8_t> boxMeans(const std::vector<std::uint8_t>& pixels, int width, int height,
                                   int factor) {
    std::vector<std::uint8_t> out;
    for (int top = 0; top < height; top += factor)
        for (int left = 0; left < width; left += factor) {
            long sum = 0, count = 0;
            for (int y = top; y < top + factor && y < height; ++y)
                for (int x = left; x < left + factor && x < width; ++x, ++count)
                    sum += pixels[std::size_t(y) * width + x];
            out.push_back(static_cast<std::uint8_t>((2 * sum + count) / (2 * count)));
        }
    return out;
}

TEST(PaneShrink, BoxesMatchTheirMeansAtAwkwardSizesInBands) {
    std::mt19937 rng(31);
    const int sizes[][2] = {{1, 1}, {2, 1}, {7, 5}, {13, 1}, {1, 9}, {70, 13}, {64, 71}};
    for (const bool banded : {false, true}) {
        bands::setSplitEverything(banded);
        for (const auto& size : sizes)
            for (const int factor : {1, 2, 3, 4, 8}) {
                const int width = size[0], height = size[1];
                SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + " by " +
                             std::to_string(factor) + (banded ? ", banded" : ""));
                const auto pixels = testing::randomImage<std::uint8_t>(rng, width, height);
                const int shrunkWidth = shrunkSide(width, factor);
                const int shrunkHeight = shrunkSide(height, factor);
                std::vector<std::uint8_t> got(std::size_t(shrunkWidth) * shrunkHeight, 0xA5);
                shrinkByBoxes(pixels.data(), width, height, factor, got.data());
                EXPECT_TRUE(testing::sameImage(boxMeans(pixels, width, height, factor), got,
                                               shrunkWidth, shrunkHeight));
            }
    }
    bands::setSplitEverything(false);
}

}  // namespace
}  // namespace edgeview
