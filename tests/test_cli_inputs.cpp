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
#include <edgeview/runtime/quoting.h>
#include "tests/bmp_test_files.h"
#include "tests/image_test_files.h"
#include "tests/image_test_support.h"
#include "tests/tool_run.h"

namespace edgeview {
namespace {

using testing::imageOf;
using testing::pixelsOf;
using testing::quoted;
using testing::ScratchDir;
using testing::ToolRun;
using Pixels = std::vector<std::uint8_t>;

const std::string kQuolt = std::string(EDGEVIEW_DATA_DIR) + "/quolt_512.bmp";
const std::string kEdgetool = quoted(EDGETOOL_PATH);
// What a hostile file may cost at most (it used to be 2 GiB, 500 MiB, 173 MiB; 4.2 GB and
// seconds of processor time). The time is the processor's, generous for loaded machines and
// sanitizer builds: the faults it catches took 1.3 to 12 seconds.
constexpr long kMostKilobytes = 64 * 1024;
constexpr double kMostSeconds = 1.0;
// A child's peak counts the pages of the test process it was started from, which under
// AddressSanitizer (shadow memory, freed blocks held back) are past the bound themselves: the
// peak is checked in the other builds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPeakIsTheProgramsOwn = false;
#else
constexpr bool kPeakIsTheProgramsOwn = true;
#endif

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
    return std::move(file.image);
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
            EXPECT_EQ(converted.width(), expected.width());
            EXPECT_EQ(pixelsOf(converted), pixelsOf(expected));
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
    // A BMP from a stream is held in memory, as much as the pixel limit allows: an RLE8 one
    // to its end (an uncompressed one only as far as its rows).
    testing::BmpHeader rle;
    rle.width = rle.height = 2;
    rle.compression = 1;
    const std::string codes = dir.write("rle.bmp", testing::bmpFile(rle, {}));
    const ToolRun run = shell(
        dir, "cat " + quoted(codes) + " /dev/zero | " + kEdgetool + " --max-pixels 262144 info -");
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
    const int width = steps.transpose ? stored.height() : stored.width();
    const int height = steps.transpose ? stored.width() : stored.height();
    const int c = stored.channels();
    Image out(width, height, c);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int tx = steps.mirrorX ? width - 1 - x : x;
            const int ty = steps.mirrorY ? height - 1 - y : y;
            const int sx = steps.transpose ? ty : tx;
            const int sy = steps.transpose ? tx : ty;
            for (int k = 0; k < c; ++k)
                out.view().row(y)[x * c + k] = stored.view().row(sy)[sx * c + k];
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
                EXPECT_EQ(pixelsOf(stored), rgb);
            }
            const Image expected = upright(stored, orientation);
            EXPECT_EQ(shown.width(), expected.width());
            EXPECT_EQ(shown.height(), expected.height());
            EXPECT_EQ(pixelsOf(shown), pixelsOf(expected));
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
    double systemSeconds = 0;
    double seconds = 0;  // user and system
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
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); };
    measured.systemSeconds = seconds(usage.ru_stime);
    measured.seconds = seconds(usage.ru_utime) + measured.systemSeconds;
    measured.run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const testing::Bytes outBytes = testing::readFile(out), errBytes = testing::readFile(err);
    measured.run.out.assign(outBytes.begin(), outBytes.end());
    measured.run.err.assign(errBytes.begin(), errBytes.end());
    return measured;
}

