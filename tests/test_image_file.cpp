// Reading BMP, PNG and JPEG into 8-bit pixels, and encoding PNG: files of every PNG colour
// type and depth written by libpng with known pixels, JPEG files written by libjpeg, and
// truncated, corrupt and oversized files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include <edgeview/imageio/ImageFile.h>
#include <edgeview/runtime/limits.h>
#include "tests/bmp_test_files.h"
#include "tests/image_test_files.h"
#include "tests/image_test_support.h"

namespace edgeview {
namespace {

using testing::imageOf;
using testing::pixelsOf;
using testing::PngSpec;
using testing::ScratchDir;
using Pixels = std::vector<std::uint8_t>;

const std::string kSuite = std::string(EDGEVIEW_TEST_DATA) + "/bmpsuite/";
const std::string kQuolt = std::string(EDGEVIEW_DATA_DIR) + "/quolt_512.bmp";

// A fixed hash of position and channel, so the samples look random yet are the same on every run.
// The arithmetic is unsigned and wraps by design; callers cut the result to their range with a
// modulo or a cast.
std::uint32_t mix(int x, int y, int c) {
    std::uint32_t h =
        std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u ^ std::uint32_t(c) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return h ^ (h >> 15);
}

// One PNG layout with its samples and the 8-bit pixels the reader must give for it, computed
// from the format's rules: low gray depths scaled to 0..255, 16 bits rounded to 8, palettes
// looked up, tRNS as alpha, gray with alpha as RGBA.
struct PngCase {
    // What the writer is given. The expected bytes are worked out from these same samples, not by
    // reading a file back, so the reader is checked against an independent answer.
    PngSpec spec;
    // The channel count of the decoded picture, not of the file: palette files give 3 or 4, gray
    // with transparency gives 4.
    int channels;
    Pixels expected;
};

// Builds the samples first, then the palette or colour key, then the expected pixels. The order
// matters: the key is copied from a sample already stored, and the expected alpha depends on the
// key and on the palette's alpha table.
PngCase pngCase(int colourType, int bitDepth, bool transparency, bool interlaced) {
    PngCase c;
    PngSpec& s = c.spec;
    s.width = 13;  // odd, and not a whole number of bytes at 1, 2 or 4 bits
    s.height = 9;  // every Adam7 pass has rows
    s.colourType = colourType;
    s.bitDepth = bitDepth;
    s.interlaced = interlaced;
    const int samples = testing::samplesPerPixel(colourType);
    // At 16 bits this is 65536, which is why it is held in 32 bits. For palettes it is also the
    // number of entries, so every sample is a valid index.
    const std::uint32_t levels = 1u << bitDepth;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            for (int k = 0; k < samples; ++k) {
                std::uint32_t v = mix(x, y, k) % levels;
                // In the first column the even channels take the highest value and the odd ones 0,
                // so an RGB pixel at 8 bits is 255, 0, 255. For a palette it is the last index,
                // which from 2 bits up lies past the end of the alpha table.
                if (x == 0) v = k % 2 == 0 ? levels - 1 : 0;  // the extremes too
                s.samples.push_back(static_cast<std::uint16_t>(v));
            }
    const bool palette = colourType == PNG_COLOR_TYPE_PALETTE;
    if (palette) {
        // The casts let the products wrap at 256: entry 37 has red 259 - 256 = 3. Only the same
        // bytes in file and expectation matter, not distinct colours.
        for (std::uint32_t i = 0; i < levels; ++i)
            s.palette.push_back(png_color{static_cast<png_byte>(i * 7),
                                          static_cast<png_byte>(255 - i),
                                          static_cast<png_byte>(i * 31)});
        // The alpha table is deliberately shorter than the palette where it can be: 9 of 16
        // entries at 4 bits, 129 of 256 at 8 bits, but both entries at 1 bit. Entries beyond it
        // must read as opaque.
        if (transparency)
            for (std::uint32_t i = 0; i < levels / 2 + 1 && i < levels; ++i)
                s.paletteAlpha.push_back(static_cast<std::uint8_t>(i * 50));
    } else if (transparency) {
        // The colour of pixel (1, 0) is the transparent one.
        s.colourKey = true;
        // Pixel (0, 0) takes up the first `samples` values, so this index is where pixel (1, 0)
        // begins. Taking the key from a real pixel guarantees that at least one comes out
        // transparent.
        const std::uint16_t* first = &s.samples[samples];
        // Gray and red both get the first sample, so the key is filled in for gray and for RGB
        // files alike; the comparison below reads the field that suits the colour type.
        s.key.gray = first[0];
        s.key.red = first[0];
        s.key.green = samples > 1 ? first[1] : 0;
        s.key.blue = samples > 2 ? first[2] : 0;
    }
    // Transparency of either kind, table or key, adds an alpha channel to the result. The palette
    // colour type has the colour bit set too, so it counts as colour and gives 3 or 4 channels.
    const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || transparency;
    const bool colour = (colourType & PNG_COLOR_MASK_COLOR) != 0;
    c.channels = alpha ? 4 : colour ? 3 : 1;
    // Turns one sample of the file's depth into the byte the reader must give.
    auto to8 = [bitDepth](std::uint32_t v) -> std::uint8_t {
        // Adding half the divisor rounds to nearest: 128 gives 65407 / 65535 = 0, while 129 gives
        // 65662 / 65535 = 1. The largest product, 65535 * 255, fits in 32 bits.
        if (bitDepth == 16) return static_cast<std::uint8_t>((v * 255 + 32767) / 65535);
        // The division is exact at these depths, because 255 is a multiple of 1, 3, 15 and 255. At
        // 4 bits each step is 17, so 5 becomes 85; at 8 bits the value is unchanged.
        return static_cast<std::uint8_t>(v * 255 / ((1u << bitDepth) - 1));
    };
    for (std::size_t p = 0; p < s.samples.size() / samples; ++p) {
        const std::uint16_t* v = &s.samples[p * samples];
        if (palette) {
            const png_color& entry = s.palette[v[0]];
            c.expected.insert(c.expected.end(), {entry.red, entry.green, entry.blue});
            // An index past the end of the alpha table is opaque, so the size is checked before
            // the lookup.
            if (alpha)
                c.expected.push_back(v[0] < s.paletteAlpha.size() ? s.paletteAlpha[v[0]] : 255);
            // Palette pixels are complete here. Falling through would scale the index as if it
            // were a gray level.
            continue;
        }
        // Also the position of the alpha sample within a pixel that has one: 1 after gray, 3 after
        // RGB.
        const int colourSamples = colour ? 3 : 1;
        // Gray with alpha becomes RGBA, so its one gray sample is written three times. Plain gray
        // is written once and colour as its three samples.
        for (int k = 0; k < (alpha && !colour ? 3 : colourSamples); ++k)
            c.expected.push_back(to8(v[colour ? k : 0]));
        if ((colourType & PNG_COLOR_MASK_ALPHA) != 0) {
            c.expected.push_back(to8(v[colourSamples]));
        } else if (transparency) {
            // The comparison uses the samples at the file's depth, before scaling. Two 16-bit
            // colours that round to the same bytes are still different, and only the one equal to
            // the key is transparent.
            bool keyed = v[0] == s.key.gray;
            if (colour) keyed = v[0] == s.key.red && v[1] == s.key.green && v[2] == s.key.blue;
            c.expected.push_back(keyed ? 0 : 255);
        }
    }
    return c;
}

// Builds each allowed mix of colour type, depth, transparency and interlacing: 20 gray, 16
// palette, 8 RGB, 4 gray with alpha and 4 RGBA cases, 52 in all.
std::vector<PngCase> everyPngLayout() {
    struct Layout {
        int colourType;
        std::vector<int> depths;
        // The PNG format forbids a tRNS chunk in files that already have an alpha channel, so
        // those layouts are built without one.
        bool tRnsAllowed;
    };
    const Layout layouts[] = {
        {PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}, true}, {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}, true},
        {PNG_COLOR_TYPE_RGB, {8, 16}, true},           {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}, false},
        {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}, false},
    };
    std::vector<PngCase> cases;
    for (const Layout& layout : layouts)
        for (int depth : layout.depths)
            for (bool transparency : {false, true})
                for (bool interlaced : {false, true})
                    if (layout.tRnsAllowed || !transparency)
                        cases.push_back(
                            pngCase(layout.colourType, depth, transparency, interlaced));
    return cases;
}

