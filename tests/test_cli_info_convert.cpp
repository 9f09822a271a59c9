// edgetool info and convert, run as a program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <edgeview/bmp/Bmp.h>
#include "tests/bmp_test_files.h"
#include "tests/tool_run.h"

namespace edgeview {
namespace {

using testing::Bytes;
using testing::getLe;
using testing::readFile;
using testing::ScratchDir;

// The trailing slash is part of the value, so tests append names such as g/pal8.bmp directly.
const std::string kSuite = std::string(EDGEVIEW_TEST_DATA) + "/bmpsuite/";
const std::string kQuolt = std::string(EDGEVIEW_DATA_DIR) + "/quolt_512.bmp";

using testing::ToolRun;

// Standard error goes through stderr.txt inside dir. filesLeft would list that file too, so the
// check for an empty directory after a failed run also relies on it being gone once runTool
// returns.
ToolRun edgetool(const ScratchDir& dir, const std::vector<std::string>& args) {
    return testing::runTool(EDGETOOL_PATH, args, dir.file("stderr.txt"));
}

// Nothing but the expected files in the scratch directory: no half-written output.
std::vector<std::string> filesLeft(const ScratchDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("")))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no specified order, so sorting makes the result
    // comparable with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// The data size is 512 x 512 pixels at one byte each, 262144. The blank line at the end belongs to
// the summary, as the tests compare the whole output.
const char kQuoltSummary[] =
    "===== Bmp =====\nWidth: 512 pixels\nHeight: 512 pixels\nBit Count: 8 bits\n"
    "Data Size: 262144 bytes\n\n";

TEST(EdgetoolInfo, PrintsTheHeaderSummary) {
    ScratchDir dir;
    const ToolRun run = edgetool(dir, {"info", kQuolt});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, kQuoltSummary);
    EXPECT_EQ(run.err, "");
}

TEST(EdgetoolInfo, NamesEachOfSeveralFilesAndFailsForAnyRefused) {
    ScratchDir dir;
    const std::string pal4 = kSuite + "g/pal4.bmp";
    // The readable file comes first and two bad ones follow. Both messages must appear, which
    // shows that the run goes on after a refusal and still ends with status 1.
    const ToolRun run = edgetool(dir, {"info", kQuolt, pal4, dir.file("missing.bmp")});
    EXPECT_EQ(run.status, 1);
    // With several files the summary gets a heading with the path; the single-file test above
    // expects none. Refused files leave nothing on standard output.
    EXPECT_EQ(run.out, kQuolt + ":\n" + kQuoltSummary);
    EXPECT_EQ(run.err, "edgetool info: " + pal4 +
                           ": Unsupported format.\nedgetool info: " + dir.file("missing.bmp") +
                           ": Failed to open a BMP file to read. (No such file or directory)\n");
}

TEST(EdgetoolConvert, KeepsTheDepthByDefaultAndReadsBackTheSamePixels) {
    ScratchDir dir;
    for (const char* name : {"g/pal8.bmp", "g/rgb24.bmp", "g/rgb32.bmp", "g/pal8rle.bmp"}) {
        SCOPED_TRACE(name);
        const std::string out = dir.file("out.bmp");
        const ToolRun run = edgetool(dir, {"convert", kSuite + name, out});
        // Each name reuses out.bmp, so a failed run has to stop the test here: the checks below
        // could otherwise read the picture of the previous name.
        ASSERT_EQ(run.status, 0) << run.err;
        Bmp in, written;
        ASSERT_TRUE(in.read((kSuite + name).c_str()));
        ASSERT_TRUE(written.read(out.c_str())) << written.lastError;
        EXPECT_EQ(written.bitCount, in.bitCount);
        EXPECT_EQ(written.height, in.height);
        EXPECT_EQ(written.rgbPixels, in.rgbPixels);
        // Bytes 22 to 25 of a BMP file hold the height as a signed little-endian number, and a
        // positive one means the bottom row is stored first.
        EXPECT_GT(static_cast<std::int32_t>(getLe(readFile(out), 22, 4)), 0);  // bottom-up
    }
}

