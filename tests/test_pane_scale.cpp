// The viewer's panes on a small screen: which pictures are shrunk and by what, and the box
// filter against the mean of each box taken here.
#include <edgeview/app/pane_scale.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <edgeview/app/pipeline.h>
#include <edgeview/app/viewer_readout.h>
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

// Each box's pixels in reading order, cut at the edges: the rules below are taken from them.
template <typename Rule>
std::vector<std::uint8_t> boxesBy(const std::vector<std::uint8_t>& pixels, int width, int height,
                                  int factor, Rule rule) {
    std::vector<std::uint8_t> out;
    for (int top = 0; top < height; top += factor)
        for (int left = 0; left < width; left += factor) {
            std::vector<std::uint8_t> box;
            for (int y = top; y < top + factor && y < height; ++y)
                for (int x = left; x < left + factor && x < width; ++x)
                    box.push_back(pixels[std::size_t(y) * width + x]);
            out.push_back(rule(box));
        }
    return out;
}

std::uint8_t meanOf(const std::vector<std::uint8_t>& box) {
    long sum = 0;
    for (std::uint8_t v : box)
        sum += v;
    const long count = static_cast<long>(box.size());
    return static_cast<std::uint8_t>((2 * sum + count) / (2 * count));
}
std::uint8_t farthestOf(const std::vector<std::uint8_t>& box) {
    std::uint8_t best = box.front();
    for (std::uint8_t v : box)
        if (std::abs(v - 127) > std::abs(best - 127)) best = v;
    return best;
}
std::uint8_t maximumOf(const std::vector<std::uint8_t>& box) {
    return *std::max_element(box.begin(), box.end());
}

TEST(PaneShrink, EachRuleMatchesItsBoxesAtAwkwardSizesInBands) {
    std::mt19937 rng(31);
    const int sizes[][2] = {{1, 1}, {2, 1}, {7, 5}, {13, 1}, {1, 9}, {70, 13}, {64, 71}};
    const struct {
        ShrinkRule rule;
        std::uint8_t (*expected)(const std::vector<std::uint8_t>&);
        const char* name;
    } rules[] = {{ShrinkRule::Mean, meanOf, "mean"},
                 {ShrinkRule::FarthestFromMid, farthestOf, "farthest from 127"},
                 {ShrinkRule::Maximum, maximumOf, "maximum"}};
    for (const bool banded : {false, true}) {
        bands::setSplitEverything(banded);
        for (const auto& r : rules)
            for (const auto& size : sizes)
                for (const int factor : {1, 2, 3, 4, 8}) {
                    const int width = size[0], height = size[1];
                    SCOPED_TRACE(std::string(r.name) + ", " + std::to_string(width) + " x " +
                                 std::to_string(height) + " by " + std::to_string(factor) +
                                 (banded ? ", banded" : ""));
                    const auto pixels = testing::randomImage<std::uint8_t>(rng, width, height);
                    const int shrunkWidth = shrunkSide(width, factor);
                    const int shrunkHeight = shrunkSide(height, factor);
                    std::vector<std::uint8_t> got(std::size_t(shrunkWidth) * shrunkHeight, 0xA5);
                    shrinkView(r.rule, pixels.data(), width, height, factor, got.data());
                    EXPECT_TRUE(
                        testing::sameImage(boxesBy(pixels, width, height, factor, r.expected), got,
                                           shrunkWidth, shrunkHeight));
                }
    }
    bands::setSplitEverything(false);
}

