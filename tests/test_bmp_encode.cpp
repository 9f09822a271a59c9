// encodeBmp gives the bytes Bmp::write stores, and refuses what it refuses without touching
// the caller's array.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <edgeview/bmp/Bmp.h>
#include "tests/bmp_test_files.h"

namespace edgeview {
namespace {

using testing::Bytes;
using testing::readFile;
using testing::ScratchDir;

TEST(EncodeBmp, GivesTheBytesThatWriteStores) {
    ScratchDir dir;
    // Sized for 4 channels; the runs with 1 and 3 channels read just the front part of it.
    std::vector<unsigned char> pixels(7 * 3 * 4);
    // 13 is odd, so the 84 bytes stay distinct even after the cast cuts them to 8 bits, and a
    // misplaced byte or row cannot pass for the right one.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(i * 13 + 1);
    // Width 7 gives rows of 7, 21 and 28 bytes, so rounding rows up to a multiple of 4 is
    // exercised with 1, 3 and 0 bytes of padding.
    for (int channels : {1, 3, 4}) {
        for (int height : {3, -3}) {
            SCOPED_TRACE(::testing::Message() << channels << " channels, height " << height);
            Bmp writer;
            const std::string path = dir.file("out.bmp");
            ASSERT_TRUE(writer.write(path.c_str(), 7, height, channels, pixels.data()));
            std::vector<std::uint8_t> bytes;
            std::string error;
            ASSERT_TRUE(encodeBmp(7, height, channels, pixels.data(), bytes, error)) << error;
            EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), readFile(path));
        }
    }
}

TEST(EncodeBmp, RefusalsLeaveTheBytesAlone) {
    const unsigned char pixel[4] = {1, 2, 3, 4};
    const struct {
        int width, height, channels;
        const unsigned char* pixels;
        const char* message;
    } cases[] = {
        {1, 1, 1, nullptr, "Pixel buffer is not specified (NULL pointer)."},
        {0, 1, 1, pixel, "Zero width or height."},
        {1, 0, 1, pixel, "Zero width or height."},
        {-1, 1, 1, pixel, "Negative image width."},
        {1, 1, 0, pixel, "Channel count must be from 1 to 4095."},
        {0x7FFFFFFF, 2, 1, pixel, "Image is too large for a BMP file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // A non-empty start makes a clear or an append during a refusal show up in the last check.
        std::vector<std::uint8_t> bytes = {9, 9};
        std::string error;
        // pixel holds 4 bytes, so the 0x7FFFFFFF x 2 case has to be refused from its dimensions:
        // its pixels would take 4294967294 bytes.
        EXPECT_FALSE(encodeBmp(c.width, c.height, c.channels, c.pixels, bytes, error));
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(bytes, (std::vector<std::uint8_t>{9, 9}));
    }
}

}  // namespace
}  // namespace edgeview