TEST(EdgetoolConvert, ChangesChannelsAndStoresTopDownOnRequest) {
    Bmp gray, rgb, rgba;
    ASSERT_TRUE(gray.read((kSuite + "g/pal8gs.bmp").c_str()));
    ASSERT_TRUE(rgb.read((kSuite + "g/rgb24.bmp").c_str()));
    ASSERT_TRUE(rgba.read((kSuite + "g/rgb32.bmp").c_str()));
    const int pixels = 127 * 64;
    // Works out the expected pixels from the source as Bmp read it, without using the tool. One
    // channel needs a source of at least three bytes a pixel, since the luma reads p[0] to p[2];
    // the table below pairs it with rgb24 and rgb32 only.
    auto expectPixels = [](const Bmp& source, int channels) {
        const int from = source.bitCount / 8;
        Bytes expected;
        for (int i = 0; i < 127 * 64; ++i) {
            const unsigned char* p = source.rgbPixels.data() + i * from;
            if (channels == 1) {
                const double luma = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
                // The weights add up to 1, so the rounded value fits a byte. Pure green (0, 255,
                // 0) gives 149.685, stored as 150.
                expected.push_back(static_cast<unsigned char>(std::lround(luma)));
                continue;
            }
            for (int c = 0; c < 3; ++c)
                expected.push_back(from == 1 ? p[0] : p[c]);
            // A source without alpha becomes opaque.
            if (channels == 4) expected.push_back(from == 4 ? p[3] : 255);
        }
        return expected;
    };
    // source must be the picture read from in, and channels must repeat the number given in
    // options, because the expected values come from these two fields and not from the command
    // line.
    const struct {
        const char* in;
        const Bmp* source;
        std::vector<std::string> options;
        int channels;
    } cases[] = {
        {"g/pal8gs.bmp", &gray, {"--channels", "3"}, 3},
        {"g/pal8gs.bmp", &gray, {"--channels", "4", "--top-down"}, 4},
        {"g/rgb24.bmp", &rgb, {"--channels", "1"}, 1},
        {"g/rgb24.bmp", &rgb, {"--top-down", "--channels", "4"}, 4},
        {"g/rgb32.bmp", &rgba, {"--channels", "3"}, 3},
        {"g/rgb32.bmp", &rgba, {"--channels", "1", "--top-down"}, 1},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.in << " to " << c.channels << " channels");
        const std::string out = dir.file("out.bmp");
        std::vector<std::string> args = {"convert", kSuite + c.in, out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolRun run = edgetool(dir, args);
        ASSERT_EQ(run.status, 0) << run.err;
        Bmp written;
        ASSERT_TRUE(written.read(out.c_str())) << written.lastError;
        EXPECT_EQ(written.bitCount, 8 * c.channels);
        // The size counts pixels without row padding: three channels give 8128 x 3 = 24384 bytes,
        // although a 381-byte row takes 384 in the file.
        EXPECT_EQ(written.dataSize, pixels * c.channels);
        EXPECT_EQ(written.rgbPixels, expectPixels(*c.source, c.channels));
        const bool topDown =
            std::find(c.options.begin(), c.options.end(), "--top-down") != c.options.end();
        // Top-down storage shows only in the sign of the height. The pixel comparison above is the
        // same for both orders, so it also checks that the rows were really written in the order
        // the sign declares.
        EXPECT_EQ(static_cast<std::int32_t>(getLe(readFile(out), 22, 4)), topDown ? -64 : 64);
    }
}

TEST(Edgetool, HelpDescribesEachCommand) {
    ScratchDir dir;
    for (const char* command : {"info", "convert"}) {
        const ToolRun run = edgetool(dir, {command, "--help"});
        EXPECT_EQ(run.status, 0);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(run.out.rfind(std::string("usage: edgetool ") + command, 0), 0u) << run.out;
    }
}

// An argument starting with "@DIR/" is replaced as well, by a path below the scratch directory.
struct Failure {
    std::vector<std::string> args;  // "@IN" and "@OUT" stand for files of the test
    int status;
    std::string message;  // expected in standard error
};

TEST(Edgetool, BadUsageAndRefusedInputLeaveNoOutput) {
    const std::string badMagic = kSuite + "x/ba-bm.bmp";
    const std::string sixteenBit = kSuite + "g/rgb16.bmp";
    const std::string pal8 = kSuite + "g/pal8.bmp";
    // Status 2 stands for a command line that is wrong in itself, status 1 for a well-formed one
    // whose input or output file fails.
    const Failure failures[] = {
        {{"info"}, 2, "no FILE given"},
        {{"convert"}, 2, "expected IN and OUT"},
        {{"convert", pal8}, 2, "expected IN and OUT"},
        {{"convert", pal8, "@OUT", "extra"}, 2, "expected IN and OUT"},
        {{"convert", pal8, "@OUT", "--channels", "2"}, 2, "--channels takes 1, 3 or 4, not '2'"},
        {{"convert", pal8, "@OUT", "--channels"}, 2, "--channels needs a value"},
        {{"convert", pal8, "@OUT", "--flip"}, 2, "unknown option '--flip'"},
        {{"convert", badMagic, "@OUT"}, 1, badMagic + ": not a BMP, PNG or JPEG file"},
        {{"convert", kSuite + "g/pal4.bmp", "@OUT"}, 1, "pal4.bmp: Unsupported format."},
        {{"convert", sixteenBit, "@OUT"}, 1, "16-bit images are not supported"},
        {{"convert", "@IN", "@OUT"},
         1,
         "Failed to open a BMP file to read. (No such file or directory)"},
        {{"convert", pal8, "@DIR/no/such/out.bmp"}, 1, "Failed to open an optput file."},
        {{"info", badMagic}, 1, badMagic + ": not a BMP, PNG or JPEG file"},
    };
    for (const Failure& f : failures) {
        // A new directory for each case keeps files of one case from being counted against the
        // next.
        ScratchDir dir;
        std::vector<std::string> args;
        std::string trace;
        for (std::string a : f.args) {
            // Nothing creates missing.bmp, so "@IN" stands for an input that does not exist.
            if (a == "@IN") a = dir.file("missing.bmp");
            if (a == "@OUT") a = dir.file("out.bmp");
            // Dropping the five characters of "@DIR/" leaves no/such/out.bmp, whose parent
            // directories are never made, so opening the output fails.
            if (a.rfind("@DIR", 0) == 0) a = dir.file("") + a.substr(5);
            trace += " " + a;
            args.push_back(a);
        }
        SCOPED_TRACE(trace);
        const ToolRun run = edgetool(dir, args);
        EXPECT_EQ(run.status, f.status);
        // The message may be any part of standard error, which lets the table leave out the
        // program's prefix and the usage text.
        EXPECT_NE(run.err.find(f.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(filesLeft(dir).empty());
    }
}

}  // namespace
}  // namespace edgeview
