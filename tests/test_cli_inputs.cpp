// How edgetool and the viewer take their inputs, run as programs: standard input and FIFOs in
// every format, EXIF orientation, the pixel limit from the command line and the environment,
// files of other formats named as such, and hostile files refused at once in little memory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <zlib.h>

#include <edgeview/imageio/ImageFile.h>
#include "tests/bmp_test_files.h"
#include "tests/image_test_files.h"
#include "tests/tool_run.h"

namespace edgeview {
namespace {

using testing::quoted;
using testing::ScratchDir;
using testing::ToolRun;
using Pixels = std::vector<std::uint8_t>;

const std::string kQuolt = std::string(EDGEVIEW_DATA_DIR) + "/quolt_512.bmp";
const std::string kEdgetool = quoted(EDGETOOL_PATH);
// What a hostile file may cost at most (it used to be 2 GiB, 500 MiB, 173 MiB).
constexpr long kMostKilobytes = 64 * 1024;

// A shell command line, its standard error through a file in dir.
ToolRun shell(const ScratchDir& dir, const std::string& command) {
    return testing::runTool("/bin/sh", {"-c", command}, dir.file("stderr.txt"));
}

Image load(const std::string& path) {
    ImageFile file;
    std::string error;
    ReadOptions options;
    options.keepOrientation = true;
    EXPECT_TRUE(readImageFile(path.c_str(), file, options, error)) << path << ": " << error;
    return file.image;
}

Pixels smoothColour(int width, int height) {
    Pixels pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                pixels.push_back(static_cast<std::uint8_t>(40 + 11 * x + 7 * y + 50 * c));
    return pixels;
}

Pixels pngOf(const Pixels& rgb, int width, int height, const Pixels& exif = {}) {
    testing::PngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.colourType = PNG_COLOR_TYPE_RGB;
    spec.samples.assign(rgb.begin(), rgb.end());
    spec.exif = exif;
    return testing::writePng(spec);
}

TEST(EdgetoolInputs, StandardInputAndFifosWorkForEveryFormat) {
    ScratchDir dir;
    const int width = 24, height = 16;
    const std::string png = dir.write("in.png", pngOf(smoothColour(width, height), width, height));
    const std::string jpeg = dir.write(
        "in.jpg", testing::writeJpeg(smoothColour(width, height), width, height, 3, true));
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& in : {kQuolt, png, jpeg}) {
        const Image expected = load(in);
        const ToolRun info = shell(dir, kEdgetool + " info " + quoted(in));
        ASSERT_EQ(info.status, 0) << info.err;
        struct Way {
            const char* name;
            std::string before;  // what feeds the input
            std::string input;   // what the command is given
        };
        const Way ways[] = {{"pipe", "cat " + quoted(in) + " | ", "-"},
                            {"fifo", "cat " + quoted(in) + " > " + quoted(fifo) + " & ", fifo}};
        for (const Way& way : ways) {
            SCOPED_TRACE(in + " through a " + way.name);
            const std::string out = dir.file("out.png");
            ToolRun run = shell(dir, way.before + kEdgetool + " convert " + way.input + " " + out);
            ASSERT_EQ(run.status, 0) << run.err;
            const Image converted = load(out);
            EXPECT_EQ(converted.width, expected.width);
            EXPECT_EQ(converted.pixels, expected.pixels);
            run = shell(dir, way.before + kEdgetool + " info " + way.input);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.out, info.out);
            run = shell(dir, way.before + kEdgetool + " gradient " + way.input + " --out " +
                                 quoted(dir.file("views")));
            EXPECT_EQ(run.status, 0) << run.err;
            run = shell(dir, way.before + kEdgetool + " laplacian " + way.input);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_NE(run.out.find("Min Max: "), std::string::npos);
        }
    }
    // A BMP from a stream is held in memory, as much as the pixel limit allows.
    const ToolRun run = shell(
        dir, "cat " + quoted(kQuolt) + " /dev/zero | " + kEdgetool + " --max-pixels 262144 info -");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "edgetool info: -: a BMP file read from a stream is held in memory, at most 2097152 "
              "bytes for the "
              "limit of 262144 pixels; --max-pixels N or EDGEVIEW_MAX_PIXELS=N raises it\n");
}

