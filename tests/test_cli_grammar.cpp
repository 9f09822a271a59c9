// edgetool's one grammar, run as a program: "--name=value" as "--name value" for every
// option, the same usage-error output, help sections and message prefix for every command;
// the output format a file's name asks for, JPEG written, other formats refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <edgeview/imageio/ImageFile.h>
#include "tests/bmp_test_files.h"
#include "tests/image_test_support.h"
#include "tests/tool_run.h"

namespace edgeview {
namespace {

using testing::imageOf;
using testing::pixelsOf;
using testing::ScratchDir;
using testing::ToolRun;

// The tests below rely on this image being 512 by 512 with one channel, and on kRgb24 having
// three.
const std::string kQuolt = std::string(EDGEVIEW_DATA_DIR) + "/quolt_512.bmp";
const std::string kRgb24 = std::string(EDGEVIEW_TEST_DATA) + "/bmpsuite/g/rgb24.bmp";
const char* const kCommands[] = {"info", "convert", "laplacian", "gradient"};

ToolRun edgetool(const ScratchDir& dir, const std::vector<std::string>& args) {
    return testing::runTool(EDGETOOL_PATH, args, dir.file("stderr.txt"));
}

// Hands back the whole ImageFile, so callers can check format, storage and pixels themselves. A
// failed read is recorded without ending the test.
ImageFile load(const std::string& path) {
    ImageFile file;
    std::string error;
    EXPECT_TRUE(readImageFile(path.c_str(), file, error)) << path << ": " << error;
    return file;
}

// The lines of a text, each without its newline.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    // A final newline adds no empty entry: "a\nb\n" gives two lines and "" none, while a blank
    // line in the middle counts. The three-line checks on error output depend on this.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        // Without a newline, end is npos and end - at a huge count, which substr cuts to the rest
        // of the text.
        result.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return result;
}

TEST(EdgetoolGrammar, EveryCommandHasTheSameHelpSectionsAndUsageErrors) {
    ScratchDir dir;
    // Each entry becomes a std::string, so + joins and the != and == below compare text, not
    // pointers.
    for (const std::string command : kCommands) {
        SCOPED_TRACE(command);
        const ToolRun help = edgetool(dir, {command, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind("usage: edgetool " + command + " ", 0), 0u) << help.out;
        EXPECT_NE(help.out.find("\nExit status: 0 "), std::string::npos) << help.out;
        EXPECT_NE(help.out.find(", 2 usage error.\n"), std::string::npos) << help.out;
        if (command != "info") {
            EXPECT_NE(help.out.find("\nOptions:\n"), std::string::npos);
        }

        // An unknown option: the message, the usage line and where help is; nothing else.
        const ToolRun wrong = edgetool(dir, {command, kQuolt, "--bogus=1"});
        // The message must name '--bogus' without its "=1", so the value has to be split off
        // before the name is reported.
        EXPECT_EQ(wrong.status, 2);
        EXPECT_EQ(wrong.out, "");
        const std::vector<std::string> said = lines(wrong.err);
        ASSERT_EQ(said.size(), 3u) << wrong.err;
        EXPECT_EQ(said[0], "edgetool " + command + ": unknown option '--bogus'");
        // The usage line of an error must equal the first line of --help, so the two cannot drift
        // apart.
        EXPECT_EQ(said[1], lines(help.out)[0]);
        EXPECT_EQ(said[2], "'edgetool " + command + " --help' describes the command.");

        // A shared option's bad value takes the command's own form.
        const ToolRun threads = edgetool(dir, {"--threads=x", command, kQuolt});
        // --threads stands ahead of the command here, yet the message must carry the command's
        // name, so the error cannot be reported before the command is known.
        EXPECT_EQ(threads.status, 2);
        EXPECT_EQ(lines(threads.err).size(), 3u) << threads.err;
        EXPECT_EQ(threads.err.rfind("edgetool " + command + ": --threads takes", 0), 0u);

        // A file that cannot be read: the same prefix, then the file.
        const std::string missing = dir.file("missing.bmp");
        std::vector<std::string> args = {command, missing};
        // convert and gradient are given an output too, so that the missing input is what gets
        // refused, with 1, and not the command line, with 2. info and laplacian are run on the
        // input alone.
        if (command == "convert") args.push_back(dir.file("o.bmp"));
        if (command == "gradient") args.insert(args.end(), {"--out", dir.file("o")});
        const ToolRun refused = edgetool(dir, args);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err.rfind("edgetool " + command + ": " + missing + ": ", 0), 0u)
            << refused.err;
    }
}

TEST(EdgetoolGrammar, ValuesAfterAnEqualsSignOrAsTheNextArgument) {
    ScratchDir dir;
    struct Case {
        // The same command in both spellings. Only the output names differ, so neither run
        // overwrites the other's file; files lists the one from spaced first.
        std::vector<std::string> spaced, joined;
        std::vector<std::string> files;  // written by both, compared byte for byte
    };
    // Besides convert's own options, the rows cover a .out name that needs --format, a shared
    // option ahead of the command, and --max-pixels, where 300000 lets the 512 * 512 = 262144
    // pixels through.
    const Case cases[] = {
        {{"convert", kRgb24, dir.file("a.png"), "--channels", "1", "--png-level", "9"},
         {"convert", kRgb24, dir.file("b.png"), "--channels=1", "--png-level=9"},
         {"a.png", "b.png"}},
        {{"convert", kRgb24, dir.file("a.out"), "--format", "jpeg", "--quality", "40"},
         {"convert", kRgb24, dir.file("b.out"), "--format=jpeg", "--quality=40"},
         {"a.out", "b.out"}},
        {{"--threads", "2", "gradient", kQuolt, "--out", dir.file("a"), "--format", "png"},
         {"--threads=2", "gradient", kQuolt, "--out=" + dir.file("b"), "--format=png"},
         {"a/dx.png", "b/dx.png"}},
        {{"laplacian", kQuolt, "--mode", "3", "--out", dir.file("c"), "--max-pixels", "300000"},
         {"laplacian", kQuolt, "--mode=3", "--out=" + dir.file("d"), "--max-pixels=300000"},
         {"c/laplacian.bmp", "d/laplacian.bmp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.joined[0] + " " + c.joined[1]);
        const ToolRun spaced = edgetool(dir, c.spaced);
        const ToolRun joined = edgetool(dir, c.joined);
        EXPECT_EQ(spaced.status, 0) << spaced.err;
        EXPECT_EQ(joined.status, 0) << joined.err;
        const auto first = testing::readFile(dir.file(c.files[0]));
        // Two empty files would compare equal, so the first must hold something.
        EXPECT_FALSE(first.empty());
        // Compared outside EXPECT_EQ so that a mismatch does not print both files in full.
        EXPECT_TRUE(first == testing::readFile(dir.file(c.files[1])));
    }
    // A flag takes no value.
    const ToolRun flag = edgetool(dir, {"convert", kQuolt, dir.file("e.bmp"), "--top-down=1"});
    // The refusal has to come before any output is made, as the check for e.bmp shows.
    EXPECT_EQ(flag.status, 2);
    EXPECT_EQ(lines(flag.err)[0], "edgetool convert: --top-down takes no value");
    EXPECT_FALSE(std::filesystem::exists(dir.file("e.bmp")));
}

TEST(EdgetoolOutputs, TheNameChoosesTheFormatAndOthersAreRefused) {
    ScratchDir dir;
    struct Case {
        const char* name;
        ImageFormat format;
    };
    // Case is ignored, and an unknown extension or none means BMP. In g.d/h the dot belongs to the
    // directory, so the file has no extension.
    const Case written[] = {{"a.jpg", ImageFormat::Jpeg}, {"b.JPEG", ImageFormat::Jpeg},
                            {"c.png", ImageFormat::Png},  {"d.bmp", ImageFormat::Bmp},
                            {"e.xyz", ImageFormat::Bmp},  {"f", ImageFormat::Bmp},
                            {"g.d/h", ImageFormat::Bmp}};
    std::filesystem::create_directory(dir.file("g.d"));
    for (const Case& c : written) {
        SCOPED_TRACE(c.name);
        const ToolRun run = edgetool(dir, {"convert", kRgb24, dir.file(c.name)});
        EXPECT_EQ(run.status, 0) << run.err;
        const ImageFile file = load(dir.file(c.name));
        EXPECT_EQ(file.format, c.format);
        EXPECT_EQ(file.image.channels(), 3);
    }
    // Unlike .xyz above, these extensions name real image formats, so falling back to BMP would
    // give a file whose name belies its content.
    for (const char* name : {"o.webp", "o.TIF", "o.tiff", "o.gif", "o.ppm"}) {
        SCOPED_TRACE(name);
        const ToolRun run = edgetool(dir, {"convert", kRgb24, dir.file(name)});
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("edgetool writes BMP, PNG and JPEG files"), std::string::npos)
            << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file(name)));
    }
    // --format names the format for any name.
    EXPECT_EQ(edgetool(dir, {"convert", kRgb24, dir.file("p.webp"), "--format=png"}).status, 0);
    // The extension refused above passes once --format is given, and the file holds PNG data
    // whatever its name.
    EXPECT_EQ(load(dir.file("p.webp")).format, ImageFormat::Png);
}

