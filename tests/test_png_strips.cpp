// The PNG encoder's strips: every file reads back exactly (libpng, a strict inflate of the
// whole zlib stream, Pillow and pngcheck where installed) at every level and filter, for
// pictures of one row to many strips; the bytes never depend on the thread count.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <edgeview/imageio/ImageFile.h>
#include <edgeview/imageio/png_encoder.h>
#include <edgeview/runtime/bands.h>
#include <edgeview/runtime/threads.h>
#include "tests/image_test_support.h"
#include "tests/tool_run.h"

namespace {

using edgeview::imageio::PngFilter;
using edgeview::imageio::PngSettings;
using edgeview::testing::pixelsOf;

// Noise over a gradient: every filter has something to predict and something it cannot.
std::vector<std::uint8_t> picture(int width, int height, int channels, unsigned seed) {
    // The generator's sequence is fixed by the standard, so one seed gives the same picture on
    // every run and a failure can be repeated.
    std::mt19937 random(seed);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * channels);
    // The index i / channels is the pixel's number, so a pixel's channels share one gradient value
    // and differ only by the noise. The sum can reach 250 + 8 = 258, which the cast wraps to 2.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(i / channels % 251 + random() % 9);
    return pixels;
}

std::uint32_t bigEndian(const std::uint8_t* p) {
    // The first byte is widened to unsigned before the shift, because a byte of 0x80 or more
    // promoted to int would run into the sign bit at 24. The bytes 0, 0, 1, 2 give 258.
    return std::uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// The IDAT chunks' data joined, checking every chunk's CRC on the way.
std::vector<std::uint8_t> zlibStream(const std::vector<std::uint8_t>& png) {
    std::vector<std::uint8_t> stream;
    // The walk starts past the 8-byte PNG signature. The 12 is a chunk's length, type and CRC
    // fields of 4 bytes each, so a chunk with no data still fits.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = bigEndian(&png[at]);
        const std::uint8_t* type = &png[at + 4];
        EXPECT_LE(at + 12 + length, png.size());
        // The EXPECT above records the failure but does not stop, so this break keeps a false
        // length from leading the CRC and the copy past the end.
        if (at + 12 + length > png.size()) break;
        // A chunk's CRC covers its type and data but not its length field, hence length + 4 bytes
        // from the type on.
        EXPECT_EQ(crc32(0, type, length + 4), bigEndian(type + 4 + length)) << "chunk at " << at;
        if (std::string(reinterpret_cast<const char*>(type), 4) == "IDAT")
            stream.insert(stream.end(), type + 4, type + 4 + length);
        at += 12 + length;
    }
    return stream;
}

// A strict read of the zlib stream: one stream, its Adler-32 checked, nothing after it.
bool inflatesTo(const std::vector<std::uint8_t>& stream, std::vector<std::uint8_t>& rows) {
    // Zeroed fields make zlib use its own allocator and must be set before inflateInit.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = rows.data();
    z.avail_out = static_cast<uInt>(rows.size());
    // The whole input and the whole output room are given at once, so a single call has to reach
    // the end of the stream.
    const int status = inflate(&z, Z_FINISH);
    // Z_STREAM_END comes only after the Adler-32 has matched. No input left rules out trailing
    // bytes, and no room left rules out a stream that is too short for the picture.
    const bool whole = status == Z_STREAM_END && z.avail_in == 0 && z.avail_out == 0;
    inflateEnd(&z);
    return whole;
}

// Reads the file back through libpng and the stream through zlib; the rows must be the
// pixels exactly.
void expectReadsBack(const std::vector<std::uint8_t>& png, const std::vector<std::uint8_t>& pixels,
                     int width, int height, int channels, const std::string& what) {
    edgeview::ImageFile file;
    std::string error;
    // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on to
    // its next picture.
    ASSERT_TRUE(edgeview::decodeImage(png.data(), png.size(), file, error))
        << what << ": " << error;
    EXPECT_EQ(file.image.width(), width) << what;
    EXPECT_EQ(file.image.height(), height) << what;
    EXPECT_EQ(file.image.channels(), channels) << what;
    EXPECT_TRUE(pixelsOf(file.image) == pixels) << what;
    // Each row in the stream has one filter byte before its pixels: 13 x 11 with 3 channels makes
    // 40 * 11 = 440 bytes.
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(width * channels + 1) * height);
    EXPECT_TRUE(inflatesTo(zlibStream(png), rows)) << what << ": not one whole zlib stream";
}