// Names a layout for failure messages. Transparency is passed in because the spec keeps it in two
// places, a colour key or a palette alpha table.
std::string describe(const PngSpec& s, bool transparency) {
    return "colour type " + std::to_string(s.colourType) + ", " + std::to_string(s.bitDepth) +
           " bits" + (transparency ? ", tRNS" : "") + (s.interlaced ? ", interlaced" : "");
}

// A failed assertion returns from this helper only; the calling test goes on. The first one also
// keeps the loop inside both vectors.
void expectSamePixels(const Pixels& expected, const Pixels& got) {
    ASSERT_EQ(expected.size(), got.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(int(expected[i]), int(got[i])) << "at byte " << i;
}

TEST(ReadPng, EveryColourTypeAndDepthGivesTheKnownPixels) {
    for (const PngCase& c : everyPngLayout()) {
        // Gray and RGB cases carry a colour key, palette cases an alpha table, so both have to be
        // asked.
        const bool transparency = c.spec.colourKey || !c.spec.paletteAlpha.empty();
        SCOPED_TRACE(describe(c.spec, transparency));
        const Pixels bytes = testing::writePng(c.spec);
        ImageFile file;
        std::string error;
        ASSERT_TRUE(decodeImage(bytes.data(), bytes.size(), file, error)) << error;
        EXPECT_EQ(file.format, ImageFormat::Png);
        EXPECT_EQ(file.image.width(), c.spec.width);
        EXPECT_EQ(file.image.height(), c.spec.height);
        EXPECT_EQ(file.image.channels(), c.channels);
        expectSamePixels(c.expected, pixelsOf(file.image));
    }
}

TEST(ReadPng, SixteenBitsAreRoundedToEight) {
    PngSpec s;
    s.width = 6;
    s.bitDepth = 16;
    // Values around the rounding steps, one 8-bit level being 257: 128 is just under half a level
    // and gives 0, 129 just over and gives 1. 0xFF7F is about 254.5 levels and rounds up to 255.
    s.samples = {0, 128, 129, 0x8080, 0xFF7F, 0xFFFF};
    const Pixels bytes = testing::writePng(s);
    ImageFile file;
    std::string error;
    ASSERT_TRUE(decodeImage(bytes.data(), bytes.size(), file, error)) << error;
    expectSamePixels({0, 0, 1, 128, 255, 255}, pixelsOf(file.image));
}

TEST(ReadPng, StorageIsDescribed) {
    // A layout whose decoded form differs in every respect: the pixels come out as 8-bit RGBA,
    // while the storage text must still tell the file's depth, channels and interlacing.
    PngCase c = pngCase(PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, true);
    const Pixels bytes = testing::writePng(c.spec);
    ImageFile file;
    std::string error;
    ASSERT_TRUE(decodeImage(bytes.data(), bytes.size(), file, error)) << error;
    EXPECT_EQ(file.storage, "16-bit gray + alpha, interlaced");
}

// A smooth picture, so that JPEG's loss stays small.
Pixels smoothPicture(int width, int height, int channels) {
    // Neighbours differ by 2 and channels by 30. The sizes used here stay within a byte: 29 x 41
    // in colour peaks at 20 + 56 + 80 + 60 = 216. A much larger picture would wrap and gain hard
    // edges, which JPEG reproduces badly.
    Pixels pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < channels; ++k)
                pixels.push_back(static_cast<std::uint8_t>(20 + 2 * x + 2 * y + 30 * k));
    return pixels;
}