TEST(EdgetoolOutputs, JpegKeepsGrayOrColourAndReadsBackElsewhere) {
    ScratchDir dir;
    ASSERT_EQ(edgetool(dir, {"convert", kQuolt, dir.file("gray.jpg")}).status, 0);
    ASSERT_EQ(edgetool(dir, {"convert", kRgb24, dir.file("colour.jpg")}).status, 0);
    ASSERT_EQ(edgetool(dir, {"convert", kRgb24, dir.file("rgba.jpg"), "--channels", "4"}).status,
              0);
    ASSERT_EQ(edgetool(dir, {"convert", kQuolt, dir.file("q10.jpg"), "--quality", "10"}).status, 0);
    const ImageFile gray = load(dir.file("gray.jpg"));
    EXPECT_EQ(gray.storage, "baseline gray");
    EXPECT_EQ(gray.image.channels(), 1);
    EXPECT_EQ(gray.image.width(), 512);
    EXPECT_EQ(load(dir.file("colour.jpg")).image.channels(), 3);
    // Four channels were asked for, but the JPEG keeps no alpha: three come back, and the run
    // still succeeds.
    EXPECT_EQ(load(dir.file("rgba.jpg")).image.channels(), 3);
    EXPECT_LT(testing::readFile(dir.file("q10.jpg")).size(),
              testing::readFile(dir.file("gray.jpg")).size() / 2);
    // The pixels are near the original (quality 90 on a photograph's gray levels).
    ImageFile original = load(kQuolt);
    double error = 0;
    // The bound comes from the original and the same i indexes gray.image, so the two must have
    // the same shape.
    for (std::size_t i = 0; i < std::size_t(original.image.elementCount()); ++i)
        error += std::abs(original.image.data()[i] - gray.image.data()[i]);
    // The mean difference per sample: over 262144 samples the sum must stay below 786432.
    EXPECT_LT(error / std::size_t(original.image.elementCount()), 3.0);

    // command -v succeeds only where djpeg is installed; elsewhere this check is skipped, not
    // failed.
    if (std::system("command -v djpeg >/dev/null") == 0) {
        for (const char* name : {"gray.jpg", "colour.jpg"})
            EXPECT_EQ(std::system(("djpeg -outfile /dev/null " + dir.file(name)).c_str()), 0);
    }
    // The first python3 on the path may lack PIL while the system one has it, so both are tried.
    // The first that can import it does the check, and break ends the search.
    for (const char* python : {"python3", "/usr/bin/python3"}) {
        if (std::system((std::string(python) + " -c 'import PIL' 2>/dev/null").c_str()) != 0)
            continue;
        // A failed assert ends Python with a non-zero status, which the check below sees. L is
        // PIL's mode for 8-bit gray.
        const std::string check = std::string(python) +
                                  " -c \"import sys; from PIL import Image; "
                                  "a = Image.open(sys.argv[1]); b = Image.open(sys.argv[2]); "
                                  "assert (a.mode, a.size, b.mode) == ('L', (512, 512), 'RGB')\" " +
                                  dir.file("gray.jpg") + " " + dir.file("colour.jpg");
        EXPECT_EQ(std::system(check.c_str()), 0);
        break;
    }
}