// width, height, rows a strip: 1 x 1; one strip; strips with a remainder; more strips than
// threads, of one row each.
struct Shape {
    int width, height, stripRows;
};
// With 11 rows in strips of 3 the last strip has 2 rows; 40 rows in strips of 7 leave a last one
// of 5. The 9 x 6 picture asks for more rows a strip than it has.
constexpr Shape kShapes[] = {{1, 1, 0}, {9, 6, 8}, {13, 11, 3}, {5, 70, 1}, {300, 40, 7}};

std::string tempDirectory(const std::string& name) {
    // The process id keeps test runs going on at the same time out of each other's files.
    const auto path =
        std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path.string();
}

// The 5 shapes, 3 channel counts and 10 levels make 150 files. Each is checked in the process
// first, then saved beside its raw pixels, so that the outside tools can read them all in one run
// at the end.
TEST(PngStrips, EveryShapeLevelAndFilterReadsBackExactly) {
    const std::string directory = tempDirectory("edgeview-png-strips");
    std::ofstream list(directory + "/expected.txt");
    int written = 0;
    for (const Shape& shape : kShapes)
        for (int channels : {1, 3, 4})
            for (int level = 0; level <= 9; ++level) {
                // The level doubles as the seed, so the noise changes from level to level.
                const auto pixels = picture(shape.width, shape.height, channels, level);
                PngSettings settings;
                // Levels 0 to 5 also serve as the filter's number below, while 6 to 9 all take
                // Average.
                settings.level = level;
                settings.stripRows = shape.stripRows;
                // Each filter at some level, the default one at every level.
                settings.filter = level < 6 ? static_cast<PngFilter>(level) : PngFilter::Average;
                std::vector<std::uint8_t> png;
                std::string error;
                ASSERT_TRUE(edgeview::imageio::encodePngStrips(
                    pixels.data(), shape.width, shape.height, channels,
                    static_cast<std::size_t>(shape.width) * channels, settings, png, error))
                    << error;
                const std::string what =
                    std::to_string(shape.width) + "x" + std::to_string(shape.height) + "x" +
                    std::to_string(channels) + " level " + std::to_string(level);
                expectReadsBack(png, pixels, shape.width, shape.height, channels, what);
                const std::string name = directory + "/" + std::to_string(written++);
                // The unnamed stream is closed at the end of the statement, so the file is
                // complete on disk before any tool opens it.
                std::ofstream(name + ".png", std::ios::binary)
                    .write(reinterpret_cast<const char*>(png.data()), png.size());
                std::ofstream(name + ".raw", std::ios::binary)
                    .write(reinterpret_cast<const char*>(pixels.data()), pixels.size());
                list << name << " " << channels << "\n";
            }
    // Closing writes out the buffered lines; without it the script could read a list that is cut
    // short.
    list.close();

    // Image.open reads only the header, so load() is needed to decode the pixels. A failed assert
    // ends Python with a nonzero status, which is what the test looks at.
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "modes = {1: 'L', 3: 'RGB', 4: 'RGBA'}\n"
        "for line in open(sys.argv[1]):\n"
        "    name, channels = line.split()\n"
        "    image = Image.open(name + '.png'); image.load()\n"
        "    assert image.mode == modes[int(channels)], name\n"
        "    assert image.tobytes() == open(name + '.raw', 'rb').read(), name\n";
    std::ofstream(directory + "/check.py") << script;
    // The first interpreter that can import PIL does the check and ends the loop. If neither can,
    // the check is skipped without failing.
    for (const char* python : {"python3", "/usr/bin/python3"}) {
        if (std::system((std::string(python) + " -c 'import PIL' 2>/dev/null").c_str()) != 0)
            continue;
        const std::string command =
            std::string(python) + " " + directory + "/check.py " + directory + "/expected.txt";
        EXPECT_EQ(std::system(command.c_str()), 0) << "Pillow read a file otherwise";
        break;
    }
    if (std::system("command -v pngcheck >/dev/null") == 0) {
        // The shell started by system expands the *.png, so one pngcheck run covers every file.
        const std::string command = "pngcheck -q " + directory + "/*.png";
        EXPECT_EQ(std::system(command.c_str()), 0) << "pngcheck refused a file";
    }
    std::filesystem::remove_all(directory);
}