TEST(ReadJpeg, GrayAndColourBaselineAndProgressive) {
    struct Case {
        int channels;
        bool progressive;
        const char* storage;
    };
    for (const Case& c : {Case{1, false, "baseline gray"}, Case{1, true, "progressive gray"},
                          Case{3, false, "baseline YCbCr"}, Case{3, true, "progressive YCbCr"}}) {
        SCOPED_TRACE(c.storage);
        const int width = 37, height = 21;
        const Pixels original = smoothPicture(width, height, c.channels);
        const Pixels bytes =
            testing::writeJpeg(original, width, height, c.channels, c.progressive, 100);
        ImageFile file;
        std::string error;
        ASSERT_TRUE(decodeImage(bytes.data(), bytes.size(), file, error)) << error;
        EXPECT_EQ(file.format, ImageFormat::Jpeg);
        EXPECT_EQ(file.storage, c.storage);
        EXPECT_EQ(file.image.width(), width);
        EXPECT_EQ(file.image.height(), height);
        ASSERT_EQ(file.image.channels(), c.channels);
        // Checked with an assertion because the loop below indexes the decoded data by the
        // original's size.
        ASSERT_EQ(std::size_t(file.image.elementCount()), original.size());
        // JPEG is lossy, so the pixels are not compared for equality. The largest error of any one
        // sample is bounded instead, which an average would hide.
        int worst = 0;
        for (std::size_t i = 0; i < original.size(); ++i)
            worst = std::max(worst, std::abs(int(original[i]) - int(file.image.data()[i])));
        EXPECT_LE(worst, 6);
    }
}

// Decoded as gray, rows made gray as they come, every layout gives what the colour decode
// and toGray give; the summary still names the file's own channels.
TEST(ReadImage, GrayDecodingMatchesToGrayOfTheColourDecode) {
    std::vector<std::pair<std::string, Pixels>> files;
    for (const PngCase& c : everyPngLayout())
        files.emplace_back(describe(c.spec, c.spec.colourKey || !c.spec.paletteAlpha.empty()),
                           testing::writePng(c.spec));
    // Taller than a band of rows, so that bands after the first are converted too.
    for (const bool progressive : {false, true})
        files.emplace_back(
            progressive ? "progressive JPEG" : "baseline JPEG",
            testing::writeJpeg(smoothPicture(29, 41, 3), 29, 41, 3, progressive, 90));
    // The case is built 13 x 9 and then made taller, which leaves its own expected pixels out of
    // date. They aren't used here: the gray decode is compared with toGray of the colour decode.
    PngCase tall = pngCase(PNG_COLOR_TYPE_RGB, 8, false, true);
    tall.spec.height = 37;
    // The sample count has to match the new height: 13 pixels * 37 rows * 3 channels = 1443.
    tall.spec.samples.resize(std::size_t(13) * 37 * 3);
    for (std::size_t i = 0; i < tall.spec.samples.size(); ++i)
        tall.spec.samples[i] = static_cast<std::uint16_t>(mix(int(i), 1, 2) % 256);
    files.emplace_back("tall interlaced RGB", testing::writePng(tall.spec));
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        ImageFile colour, gray;
        std::string error;
        ReadOptions options;
        ASSERT_TRUE(decodeImage(bytes.data(), bytes.size(), colour, options, error)) << error;
        // The same options serve both decodes, so the colour one has to run before this is set.
        options.gray = true;
        ASSERT_TRUE(decodeImage(bytes.data(), bytes.size(), gray, options, error)) << error;
        Pixels expected;
        ASSERT_TRUE(toGray(colour.image, expected, error)) << error;
        EXPECT_EQ(gray.image.channels(), 1);
        // The gray picture has one channel, but the file still reports the count a colour decode
        // gives, for example 4 for a palette with transparency.
        EXPECT_EQ(gray.fileChannels, colour.image.channels());
        expectSamePixels(expected, pixelsOf(gray.image));
        EXPECT_EQ(imageSummary(gray), imageSummary(colour));
    }
}

// Every refusal leaves the file empty and says why.
void expectRefused(const Pixels& bytes, const std::string& expectedStart) {
    ImageFile file;
    // Leftovers from an imagined earlier read. A refusal that returned without clearing the file
    // would leave this picture and the width of 99 for the checks below to find.
    file.image = Image(2, 2, 1);
    file.width = 99;
    std::string error;
    EXPECT_FALSE(decodeImage(bytes.data(), bytes.size(), file, error));
    // Only the start is compared, so callers may give just the reader's prefix and leave out the
    // library's own wording. An error shorter than that simply compares unequal.
    EXPECT_EQ(error.substr(0, expectedStart.size()), expectedStart) << error;
    EXPECT_EQ(file.format, ImageFormat::Unknown);
    EXPECT_EQ(file.width, 0);
    EXPECT_FALSE(file.image);
    EXPECT_TRUE(pixelsOf(file.image).empty());
}