// The turn each EXIF orientation asks for, as the tag defines it: the stored picture is
// transposed (5 to 8), then mirrored left to right and/or top to bottom.
Image upright(const Image& stored, int orientation) {
    struct Steps {
        bool transpose, mirrorX, mirrorY;
    };
    constexpr Steps kSteps[9] = {{},
                                 {false, false, false},
                                 {false, true, false},
                                 {false, true, true},
                                 {false, false, true},
                                 {true, false, false},
                                 {true, true, false},
                                 {true, true, true},
                                 {true, false, true}};
    const Steps steps = kSteps[orientation];
    Image out = stored;
    if (steps.transpose) std::swap(out.width, out.height);
    const int c = stored.channels;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const int tx = steps.mirrorX ? out.width - 1 - x : x;
            const int ty = steps.mirrorY ? out.height - 1 - y : y;
            const int sx = steps.transpose ? ty : tx;
            const int sy = steps.transpose ? tx : ty;
            for (int k = 0; k < c; ++k)
                out.pixels[(std::size_t(y) * out.width + x) * c + k] =
                    stored.pixels[(std::size_t(sy) * stored.width + sx) * c + k];
        }
    return out;
}

TEST(EdgetoolInputs, PicturesAreTurnedUprightByTheirExifOrientation) {
    ScratchDir dir;
    const int width = 5, height = 3;
    const Pixels rgb = smoothColour(width, height);
    const std::string out = dir.file("out.png");
    const std::string kept = dir.file("kept.png");
    for (int orientation = 1; orientation <= 8; ++orientation) {
        // Both byte orders of the EXIF block.
        const Pixels tiff = testing::exifWithOrientation(orientation, orientation % 2 == 0);
        Pixels app1 = {'E', 'x', 'i', 'f', 0, 0};
        app1.insert(app1.end(), tiff.begin(), tiff.end());
        const std::string png = dir.write("in.png", pngOf(rgb, width, height, tiff));
        const std::string jpeg =
            dir.write("in.jpg", testing::writeJpeg(smoothColour(16, 8), 16, 8, 3, false, 95, app1));
        for (const std::string& in : {png, jpeg}) {
            SCOPED_TRACE(in + ", orientation " + std::to_string(orientation));
            ToolRun run = shell(dir, kEdgetool + " convert " + quoted(in) + " " + quoted(out));
            ASSERT_EQ(run.status, 0) << run.err;
            run = shell(
                dir, kEdgetool + " convert --keep-orientation " + quoted(in) + " " + quoted(kept));
            ASSERT_EQ(run.status, 0) << run.err;
            const Image stored = load(kept);
            const Image shown = load(out);
            if (in == png) {
                EXPECT_EQ(stored.pixels, rgb);
            }
            const Image expected = upright(stored, orientation);
            EXPECT_EQ(shown.width, expected.width);
            EXPECT_EQ(shown.height, expected.height);
            EXPECT_EQ(shown.pixels, expected.pixels);
            run = shell(dir, kEdgetool + " info " + quoted(in));
            EXPECT_NE(run.out.find("Orientation: " + std::to_string(orientation) + " (EXIF)\n"),
                      std::string::npos)
                << run.out;
        }
    }
    // The report of the pipeline gives the upright size.
    dir.write("in.png", pngOf(rgb, width, height, testing::exifWithOrientation(6)));
    const ToolRun run = shell(dir, kEdgetool + " laplacian " + quoted(dir.file("in.png")));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Width: 3 pixels\nHeight: 5 pixels\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Orientation: 6 (EXIF; turned upright on reading)\n"),
              std::string::npos);
}