TEST(PngStrips, SameBytesForEveryThreadCountAndSplit) {
    // Several default-sized strips with a remainder: 1100 rows of 1201 filtered bytes.
    const int width = 400, height = 1100, channels = 3;
    // This guards the test's own premise: if the default strip height came to divide 1100, no
    // short last strip would be covered.
    ASSERT_GT(height % edgeview::imageio::pngStripRows(width, channels, {}), 0);
    const auto pixels = picture(width, height, channels, 7);
    std::vector<std::uint8_t> reference;
    std::string error;
    // The single-threaded file is the reference. It is read back first, so the comparisons below
    // are against a file known to decode.
    edgeview::setThreadCount(1);
    ASSERT_TRUE(edgeview::encodePng(pixels.data(), width, height, channels, reference, error));
    expectReadsBack(reference, pixels, width, height, channels, "one thread");
    for (int threads : {2, 3, 8, 0}) {
        edgeview::setThreadCount(threads);
        for (bool everything : {false, true}) {
            // The split setting is tried both ways at each thread count, giving eight encodings to
            // compare with the reference.
            edgeview::bands::setSplitEverything(everything);
            std::vector<std::uint8_t> png;
            ASSERT_TRUE(edgeview::encodePng(pixels.data(), width, height, channels, png, error));
            EXPECT_TRUE(png == reference) << threads << " threads, split " << everything;
        }
    }
    // Both settings outlive the test, so they are put back for the tests that run after it.
    edgeview::bands::setSplitEverything(false);
    edgeview::setThreadCount(0);
}

TEST(PngStrips, DefaultsAreAsSmallAsLibpngsOwnWriter) {
    // A smooth picture with grain, as the smoothed views are.
    const int width = 700, height = 900;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
    std::mt19937 random(3);
    // The x term reaches 698 and the y term 224, so the mask wraps the sum: the last pixel,
    // without grain, is 922 & 255 = 154.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint8_t>((x * x / 700 + y / 4 + random() % 5) & 0xFF);
    std::vector<std::uint8_t> ours, libpng;
    std::string error;
    ASSERT_TRUE(edgeview::encodePng(pixels.data(), width, height, 1, ours, error));
    ASSERT_TRUE(edgeview::imageio::encodePngLibpng(pixels.data(), width, height, 1, libpng, error));
    // The bound is one-sided and leaves a tenth of slack: against 100000 bytes from libpng, 110000
    // still passes.
    EXPECT_LE(static_cast<double>(ours.size()), 1.10 * static_cast<double>(libpng.size()));
}

// The reader checks are strict enough to see a bad join: the last strip's own checksum in
// place of the combined one, or the strips' sync-flush markers taken out.
TEST(PngStrips, ABrokenJoinIsRefusedOnReading) {
    const int width = 20, height = 30;
    const auto pixels = picture(width, height, 1, 5);
    PngSettings settings;
    // Thirty rows in strips of 4 make seven full strips and one of 2 rows.
    settings.stripRows = 4;
    std::vector<std::uint8_t> png;
    std::string error;
    ASSERT_TRUE(edgeview::imageio::encodePngStrips(pixels.data(), width, height, 1, width, settings,
                                                   png, error));
    const std::vector<std::uint8_t> stream = zlibStream(png);
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(width + 1) * height);
    // Besides proving the untouched stream good, this fills rows with the filtered bytes that the
    // checksum below is taken from.
    ASSERT_TRUE(inflatesTo(stream, rows));

    std::vector<std::uint8_t> wrongChecksum = stream;
    // An even division would leave a full last strip of 4 rows, not 0; here 30 % 4 gives 2.
    const std::size_t lastRows = static_cast<std::size_t>(height % 4 == 0 ? 4 : height % 4);
    // The last strip is the final 2 * 21 = 42 of the 630 filtered bytes. The 1 is Adler-32's
    // starting value, as for a stream of its own.
    const uLong own = adler32(1, rows.data() + rows.size() - lastRows * (width + 1),
                              static_cast<uInt>(lastRows * (width + 1)));
    // The stream ends with its Adler-32, high byte first, so the shifts run 24, 16, 8, 0. The
    // compressed data stays as it was, and only the checksum can cause the refusal.
    for (int i = 0; i < 4; ++i)
        wrongChecksum[stream.size() - 4 + i] = static_cast<std::uint8_t>(own >> (24 - 8 * i));
    EXPECT_FALSE(inflatesTo(wrongChecksum, rows)) << "a strip's own checksum passed";

    std::vector<std::uint8_t> noFlush;
    // A sync flush ends with an empty stored block, whose length 0 and its complement 0xFFFF are
    // these four bytes.
    constexpr std::uint8_t kMarker[] = {0, 0, 0xFF, 0xFF};
    for (std::size_t i = 0; i < stream.size(); ++i) {
        // The search stops short of the last four bytes, so the stream's checksum is never taken
        // for a marker.
        if (i + 4 <= stream.size() - 4 && std::equal(kMarker, kMarker + 4, &stream[i])) {
            // The loop's own step adds the fourth byte of the skip.
            i += 3;
            continue;
        }
        noFlush.push_back(stream[i]);
    }
    // At least one marker must have gone, or the next check would be trying an unchanged stream.
    ASSERT_LT(noFlush.size(), stream.size());
    EXPECT_FALSE(inflatesTo(noFlush, rows)) << "strips without their flush passed";
}