// One message on standard error, nothing on standard output, status 1, little memory.
void expectOneRefusal(const MeasuredRun& measured, const std::string& message) {
    const ToolRun& run = measured.run;
    if (kPeakIsTheProgramsOwn) {
        EXPECT_LT(measured.peakKilobytes, kMostKilobytes);
    }
    EXPECT_LT(measured.seconds, kMostSeconds);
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
    // laplacian makes its views' storage beside the decode, once rows have come, not on the
    // header's word.
    expectOneRefusal(shell(tool + "laplacian " + claimed + " --out " + dir.file("views")),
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

// Rows of an 8-bit gray ramp as PNG filters them (filter byte 0 first): pixel (x, y) is x + y.
Pixels rampRows(int width, int height) {
    Pixels rows;
    for (int y = 0; y < height; ++y) {
        rows.push_back(0);
        for (int x = 0; x < width; ++x)
            rows.push_back(std::uint8_t(x + y));
    }
    return rows;
}

void expectRamp(const std::string& path, int width, int height) {
    const Image image = load(path);
    ASSERT_EQ(image.width(), width);
    ASSERT_EQ(image.height(), height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(image.view().row(y)[x], std::uint8_t(x + y)) << x << ", " << y;
}

// A fresh raw deflate stream of the bytes at level 9, flushed (Z_FULL_FLUSH: byte-aligned and
// independent of what came before, so it may be repeated) or finished.
Pixels rawDeflate(const Pixels& bytes, int flush) {
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    Pixels out(deflateBound(&stream, bytes.size()) + 64);
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = uInt(bytes.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    deflate(&stream, flush);
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return out;
}

// A zlib stream of the rows followed by zeroBytes zero bytes (a multiple of 16 MiB), with the
// right checksum: about a thousandth of the zeros' size.
Pixels zlibWithZerosAfter(const Pixels& rows, std::uint64_t zeroBytes) {
    Pixels stream = {0x78, 0xDA};
    auto append = [&stream](const Pixels& bytes) {
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    };
    append(rawDeflate(rows, Z_FULL_FLUSH));
    constexpr std::uint64_t kBlock = std::uint64_t{1} << 24;
    const Pixels zeros = rawDeflate(Pixels(kBlock, 0), Z_FULL_FLUSH);
    for (std::uint64_t done = 0; done < zeroBytes; done += kBlock)
        append(zeros);
    append(rawDeflate({}, Z_FINISH));
    // Each zero adds the first sum to the second.
    const uLong adler = adler32(adler32(0, nullptr, 0), rows.data(), uInt(rows.size()));
    const std::uint64_t a = adler & 0xFFFF, b = (adler >> 16) + zeroBytes % 65521 * a;
    const std::uint32_t check = std::uint32_t(b % 65521 << 16 | a);
    for (int i = 0; i < 4; ++i)
        stream.push_back(std::uint8_t(check >> (24 - 8 * i)));
    return stream;
}

// Cost follows the bytes read and the pixels the header declares: what each fixture cost
// before is in its comment.
TEST(EdgetoolInputs, CostFollowsTheBytesAndThePixels) {
    ScratchDir dir;
    const std::string tool = kEdgetool + " ";
    const std::string out = dir.file("o.bmp");
    auto shell = [&dir](const std::string& command) { return measured(dir, command); };
    auto expectRead = [](const MeasuredRun& run) {
        EXPECT_EQ(run.run.status, 0) << run.run.err;
        if (kPeakIsTheProgramsOwn) {
            EXPECT_LT(run.peakKilobytes, kMostKilobytes);
        }
        EXPECT_LT(run.seconds, kMostSeconds);
    };

    // A 1,080-byte RLE8 file claiming 2048 bits a pixel (4.2 GB and 6 s, sized by the bit
    // count): refused from its header.
    testing::BmpHeader rle;
    rle.width = 2048;
    rle.height = 4095;
    rle.bitCount = 2048;
    rle.compression = 1;
    rle.gapBytes = 1024;
    const std::string bmp = dir.write("rle.bmp", testing::bmpFile(rle, {0, 1}));
    ASSERT_EQ(std::filesystem::file_size(bmp), 1080u);
    for (const std::string& command : {"info " + bmp, "convert " + bmp + " " + out})
        expectOneRefusal(shell(tool + command),
                         bmp + ": BI_RLE8 images must have 8 bits per pixel.");
    expectOneRefusal(shell("cat " + bmp + " | " + tool + "info -"),
                     "-: BI_RLE8 images must have 8 bits per pixel.");

    // BMP on a pipe, followed by endless zeros (2 GB and 2 s, held in memory up to the
    // streamed limit): a header refused from its first bytes, an uncompressed file read only
    // as far as its rows.
    const std::string zeroBmp = dir.write("bm.bmp", Pixels{'B', 'M'});
    expectOneRefusal(shell("cat " + zeroBmp + " /dev/zero | " + tool + "info -"),
                     "-: Unsupported format.");
    {
        const MeasuredRun run =
            shell("cat " + quoted(kQuolt) + " /dev/zero | " + tool + "convert - " + out);
        expectRead(run);
        EXPECT_EQ(pixelsOf(load(out)), pixelsOf(load(kQuolt)));
    }

    // A 1024 x 1024 picture whose compressed data go on with 4 GiB of zeros, 4 MB in all (12 s:
    // inflated to the end after the last row): nothing after the rows is read.
    const int side = 1024;
    const Pixels rows = rampRows(side, side);
    const std::string zeros = dir.write(
        "zeros.png",
        testing::rawGrayPng(side, side, zlibWithZerosAfter(rows, std::uint64_t{4} << 30), 1 << 16));
    for (const std::string& command : {tool + "convert " + zeros + " " + out,
                                       "cat " + zeros + " | " + tool + "convert - " + out}) {
        SCOPED_TRACE(command);
        expectRead(shell(command));
        expectRamp(out, side, side);
    }

    // The same picture stored in one-byte IDAT chunks, 13.6 MB (1.3 s, 1 s of it in three
    // million one-byte reads): the reads are buffered, from a file and from a pipe.
    Pixels stored(compressBound(rows.size()));
    uLongf storedLength = stored.size();
    ASSERT_EQ(compress2(stored.data(), &storedLength, rows.data(), rows.size(), 0), Z_OK);
    stored.resize(storedLength);
    const std::string chunks = dir.write("chunks.png", testing::rawGrayPng(side, side, stored, 1));
    for (const std::string& command : {tool + "convert " + chunks + " " + out,
                                       "cat " + chunks + " | " + tool + "convert - " + out}) {
        SCOPED_TRACE(command);
        const MeasuredRun run = shell(command);
        expectRead(run);
        EXPECT_LT(run.systemSeconds, 0.25);
        expectRamp(out, side, side);
    }
}

TEST(EdgetoolInputs, CriticalChunksPngDoesNotKnowAreRefused) {
    ScratchDir dir;
    const Pixels rows = rampRows(4, 4);
    Pixels stream(compressBound(rows.size()));
    uLongf length = stream.size();
    compress(stream.data(), &length, rows.data(), rows.size());
    stream.resize(length);
    const Pixels abcd = testing::rawGrayPng(4, 4, stream, length, {testing::pngChunk("ABCD", {1})});
    // Apple's CgBI comes before IHDR.
    Pixels cgbi = testing::rawGrayPng(4, 4, stream, length);
    const Pixels cgbiChunk = testing::pngChunk("CgBI", {0x50, 0, 0x20, 6});
    cgbi.insert(cgbi.begin() + 8, cgbiChunk.begin(), cgbiChunk.end());
    for (const auto& [name, bytes] : {std::pair{"abcd.png", abcd}, std::pair{"cgbi.png", cgbi}}) {
        const std::string in = dir.write(name, bytes);
        const std::string type = std::string(name) == "abcd.png" ? "ABCD" : "CgBI";
        expectOneRefusal(measured(dir, kEdgetool + " convert " + in + " " + dir.file("o.bmp")),
                         in + ": PNG: " + type + ": unhandled critical chunk\n");
    }
    // An ancillary chunk of no known type is passed over.
    const std::string ancillary = dir.write(
        "rust.png", testing::rawGrayPng(4, 4, stream, length, {testing::pngChunk("ruSt", {1})}));
    const ToolRun run = shell(dir, kEdgetool + " convert " + ancillary + " " + dir.file("o.bmp"));
    EXPECT_EQ(run.status, 0) << run.err;
    expectRamp(dir.file("o.bmp"), 4, 4);
}

TEST(EdgetoolInputs, NamesWithControlCharactersAreQuotedOnTheirOneLine) {
    const struct {
        std::string name, shown;
    } cases[] = {
        {"plain name.png", "plain name.png"},
        {"a\nb.png", "'a'$'\\n''b.png'"},
        {"it's\t", "'it'\\''s'$'\\t'"},
        {std::string("\x01\x7f\r", 3), "$'\\001\\177\\r'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quotedFileName(c.name), c.shown);

    ScratchDir dir;
    const std::string in = dir.write("a\nb.txt", Pixels{'t', 'e', 'x', 't'});
    const std::string shown = quotedFileName(in);
    ASSERT_EQ(shown.find('\n'), std::string::npos);
    for (const std::string command : {"info", "convert", "laplacian", "gradient"}) {
        SCOPED_TRACE(command);
        const std::string extra = command == "convert"    ? " " + dir.file("o.bmp")
                                  : command == "gradient" ? " --out " + dir.file("views")
                                                          : "";
        const MeasuredRun run = measured(dir, kEdgetool + " " + command + " " + quoted(in) + extra);
        expectOneRefusal(run, shown + ": not a BMP, PNG or JPEG file\n");
    }
}

}  // namespace
}  // namespace edgeview