TEST(ReadPng, TruncatedAndCorruptFilesAreRefused) {
    const PngCase c = pngCase(PNG_COLOR_TYPE_RGB, 8, false, true);
    const Pixels whole = testing::writePng(c.spec);
    // The cuts fall after the signature (8), after the width inside IHDR (20), after the whole
    // IHDR with its checksum (33: 8 + 4 + 4 + 13 + 4), and halfway through the file.
    for (std::size_t length :
         {std::size_t{8}, std::size_t{20}, std::size_t{33}, whole.size() / 2}) {
        SCOPED_TRACE("cut to " + std::to_string(length) + " bytes");
        expectRefused(Pixels(whole.begin(), whole.begin() + length), "PNG: ");
    }
    // A byte of IHDR and of the compressed data changed.
    for (std::size_t at : {std::size_t{17}, std::size_t{45}}) {
        SCOPED_TRACE("byte " + std::to_string(at) + " changed");
        Pixels corrupt = whole;
        // Exclusive or with a nonzero value is sure to change the byte. The chunk's checksum is
        // left as it was, so it no longer matches.
        corrupt[at] ^= 0x5A;
        expectRefused(corrupt, "PNG: ");
    }
    // Nothing after the last row is read: the last checksum and IEND cut off or damaged.
    Pixels damagedEnd = whole;
    damagedEnd.back() ^= 0x5A;
    // IEND takes 12 bytes: length, type and checksum, 4 each. Cutting 13 therefore also removes
    // the last byte of the checksum before it, while cutting 1 only shortens IEND's own.
    for (const Pixels& bytes : {Pixels(whole.begin(), whole.end() - 13),
                                Pixels(whole.begin(), whole.end() - 1), damagedEnd}) {
        ImageFile file;
        std::string error;
        ASSERT_TRUE(decodeImage(bytes.data(), bytes.size(), file, error)) << error;
        EXPECT_EQ(pixelsOf(file.image), c.expected);
    }
}

TEST(ReadJpeg, TruncatedAndCorruptFilesAreRefused) {
    const Pixels whole = testing::writeJpeg(smoothPicture(40, 24, 3), 40, 24, 3, true);
    // The last cut removes just the two bytes of the end-of-image marker. Unlike PNG, where a
    // missing end is accepted, this is refused. So is the half file, although earlier scans of a
    // progressive picture may already cover it.
    for (std::size_t length :
         {std::size_t{3}, std::size_t{30}, whole.size() / 2, whole.size() - 2}) {
        SCOPED_TRACE("cut to " + std::to_string(length) + " bytes");
        expectRefused(Pixels(whole.begin(), whole.begin() + length), "JPEG: ");
    }
    // The frame header's sample precision, then its component count.
    std::size_t frame = 2;
    // Looks for FF C2, the start of a progressive frame, from just past the two-byte
    // start-of-image marker. If there is none, the loop stops at the last byte and the assertion
    // below fails.
    while (frame + 1 < whole.size() && !(whole[frame] == 0xFF && whole[frame + 1] == 0xC2))
        ++frame;
    ASSERT_LT(frame + 9, whole.size());
    Pixels corrupt = whole;
    // From the marker on: 2 bytes of marker, 2 of length, 1 of precision, 2 of height, 2 of width,
    // then the component count. Hence offset 4 here and offset 9 below.
    corrupt[frame + 4] = 13;
    expectRefused(corrupt, "JPEG: ");
    corrupt = whole;
    corrupt[frame + 9] = 0;
    expectRefused(corrupt, "JPEG: ");
    // A well-formed file in a colour space that is not taken.
    expectRefused(testing::writeJpeg(Pixels(8 * 8 * 4, 50), 8, 8, 4, false),
                  "JPEG: CMYK images are not supported (gray and colour ones are)");
}

// A gray progressive file whose 63 AC coefficients are each sent in ten successive
// approximation scans: 631 scans in all, each one valid.
Pixels jpegOfManyScans() {
    // The script in libjpeg's terms: components in the scan, their indices, first and last
    // coefficient, then the previous and the new bit position.
    std::vector<jpeg_scan_info> scans;
    // The DC coefficient goes first, since a progressive file may not send AC coefficients of a
    // component before its DC scan.
    scans.push_back(jpeg_scan_info{1, {0}, 0, 0, 0, 0});
    for (int k = 1; k < 64; ++k) {
        // The first scan of a coefficient leaves out its low 9 bits. The nine scans that follow
        // refine it one bit at a time, from 9 to 8 down to 1 to 0.
        scans.push_back(jpeg_scan_info{1, {0}, k, k, 0, 9});
        for (int bit = 9; bit > 0; --bit)
            scans.push_back(jpeg_scan_info{1, {0}, k, k, bit, bit - 1});
    }
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The error handler has to be in place before the compressor is created, as creation can
    // already report through it. The standard handler ends the process on an error, so an invalid
    // script would stop the whole test program.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer and size 0 makes libjpeg allocate the output itself, and the
    // caller then has to free it.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = 8;
    info.image_height = 8;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    // Set after jpeg_set_defaults, which clears any scan script. The library keeps the pointer, so
    // the vector has to outlive the compression.
    info.scan_info = scans.data();
    info.num_scans = static_cast<int>(scans.size());
    jpeg_start_compress(&info, TRUE);
    const Pixels pixels = smoothPicture(8, 8, 1);
    for (int y = 0; y < 8; ++y) {
        // libjpeg's row type is not const, though compression only reads the row.
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data()) + 8 * y;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    // The buffer pointer and size are final only once compression has finished, so the copy is
    // made after that and before the buffer is freed.
    Pixels out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    // Destroying the compressor does not release the memory output buffer. It came from malloc,
    // hence free.
    std::free(buffer);
    return out;
}

