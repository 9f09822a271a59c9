// Colour to gray on every compiled target against the luma rule written out here: the
// halfway sums (where rounding in double goes either way), their neighbours, and random
// pictures of awkward sizes through toGray, banded or not.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <edgeview/imageio/ImageFile.h>
#include <edgeview/imageio/gray.h>
#include <edgeview/runtime/bands.h>

#include "tests/image_test_support.h"
#include "tests/target_test.h"

namespace edgeview {
namespace {

using testing::imageOf;
using testing::pixelsOf;
int luma(int r, int g, int b) {
    const double sum = 0.299 * r + 0.587 * g + 0.114 * b;
    const int level = static_cast<int>(sum + 0.5);
    return level > 255 ? 255 : level;
}

// Every colour whose exact luma 299r + 587g + 114b (in thousandths) lies within one
// thousandth of a half: in double about a fifth of the halves round down, the rest up.
std::vector<std::uint8_t> halfwayColours() {
    std::vector<std::uint8_t> rgb;
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b) {
                const int rest = (299 * r + 587 * g + 114 * b) % 1000;
                if (rest >= 499 && rest <= 501)
                    rgb.insert(rgb.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)});
            }
    rgb.insert(rgb.end(), {255, 255, 255, 0, 0, 0});
    return rgb;
}

Image picture(int width, int height, int channels, const std::vector<std::uint8_t>& pixels) {
    return imageOf(width, height, channels, pixels);
}

std::vector<std::uint8_t> expectedGray(const Image& image) {
    std::vector<std::uint8_t> gray;
    const std::uint8_t* p = image.data();
    for (std::size_t i = 0; i < std::size_t(image.width()) * image.height();
         ++i, p += image.channels())
        gray.push_back(static_cast<std::uint8_t>(luma(p[0], p[1], p[2])));
    return gray;
}

EDGEVIEW_TARGET_SUITE(GrayTargets);

TEST_P(GrayTargets, HalfwayColoursRoundAsThePlainRule) {
    const std::vector<std::uint8_t> rgb = halfwayColours();
    const int count = static_cast<int>(rgb.size() / 3);
    const Image colour = picture(count, 1, 3, rgb);
    const std::vector<std::uint8_t> expected = expectedGray(colour);
    // With alpha as well: the fourth sample is never weighed.
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < count; ++i)
        rgba.insert(rgba.end(), {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], std::uint8_t(i * 37)});
    const Image withAlpha = picture(count, 1, 4, rgba);
    for (const Image* image : {&colour, &withAlpha}) {
        SCOPED_TRACE(std::to_string(image->channels()) + " channels");
        testing::Output<std::uint8_t> gray(count);
        std::string error;
        ASSERT_TRUE(toGray(*image, gray.data(), error)) << error;
        EXPECT_TRUE(gray.holds(expected, count, 1));
    }
}

TEST_P(GrayTargets, AwkwardSizesMatchTheRuleInBands) {
    std::mt19937 rng(17);
    const int widths[] = {1, 2, 3, 15, 16, 17, 31, 33, 63, 65, 70, testing::kWideRow};
    for (const bool banded : {false, true}) {
        bands::setSplitEverything(banded);
        for (const int channels : {3, 4})
            for (const int width : widths) {
                const int height = 1 + width % 5;
                SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + ", " +
                             std::to_string(channels) + " channels" + (banded ? ", banded" : ""));
                const Image image =
                    picture(width, height, channels,
                            testing::randomImage<std::uint8_t>(rng, width * channels, height));
                testing::Output<std::uint8_t> gray(std::size_t(width) * height);
                std::string error;
                ASSERT_TRUE(toGray(image, gray.data(), error)) << error;
                EXPECT_TRUE(gray.holds(expectedGray(image), width, height));
            }
    }
    bands::setSplitEverything(false);
}

}  // namespace
}  // namespace edgeview
