/*
 * Writes BMP files into a scratch directory, loads them with Bmp::read and checks the header
 * fields, both pixel arrays and the error text. Accepted files come from kGray3x2, spelled out
 * byte by byte, or from bmpFile, which builds one from a BmpHeader and its pixel bytes. The
 * refusals in the table are edits of kGray3x2, each paired with its message, and one parameterized
 * test applies them. The rule they share is that a failed read leaves an empty object whose
 * lastError tells why.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <edgeview/bmp/Bmp.h>
#include "tests/bmp_test_files.h"

namespace edgeview {
namespace {

using testing::bmpFile;
using testing::BmpHeader;
using testing::Bytes;
using testing::putLe;
using testing::ScratchDir;

// The state that a failed read must leave. lastError is not part of it, because it differs by
// cause and each caller compares it on its own.
void expectEmpty(const Bmp& image) {
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
    EXPECT_EQ(image.bitCount, 0);
    EXPECT_EQ(image.dataSize, 0);
    EXPECT_TRUE(image.filePixels.empty());
    EXPECT_TRUE(image.rgbPixels.empty());
}

// A 3 x 2 8-bit bottom-up file spelled out byte by byte: rows of 3 pixels and 1 padding byte,
// the bottom row (30 31 32) first.
// clang-format off
const Bytes kGray3x2 = {
    'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 70, 0, 0, 0,  // file size 78, pixel offset 70
    40, 0, 0, 0,                                     // info header size
    3, 0, 0, 0, 2, 0, 0, 0,                          // width 3, height 2 (bottom-up)
    1, 0, 8, 0,                                      // planes, 8 bits
    0, 0, 0, 0, 8, 0, 0, 0,                          // BI_RGB, image size 8
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // resolution, colours used, important
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 16 bytes up to the pixels
    0x30, 0x31, 0x32, 0xEE,                          // bottom row and its padding
    0x10, 0x11, 0x12, 0xEE,                          // top row
};
// clang-format on

TEST(BmpRead, BottomUpGrayFileLoadsTopRowFirstWithoutPadding) {
    ScratchDir dir;
    Bmp image;
    ASSERT_TRUE(image.read(dir.write("gray.bmp", kGray3x2).c_str())) << image.lastError;
    EXPECT_EQ(image.lastError, "No error.");
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.bitCount, 8);
    EXPECT_EQ(image.dataSize, 6);
    // filePixels keeps the whole pixel area; its first dataSize bytes are the image.
    ASSERT_EQ(image.filePixels.size(), 8u);
    EXPECT_EQ(Bytes(image.filePixels.begin(), image.filePixels.begin() + 6),
              (Bytes{0x10, 0x11, 0x12, 0x30, 0x31, 0x32}));
    // One byte per pixel leaves no red and blue to swap, so rgbPixels equals the image part of
    // filePixels, without the tail.
    EXPECT_EQ(image.rgbPixels, (Bytes{0x10, 0x11, 0x12, 0x30, 0x31, 0x32}));
}

TEST(BmpRead, TopDownFileLoadsToTheSamePixels) {
    Bytes topDown = kGray3x2;
    // Offset 22 holds the height; a negative one means that the top row is stored first.
    putLe(topDown, 22, static_cast<std::uint32_t>(-2), 4);
    // Rows are 4 bytes with their padding, at 70 and 74. Exchanging them along with the sign of
    // the height describes the same picture, so the result must match the bottom-up file.
    std::copy(kGray3x2.begin() + 74, kGray3x2.end(), topDown.begin() + 70);
    std::copy(kGray3x2.begin() + 70, kGray3x2.begin() + 74, topDown.begin() + 74);
    ScratchDir dir;
    Bmp image;
    ASSERT_TRUE(image.read(dir.write("topdown.bmp", topDown).c_str())) << image.lastError;
    // The sign only tells the row order in the file and is gone after loading.
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.rgbPixels, (Bytes{0x10, 0x11, 0x12, 0x30, 0x31, 0x32}));
}

TEST(BmpRead, TwentyFourBitRowsLoseTheirPaddingAndRgbHasRedFirst) {
    BmpHeader header;
    header.width = 3;
    header.height = 2;
    header.bitCount = 24;
    // Stored bottom row first; each pixel blue, green, red; 3 padding bytes per row.
    const Bytes stored = {1,  2,  3,  4,  5,  6,  7,  8,  9,  0xEE, 0xEE, 0xEE,
                          11, 12, 13, 14, 15, 16, 17, 18, 19, 0xEE, 0xEE, 0xEE};
    ScratchDir dir;
    Bmp image;
    ASSERT_TRUE(image.read(dir.write("rgb.bmp", bmpFile(header, stored)).c_str()));
    // 3 pixels * 3 bytes * 2 rows; the 6 padding bytes are not counted.
    EXPECT_EQ(image.dataSize, 18);
    EXPECT_EQ(Bytes(image.filePixels.begin(), image.filePixels.begin() + 18),
              (Bytes{11, 12, 13, 14, 15, 16, 17, 18, 19, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // filePixels keeps blue first as in the file, and only rgbPixels is reordered: 11 12 13
    // becomes 13 12 11.
    EXPECT_EQ(image.rgbPixels,
              (Bytes{13, 12, 11, 16, 15, 14, 19, 18, 17, 3, 2, 1, 6, 5, 4, 9, 8, 7}));
}

TEST(BmpRead, SingleRowWithPaddingStaysInPlace) {
    BmpHeader header;
    header.width = 2;
    header.bitCount = 24;
    ScratchDir dir;
    Bmp image;
    ASSERT_TRUE(
        image.read(dir.write("row.bmp", bmpFile(header, {1, 2, 3, 4, 5, 6, 0, 0})).c_str()));
    // With one row there is nothing to flip; the two padding bytes are dropped and red and blue
    // change places.
    EXPECT_EQ(image.rgbPixels, (Bytes{3, 2, 1, 6, 5, 4}));
}

TEST(BmpRead, BitfieldFileWithEightBitMasksLoadsInStoredOrder) {
    BmpHeader header;
    header.width = 2;
    header.bitCount = 32;
    header.compression = 3;
    // The masks stand in the order red, green, blue, alpha. Pixels are little-endian, so
    // 0x00FF0000 picks the third byte: the file holds blue, green, red, alpha.
    header.masks[0] = 0x00FF0000;
    header.masks[1] = 0x0000FF00;
    header.masks[2] = 0x000000FF;
    header.masks[3] = 0xFF000000;
    ScratchDir dir;
    Bmp image;
    ASSERT_TRUE(image.read(dir.write("bf.bmp", bmpFile(header, {1, 2, 3, 4, 5, 6, 7, 8})).c_str()))
        << image.lastError;
    EXPECT_EQ(image.bitCount, 32);
    EXPECT_EQ(image.filePixels, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    // Only the first and third byte of each pixel change places; the fourth, alpha, stays.
    EXPECT_EQ(image.rgbPixels, (Bytes{3, 2, 1, 4, 7, 6, 5, 8}));
}

TEST(BmpRead, SixteenBitPixelsAreCopiedUnchanged) {
    BmpHeader header;
    header.width = 3;
    header.height = 2;
    header.bitCount = 16;
    ScratchDir dir;
    Bmp image;
    ASSERT_TRUE(image.read(
        dir.write("16.bmp", bmpFile(header, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}))
            .c_str()));
    EXPECT_EQ(image.dataSize, 12);
    // Rows are reversed and lose their 2 padding bytes, but the two bytes of a pixel stay as
    // stored: 16-bit colours share bytes, so there is no red byte to swap.
    EXPECT_EQ(image.rgbPixels, (Bytes{7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}));
}

TEST(BmpRead, ZeroWidthLoadsWithNoPixels) {
    BmpHeader header;
    header.width = 0;
    header.height = 5;
    ScratchDir dir;
    Bmp image;
    ASSERT_TRUE(image.read(dir.write("zero.bmp", bmpFile(header, {0, 0, 0, 0})).c_str()))
        << image.lastError;
    EXPECT_EQ(image.width, 0);
    // The height survives even though there are no pixels, so a non-zero height does not mean that
    // there is data to read.
    EXPECT_EQ(image.height, 5);
    EXPECT_EQ(image.dataSize, 0);
    EXPECT_TRUE(image.rgbPixels.empty());
}

// Images of no pixels need no pixel bytes: the pixel offset may be the end of the file.
TEST(BmpRead, ImagesOfNoPixelsLoadWithThePixelOffsetAtTheEnd) {
    const struct {
        const char* name;
        std::int32_t width;
        std::int32_t height;
    } cases[] = {
        {"zero width", 0, 5},
        {"zero height", 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BmpHeader header;
        header.width = c.width;
        header.height = c.height;
        header.gapBytes = 1024;  // an 8-bit file's colour table, then no pixel bytes
        ScratchDir dir;
        Bmp image;
        // With no pixel bytes the offset equals the file size. The same offset is refused for an
        // image that has pixels, as the "offset at the end" case shows.
        ASSERT_TRUE(image.read(dir.write("empty.bmp", bmpFile(header, {})).c_str()))
            << image.lastError;
        EXPECT_EQ(image.lastError, "No error.");
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        EXPECT_EQ(image.dataSize, 0);
        EXPECT_TRUE(image.rgbPixels.empty());
    }
}

TEST(BmpRead, NullPathAndMissingFileFail) {
    Bmp image;
    EXPECT_FALSE(image.read(nullptr));
    EXPECT_EQ(image.lastError, "File name is not defined (NULL pointer).");
    ScratchDir dir;
    // Reuses the object of the failed call above: the new message must replace the old one.
    EXPECT_FALSE(image.read(dir.file("missing.bmp").c_str()));
    EXPECT_EQ(image.lastError, "Failed to open a BMP file to read.");
    expectEmpty(image);
}

TEST(BmpRead, FailureAfterSuccessLeavesTheObjectEmpty) {
    ScratchDir dir;
    Bmp image;
    ASSERT_TRUE(image.read(dir.write("good.bmp", kGray3x2).c_str()));
    Bytes bad = kGray3x2;
    bad[1] = 'X';
    // The object still holds the 3 x 2 image when this read starts; none of it may remain after
    // the failure, or a caller could take the old picture for the new file.
    EXPECT_FALSE(image.read(dir.write("bad.bmp", bad).c_str()));
    EXPECT_EQ(image.lastError, "Magic ID is invalid.");
    expectEmpty(image);
}

// Each case edits a valid 3 x 2 8-bit file (with 16 mask bytes before the pixels).
struct Refusal {
    // Becomes part of the test name, with characters other than letters and digits replaced.
    const char* name;
    // Changes a private copy of kGray3x2 in place and may also shorten or empty it.
    std::function<void(Bytes&)> edit;
    const char* message;
};

// The field is 2 bytes wide, so 0xFFF8 is stored whole and stands for -8 when read as a signed
// 16-bit number.
void setBitCount(Bytes& b, int bits) {
    putLe(b, 28, static_cast<std::uint16_t>(bits), 2);
}
void setCompression(Bytes& b, std::uint32_t c) {
    putLe(b, 30, c, 4);
}
void setWidth(Bytes& b, std::int32_t w) {
    putLe(b, 18, static_cast<std::uint32_t>(w), 4);
}
// Negative values ask for top-down rows. INT_MIN has no positive counterpart in 32 bits, so it has
// to be refused before its sign is dropped.
void setHeight(Bytes& b, std::int32_t h) {
    putLe(b, 22, static_cast<std::uint32_t>(h), 4);
}
// Offset 10 holds the position of the first pixel byte, counted from the start of the file.
void setOffset(Bytes& b, std::int32_t o) {
    putLe(b, 10, static_cast<std::uint32_t>(o), 4);
}

// For the limits, an 8-bit row is its width rounded up to a multiple of 4: 0x7FFFFFFC is one
// already and fits in 31 bits, while 0x7FFFFFFD rounds up to 2^31 and does not. At 32 bits a row
// takes 4 bytes per pixel, so 0x1FFFFFFF pixels give 2^31 - 4 bytes and one more pixel gives 2^31.
// The image cases reach the same two sizes by rows of 4 bytes. The file stays tiny, so a size that
// passes is then refused for its missing pixels.
const Refusal kRefusals[] = {
    {"first signature byte", [](Bytes& b) { b[0] = 'b'; }, "Magic ID is invalid."},
    {"second signature byte", [](Bytes& b) { b[1] = 'N'; }, "Magic ID is invalid."},
    {"signature before bit count",
     [](Bytes& b) {
         // Two faults at once: the message shows that the signature is checked first.
         b[0] = 'X';
         setBitCount(b, 4);
     },
     "Magic ID is invalid."},
    {"1 bit", [](Bytes& b) { setBitCount(b, 1); }, "Unsupported format."},
    {"4-bit RLE4", [](Bytes& b) { setBitCount(b, 4), setCompression(b, 2); },
     "Unsupported format."},
    {"0 bits", [](Bytes& b) { setBitCount(b, 0); }, "Unsupported format."},
    {"negative bit count", [](Bytes& b) { setBitCount(b, 0xFFF8); }, "Unsupported format."},
    {"12 bits", [](Bytes& b) { setBitCount(b, 12); }, "Unsupported format."},
    {"9 bits", [](Bytes& b) { setBitCount(b, 9); }, "Unsupported format."},
    {"10-bit mask",
     [](Bytes& b) {
         setCompression(b, 3);
         // The four masks start at byte 54, so this is the second one, green. 0x3FF has ten bits
         // set, more than the eight of a byte.
         putLe(b, 58, 0x3FF, 4);
     },
     "Unsupported BI_BITFILEDS mode."},
    {"9-bit alpha mask",
     [](Bytes& b) {
         setCompression(b, 3);
         // The fourth mask, alpha, is held to the same limit: 0x1FF00000 has nine bits set.
         putLe(b, 66, 0x1FF00000, 4);
     },
     "Unsupported BI_BITFILEDS mode."},
    {"8-bit RLE4", [](Bytes& b) { setCompression(b, 2); }, "Unsupported compression mode."},
    {"JPEG", [](Bytes& b) { setCompression(b, 4); }, "Unsupported compression mode."},
    {"compression 0x80000000", [](Bytes& b) { setCompression(b, 0x80000000u); },
     "Unsupported compression mode."},
    {"shorter than 54 bytes", [](Bytes& b) { b.resize(53); },
     "File is too short for a BMP header."},
    {"empty file", [](Bytes& b) { b.clear(); }, "File is too short for a BMP header."},
    {"bit-field masks cut off",
     [](Bytes& b) {
         setCompression(b, 3);
         // The masks fill bytes 54 to 69, so 69 bytes cut off the last one. The pixel offset of 70
         // is then outside the file too, but the masks are reported first.
         b.resize(69);
     },
     "File is too short for its bit-field masks."},
    {"negative width", [](Bytes& b) { setWidth(b, -3); }, "Negative image width."},
    {"offset at the end", [](Bytes& b) { setOffset(b, static_cast<std::int32_t>(b.size())); },
     "Pixel data offset is outside the file."},
    {"offset past the end", [](Bytes& b) { setOffset(b, 1000); },
     "Pixel data offset is outside the file."},
    {"negative offset", [](Bytes& b) { setOffset(b, -1); },
     "Pixel data offset is outside the file."},
    {"offset past the end of a zero-width file",
     [](Bytes& b) { setWidth(b, 0), setOffset(b, static_cast<std::int32_t>(b.size()) + 1); },
     "Pixel data offset is outside the file."},
    {"last row cut short", [](Bytes& b) { b.pop_back(); },
     "Pixel data are shorter than the image."},
    {"height past the pixels", [](Bytes& b) { setHeight(b, 3); },
     "Pixel data are shorter than the image."},
    {"top-down height past the pixels", [](Bytes& b) { setHeight(b, -3); },
     "Pixel data are shorter than the image."},
    {"height INT_MIN", [](Bytes& b) { setHeight(b, std::numeric_limits<std::int32_t>::min()); },
     "Image dimensions are too large."},
    // The size limits: at the limit the header passes and the missing pixels are refused;
    // one step past it the dimensions are.
    {"8-bit stride at 2^31 - 4", [](Bytes& b) { setWidth(b, 0x7FFFFFFC), setHeight(b, 1); },
     "Pixel data are shorter than the image."},
    {"8-bit stride past 2^31 - 1", [](Bytes& b) { setWidth(b, 0x7FFFFFFD), setHeight(b, 1); },
     "Image dimensions are too large."},
    {"32-bit row at 2^31 - 4",
     [](Bytes& b) { setBitCount(b, 32), setWidth(b, 0x1FFFFFFF), setHeight(b, 1); },
     "Pixel data are shorter than the image."},
    {"32-bit row at 2^31",
     [](Bytes& b) { setBitCount(b, 32), setWidth(b, 0x20000000), setHeight(b, 1); },
     "Image dimensions are too large."},
    {"image at 2^31 - 4 bytes", [](Bytes& b) { setWidth(b, 4), setHeight(b, 0x1FFFFFFF); },
     "Pixel data are shorter than the image."},
    {"image at 2^31 bytes", [](Bytes& b) { setWidth(b, 4), setHeight(b, 0x20000000); },
     "Image dimensions are too large."},
    {"widest pixels past the limit",
     [](Bytes& b) { setBitCount(b, 32760), setWidth(b, 0x7FFFFFFF), setHeight(b, 0x7FFFFFFF); },
     "Image dimensions are too large."},
    // 2^28 pixels is the most RLE8 decodes by default.
    {"RLE8 past the decoding limit",
     [](Bytes& b) { setCompression(b, 1), setWidth(b, (1 << 27) + 1), setHeight(b, 2); },
     "the image is 134217729 x 2 = 268435458 pixels, more than the limit of 268435456 pixels; "
     "--max-pixels N or EDGEVIEW_MAX_PIXELS=N raises it"},
    {"RLE8 without end of bitmap",
     [](Bytes& b) {
         setCompression(b, 1);
         // Leaves room for a single code pair after the 70 header bytes.
         b.resize(72);
         // A run of two 9s fits the image, so what is refused is the missing end code.
         b[70] = 2, b[71] = 9;
     },
     "RLE8 data end without an end-of-bitmap code."},
    {"RLE8 run past the image",
     [](Bytes& b) {
         setCompression(b, 1);
         // A run of 7 is one more than the 3 x 2 = 6 pixels. Runs may cross rows, so only the end
         // of the image stops it.
         b[70] = 7, b[71] = 9;
     },
     "RLE8 data run past the end of the image."},
};

class BmpRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(BmpRefusal, IsRefusedWithItsReasonAndLeavesTheObjectEmpty) {
    // Each case starts from an unedited copy, so the edits cannot add up.
    Bytes file = kGray3x2;
    GetParam().edit(file);
    ScratchDir dir;
    // A new object, so expectEmpty shows here that header fields read before the refusal are not
    // left behind.
    Bmp image;
    EXPECT_FALSE(image.read(dir.write("refused.bmp", file).c_str()));
    EXPECT_EQ(image.lastError, GetParam().message);
    expectEmpty(image);
}

// The names follow the rule for GoogleTest parameters: letters, digits and underscores, each name
// unique. The cast is there because std::isalnum is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Headers, BmpRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(BmpRead, RleAtTheDecodingLimitIsDecoded) {
    BmpHeader header;
    header.width = 89478485;
    header.height = 2;
    header.compression = 1;
    ScratchDir dir;
    Bmp image;
    // Four code bytes stand for the whole image: a run of two 7s, then the end of the bitmap.
    // Pixels without a code are 0, so a short RLE8 stream is not an error as long as it has its
    // end code.
    ASSERT_TRUE(image.read(dir.write("limit.bmp", bmpFile(header, {2, 7, 0, 1})).c_str()))
        << image.lastError;
    EXPECT_EQ(image.dataSize, 2 * 89478485);
    // Bottom-up: the first decoded row is the last one in memory.
    EXPECT_EQ(image.filePixels[89478485], 7);
    EXPECT_EQ(image.filePixels[89478486], 7);
    EXPECT_EQ(image.filePixels[89478487], 0);
    EXPECT_EQ(image.filePixels[0], 0);
}

TEST(BmpRead, RleFileDecodesBottomUpRowsWithEndOfLineCodes) {
    BmpHeader header;
    header.width = 3;
    header.height = 2;
    header.compression = 1;
    // Bottom row: a run of three 5s; top row: absolute 1 2 3 with its pad byte; then the end.
    const Bytes codes = {3, 5, 0, 0, 0, 3, 1, 2, 3, 0xEE, 0, 0, 0, 1};
    ScratchDir dir;
    Bmp image;
    ASSERT_TRUE(image.read(dir.write("rle.bmp", bmpFile(header, codes)).c_str()))
        << image.lastError;
    // Compared whole: a decoded image has no padding tail, unlike an uncompressed one. The 5 5 5
    // row was decoded first and ends up last, and the end of line after the full top row adds
    // nothing.
    EXPECT_EQ(image.filePixels, (Bytes{1, 2, 3, 5, 5, 5}));
    EXPECT_EQ(image.rgbPixels, image.filePixels);
}

}  // namespace
}  // namespace edgeview