// One-pixel edges survive any factor; ties go to the first pixel in reading order.
TEST(PaneShrink, OnePixelEdgesSurviveAndTiesKeepTheFirst) {
    struct Case {
        std::vector<std::uint8_t> box;  // one 3 x 3 box, reading order
        std::uint8_t farthest, maximum;
    };
    const Case cases[] = {
        {{127, 127, 127, 127, 0, 127, 127, 127, 127}, 0, 127},      // a dark dot
        {{127, 127, 127, 127, 127, 127, 127, 127, 255}, 255, 255},  // last pixel counts
        {{127, 126, 127, 128, 127, 127, 127, 127, 127}, 126, 128},  // tie at distance 1
        {{127, 128, 127, 126, 127, 127, 127, 127, 127}, 128, 128},
        {{0, 127, 127, 127, 127, 127, 127, 127, 254}, 0, 254},    // 127 from 127 either way
        {{1, 127, 127, 127, 127, 127, 127, 127, 255}, 255, 255},  // 128 beats 126
    };
    for (const Case& c : cases) {
        std::uint8_t farthest = 0, maximum = 0;
        shrinkView(ShrinkRule::FarthestFromMid, c.box.data(), 3, 3, 3, &farthest);
        shrinkView(ShrinkRule::Maximum, c.box.data(), 3, 3, 3, &maximum);
        EXPECT_EQ(farthest, c.farthest);
        EXPECT_EQ(maximum, c.maximum);
    }
}

TEST(PaneZoom, StepsRunFromTheFitThroughOneToOneToTheLargestZoom) {
    // From 1:10 in, and from 32:1 out, every step.
    const std::vector<std::string> in = {"1:10", "1:8", "1:4", "1:2",  "1:1",
                                         "2:1",  "4:1", "8:1", "16:1", "32:1"};
    PaneScale scale{10, 1};
    for (std::size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(scaleCaption(scale), in[i]);
        scale = zoomedIn(scale, 10);
    }
    EXPECT_EQ(scale, (PaneScale{1, kMaxZoom}));
    for (std::size_t i = in.size(); i-- > 0;) {
        EXPECT_EQ(scaleCaption(scale), in[i]);
        scale = zoomedOut(scale, 10);
    }
    EXPECT_EQ(scale, (PaneScale{10, 1}));
    // A picture that fits starts at 1:1 and goes no further out; 1:2 goes out to 1:2.
    EXPECT_EQ(zoomedOut(PaneScale{}, 1), PaneScale{});
    EXPECT_EQ(zoomedOut(PaneScale{}, 2), (PaneScale{2, 1}));
    EXPECT_EQ(zoomedIn(PaneScale{2, 1}, 2), PaneScale{});
}

TEST(PaneView, ZoomKeepsThePointUnderThePointerAndPansStopHalfway) {
    // 6000 x 4000 in panes of 600 x 400 at 1:10.
    const PaneGeometry g{6000, 4000, 600, 400, 10};
    const PaneView fit = fittedView(g);
    EXPECT_EQ(fit, (PaneView{{10, 1}, 0, 0}));
    int x = 0, y = 0;
    ASSERT_TRUE(imagePixelAt(g, fit, 300, 200, x, y));
    EXPECT_EQ(x, 3004);  // the middle of the box 3000 .. 3009
    EXPECT_EQ(y, 2004);
    // In to 1:1 at (300, 200): the box's centre, image 3005.0, stays at 300.5, rounded half
    // up to the origin -2704 (pixel 3004 under the pointer).
    const PaneView one = rescaledAt(g, fit, PaneScale{}, 300, 200);
    EXPECT_EQ(one, (PaneView{{1, 1}, -2704, -1804}));
    ASSERT_TRUE(imagePixelAt(g, one, 300, 200, x, y));
    EXPECT_EQ(x, 3004);
    // 1:1 at (0, 0) puts image 5 (the first box's middle) at 0.5: origin -4. Then 8:1 at
    // (5, 7): image (9.5, 11.5) stays at (5.5, 7.5), so the origin is (-70, -84).
    const PaneView eight = rescaledAt(g, rescaledAt(g, fit, PaneScale{}, 0, 0), {1, 8}, 5, 7);
    EXPECT_EQ(eight, (PaneView{{1, 8}, -70, -84}));
    ASSERT_TRUE(imagePixelAt(g, eight, 5, 7, x, y));
    EXPECT_EQ(x, 9);
    EXPECT_EQ(y, 11);
    // Pixel 8 covers -6 .. 1, pixel 83 594 .. 601; rows 10 (-4 .. 3) to 60 (396 .. 403).
    const DrawnPart part = drawnPart(g, eight);
    EXPECT_EQ(part.firstColumn, 8);
    EXPECT_EQ(part.screenX, -6);
    EXPECT_EQ(part.columns, 76);
    EXPECT_EQ(part.firstRow, 10);
    EXPECT_EQ(part.screenY, -4);
    EXPECT_EQ(part.rows, 51);
    // Back out to the fit: the whole picture again.
    EXPECT_EQ(rescaledAt(g, eight, {10, 1}, 17, 3), fit);
    // Dragging past the picture's top-left edge stops with it at the pane's middle; past the
    // bottom-right with its last column at the middle.
    EXPECT_EQ(draggedBy(g, one, 100000, 100000), (PaneView{{1, 1}, 300, 200}));
    EXPECT_EQ(draggedBy(g, one, -100000, -100000), (PaneView{{1, 1}, 301 - 6000, 201 - 4000}));
    EXPECT_FALSE(imagePixelAt(g, PaneView{{1, 1}, 300, 200}, 299, 250, x, y));
    // Nothing to draw when the view lies wholly beside the pane (an unclamped view).
    EXPECT_EQ(drawnPart(g, PaneView{{1, 1}, 600, 0}).columns, 0);
}

