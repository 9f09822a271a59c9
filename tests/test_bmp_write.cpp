/*
 * Writes small images through Bmp::write and checks the resulting files byte by byte, then covers
 * the ways a write can be refused or fail. The first tests compare header fields, row order,
 * channel order and padding with numbers worked out by hand, and the round-trip test reads random
 * images back through Bmp::read. A table of bad arguments then drives one parameterised test, and
 * the last tests make the system refuse the open or the write itself. Each test works in its own
 * ScratchDir or on a device, and checks lastError as well as the returned bool where a write
 * should fail.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <edgeview/bmp/Bmp.h>
#include "tests/bmp_test_files.h"

namespace edgeview {
namespace {

using testing::Bytes;
using testing::getLe;
using testing::readFile;
using testing::ScratchDir;

// Reads four little-endian bytes as a signed number, which the height needs because its sign gives
// the row order: FE FF FF FF comes out as -2.
std::int32_t signedField(const Bytes& file, std::size_t at) {
    return static_cast<std::int32_t>(getLe(file, at, 4));
}

TEST(BmpWrite, OneChannelHeaderAndGrayColourTable) {
    ScratchDir dir;
    Bytes pixels(16);
    // The values run 0, 16, ... 240, so every row is different and the last one is 192, 208, 224,
    // 240.
    for (int i = 0; i < 16; ++i)
        pixels[i] = static_cast<unsigned char>(i * 16);
    Bmp writer;
    ASSERT_TRUE(writer.write(dir.file("gray.bmp").c_str(), 4, 4, 1, pixels.data()));
    EXPECT_EQ(writer.lastError, "No error.");
    const Bytes file = readFile(dir.file("gray.bmp"));
    // 14 bytes of file header, 40 of info header, 256 * 4 of colour table and 16 pixels make 1094.
    // Rows of four bytes need no padding.
    ASSERT_EQ(file.size(), 1094u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(getLe(file, 2, 4), 1094u);   // bfSize
    EXPECT_EQ(getLe(file, 6, 4), 0u);      // reserved
    EXPECT_EQ(getLe(file, 10, 4), 1078u);  // bfOffBits
    EXPECT_EQ(getLe(file, 14, 4), 40u);
    EXPECT_EQ(signedField(file, 18), 4);
    // A positive height means the rows are stored bottom-up.
    EXPECT_EQ(signedField(file, 22), 4);
    EXPECT_EQ(getLe(file, 26, 2), 1u);
    EXPECT_EQ(getLe(file, 28, 2), 8u);
    EXPECT_EQ(getLe(file, 30, 4), 0u);
    EXPECT_EQ(getLe(file, 34, 4), 16u);  // biSizeImage
    // Horizontal and vertical resolution in pixels per metre; 2835 is about 72 dots per inch.
    EXPECT_EQ(getLe(file, 38, 4), 2835u);
    EXPECT_EQ(getLe(file, 42, 4), 2835u);
    EXPECT_EQ(getLe(file, 46, 4), 256u);  // biClrUsed
    EXPECT_EQ(getLe(file, 50, 4), 0u);
    // Entry i of the colour table starts at 54 + 4 * i. The first must be black and the last, at
    // 1074, white, each with a zero fourth byte.
    EXPECT_EQ(Bytes(file.begin() + 54, file.begin() + 58), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(Bytes(file.begin() + 54 + 4 * 255, file.begin() + 1078), (Bytes{255, 255, 255, 0}));
    // Bottom-up: the buffer's last row is stored first.
    EXPECT_EQ(Bytes(file.begin() + 1078, file.begin() + 1082), (Bytes{192, 208, 224, 240}));
}

TEST(BmpWrite, ThreeChannelsWidthThreeIsPaddedAndStoredBlueFirstBottomUp) {
    ScratchDir dir;
    // The value 10 is left out so that the second row starts at 11 and its bytes cannot be
    // mistaken for the first row's. A row is 3 * 3 = 9 bytes, padded to 12, so the file takes 54 +
    // 2 * 12 = 78 bytes.
    const Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    // A copy to compare with afterwards: swapping red and blue must not be done in the caller's
    // buffer.
    const Bytes before = pixels;
    Bmp writer;
    ASSERT_TRUE(writer.write(dir.file("rgb.bmp").c_str(), 3, 2, 3, pixels.data()));
    EXPECT_EQ(pixels, before);
    // clang-format off
    const Bytes expected = {
        'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,
        40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,
        0, 0, 0, 0, 24, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        13, 12, 11, 16, 15, 14, 19, 18, 17, 0, 0, 0,  // the buffer's second row first
        3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0,
    };
    // clang-format on
    EXPECT_EQ(readFile(dir.file("rgb.bmp")), expected);
}

TEST(BmpWrite, NegativeHeightStoresRowsTopDown) {
    ScratchDir dir;
    const Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    Bmp writer;
    // Same pixels as in the bottom-up test, with only the sign of the height changed, so the two
    // stored rows must trade places.
    ASSERT_TRUE(writer.write(dir.file("top.bmp").c_str(), 3, -2, 3, pixels.data()));
    const Bytes file = readFile(dir.file("top.bmp"));
    ASSERT_EQ(file.size(), 78u);
    EXPECT_EQ(signedField(file, 22), -2);
    // The sizes come from the number of rows, not from the signed height: 12 * 2 = 24, never -24.
    EXPECT_EQ(getLe(file, 34, 4), 24u);
    EXPECT_EQ(getLe(file, 2, 4), 78u);
    EXPECT_EQ(
        Bytes(file.begin() + 54, file.end()),
        (Bytes{3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0, 13, 12, 11, 16, 15, 14, 19, 18, 17, 0, 0, 0}));
}

TEST(BmpWrite, FourChannelsAreStoredBlueGreenRedAlphaWithoutPadding) {
    ScratchDir dir;
    const Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Bmp writer;
    ASSERT_TRUE(writer.write(dir.file("rgba.bmp").c_str(), 3, -1, 4, pixels.data()));
    const Bytes file = readFile(dir.file("rgba.bmp"));
    // Three pixels of four bytes fill 12 bytes, already a multiple of four, so the file is 54 + 12
    // = 66 bytes with no colour table.
    ASSERT_EQ(file.size(), 66u);
    EXPECT_EQ(getLe(file, 28, 2), 32u);
    EXPECT_EQ(getLe(file, 46, 4), 0u);
    EXPECT_EQ(Bytes(file.begin() + 54, file.end()), (Bytes{3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12}));
}

TEST(BmpWrite, TwoChannelsAreStoredUnchangedAsSixteenBit) {
    ScratchDir dir;
    const Bytes pixels = {1, 2, 3, 4, 5, 6};
    Bmp writer;
    ASSERT_TRUE(writer.write(dir.file("two.bmp").c_str(), 3, -1, 2, pixels.data()));
    const Bytes file = readFile(dir.file("two.bmp"));
    EXPECT_EQ(getLe(file, 28, 2), 16u);
    // The 6 bytes of the row are padded to 8 with zeros, and the two bytes of a pixel keep their
    // order.
    EXPECT_EQ(Bytes(file.begin() + 54, file.end()), (Bytes{1, 2, 3, 4, 5, 6, 0, 0}));
}

// Reading back what was written gives the buffer, for every row length modulo 4 and both
// row orders.
TEST(BmpWrite, RoundTripsForOneThreeAndFourChannels) {
    ScratchDir dir;
    // The fixed seed gives the same pixels in every run, so a failing case can be repeated.
    std::mt19937 rng(7);
    const std::string path = dir.file("round.bmp");
    for (int channels : {1, 3, 4})
        for (int width = 1; width <= 9; ++width)
            for (int height : {1, 2, 3, 5, -1, -2, -3, -5}) {
                SCOPED_TRACE(::testing::Message()
                             << channels << " channels, " << width << " x " << height);
                const int rows = height < 0 ? -height : height;
                Bytes pixels(static_cast<std::size_t>(width * rows * channels));
                for (unsigned char& p : pixels)
                    p = static_cast<unsigned char>(rng());
                const Bytes before = pixels;
                Bmp writer;
                ASSERT_TRUE(writer.write(path.c_str(), width, height, channels, pixels.data()))
                    << writer.lastError;
                EXPECT_EQ(pixels, before);
                Bmp image;
                ASSERT_TRUE(image.read(path.c_str())) << image.lastError;
                EXPECT_EQ(image.width, width);
                // The reader reports the row count as a positive height even when the file was
                // written with a negative one.
                EXPECT_EQ(image.height, rows);
                EXPECT_EQ(image.bitCount, 8 * channels);
                // One comparison serves both row orders, because the reader must put the rows back
                // into the buffer's order whichever way they were stored.
                EXPECT_EQ(image.rgbPixels, pixels);
            }
}

struct WriteRefusal {
    const char* name;
    bool nullPath;
    int width, height, channels;
    bool nullPixels;
    const char* message;
};

// Rows with two faults pin the order of the checks: null pointers come before zero sizes, and zero
// sizes before the channel count. The size rows are chosen to overflow: 0x40000000 * 3 is
// 3221225472, 0x10000 * 0x10000 is 2^32 and would wrap to 0 in 32 bits, and INT_MIN has no
// positive counterpart in an int.
const WriteRefusal kWriteRefusals[] = {
    {"null path", true, 2, 2, 1, false, "File name is not specified (NULL pointer)."},
    {"null pixels", false, 2, 2, 1, true, "File name is not specified (NULL pointer)."},
    {"null pixels before zero width", false, 0, 2, 1, true,
     "File name is not specified (NULL pointer)."},
    {"zero width", false, 0, 2, 1, false, "Zero width or height."},
    {"zero height", false, 2, 0, 3, false, "Zero width or height."},
    {"zero width before bad channels", false, 0, 2, 0, false, "Zero width or height."},
    {"negative width", false, -2, 2, 1, false, "Negative image width."},
    {"no channels", false, 2, 2, 0, false, "Channel count must be from 1 to 4095."},
    {"negative channels", false, 2, 2, -3, false, "Channel count must be from 1 to 4095."},
    {"channels past the bit count field", false, 2, 2, 4096, false,
     "Channel count must be from 1 to 4095."},
    {"row past 31 bits", false, 0x40000000, 1, 3, false, "Image is too large for a BMP file."},
    {"image past 31 bits", false, 0x10000, 0x10000, 1, false, "Image is too large for a BMP file."},
    {"height INT_MIN", false, 1, std::numeric_limits<int>::min(), 1, false,
     "Image is too large for a BMP file."},
    // 2^31 - 1 bytes in all, but the gray colour table does not fit beside them.
    {"file size past 31 bits", false, 0x7FFFFFFC, 1, 1, false,
     "Image is too large for a BMP file."},
};

class BmpWriteRefusal : public ::testing::TestWithParam<WriteRefusal> {};

TEST_P(BmpWriteRefusal, TouchesNoFile) {
    const WriteRefusal& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.file("refused.bmp");
    // Far smaller than some of the sizes in the table, so write must refuse those before it reads
    // a pixel.
    const unsigned char pixels[16] = {};
    Bmp writer;
    // A marker value: a refused write must leave the object's own fields as they were.
    writer.width = 7;
    EXPECT_FALSE(writer.write(c.nullPath ? nullptr : path.c_str(), c.width, c.height, c.channels,
                              c.nullPixels ? nullptr : pixels));
    EXPECT_EQ(writer.lastError, c.message);
    EXPECT_EQ(writer.width, 7);
    EXPECT_FALSE(std::filesystem::exists(path));
}

INSTANTIATE_TEST_SUITE_P(Arguments, BmpWriteRefusal, ::testing::ValuesIn(kWriteRefusals),
                         [](const ::testing::TestParamInfo<WriteRefusal>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "null path" becomes null_path. Names must stay distinct after this
                             // replacement.
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(BmpWrite, UnopenableOutputFails) {
    ScratchDir dir;
    const unsigned char pixels[4] = {};
    Bmp writer;
    EXPECT_FALSE(writer.write(dir.file("no/such/dir.bmp").c_str(), 2, 2, 1, pixels));
    EXPECT_EQ(writer.lastError, "Failed to open an optput file.");
    // A success afterwards resets the message.
    EXPECT_TRUE(writer.write(dir.file("ok.bmp").c_str(), 2, 2, 1, pixels));
    EXPECT_EQ(writer.lastError, "No error.");
}

TEST(BmpWrite, FullDeviceIsAFailureAndTheDeviceStays) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const unsigned char pixels[4] = {};
    Bmp writer;
    // The device opens normally and then fails every write for lack of space, so this reaches the
    // write error and not the open error.
    EXPECT_FALSE(writer.write("/dev/full", 2, 2, 1, pixels));
    EXPECT_EQ(writer.lastError, "Failed to write the output file (disk full or write error).");
    // Removing a partial file after a failure must not extend to a device, which a run as root
    // could really delete.
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

// A file-size limit below the file's size makes the writes fail like a full disk; the
// partial file must not stay. Runs in a child so the limit binds nothing else.
TEST(BmpWrite, FailedWriteRemovesThePartialFile) {
    ScratchDir dir;
    const std::string path = dir.file("partial.bmp");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Going past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
        // the write return an error instead.
        std::signal(SIGXFSZ, SIG_IGN);
        // The whole file would take 1078 + 64 * 64 = 5174 bytes, so 100 is reached early in the
        // writing.
        const rlimit limit = {100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::vector<unsigned char> pixels(64 * 64, 9);
        Bmp writer;
        const bool written = writer.write(path.c_str(), 64, 64, 1, pixels.data());
        const bool reported =
            writer.lastError == "Failed to write the output file (disk full or write error).";
        // The result travels in the exit status, since a failed expectation in the child would not
        // reach the parent. _exit also skips destructors and exit handlers, so the child does not
        // clear the scratch directory the parent still uses.
        _exit(!written && reported && !std::filesystem::exists(path) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace edgeview