TEST(EdgetoolInputs, ThePixelLimitIsSetOnTheCommandLineOrInTheEnvironment) {
    ScratchDir dir;
    const int width = 20, height = 10;
    const std::string png = dir.write("in.png", pngOf(smoothColour(width, height), width, height));
    const std::string jpeg = dir.write(
        "in.jpg", testing::writeJpeg(smoothColour(width, height), width, height, 3, false));
    const std::string refusal =
        ": the image is 20 x 10 = 200 pixels, more than the limit of 199 pixels; --max-pixels N "
        "or EDGEVIEW_MAX_PIXELS=N raises it\n";
    const std::string views = quoted(dir.file("views"));
    struct Case {
        std::string environment;  // before the program
        std::string options;      // after it
        int status;
    };
    const Case cases[] = {
        {"", "--max-pixels 199", 1},
        {"", "--max-pixels=199", 1},
        {"", "--max-pixels 200", 0},
        {"EDGEVIEW_MAX_PIXELS=199 ", "", 1},
        {"EDGEVIEW_MAX_PIXELS=200 ", "", 0},
        {"EDGEVIEW_MAX_PIXELS=199 ", "--max-pixels 200", 0},  // the option wins
    };
    for (const std::string& in : {png, jpeg}) {
        for (const Case& c : cases) {
            for (const std::string& command :
                 {"info " + in, "convert " + in + " " + quoted(dir.file("o.bmp")),
                  "laplacian " + in, "gradient " + in + " --out " + views}) {
                SCOPED_TRACE(c.environment + command + " " + c.options);
                const ToolRun run =
                    shell(dir, c.environment + kEdgetool + " " + command + " " + c.options);
                EXPECT_EQ(run.status, c.status) << run.err;
                if (c.status == 1) {
                    EXPECT_NE(run.err.find(in + refusal), std::string::npos) << run.err;
                }
            }
        }
    }
    for (const char* bad : {"0", "-5", "12x", "", "2000000000000"}) {
        SCOPED_TRACE(bad);
        const ToolRun run = shell(dir, kEdgetool + " info " + png + " --max-pixels " + quoted(bad));
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("--max-pixels takes a count from 1 to 1099511627776"),
                  std::string::npos)
            << run.err;
    }
#ifdef EDGEVIEW_VIEWER_PATH
    // The viewer refuses before it needs a display.
    const std::string viewer = "env -u DISPLAY " + quoted(EDGEVIEW_VIEWER_PATH);
    ToolRun run = shell(dir, viewer + " --max-pixels 199 " + png);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, png + refusal);
    run = shell(dir, "EDGEVIEW_MAX_PIXELS=199 " + viewer + " " + jpeg);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, jpeg + refusal);
#endif
}

// The variable takes a decimal count of 1 or more (cut to 2^40); anything else means the
// default. A PNG header of 2^41 pixels is refused under any limit, with the limit in force in
// the message.
TEST(EdgetoolInputs, BadValuesOfThePixelLimitVariableMeanTheDefault) {
    ScratchDir dir;
    // The signature and IHDR of a 1 x 1 picture, its sides then made 2^21 and 2^20, and the
    // image data and end of that picture.
    const Pixels small = pngOf(Pixels(3, 0), 1, 1);
    Pixels huge(small.begin(), small.begin() + 33);
    for (const auto& [at, side] : {std::pair{16, 1u << 21}, std::pair{20, 1u << 20}})
        for (int i = 0; i < 4; ++i)
            huge[at + i] = std::uint8_t(side >> (24 - 8 * i));
    const std::uint32_t crc = std::uint32_t(crc32(crc32(0, nullptr, 0), huge.data() + 12, 17));
    for (int i = 0; i < 4; ++i)
        huge[29 + i] = std::uint8_t(crc >> (24 - 8 * i));
    huge.insert(huge.end(), small.begin() + 33, small.end());
    const std::string in = dir.write("huge.png", huge);
    const struct {
        const char* value;
        const char* limit;
    } cases[] = {
        {"0", "268435456"},
        {"-1", "268435456"},
        {"-268435457", "268435456"},
        {"", "268435456"},
        {"abc", "268435456"},
        {"12x", "268435456"},
        {"0x10", "268435456"},
        {"1e6", "268435456"},
        {"99999999999999999999", "268435456"},  // past 64 bits
        {"1", "1"},
        {"268435457", "268435457"},
        {"2000000000000", "1099511627776"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("EDGEVIEW_MAX_PIXELS='") + c.value + "'");
        const ToolRun run = shell(dir, "EDGEVIEW_MAX_PIXELS=" + quoted(c.value) + " " + kEdgetool +
                                           " info " + quoted(in));
        EXPECT_EQ(run.status, 1);
        const std::string refusal =
            ": the image is 2097152 x 1048576 = 2199023255552 pixels, "
            "more than the limit of " +
            std::string(c.limit) + " pixels; --max-pixels N or EDGEVIEW_MAX_PIXELS=N raises it\n";
        EXPECT_EQ(run.err, "edgetool info: " + in + refusal);
    }
}