TEST(ReadJpeg, AFileOfHundredsOfScansIsRefused) {
    expectRefused(jpegOfManyScans(), "JPEG: more than 500 scans");
}

TEST(ReadImage, UnknownAndEmptyDataAreRefused) {
    // Empty input may also arrive as a null data pointer, since an empty vector need not have
    // storage.
    expectRefused({}, "the file is empty");
    // Only the first four of the eight signature bytes, which is not enough to count as PNG.
    expectRefused({0x89, 'P', 'N', 'G'}, "not a BMP, PNG or JPEG file");
    // The two letters are enough to choose the BMP reader, so the message is that reader's own.
    expectRefused({'B', 'M', 0, 0}, "File is too short for a BMP header.");
    // Formats that are known by their first bytes are named.
    using namespace std::string_literals;
    const struct {
        // A std::string, because several signatures hold zero bytes and a plain C string would end
        // at the first. Two literals below are split before "ftyp" because the hex escape would
        // otherwise take the f as another digit.
        std::string bytes;
        const char* name;
    } others[] = {
        {"II*\0\x08\0\0\0"s, "TIFF"},
        {"MM\0*"s, "TIFF"},
        {"RIFF\x10\0\0\0WEBPVP8 "s, "WebP"},
        {"GIF89a"s, "GIF"},
        {"GIF87a"s, "GIF"},
        {"P5\n8 8\n255\n"s, "PNM"},
        {"P6 1 1 255 "s, "PNM"},
        {"qoif\0\0\0\x01"s, "QOI"},
        {"\0\0\0\x18"
         "ftypheic"s,
         "HEIF/AVIF"},
        {"\0\0\0\x1c"
         "ftypavif"s,
         "HEIF/AVIF"},
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.name);
        const Pixels bytes(other.bytes.begin(), other.bytes.end());
        expectRefused(bytes, std::string("not a BMP, PNG or JPEG file (it looks like a ") +
                                 other.name + " file, which is not read)");
    }
    expectRefused({'P', '9', ' '}, "not a BMP, PNG or JPEG file");
    expectRefused({'I', 'I', '*', 1}, "not a BMP, PNG or JPEG file");
}

