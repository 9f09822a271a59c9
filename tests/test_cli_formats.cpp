// edgetool with PNG and JPEG files, run as a program: PNG written for convert and for the
// views of laplacian and gradient, every command reading PNG and JPEG, info's summaries.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <edgeview/bmp/Bmp.h>
#include <edgeview/imageio/ImageFile.h>
#include "tests/bmp_test_files.h"
#include "tests/image_test_files.h"
#include "tests/image_test_support.h"
#include "tests/tool_run.h"

namespace edgeview {
namespace {

using testing::imageOf;
using testing::pixelsOf;
using testing::ScratchDir;
using Pixels = std::vector<std::uint8_t>;

const std::string kSuite = std::string(EDGEVIEW_TEST_DATA) + "/bmpsuite/";
const std::string kQuolt = std::string(EDGEVIEW_DATA_DIR) + "/quolt_512.bmp";

using testing::ToolRun;

// Runs sharing a ScratchDir are given the same stderr.txt, so a test must make them one after
// another.
ToolRun edgetool(const ScratchDir& dir, const std::vector<std::string>& args) {
    return testing::runTool(EDGETOOL_PATH, args, dir.file("stderr.txt"));
}

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
// before edgetool is started on it. Binary mode keeps newline bytes as they are.
void save(const std::string& path, const Pixels& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The file as the library reads it, which must be in the named format.
Image load(const std::string& path, ImageFormat format) {
    ImageFile file;
    std::string error;
    // EXPECT, not ASSERT: the fatal macros need a function returning void. After a failure the
    // caller goes on with whatever file holds.
    EXPECT_TRUE(readImageFile(path.c_str(), file, error)) << path << ": " << error;
    EXPECT_EQ(file.format, format) << path;
    // A member of a local is not moved implicitly on return; without the move the image would be
    // copied.
    return std::move(file.image);
}

// Console text with the timings and the summary (the lines before the first blank) left out.
std::string untimedReport(const std::string& out) {
    std::string result;
    // A BMP and a PNG of the same image have different summaries, so comparison starts after the
    // blank line. With no blank line, at is 0 and everything is kept.
    std::size_t at = out.find("\n\n");
    at = at == std::string::npos ? 0 : at + 2;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(at, end - at);
        const std::size_t colon = line.find(": ");
        // "Smooth: 1.25 ms" becomes "Smooth: T ms"; other lines stay as they are. The size test
        // keeps line.size() - 3 from wrapping round on short lines.
        if (line.size() > 3 && line.compare(line.size() - 3, 3, " ms") == 0)
            line = line.substr(0, colon) + ": T ms";
        result += line + "\n";
        at = end + 1;
    }
    return result;
}

TEST(EdgetoolFormats, ConvertRoundTripsThroughPngForEveryChannelCount) {
    ScratchDir dir;
    const std::string rgb32 = kSuite + "g/rgb32.bmp";
    struct Case {
        std::string in;
        int channels;
    };
    // Gray, colour, and colour with alpha. The output names are reused, so each round overwrites
    // the files of the one before.
    for (const Case& c : {Case{kQuolt, 1}, Case{kSuite + "g/rgb24.bmp", 3}, Case{rgb32, 4}}) {
        SCOPED_TRACE(c.in);
        const std::string png = dir.file("out.png");
        const std::string back = dir.file("back.bmp");
        ToolRun run = edgetool(dir, {"convert", c.in, png});
        // Fatal, since after a failed run the loads below could read the previous round's files.
        ASSERT_EQ(run.status, 0) << run.err;
        const Image original = load(c.in, ImageFormat::Bmp);
        const Image written = load(png, ImageFormat::Png);
        EXPECT_EQ(written.channels(), c.channels);
        // pixelsOf gives a flat run of samples, so the right samples with the wrong row length
        // would show only here.
        EXPECT_EQ(written.width(), original.width());
        EXPECT_EQ(pixelsOf(written), pixelsOf(original));
        run = edgetool(dir, {"convert", png, back});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(pixelsOf(load(back, ImageFormat::Bmp)), pixelsOf(original));
    }
    // --format wins over the name; an upper-case extension counts; '-' is standard output.
    ToolRun run = edgetool(dir, {"convert", kQuolt, dir.file("named.bmp"), "--format", "png"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The result is dropped: the check is the format comparison inside load, which passes only if
    // the format is told from the content and not from the .bmp name.
    load(dir.file("named.bmp"), ImageFormat::Png);
    ASSERT_EQ(edgetool(dir, {"convert", kQuolt, dir.file("UPPER.PNG")}).status, 0);
    load(dir.file("UPPER.PNG"), ImageFormat::Png);
    run = edgetool(dir, {"convert", kQuolt, "-", "--format", "png", "--channels", "3"});
    ASSERT_EQ(run.status, 0) << run.err;
    ImageFile file;
    std::string error;
    // PNG data contains zero bytes, so the string's size is passed along. Any console text printed
    // ahead of the image would spoil the PNG signature.
    ASSERT_TRUE(decodeImage(reinterpret_cast<const std::uint8_t*>(run.out.data()), run.out.size(),
                            file, error))
        << error;
    EXPECT_EQ(file.image.channels(), 3);
}

TEST(EdgetoolFormats, ConvertTakesPngAndJpegOfEveryKind) {
    ScratchDir dir;
    // A 16-bit RGBA PNG with known pixels becomes a 32-bit BMP and, gray, an 8-bit one.
    testing::PngSpec spec;
    spec.width = 3;
    spec.height = 2;
    spec.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    spec.bitDepth = 16;
    // 257 * v puts v in both bytes of a 16-bit sample (257 * 199 = 0xC7C7), so reducing to 8 bits
    // gives v back, by rounding or by dropping the low byte. Pixel i is red 200 - i, green 10 * i,
    // blue 0, opaque.
    for (int i = 0; i < 6; ++i)
        spec.samples.insert(spec.samples.end(), {std::uint16_t(257 * (200 - i)),
                                                 std::uint16_t(257 * (10 * i)), 0, 65535});
    save(dir.file("in.png"), testing::writePng(spec));
    ASSERT_EQ(edgetool(dir, {"convert", dir.file("in.png"), dir.file("colour.bmp")}).status, 0);
    const Image colour = load(dir.file("colour.bmp"), ImageFormat::Bmp);
    ASSERT_EQ(colour.channels(), 4);
    // With four samples a pixel, indexes 4 to 7 are pixel 1: red 200 - 1, green 10 * 1, blue,
    // alpha.
    EXPECT_EQ(pixelsOf(colour)[4], 199);
    EXPECT_EQ(pixelsOf(colour)[5], 10);
    EXPECT_EQ(pixelsOf(colour)[7], 255);
    const ToolRun run =
        edgetool(dir, {"convert", dir.file("in.png"), dir.file("gray.bmp"), "--channels", "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Image gray = load(dir.file("gray.bmp"), ImageFormat::Bmp);
    ASSERT_EQ(gray.channels(), 1);
    // Pixel 0 has no green or blue, so red alone makes the gray: 59.8 becomes 60, where truncation
    // would give 59.
    EXPECT_EQ(pixelsOf(gray)[0], 60);  // 0.299 * 200 rounded

    // A progressive colour JPEG keeps its three channels.
    Pixels pixels;
    // Values climb from 60 to 156 and start over. JPEG is lossy, so the checks below are on shape,
    // not on values.
    for (int i = 0; i < 24 * 16 * 3; ++i)
        pixels.push_back(static_cast<std::uint8_t>(60 + i % 97));
    save(dir.file("in.jpg"), testing::writeJpeg(pixels, 24, 16, 3, true));
    ASSERT_EQ(edgetool(dir, {"convert", dir.file("in.jpg"), dir.file("jpeg.png")}).status, 0);
    const Image fromJpeg = load(dir.file("jpeg.png"), ImageFormat::Png);
    EXPECT_EQ(fromJpeg.channels(), 3);
    EXPECT_EQ(fromJpeg.width(), 24);
}

TEST(EdgetoolFormats, LaplacianAndGradientViewsAreTheSameInBothFormats) {
    ScratchDir dir;
    // The image as a PNG: the same pixels, so the same views and the same report.
    ASSERT_EQ(edgetool(dir, {"convert", kQuolt, dir.file("quolt.png")}).status, 0);
    // Without --format the views are BMP files; the second run both reads and writes PNG.
    const ToolRun bmpRun =
        edgetool(dir, {"laplacian", kQuolt, "--mode", "3", "--out", dir.file("bmp")});
    const ToolRun pngRun = edgetool(dir, {"laplacian", dir.file("quolt.png"), "--mode", "3",
                                          "--out", dir.file("png"), "--format", "png"});
    ASSERT_EQ(bmpRun.status, 0) << bmpRun.err;
    ASSERT_EQ(pngRun.status, 0) << pngRun.err;
    // rfind with position 0 can match only at the start, so the summary has to come first, closed
    // by its blank line.
    EXPECT_EQ(pngRun.out.rfind("===== PNG =====\nWidth: 512 pixels\nHeight: 512 pixels\n"
                               "Channels: 1\nStored as: 8-bit gray\n\n",
                               0),
              0u)
        << pngRun.out;
    EXPECT_EQ(untimedReport(pngRun.out), untimedReport(bmpRun.out));
    for (const char* view : {"smoothed", "laplacian", "magnitude"}) {
        SCOPED_TRACE(view);
        EXPECT_EQ(pixelsOf(load(dir.file("png/") + view + ".png", ImageFormat::Png)),
                  pixelsOf(load(dir.file("bmp/") + view + ".bmp", ImageFormat::Bmp)));
    }

    ASSERT_EQ(edgetool(dir, {"gradient", kQuolt, "--out", dir.file("gb")}).status, 0);
    const ToolRun gradient = edgetool(
        dir, {"gradient", dir.file("quolt.png"), "--out", dir.file("gp"), "--format", "png"});
    ASSERT_EQ(gradient.status, 0) << gradient.err;
    for (const char* view : {"dx", "dy", "edges", "magnitude"}) {
        SCOPED_TRACE(view);
        EXPECT_EQ(pixelsOf(load(dir.file("gp/") + view + ".png", ImageFormat::Png)),
                  pixelsOf(load(dir.file("gb/") + view + ".bmp", ImageFormat::Bmp)));
    }
}

TEST(EdgetoolFormats, InfoSummarisesPngAndJpeg) {
    ScratchDir dir;
    testing::PngSpec spec;
    spec.width = 7;
    spec.height = 5;
    spec.colourType = PNG_COLOR_TYPE_PALETTE;
    spec.bitDepth = 4;
    spec.interlaced = true;
    spec.samples.assign(35, 1);
    spec.palette.assign(16, png_color{1, 2, 3});
    // Alpha for entries 0 and 1 only; PNG takes the later ones as opaque. This table is why the
    // summary expects four channels and tRNS.
    spec.paletteAlpha = {0, 9};
    save(dir.file("p.png"), testing::writePng(spec));
    save(dir.file("g.jpg"), testing::writeJpeg(Pixels(9 * 4, 128), 9, 4, 1, true));
    const ToolRun run = edgetool(dir, {"info", dir.file("p.png"), dir.file("g.jpg")});
    ASSERT_EQ(run.status, 0) << run.err;
    // Comparing the whole output pins the order of the files, the path ahead of each summary and
    // the blank line after it, the last one included.
    EXPECT_EQ(run.out, dir.file("p.png") +
                           ":\n===== PNG =====\nWidth: 7 pixels\nHeight: 5 pixels\nChannels: 4\n"
                           "Stored as: 4-bit palette + tRNS, interlaced\n\n" +
                           dir.file("g.jpg") +
                           ":\n===== JPEG =====\nWidth: 9 pixels\nHeight: 4 pixels\nChannels: 1\n"
                           "Stored as: progressive gray\n\n");
}

TEST(EdgetoolFormats, RefusalsLeaveNoOutput) {
    ScratchDir dir;
    const Pixels whole = testing::writeJpeg(Pixels(16 * 16, 90), 16, 16, 1, false);
    // The first half still begins like a JPEG, so the format is recognised and the missing end has
    // to be noticed while reading.
    save(dir.file("cut.jpg"), Pixels(whole.begin(), whole.begin() + whole.size() / 2));
    testing::PngSpec spec;
    spec.samples = {7};
    Pixels png = testing::writePng(spec);
    // Counting back from the end, the IEND chunk takes 12 bytes and the IDAT checksum 4, so this
    // byte is among the last four of the data.
    png[png.size() - 20] ^= 0xFF;  // in the compressed data
    save(dir.file("bad.png"), png);
    struct Case {
        std::vector<std::string> args;
        int status;
        // Part of the expected error text. For bad.png it stops after the prefix, leaving the
        // decoder's own wording open.
        std::string message;
    };
    // Status 1 is for files that cannot be decoded, 2 for a refused command line. The number cases
    // sit just outside the range (10 for 0 to 9, 0 for 1 to 100), and 1e2 must fail although it
    // could be read as 100.
    const Case cases[] = {
        {{"laplacian", dir.file("cut.jpg"), "--out", dir.file("o")},
         1,
         "cut.jpg: JPEG: the file ends early"},
        {{"gradient", dir.file("bad.png"), "--out", dir.file("o")}, 1, "bad.png: PNG: "},
        {{"convert", dir.file("bad.png"), dir.file("o.bmp")}, 1, "bad.png: PNG: "},
        {{"info", dir.file("cut.jpg")}, 1, "cut.jpg: JPEG: the file ends early"},
        {{"convert", kQuolt, dir.file("o.png"), "--top-down"}, 2, "--top-down is for BMP files"},
        {{"convert", kQuolt, dir.file("o.jpg"), "--top-down"}, 2, "--top-down is for BMP files"},
        {{"convert", kQuolt, dir.file("o.png"), "--format", "gif"},
         2,
         "--format takes bmp, png or jpeg, not 'gif'"},
        {{"laplacian", kQuolt, "--out", dir.file("o"), "--format"}, 2, "--format needs a value"},
        {{"gradient", kQuolt, "--out", dir.file("o"), "--format=webp"},
         2,
         "--format takes bmp, png or jpeg, not 'webp'"},
        {{"laplacian", kQuolt, "--out", dir.file("o"), "--png-level", "10"},
         2,
         "--png-level takes 0 to 9, not '10'"},
        {{"gradient", kQuolt, "--out=" + dir.file("o"), "--quality=0"},
         2,
         "--quality takes 1 to 100, not '0'"},
        {{"convert", kQuolt, dir.file("o.png"), "--quality", "1e2"},
         2,
         "--quality takes 1 to 100, not '1e2'"},
    };
    // The cases share one directory, so output left by one would also fail the checks of those
    // after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.message);
        const ToolRun run = edgetool(dir, c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("o")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("o.bmp")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("o.png")));
    }
}

}  // namespace
}  // namespace edgeview