TEST(EdgetoolInputs, OtherFormatsAreNamedAndFailuresGiveTheSystemsReason) {
    ScratchDir dir;
    const std::string gif = dir.write("picture.bmp", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0});
    const std::string tiff = dir.write("picture.png", {'I', 'I', '*', 0, 8, 0, 0, 0});
    const std::string missing = dir.file("missing.bmp");
    const std::string directory = dir.file("");
    struct Case {
        std::string input;
        std::string message;
    };
    const Case cases[] = {
        {gif, "not a BMP, PNG or JPEG file (it looks like a GIF file, which is not read)"},
        {tiff, "not a BMP, PNG or JPEG file (it looks like a TIFF file, which is not read)"},
        {missing, "Failed to open a BMP file to read. (No such file or directory)"},
        {directory, "Failed to read the BMP file. (Is a directory)"},
    };
    for (const Case& c : cases) {
        for (const std::string command : {"info", "laplacian", "convert"}) {
            SCOPED_TRACE(command + " " + c.input);
            const ToolRun run = shell(dir, kEdgetool + " " + command + " " + quoted(c.input) +
                                               (command == "convert" ? " o.bmp" : ""));
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find(c.input + ": " + c.message + "\n"), std::string::npos)
                << run.err;
        }
#ifdef EDGEVIEW_VIEWER_PATH
        const ToolRun run =
            shell(dir, "env -u DISPLAY " + quoted(EDGEVIEW_VIEWER_PATH) + " " + quoted(c.input));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.input + ": " + c.message + "\n");
#endif
    }
}

#ifdef EDGEVIEW_VIEWER_PATH
TEST(ViewerInputs, ReadsStandardInput) {
    ScratchDir dir;
    // Without a display the window fails, after the picture was read and reported.
    const ToolRun run = shell(
        dir, "cat " + quoted(kQuolt) + " | env -u DISPLAY " + quoted(EDGEVIEW_VIEWER_PATH) + " -");
    EXPECT_EQ(run.out.rfind("===== Bmp =====\nWidth: 512 pixels\n", 0), 0u) << run.err;
    EXPECT_NE(run.out.find("Min Max: "), std::string::npos);
}
#endif

// JPEG's entropy-coded bits, with a 0 byte stuffed after every 0xFF and 1 bits at the end.
class JpegBits {
  public:
    void put(unsigned value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            byte_ = static_cast<std::uint8_t>(byte_ << 1 | ((value >> i) & 1));
            if (++filled_ == 8) {
                bytes_.push_back(byte_);
                if (byte_ == 0xFF) bytes_.push_back(0);
                byte_ = 0;
                filled_ = 0;
            }
        }
    }
    Pixels finish() {
        if (filled_ > 0) put((1u << (8 - filled_)) - 1, 8 - filled_);
        return bytes_;
    }

  private:
    Pixels bytes_;
    std::uint8_t byte_ = 0;
    int filled_ = 0;
};

void segment(Pixels& out, std::uint8_t marker, const Pixels& payload) {
    out.insert(out.end(), {0xFF, marker, std::uint8_t((payload.size() + 2) >> 8),
                           std::uint8_t(payload.size() + 2)});
    out.insert(out.end(), payload.begin(), payload.end());
}