// Signature, IHDR of the given size, and the start of an IDAT chunk: enough for the reader
// to decide on the size.
Pixels pngHeaderOnly(std::uint32_t width, std::uint32_t height, int colourType) {
    // Starts from a valid file with samples for a single pixel and overwrites the size in its
    // header. The pixel data stay tiny, so a huge size can be tried without allocating the
    // picture.
    PngSpec s;
    s.colourType = colourType;
    s.samples.assign(testing::samplesPerPixel(colourType), 0);
    Pixels bytes = testing::writePng(s);
    // Width and height sit at 16 and 20; IHDR's checksum (at 29) covers them.
    for (int i = 0; i < 4; ++i) {
        // PNG numbers are big-endian, highest byte first: 1 << 27 is stored as 8, 0, 0, 0.
        bytes[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        bytes[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    // The checksum covers the chunk's type and data, 4 + 13 = 17 bytes from offset 12, but not its
    // length. Without a new one the header would be refused as damaged before its size was
    // considered.
    const std::uint32_t crc = png_uint_32(crc32(crc32(0, nullptr, 0), bytes.data() + 12, 17));
    for (int i = 0; i < 4; ++i)
        bytes[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return bytes;
}

TEST(ReadImage, TheDecodedSizeIsLimitedInPixelsFromTheHeader) {
    const std::uint32_t side = 1u << 27;  // twice this is the default limit
    // At the limit the size passes, whatever the channels, and the missing pixel data are
    // the failure.
    for (int colourType : {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_RGB_ALPHA}) {
        ImageFile file;
        std::string error;
        Pixels atLimit = pngHeaderOnly(side, 2, colourType);
        EXPECT_FALSE(decodeImage(atLimit.data(), atLimit.size(), file, error));
        // The prefix tells the two refusals apart: a size over the limit is reported as "the image
        // is ...", without the format's name.
        EXPECT_EQ(error.substr(0, 5), "PNG: ") << error;
    }
    // One column more over two rows is 2 pixels past the limit, the smallest excess possible at
    // this height.
    expectRefused(pngHeaderOnly(side + 1, 2, PNG_COLOR_TYPE_GRAY),
                  "the image is 134217729 x 2 = 268435458 pixels, more than the limit of "
                  "268435456 pixels; --max-pixels N or EDGEVIEW_MAX_PIXELS=N raises it");
    // The product is about 4.6 * 10^18, so it needs 64-bit arithmetic. The message is compared
    // only up to the equals sign.
    expectRefused(pngHeaderOnly(0x7fffffff, 0x7fffffff, PNG_COLOR_TYPE_RGB_ALPHA),
                  "the image is 2147483647 x 2147483647 = ");

    // JPEG: the frame header of a small file given 65000 x 65000 pixels.
    Pixels jpeg = testing::writeJpeg(smoothPicture(16, 16, 1), 16, 16, 1, false);
    // FF C0 starts a baseline frame, which is what writeJpeg gives when progressive is false. JPEG
    // headers have no checksum, so the size can be changed in place.
    std::size_t frame = 2;
    while (frame + 1 < jpeg.size() && !(jpeg[frame] == 0xFF && jpeg[frame + 1] == 0xC0))
        ++frame;
    ASSERT_LT(frame + 8, jpeg.size());
    // Height at offset 5 and width at 7, each two bytes with the high one first: 65000 is 253,
    // 232. The product, 4225000000, is too large for a signed 32-bit integer.
    for (std::size_t at : {frame + 5, frame + 7}) {
        jpeg[at] = 65000 >> 8;
        jpeg[at + 1] = 65000 & 0xFF;
    }
    expectRefused(jpeg, "the image is 65000 x 65000 = 4225000000 pixels, more than the limit");
}

// The limit is the caller's: a picture one pixel past it is refused in every format, one at
// it decodes.
// Each failure says its kind beside the message; success leaves None.
TEST(ReadImage, FailuresCarryTheirKind) {
    ScratchDir dir;
    const Pixels png = testing::writePng(pngCase(PNG_COLOR_TYPE_RGB, 8, false, false).spec);
    // 60 bytes go past the 33 of signature and IHDR, so the header reads well and the failure
    // comes from what follows it.
    const Pixels cut(png.begin(), png.begin() + 60);
    struct Case {
        const char* name;
        Pixels bytes;
        ReadFailure failure;
    };
    for (const Case& c :
         {Case{"PNG", png, ReadFailure::None}, Case{"cut PNG", cut, ReadFailure::Invalid},
          Case{"text", {'h', 'e', 'l', 'l', 'o'}, ReadFailure::Invalid},
          Case{"too large", pngHeaderOnly(1u << 27, 3, PNG_COLOR_TYPE_GRAY),
               ReadFailure::TooLarge}}) {
        SCOPED_TRACE(c.name);
        ImageFile file;
        std::string error;
        // The return value and the kind have to agree: true goes with None, false with any other
        // kind.
        EXPECT_EQ(decodeImage(c.bytes.data(), c.bytes.size(), file, error),
                  c.failure == ReadFailure::None);
        EXPECT_EQ(file.failure, c.failure) << error;
    }
    ImageFile file;
    std::string error;
    // No bytes could be read at all, which is a different kind from bytes that are not a valid
    // picture.
    EXPECT_FALSE(readImageFile(dir.file("missing.png").c_str(), file, error));
    EXPECT_EQ(file.failure, ReadFailure::Input);
    // A directory opens but cannot be read.
    EXPECT_FALSE(readImageFile(dir.file("").c_str(), file, error));
    EXPECT_EQ(file.failure, ReadFailure::Input) << error;
}

TEST(ReadImage, TheCallerSetsThePixelLimit) {
    // The limit is shared by all the tests in the process. The destructor restores the default,
    // which 0 stands for, even if the test is left early.
    struct Restore {
        ~Restore() { setMaxPixels(0); }
    } restore;
    const int width = 13, height = 9;  // the PNG case's size
    // An 8-bit run-length BMP. Its data are one run of 13 * 9 = 117 pixels of index 5, a count
    // that still fits in a byte, and then the pair 0, 1 that ends the bitmap.
    testing::BmpHeader rle;
    rle.width = width;
    rle.height = height;
    rle.compression = 1;
    const Pixels files[] = {
        testing::writeJpeg(smoothPicture(width, height, 3), width, height, 3, true),
        testing::writePng(pngCase(PNG_COLOR_TYPE_RGB, 8, false, false).spec),
        testing::bmpFile(rle, {width * height, 5, 0, 1}),
    };
    for (const Pixels& bytes : files) {
        ImageFile file;
        std::string error;
        setMaxPixels(width * height);
        EXPECT_TRUE(decodeImage(bytes.data(), bytes.size(), file, error)) << error;
        // The same bytes again with the limit one lower, so 117 pixels pass at 117 and are refused
        // at 116.
        setMaxPixels(width * height - 1);
        EXPECT_EQ(maxPixels(), width * height - 1);
        expectRefused(bytes, "the image is 13 x 9 = 117 pixels, more than the limit of 116 pixels");
    }
    setMaxPixels(0);
    EXPECT_EQ(maxPixels(), kDefaultMaxPixels);
}

TEST(EncodePng, RoundTripsEveryChannelCount) {
    for (int channels : {1, 3, 4}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const int width = 17, height = 5;
        // PNG is lossless, so noise in every channel, alpha included, must come back byte for
        // byte.
        Pixels pixels;
        for (int i = 0; i < width * height * channels; ++i)
            pixels.push_back(static_cast<std::uint8_t>(mix(i, 1, 2)));
        Pixels bytes;
        std::string error;
        ASSERT_TRUE(encodePng(pixels.data(), width, height, channels, bytes, error)) << error;
        ImageFile file;
        ASSERT_TRUE(decodeImage(bytes.data(), bytes.size(), file, error)) << error;
        EXPECT_EQ(file.image.width(), width);
        EXPECT_EQ(file.image.height(), height);
        EXPECT_EQ(file.image.channels(), channels);
        expectSamePixels(pixels, pixelsOf(file.image));
    }
}

TEST(EncodePng, RefusesWhatPngCannotHold) {
    // Large enough for each size asked for below, so the refusals are about the arguments and not
    // about missing pixels.
    const Pixels pixels(64, 0);
    // Filled beforehand so that the check below shows a refusal empties the output.
    Pixels bytes{1, 2, 3};
    std::string error;
    EXPECT_FALSE(encodePng(pixels.data(), 0, 4, 1, bytes, error));
    EXPECT_EQ(error, "a PNG image needs a width and height of at least 1, not 0 x 4");
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(encodePng(pixels.data(), 4, 4, 2, bytes, error));
    EXPECT_EQ(error, "PNG images are written with 1, 3 or 4 channels, not 2");
    EXPECT_FALSE(encodePng(nullptr, 4, 4, 1, bytes, error));
    EXPECT_EQ(error, "no pixels to encode");
}

TEST(ReadImageFile, ReadsEachFormatByItsFirstBytes) {
    ScratchDir dir;
    ImageFile file;
    std::string error;

    ASSERT_TRUE(readImageFile(kQuolt.c_str(), file, error)) << error;
    EXPECT_EQ(file.format, ImageFormat::Bmp);
    EXPECT_EQ(file.image.channels(), 1);
    EXPECT_EQ(file.bitCount, 8);
    // One byte per pixel and no padding, because 512 is already a multiple of the 4 bytes BMP rows
    // are aligned to.
    EXPECT_EQ(file.dataSize, 512 * 512);
    // The Bmp class reads the same file separately and serves as the reference: its filePixels for
    // 8-bit files, its rgbPixels for 24- and 32-bit ones.
    Bmp bmp;
    ASSERT_TRUE(bmp.read(kQuolt.c_str()));
    EXPECT_EQ(pixelsOf(file.image), bmp.filePixels);

    for (const char* name : {"g/rgb24.bmp", "g/rgb32.bmp"}) {
        SCOPED_TRACE(name);
        const std::string path = kSuite + name;
        ASSERT_TRUE(readImageFile(path.c_str(), file, error)) << error;
        ASSERT_TRUE(bmp.read(path.c_str()));
        // 24 bits give 3 channels and 32 bits give 4, so the fourth byte of a pixel is kept.
        EXPECT_EQ(file.image.channels(), bmp.bitCount / 8);
        EXPECT_EQ(pixelsOf(file.image), bmp.rgbPixels);
    }

    // A PNG and a JPEG, named as if they were something else.
    const PngCase png = pngCase(PNG_COLOR_TYPE_PALETTE, 4, true, false);
    const std::string pngPath = dir.file("picture.bmp");
    {
        const Pixels bytes = testing::writePng(png.spec);
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // disk before the file is read.
        std::ofstream(pngPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    ASSERT_TRUE(readImageFile(pngPath.c_str(), file, error)) << error;
    EXPECT_EQ(file.format, ImageFormat::Png);
    expectSamePixels(png.expected, pixelsOf(file.image));

    const std::string jpegPath = dir.file("picture.png");
    {
        const Pixels bytes = testing::writeJpeg(smoothPicture(8, 8, 1), 8, 8, 1, false);
        std::ofstream(jpegPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    ASSERT_TRUE(readImageFile(jpegPath.c_str(), file, error)) << error;
    EXPECT_EQ(file.format, ImageFormat::Jpeg);
    EXPECT_EQ(file.image.channels(), 1);
}

TEST(ReadImageFile, RefusalsNameTheirReason) {
    ScratchDir dir;
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        // What is not PNG or JPEG is the BMP reader's, with its messages.
        // The reader's messages, with the system's reason.
        {dir.file("missing.png"), "Failed to open a BMP file to read. (No such file or directory)"},
        {dir.file(""), "Failed to read the BMP file. (Is a directory)"},
        {std::string(EDGEVIEW_TEST_DATA) + "/../CMakeLists.txt", "not a BMP, PNG or JPEG file"},
        {kSuite + "g/rgb16.bmp", "16-bit images are not supported (8-, 24- and 32-bit ones are)"},
        {kSuite + "b/badbitcount.bmp", "Pixel data are shorter than the image."},  // the reader's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ImageFile file;
        std::string error;
        EXPECT_FALSE(readImageFile(c.path.c_str(), file, error));
        // The whole message is compared here, including the system's reason where there is one,
        // not just its start.
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(pixelsOf(file.image).empty());
    }
}

// The fuzz run's seeds are files the reader takes.
// A descriptor is read from where it stands, every format through the same input: a file
// whose picture starts past other bytes reads as the picture alone.
TEST(ReadImage, ADescriptorIsReadFromWhereItStands) {
    ScratchDir dir;
    const Pixels bmp = testing::readFile(kQuolt);
    const Pixels png = testing::writePng(pngCase(PNG_COLOR_TYPE_RGB, 8, false, false).spec);
    const Pixels jpeg = testing::writeJpeg(smoothPicture(40, 24, 3), 40, 24, 3, true);
    for (const Pixels& picture : {bmp, png, jpeg}) {
        // The picture decoded from memory is the reference for the one read through the
        // descriptor.
        ImageFile expected, file;
        std::string error;
        ASSERT_TRUE(decodeImage(picture.data(), picture.size(), expected, error)) << error;
        // Five bytes that begin no known format. A reader that went back to offset 0 would meet
        // these and refuse the file.
        Pixels bytes = {'j', 'u', 'n', 'k', '!'};
        bytes.insert(bytes.end(), picture.begin(), picture.end());
        const std::string path = dir.write("at-5.bin", bytes);
        const int descriptor = open(path.c_str(), O_RDONLY);
        ASSERT_GE(descriptor, 0);
        // Moves past the junk, so the descriptor stands on the picture's first byte when it is
        // handed over.
        ASSERT_EQ(lseek(descriptor, 5, SEEK_SET), 5);
        EXPECT_TRUE(readImage(descriptor, file, ReadOptions{}, error)) << error;
        close(descriptor);
        EXPECT_EQ(file.format, expected.format);
        EXPECT_EQ(pixelsOf(file.image), pixelsOf(expected.image));
    }
}

TEST(ReadImageFile, EveryFuzzSeedReads) {
    for (const char* folder : {"/image-seeds", "/peer-seeds"}) {
        int count = 0;
        for (const auto& entry :
             std::filesystem::directory_iterator(std::string(EDGEVIEW_TEST_DATA) + folder)) {
            SCOPED_TRACE(entry.path().string());
            ImageFile file;
            std::string error;
            EXPECT_TRUE(readImageFile(entry.path().c_str(), file, error)) << error;
            ++count;
        }
        // Without a minimum count, an empty folder would pass with nothing read.
        EXPECT_GE(count, 8) << folder;
    }
}

// EXIF blocks in TIFF layout: with an Orientation tag of the given value, or with none.
Pixels exifBlock(int orientation) {
    // For 0 a valid block is built first and its tag changed afterwards. Other values, even the
    // invalid 9, are written as given.
    Pixels tiff = testing::exifWithOrientation(orientation > 0 ? orientation : 1);
    if (orientation == 0) tiff[10] = 0x10;  // the entry's tag becomes 0x0110, the camera model
    return tiff;
}

// A JPEG and a PNG carrying the blocks in order, as APP1 markers and eXIf chunks.
Pixels jpegWithExif(const std::vector<Pixels>& blocks) {
    Pixels jpeg = testing::writeJpeg(smoothPicture(8, 8, 1), 8, 8, 1, false);
    Pixels markers;
    for (const Pixels& tiff : blocks) {
        // A marker's length counts its own 2 bytes and the 6 of "Exif" with two zeros, but not the
        // FF E1 before it. A block of 26 bytes gives 34, stored as 0, 34.
        const std::size_t length = 2 + 6 + tiff.size();
        markers.insert(markers.end(), {0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length),
                                       'E', 'x', 'i', 'f', 0, 0});
        markers.insert(markers.end(), tiff.begin(), tiff.end());
    }
    jpeg.insert(jpeg.begin() + 2, markers.begin(), markers.end());  // after start-of-image
    return jpeg;
}

Pixels pngWithExif(const std::vector<Pixels>& blocks) {
    std::vector<Pixels> chunks;
    for (const Pixels& tiff : blocks)
        chunks.push_back(testing::pngChunk("eXIf", tiff));
    const Pixels rows(2 * 3, 0);  // 2 x 2 gray, a filter byte before each row
    // compress needs room for the worst case and then sets the length to what it really wrote. The
    // stream is cut to that length so that no spare zeros end up in the file.
    Pixels stream(compressBound(rows.size()));
    uLongf length = stream.size();
    compress(stream.data(), &length, rows.data(), rows.size());
    stream.resize(length);
    return testing::rawGrayPng(2, 2, stream, stream.size(), chunks);
}

TEST(ReadImage, TheFirstExifBlockWithAnOrientationTagDecides) {
    // Each list is one file's blocks in order, and the number beside it is the orientation the
    // reader must report.
    const struct {
        std::vector<int> blocks;  // 0: no Orientation tag; 9: an invalid value
        int orientation;
    } cases[] = {
        {{6}, 6},
        {{0, 6}, 6},  // a block without the tag is passed over
        {{9, 6}, 0},  // an invalid value still decides: no orientation
        {{3, 6}, 3},
    };
    for (const auto& c : cases) {
        std::vector<Pixels> blocks;
        for (int orientation : c.blocks)
            blocks.push_back(exifBlock(orientation));
        // The same blocks go into both containers, so JPEG and PNG have to follow the same rule.
        for (const Pixels& bytes : {jpegWithExif(blocks), pngWithExif(blocks)}) {
            SCOPED_TRACE(std::to_string(c.blocks.size()) + " blocks, first " +
                         std::to_string(c.blocks[0]) + ", " + (bytes[0] == 0xFF ? "JPEG" : "PNG"));
            ImageFile file;
            std::string error;
            ReadOptions options;
            // The orientation has to be known from the header alone, without the pixels being
            // decoded.
            options.headerOnly = true;
            ASSERT_TRUE(decodeImage(bytes.data(), bytes.size(), file, options, error)) << error;
            EXPECT_EQ(file.orientation, c.orientation);
        }
    }
}

TEST(ToGray, LumaWeightsRoundedToNearest) {
    const Image colour = imageOf(
        5, 1, 4, {255, 0, 0, 7, 0, 255, 0, 7, 0, 0, 255, 7, 255, 255, 255, 0, 10, 20, 30, 255});
    std::vector<std::uint8_t> gray;
    std::string error;
    ASSERT_TRUE(toGray(colour, gray, error)) << error;
    // 76.245, 149.685, 29.07, 255, 18.15
    expectSamePixels({76, 150, 29, 255, 18}, gray);

    // A view with gaps between its rows, or of two channels, is refused.
    EXPECT_FALSE(
        toGray(ImageView<const std::uint8_t>(colour.data(), 2, 2, 4, 10), gray.data(), error));
    EXPECT_EQ(error, "the rows of a picture to make gray follow one another");
    // These 8 samples lie back to back, so the rule about rows is met and the channel count is
    // what is refused.
    EXPECT_FALSE(toGray(ImageView<const std::uint8_t>(colour.data(), 2, 2, 2), gray.data(), error));
    EXPECT_EQ(error, "images of 2 channels cannot be made gray");
}

}  // namespace
}  // namespace edgeview