TEST(EdgetoolOutputs, PngViewsAtEveryLevelHoldTheBmpViewsPixels) {
    ScratchDir dir;
    ASSERT_EQ(edgetool(dir, {"laplacian", kQuolt, "--out", dir.file("bmp")}).status, 0);
    const ImageFile reference = load(dir.file("bmp/laplacian.bmp"));
    std::size_t stored = 0, smallest = 0;
    for (int level : {0, 1, 4, 9}) {
        SCOPED_TRACE(level);
        const std::string out = dir.file("png" + std::to_string(level));
        ASSERT_EQ(edgetool(dir, {"laplacian", kQuolt, "--out", out, "--format", "png",
                                 "--png-level", std::to_string(level)})
                      .status,
                  0);
        // PNG compression is lossless, so the level may change a file's size but not a pixel.
        EXPECT_TRUE(pixelsOf(load(out + "/laplacian.png").image) == pixelsOf(reference.image));
        const std::size_t size = testing::readFile(out + "/smoothed.png").size();
        if (level == 0) stored = size;
        if (level == 9) smallest = size;
    }
    // Level 0 stores the data uncompressed, so level 9 must save over a quarter: against 200000
    // bytes stored, it needs fewer than 150000.
    EXPECT_LT(smallest, stored * 3 / 4);
    // One thread writes the bytes every thread does, at the default level.
    ASSERT_EQ(edgetool(dir, {"--threads", "1", "laplacian", kQuolt, "--out", dir.file("one"),
                             "--format", "png"})
                  .status,
              0);
    // png1 was written with --png-level 1 and no --threads, this file with one thread and no
    // level. Equal bytes need both a default level of 1 and output that does not depend on the
    // thread count.
    EXPECT_TRUE(testing::readFile(dir.file("one/smoothed.png")) ==
                testing::readFile(dir.file("png1/smoothed.png")));
}

}  // namespace
}  // namespace edgeview