// A flat gray progressive JPEG of the given size and number of scans (a DC scan, then AC
// scans of one coefficient and one bit each), every block zero: each AC scan is a few
// end-of-band runs, so a small file makes the decoder pass over every block once a scan.
Pixels flatProgressiveJpeg(int width, int height, int scans) {
    const std::size_t blocks = std::size_t((width + 7) / 8) * std::size_t((height + 7) / 8);
    Pixels out = {0xFF, 0xD8};
    Pixels quantisation = {0};
    quantisation.resize(65, 1);
    segment(out, 0xDB, quantisation);
    segment(out, 0xC2,
            {8, std::uint8_t(height >> 8), std::uint8_t(height), std::uint8_t(width >> 8),
             std::uint8_t(width), 1, 1, 0x11, 0});
    // DC: one code, 0 (no difference). AC: end-of-band runs of 2^0 to 2^14 blocks, 4 bits each.
    Pixels dc = {0x00, 1};
    dc.resize(17, 0);
    dc.push_back(0);
    segment(out, 0xC4, dc);
    Pixels ac = {0x10, 0, 0, 0, 15};
    ac.resize(17, 0);
    for (int run = 0; run < 15; ++run)
        ac.push_back(std::uint8_t(run << 4));
    segment(out, 0xC4, ac);
    JpegBits bits;
    for (std::size_t b = 0; b < blocks; ++b)
        bits.put(0, 1);
    segment(out, 0xDA, {1, 1, 0x00, 0, 0, 0});
    const Pixels dcData = bits.finish();
    out.insert(out.end(), dcData.begin(), dcData.end());
    int written = 1;
    for (int k = 1; k < 64 && written < scans; ++k)
        for (int bit = 13; bit >= 0 && written < scans; --bit, ++written) {
            // First the top bit of coefficient k, then one refinement bit a scan.
            const std::uint8_t approximation = bit == 13 ? 13 : std::uint8_t((bit + 1) << 4 | bit);
            segment(out, 0xDA, {1, 1, 0x00, std::uint8_t(k), std::uint8_t(k), approximation});
            JpegBits runs;
            for (std::size_t left = blocks; left > 0;) {
                const std::size_t run = std::min<std::size_t>(left, 16384);
                const int category = std::bit_width(run) - 1;
                runs.put(unsigned(category), 4);
                runs.put(unsigned(run - (std::size_t{1} << category)), category);
                left -= run;
            }
            const Pixels data = runs.finish();
            out.insert(out.end(), data.begin(), data.end());
        }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// A PNG whose IHDR is followed by the start of a chunk of the given type claiming 2^31 - 1
// bytes: 141 bytes in all.
Pixels pngWithHugeChunk(const char* type) {
    Pixels bytes = pngOf(Pixels(3, 0), 1, 1);
    bytes.resize(33);  // signature and IHDR
    bytes.insert(bytes.end(), {0x7F, 0xFF, 0xFF, 0xFF});
    bytes.insert(bytes.end(), type, type + 4);
    bytes.insert(bytes.end(), {'k', 0});
    bytes.resize(141, 'x');
    return bytes;
}

// A shell command line and the peak resident memory of the largest process it ran.
struct MeasuredRun {
    ToolRun run;
    long peakKilobytes = 0;
};

MeasuredRun measured(const ScratchDir& dir, const std::string& command) {
    const std::string out = dir.file("stdout.txt"), err = dir.file("stderr.txt");
    const std::string line = command + " >" + quoted(out) + " 2>" + quoted(err);
    MeasuredRun measured;
    const pid_t child = fork();
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return measured;
    // The shell's usage takes in every process it waited for.
    measured.peakKilobytes = usage.ru_maxrss;
    measured.run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const testing::Bytes outBytes = testing::readFile(out), errBytes = testing::readFile(err);
    measured.run.out.assign(outBytes.begin(), outBytes.end());
    measured.run.err.assign(errBytes.begin(), errBytes.end());
    return measured;
}

// One message on standard error, nothing on standard output, status 1, little memory.
void expectOneRefusal(const MeasuredRun& measured, const std::string& message) {
    const ToolRun& run = measured.run;
    EXPECT_LT(measured.peakKilobytes, kMostKilobytes);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

TEST(EdgetoolInputs, HostileFilesAreRefusedAtOnceInLittleMemory) {
    ScratchDir dir;
    const std::string tool = kEdgetool + " ";
    auto shell = [&dir](const std::string& command) { return measured(dir, command); };
    for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT"}) {
        SCOPED_TRACE(type);
        const std::string in = dir.write("chunk.png", pngWithHugeChunk(type));
        expectOneRefusal(shell(tool + "info " + in), in + ": PNG: the file ends early");
    }
    // A PNG header, then endless zeros on a pipe.
    const std::string header = dir.write("header.png", pngOf(Pixels(3, 0), 1, 1));
    std::filesystem::resize_file(header, 33);
    for (const std::string& command : {std::string("info -"), "convert - " + dir.file("o.bmp")}) {
        SCOPED_TRACE(command);
        expectOneRefusal(shell("cat " + header + " /dev/zero | " + tool + command),
                         "-: PNG: [00][00][00][00]: invalid chunk type");
    }
    // A 2 GB file whose header is followed by nothing but zeros (sparse, where the file
    // system allows).
    const std::string big = dir.file("big.png");
    std::filesystem::copy_file(header, big);
    std::error_code code;
    std::filesystem::resize_file(big, 2'000'000'000, code);
    if (!code)
        expectOneRefusal(shell(tool + "info " + big),
                         big + ": PNG: [00][00][00][00]: invalid chunk type");
    std::filesystem::remove(big);
    // The same with a JPEG's start: its markers are not searched for through 2 GB.
    const std::string bigJpeg = dir.write("big.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0});
    std::filesystem::resize_file(bigJpeg, 2'000'000'000, code);
    if (!code)
        expectOneRefusal(shell(tool + "info " + bigJpeg),
                         bigJpeg + ": JPEG: more than 16 MiB of data before the first scan");
    std::filesystem::remove(bigJpeg);

    // An interlaced PNG whose header claims 16384 x 16384 RGBA pixels (1 GiB), with the data of
    // one pixel.
    testing::PngSpec interlaced;
    interlaced.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    interlaced.interlaced = true;
    interlaced.samples = {1, 2, 3, 4};
    Pixels huge = testing::writePng(interlaced);
    for (std::size_t at : {16, 20}) {  // width and height, then IHDR's checksum at 29
        huge[at + 2] = 16384 >> 8;
        huge[at + 3] = 0;
    }
    const std::uint32_t crc = std::uint32_t(crc32(crc32(0, nullptr, 0), huge.data() + 12, 17));
    for (int i = 0; i < 4; ++i)
        huge[29 + i] = std::uint8_t(crc >> (24 - 8 * i));
    const std::string interlacedPng = dir.write("interlaced.png", huge);
    expectOneRefusal(shell(tool + "convert " + interlacedPng + " " + dir.file("o.bmp")),
                     interlacedPng + ": PNG: ");

    // A small JPEG whose frame header claims 65500 x 2700 pixels.
    Pixels claim = testing::writeJpeg(Pixels(64, 9), 8, 8, 1, false, 50);
    std::size_t frame = 2;
    while (!(claim[frame] == 0xFF && claim[frame + 1] == 0xC0))
        ++frame;
    claim[frame + 5] = 2700 >> 8, claim[frame + 6] = 2700 & 0xFF;
    claim[frame + 7] = 65500 >> 8, claim[frame + 8] = 65500 & 0xFF;
    const std::string claimed = dir.write("claim.jpg", claim);
    expectOneRefusal(shell(tool + "convert " + claimed + " " + dir.file("o.bmp")),
                     claimed + ": JPEG: ");

    // A flat 13000 x 13000 progressive JPEG of 500 or 501 scans: refused from a look ahead at
    // its scans, before any is decoded.
    for (int scans : {500, 501}) {
        SCOPED_TRACE(scans);
        const std::string in = dir.write("scans.jpg", flatProgressiveJpeg(13000, 13000, scans));
        expectOneRefusal(shell(tool + "convert " + in + " " + dir.file("o.bmp")),
                         in + ": JPEG: 77 or more scans over 13000 x 13000 pixels ask to decode "
                              "more than 201326592 coefficient blocks, the budget for the limit "
                              "of 268435456 pixels; --max-pixels N or EDGEVIEW_MAX_PIXELS=N "
                              "raises it");
    }
    // On a pipe there is no looking ahead: each scan's work is counted as it is reached.
    const std::string small = dir.write("small.jpg", flatProgressiveJpeg(2000, 2000, 500));
    expectOneRefusal(shell("cat " + small + " | " + tool + "--max-pixels 4000000 convert - " +
                           dir.file("o.bmp")),
                     "-: JPEG: the first 49 scans ask to decode more than 3000000 coefficient "
                     "blocks, the budget for the pixel limit");
    // The fuzz seeds made of these files, at the fuzzer's pixel limit.
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(EDGEVIEW_TEST_DATA) + "/image-hostile")) {
        if (entry.path().extension() == ".md") continue;
        SCOPED_TRACE(entry.path().string());
        expectOneRefusal(shell(tool + "--max-pixels 4194304 convert " +
                               quoted(entry.path().string()) + " " + dir.file("o.bmp")),
                         ": ");
    }
}

}  // namespace
}  // namespace edgeview