TEST(EncodeImage, EachFormatReadsBackUprightWithItsChannels) {
    // Rows that differ from top to bottom, so that a flipped file shows.
    const int width = 24, height = 16;
    // The tolerance is the largest difference allowed in any one sample: 0 for the lossless
    // formats, more for JPEG.
    struct Case {
        edgeview::ImageFormat format;
        int channels, readChannels, tolerance;
    };
    const Case cases[] = {{edgeview::ImageFormat::Bmp, 1, 1, 0},
                          {edgeview::ImageFormat::Bmp, 3, 3, 0},
                          {edgeview::ImageFormat::Png, 4, 4, 0},
                          {edgeview::ImageFormat::Jpeg, 1, 1, 6},
                          {edgeview::ImageFormat::Jpeg, 3, 3, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(edgeview::imageFormatName(c.format)) + " " +
                     std::to_string(c.channels));
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * c.channels);
        // Each sample is its row number times 15, from 0 to 225. In a flipped file the top row
        // would be off by about 225, far beyond the widest tolerance of 12.
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint8_t>(i / (width * c.channels) * 15);
        std::vector<std::uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(edgeview::encodeImage(c.format, pixels.data(), width, height, c.channels, {},
                                          bytes, error))
            << error;
        edgeview::ImageFile file;
        ASSERT_TRUE(edgeview::decodeImage(bytes.data(), bytes.size(), file, error)) << error;
        EXPECT_EQ(file.format, c.format);
        // The channel and element counts are asserted, not just expected, because the loop below
        // indexes both buffers by the same i.
        ASSERT_EQ(file.image.channels(), c.readChannels);
        ASSERT_EQ(std::size_t(file.image.elementCount()), pixels.size());
        int worst = 0;
        for (std::size_t i = 0; i < pixels.size(); ++i)
            worst = std::max(worst, std::abs(file.image.data()[i] - pixels[i]));
        EXPECT_LE(worst, c.tolerance);
    }
    std::vector<std::uint8_t> bytes;
    std::string error;
    const std::uint8_t pixel[3] = {};
    EXPECT_FALSE(edgeview::encodeJpeg(pixel, 1, 1, 1, 0, bytes, error));
    EXPECT_EQ(error, "the JPEG quality is 1 to 100, not 0");
    // JPEG stores its dimensions in 16 bits, so a width of 70000 cannot be written. The buffer
    // holds only 3 bytes, so the refusal has to come before any pixels are read.
    EXPECT_FALSE(edgeview::encodeJpeg(pixel, 70000, 1, 1, 90, bytes, error));
}

TEST(PngStrips, RefusesWhatItCannotWrite) {
    const std::uint8_t pixel[4] = {};
    std::vector<std::uint8_t> png;
    std::string error;
    edgeview::EncodeOptions options;
    options.pngLevel = 10;
    EXPECT_FALSE(edgeview::encodePng(pixel, 1, 1, 1, options, png, error));
    EXPECT_EQ(error, "the PNG level is 0 to 9, not 10");
    // zlib takes -1 as its default level, but here it is outside 0 to 9 and is refused like 10.
    options.pngLevel = -1;
    EXPECT_FALSE(edgeview::encodePng(pixel, 1, 1, 1, options, png, error));
    // Neither refused call may leave any bytes in the output.
    EXPECT_TRUE(png.empty());
}

}  // namespace
