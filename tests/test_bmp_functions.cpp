/*
 * Runs the free functions for BMP pixel data on small arrays in memory, with no files involved.
 * The RLE8 streams sit in a table that one parameterized test feeds to the decoder, while row
 * flipping, red/blue swapping, component order, gray palettes and value counting have plain tests.
 * Bytes that a function must not write are preset to a marker value and compared afterwards. Unfit
 * arguments are expected to change nothing in the buffers, and the decoder also has to report them
 * through its result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <edgeview/bmp/Bmp.h>

namespace edgeview {
namespace {

using Bytes = std::vector<unsigned char>;

// Differs from the values expected beside it, so a stray write into a marked byte shows.
constexpr unsigned char kUntouched = 0xAB;

// One stream with the image shape it is decoded into and the result to expect.
struct RleCase {
    const char* name;
    Bytes codes;
    // Bytes per decoded row, without padding: the next row starts right after it.
    int rowBytes;
    int rows;
    bool decoded;
    Bytes output;  // rows * rowBytes bytes, or the error for a failed stream
    // Compared only for a refused stream; a decoded one must leave the caller's string as it was,
    // so the "" there is not looked at.
    const char* error;
};

// In the delta case the 1 lands at byte 0 and leaves the position at column 1; the delta adds 1
// right and 1 down, which is column 2 of row 1, so the 2 goes to byte 1 * 3 + 2 = 5. Position 3 in
// a 3-byte row is both the end of row 0 and the start of row 1: an end of line after a full row
// must stay there, yet one met in an empty row must move on by a whole row.
const RleCase kRleCases[] = {
    {"encoded runs", {2, 7, 1, 9, 0, 1}, 3, 1, true, {7, 7, 9}, ""},
    {"absolute run of 3 skips its pad byte",
     {0, 3, 1, 2, 3, 0xEE, 1, 4, 0, 1},
     4,
     1,
     true,
     {1, 2, 3, 4},
     ""},
    {"absolute run of 4 has no pad byte",
     {0, 4, 1, 2, 3, 4, 1, 5, 0, 1},
     5,
     1,
     true,
     {1, 2, 3, 4, 5},
     ""},
    {"end of line after full rows keeps rows back to back",
     {3, 1, 0, 0, 3, 2, 0, 0, 0, 1},
     3,
     2,
     true,
     {1, 1, 1, 2, 2, 2},
     ""},
    {"early end of line leaves the rest of the row 0",
     {1, 1, 0, 0, 3, 2, 0, 1},
     3,
     2,
     true,
     {1, 0, 0, 2, 2, 2},
     ""},
    {"end of line on an empty row skips it", {0, 0, 2, 5, 0, 1}, 2, 2, true, {0, 0, 5, 5}, ""},
    {"delta moves right and down",
     {1, 1, 0, 2, 1, 1, 1, 2, 0, 1},
     3,
     2,
     true,
     {1, 0, 0, 0, 0, 2},
     ""},
    {"a run past its row goes on in the next", {5, 4, 0, 1}, 3, 2, true, {4, 4, 4, 4, 4, 0}, ""},
    {"end of bitmap early leaves the rest 0", {1, 3, 0, 1, 9, 9}, 2, 2, true, {3, 0, 0, 0}, ""},
    {"end of line past the last row is harmless", {2, 6, 0, 0, 0, 0, 0, 1}, 2, 1, true, {6, 6}, ""},
    {"encoded run past the image",
     {5, 4, 0, 1},
     2,
     2,
     false,
     {},
     "RLE8 data run past the end of the image."},
    {"absolute run past the image",
     {0, 3, 1, 2, 3, 0, 0, 1},
     2,
     1,
     false,
     {},
     "RLE8 data run past the end of the image."},
    {"delta past the image, then a pixel",
     {0, 2, 0, 2, 1, 1, 0, 1},
     2,
     2,
     false,
     {},
     "RLE8 data run past the end of the image."},
    {"empty input", {}, 2, 1, false, {}, "RLE8 data end without an end-of-bitmap code."},
    {"no end of bitmap", {1, 1}, 2, 1, false, {}, "RLE8 data end without an end-of-bitmap code."},
    {"half a code", {1, 1, 0}, 2, 1, false, {}, "RLE8 data end without an end-of-bitmap code."},
    {"absolute run cut short",
     {0, 4, 1, 2},
     4,
     1,
     false,
     {},
     "RLE8 data end without an end-of-bitmap code."},
    {"pad byte missing",
     {0, 3, 1, 2, 3},
     4,
     1,
     false,
     {},
     "RLE8 data end without an end-of-bitmap code."},
    {"delta cut short", {0, 2, 1}, 4, 1, false, {}, "RLE8 data end without an end-of-bitmap code."},
    {"zero-width image with only end of bitmap", {0, 1}, 0, 0, true, {}, ""},
    {"zero-width image with a pixel",
     {1, 1, 0, 1},
     0,
     3,
     false,
     {},
     "RLE8 data run past the end of the image."},
};

class Rle8Decoding : public ::testing::TestWithParam<RleCase> {};

TEST_P(Rle8Decoding, StaysInsideBothBuffers) {
    const RleCase& c = GetParam();
    // Guard bytes after each buffer catch a read or write past its length.
    const int outputLength = c.rowBytes * c.rows;
    // Starts as 0, the value the table expects where a stream skips pixels, so the checks hold
    // whether or not the decoder clears them itself.
    Bytes output(outputLength + 4, 0);
    std::fill(output.begin() + outputLength, output.end(), kUntouched);
    // With the two bytes added below the copy is never empty, so the "empty input" case passes a
    // valid pointer with length 0 and is not refused for a null one.
    Bytes input = c.codes;
    input.push_back(0);  // a code the decoder must not see: 0 1 would end the stream
    input.push_back(1);
    std::string error = "untouched";
    // The length is that of c.codes, which leaves the two added bytes outside the stream.
    const bool decoded = decodeRle8(input.data(), static_cast<int>(c.codes.size()), output.data(),
                                    outputLength, c.rowBytes, error);
    EXPECT_EQ(decoded, c.decoded);
    if (c.decoded) {
        EXPECT_EQ(Bytes(output.begin(), output.begin() + outputLength), c.output);
        EXPECT_EQ(error, "untouched");
    } else {
        EXPECT_EQ(error, c.error);
    }
    // Checked for refused streams too: a run that does not fit must not spill over before it is
    // reported.
    EXPECT_EQ(Bytes(output.begin() + outputLength, output.end()), Bytes(4, kUntouched));
}

// GoogleTest takes only letters, digits and underscores in these names and needs them unique, so
// two cases must still differ once their other characters have become underscores.
INSTANTIATE_TEST_SUITE_P(Streams, Rle8Decoding, ::testing::ValuesIn(kRleCases),
                         [](const ::testing::TestParamInfo<RleCase>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// The last call passes the same buffers with fitting lengths and succeeds, so each refusal before
// it comes from its one bad argument.
TEST(Rle8Decoding, RefusesNullBuffersAndNegativeLengths) {
    unsigned char input[2] = {0, 1};
    unsigned char output[2] = {};
    std::string error;
    EXPECT_FALSE(decodeRle8(nullptr, 2, output, 2, 2, error));
    EXPECT_FALSE(decodeRle8(input, 2, nullptr, 2, 2, error));
    EXPECT_FALSE(decodeRle8(input, -1, output, 2, 2, error));
    EXPECT_FALSE(decodeRle8(input, 2, output, -2, 2, error));
    EXPECT_FALSE(decodeRle8(input, 2, output, 2, -2, error));
    EXPECT_EQ(error, "RLE8 buffer length is negative.");
    EXPECT_TRUE(decodeRle8(input, 2, output, 2, 2, error));
}

TEST(FlipRows, ReversesRowsAndKeepsTheMiddleOne) {
    Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // The 15 bytes are 5 rows of 1 x 3 bytes: row 0 trades places with row 4, row 1 with row 3,
    // and row 2 stays.
    flipRows(pixels.data(), 1, 5, 3);
    EXPECT_EQ(pixels, (Bytes{13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, 1, 2, 3}));
    Bytes even = {1, 2, 3, 4};
    flipRows(even.data(), 2, 2, 1);
    EXPECT_EQ(even, (Bytes{3, 4, 1, 2}));
}

TEST(FlipRows, MovesNothingForOneRowOrLessOrEmptyRows) {
    Bytes pixels = {1, 2, 3, 4};
    for (int rows : {1, 0, -3})
        flipRows(pixels.data(), 4, rows, 1);
    // The row count is a valid 2 from here on, so it is the width (-2, then 0) and finally the
    // null pointer that stop the flip.
    flipRows(pixels.data(), -2, 2, 1);
    flipRows(pixels.data(), 0, 2, 1);
    flipRows(nullptr, 2, 2, 1);
    EXPECT_EQ(pixels, (Bytes{1, 2, 3, 4}));
}

TEST(SwapRedBlue, ExchangesFirstAndThirdByteOfEachPixel) {
    Bytes rgb = {1, 2, 3, 4, 5, 6};
    // The length counts bytes, not pixels: 6 bytes at 3 per pixel are two pixels.
    swapRedBlue(rgb.data(), 6, 3);
    EXPECT_EQ(rgb, (Bytes{3, 2, 1, 6, 5, 4}));
    Bytes rgba = {1, 2, 3, 4, 5, 6, 7, 8};
    swapRedBlue(rgba.data(), 8, 4);
    EXPECT_EQ(rgba, (Bytes{3, 2, 1, 4, 7, 6, 5, 8}));
}

TEST(SwapRedBlue, DoesNothingForUnfitArguments) {
    // With length 7 the whole call is dropped, not just the odd last byte: 1 2 3 stays as it is.
    Bytes pixels = {1, 2, 3, 4, 5, 6, 7};
    swapRedBlue(pixels.data(), 7, 3);  // not a multiple
    swapRedBlue(pixels.data(), 6, 2);  // fewer than 3 bytes per pixel
    swapRedBlue(pixels.data(), 0, 3);
    swapRedBlue(pixels.data(), -3, 3);
    swapRedBlue(nullptr, 6, 3);
    EXPECT_EQ(pixels, (Bytes{1, 2, 3, 4, 5, 6, 7}));
}

TEST(ComponentOrder, NamesComponentsFromLargestMaskToSmallest) {
    // The masks are passed as red, green, blue, alpha and must compare as unsigned: 0xFF000000
    // puts A first, while as a signed number it would be negative and come last.
    EXPECT_EQ(componentOrder(0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000), "ARGB");
    EXPECT_EQ(componentOrder(0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF), "BGRA");
    EXPECT_EQ(componentOrder(0, 0, 0, 0), "RGBA");
    EXPECT_EQ(componentOrder(0x000000FF, 0x0000FF00, 0x00FF0000, 0), "BGRA");
    // 16-bit 5-6-5: red highest; equal (zero) masks keep their order.
    EXPECT_EQ(componentOrder(0xF800, 0x07E0, 0x001F, 0), "RGBA");
}

TEST(FillGrayPalette, WritesGrayEntriesAndNothingPastLength) {
    // Room for three 4-byte entries, of which the length of 8 covers two.
    Bytes palette(12, kUntouched);
    fillGrayPalette(palette.data(), 8);
    EXPECT_EQ(palette,
              (Bytes{0, 0, 0, 0, 1, 1, 1, 0, kUntouched, kUntouched, kUntouched, kUntouched}));
    Bytes cut(8, kUntouched);
    fillGrayPalette(cut.data(), 6);  // the second entry is cut short
    EXPECT_EQ(cut, (Bytes{0, 0, 0, 0, 1, 1, kUntouched, kUntouched}));
    Bytes table(1024);
    fillGrayPalette(table.data(), 1024);
    EXPECT_EQ(Bytes(table.begin() + 1020, table.end()), (Bytes{255, 255, 255, 0}));
    // Entry 128 starts at byte 128 * 4 = 512.
    EXPECT_EQ(Bytes(table.begin() + 512, table.begin() + 516), (Bytes{128, 128, 128, 0}));
    Bytes untouched(4, kUntouched);
    fillGrayPalette(untouched.data(), 0);
    fillGrayPalette(untouched.data(), -4);
    fillGrayPalette(nullptr, 4);
    EXPECT_EQ(untouched, Bytes(4, kUntouched));
}

// 1032 bytes are 258 entries; the level is the index modulo 256, so entries 256 and 257 are gray 0
// and 1 again.
TEST(FillGrayPalette, WrapsGrayLevelsPast256Entries) {
    Bytes palette(1032);
    fillGrayPalette(palette.data(), 1032);
    EXPECT_EQ(Bytes(palette.begin() + 1024, palette.end()), (Bytes{0, 0, 0, 0, 1, 1, 1, 0}));
}

TEST(CountDistinctValues, CountsByteValuesPresent) {
    const Bytes some = {1, 1, 2};
    EXPECT_EQ(countDistinctValues(some.data(), 3), 2);
    EXPECT_EQ(countDistinctValues(some.data(), 1), 1);
    EXPECT_EQ(countDistinctValues(some.data(), 0), 0);
    EXPECT_EQ(countDistinctValues(some.data(), -1), 0);
    EXPECT_EQ(countDistinctValues(nullptr, 3), 0);
    // Runs through 0 to 255 twice: repeats must not count, and both ends of the byte range must.
    Bytes all(512);
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(countDistinctValues(all.data(), 512), 256);
}

}  // namespace
}  // namespace edgeview