TEST(PaneView, GeometryOptionsReadAsTheXLibraryReadsThem) {
    struct Case {
        const char* text;
        bool size, position;
        int width, height, x, y;
        bool fromRight, fromBottom;
    };
    const Case cases[] = {
        {"800x600", true, false, 800, 600, 0, 0, false, false},
        {"+0+0", false, true, 0, 0, 0, 0, false, false},
        {"=640x480-10+20", true, true, 640, 480, 10, 20, true, false},
        {"+-5-0", false, true, 0, 0, -5, 0, false, true},
        {"800", false, false, 0, 0, 0, 0, false, false},
        {"0x600+3+4", false, true, 0, 0, 3, 4, false, false},
        {"800x600+", false, false, 0, 0, 0, 0, false, false},
        {"x600", false, false, 0, 0, 0, 0, false, false},
        {"", false, false, 0, 0, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const WindowGeometry g = parseGeometry(c.text);
        EXPECT_EQ(g.hasSize, c.size);
        EXPECT_EQ(g.hasPosition, c.position);
        if (c.size) {
            EXPECT_EQ(std::pair(g.width, g.height), std::pair(c.width, c.height));
        }
        if (c.position) {
            EXPECT_EQ(std::pair(g.x, g.y), std::pair(c.x, c.y));
            EXPECT_EQ(std::pair(g.fromRight, g.fromBottom), std::pair(c.fromRight, c.fromBottom));
        }
    }
    // The window's place decides the room: at x 1000, 920 pixels are left for three panes.
    EXPECT_EQ(paneFactor(6000, 4000, 1920, 1080), 10);
    EXPECT_EQ(paneFactor(6000, 4000, 1920, 1080, 1000, 0), 20);
}

// The readout's Laplacian, from the smoothed image alone, against the step's own 32-bit
// Laplacian, borders and every mode included.
TEST(PaneReadout, LaplacianAtEveryPixelIsTheStepsOwn) {
    std::mt19937 rng(5);
    const int width = 13, height = 7;
    const auto pixels = testing::randomImage<std::uint8_t>(rng, width, height);
    Pipeline pipeline;
    std::string error;
    ASSERT_TRUE(pipeline.attach(pixels.data(), pixels.size(), width, height, error));
    ASSERT_TRUE(pipeline.allocateBuffers(error));
    pipeline.smooth();
    pipeline.widen();
    for (const int mode : {1, 2, 3}) {
        pipeline.laplacianMode = mode;
        pipeline.computeLaplacian(mode);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ(laplacianAt(pipeline, x, y), pipeline.laplacianImage.row(y)[x])
                    << "mode " << mode << " at (" << x << ", " << y << ")";
    }
    pipeline.smoothedImage.row(0)[0] = 9;
    const std::string text = readoutText(pipeline, 0, 0);
    EXPECT_EQ(text.substr(0, 18), "x 0 y 0  input 9  ");
}

}  // namespace
}  // namespace edgeview
