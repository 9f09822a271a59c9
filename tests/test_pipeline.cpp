#include "app/pipeline.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bmp/Bmp.h"
#include "test_support.h"

namespace {

using edgeview::KeyResult;
using edgeview::LaplacianExtremes;
using edgeview::Pipeline;
using edgeview::testing::forEachTarget;
using edgeview::testing::randomImage;
using edgeview::testing::sameImage;

// ---- an independent computation of the pipeline, straight from its definition ----------

// 0.25, 0.5, 0.25 across, then down; taps outside the image left out. Every partial sum is a
// multiple of 1/16 below 256, exact in float whatever the order.
std::vector<std::uint8_t> referenceSmoothing(const std::uint8_t* source, int width, int height) {
    const float taps[3] = {0.25f, 0.5f, 0.25f};
    std::vector<float> across(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float sum = 0;
            for (int d = -1; d <= 1; ++d)
                if (x + d >= 0 && x + d < width) sum += taps[d + 1] * source[y * width + x + d];
            across[y * width + x] = sum;
        }
    std::vector<std::uint8_t> smoothed(across.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float sum = 0;
            for (int d = -1; d <= 1; ++d)
                if (y + d >= 0 && y + d < height) sum += taps[d + 1] * across[(y + d) * width + x];
            smoothed[y * width + x] = static_cast<std::uint8_t>(static_cast<int>(sum + 0.5f));
        }
    return smoothed;
}

// The three kernels written out here, so the pipeline's table is checked too. Symmetric, so
// convolution and correlation agree.
const int referenceKernels[3][3][3] = {
    {{0, 1, 0}, {1, -4, 1}, {0, 1, 0}},
    {{0, -1, 0}, {-1, 4, -1}, {0, -1, 0}},
    {{1, 1, 1}, {1, -8, 1}, {1, 1, 1}},
};

std::vector<std::int32_t> referenceLaplacian(const std::vector<std::uint8_t>& smoothed, int width,
                                             int height, int kernelIndex) {
    std::vector<std::int32_t> laplacian(smoothed.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (y + dy >= 0 && y + dy < height && x + dx >= 0 && x + dx < width)
                        sum += referenceKernels[kernelIndex][dy + 1][dx + 1] *
                               smoothed[(y + dy) * width + x + dx];
            laplacian[y * width + x] = sum;
        }
    return laplacian;
}

struct ReferenceViews {
    std::vector<std::uint8_t> view;
    std::vector<std::uint8_t> magnitude;
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
};

ReferenceViews referenceViews(const std::vector<std::int32_t>& laplacian) {
    ReferenceViews r;
    for (std::int32_t value : laplacian) {
        const std::int64_t v = value;
        r.view.push_back(static_cast<std::uint8_t>(std::clamp<std::int64_t>(v + 127, 0, 255)));
        r.magnitude.push_back(
            static_cast<std::uint8_t>(std::min<std::int64_t>(std::llabs(v), 255)));
        r.minimum = std::min(r.minimum, v);
        r.maximum = std::max(r.maximum, v);
    }
    return r;
}

// Attaches, allocates, smooths and widens: the state the Laplacian step needs.
void prepare(Pipeline& pipeline, const std::vector<std::uint8_t>& pixels, int width, int height) {
    std::string error;
    ASSERT_TRUE(pipeline.attach(pixels.data(), pixels.size(), width, height, error)) << error;
    ASSERT_TRUE(pipeline.allocateBuffers(error)) << error;
    pipeline.smooth();
    pipeline.widen();
}

template <typename T>
std::vector<T> copyOf(const T* data, std::int64_t count) {
    return std::vector<T>(data, data + count);
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Output lines with their timings replaced by T, so they can be compared exactly.
std::string withoutTimes(std::string text) {
    std::string out;
    for (const std::string& line : linesOf(text)) {
        const std::size_t colon = line.rfind(": ");
        const bool timed = line.size() > 3 && line.compare(line.size() - 3, 3, " ms") == 0;
        out +=
            (timed && colon != std::string::npos ? line.substr(0, colon) + ": T ms" : line) + "\n";
    }
    return out;
}

// ---- the view pass -----------------------------------------------------------------------

TEST(LaplacianViews, ValuesClampAroundTheOffsetAndTheMagnitude) {
    struct Case {
        std::int32_t laplacian;
        int view;
        int magnitude;
    };
    const Case cases[] = {
        {-200, 0, 200},    {-127, 0, 127},        {0, 127, 0},           {128, 255, 128},
        {300, 255, 255},   {-128, 0, 128},        {129, 255, 129},       {255, 255, 255},
        {-255, 0, 255},    {256, 255, 255},       {-256, 0, 255},        {32767, 255, 255},
        {-32768, 0, 255},  {32768, 255, 255},     {-32769, 0, 255},      {INT_MAX, 255, 255},
        {INT_MIN, 0, 255}, {INT_MIN + 1, 0, 255}, {65536 + 3, 255, 255}, {-65536 - 3, 0, 255},
    };
    // Each case at every lane position of the widest vector, and in the scalar remainder.
    const int count = 70;
    forEachTarget([&](edgeview::simd::Target) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.laplacian);
            std::vector<std::int32_t> laplacian(count, c.laplacian);
            std::vector<std::uint8_t> view(count), magnitude(count);
            edgeview::deriveLaplacianViews(laplacian.data(), view.data(), magnitude.data(), count);
            for (int i = 0; i < count; ++i) {
                ASSERT_EQ(view[i], c.view) << "at " << i;
                ASSERT_EQ(magnitude[i], c.magnitude) << "at " << i;
            }
        }
    });
}

TEST(LaplacianViews, ExtremesStartAtZero) {
    forEachTarget([](edgeview::simd::Target) {
        for (int count : {1, 15, 16, 33, 100}) {
            SCOPED_TRACE(count);
            std::vector<std::int32_t> positive(count), negative(count);
            for (int i = 0; i < count; ++i) {
                positive[i] = 5 + i;
                negative[i] = -5 - i;
            }
            std::vector<std::uint8_t> view(count), magnitude(count);
            LaplacianExtremes e = edgeview::deriveLaplacianViews(positive.data(), view.data(),
                                                                 magnitude.data(), count);
            EXPECT_EQ(e.minimum, 0);
            EXPECT_EQ(e.maximum, 5 + count - 1);
            e = edgeview::deriveLaplacianViews(negative.data(), view.data(), magnitude.data(),
                                               count);
            EXPECT_EQ(e.minimum, -5 - (count - 1));
            EXPECT_EQ(e.maximum, 0);
        }
    });
}

TEST(LaplacianViews, EveryTargetMatchesThePlainPass) {
    std::mt19937 rng(20261221);
    std::uniform_int_distribution<std::int32_t> nearRange(-400, 400);
    for (int count : {0, 1, 7, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 70, 1000, 4099}) {
        SCOPED_TRACE(count);
        // The whole int32 range (mostly saturated) and the range a Laplacian of 8-bit pixels
        // takes (mostly exact), with the extreme lane somewhere random.
        for (bool fullRange : {true, false}) {
            std::vector<std::int32_t> laplacian = randomImage<std::int32_t>(rng, count, 1);
            if (!fullRange)
                for (std::int32_t& v : laplacian)
                    v = nearRange(rng);
            std::vector<std::uint8_t> plainView(count), plainMagnitude(count);
            const LaplacianExtremes plain = edgeview::deriveLaplacianViewsPlain(
                laplacian.data(), plainView.data(), plainMagnitude.data(), count);
            const ReferenceViews reference = referenceViews(laplacian);
            ASSERT_TRUE(sameImage(reference.view, plainView, count, 1));
            ASSERT_TRUE(sameImage(reference.magnitude, plainMagnitude, count, 1));
            ASSERT_EQ(plain.minimum, reference.minimum);
            ASSERT_EQ(plain.maximum, reference.maximum);
            forEachTarget([&](edgeview::simd::Target) {
                std::vector<std::uint8_t> view(count, 0xAA), magnitude(count, 0xAA);
                const LaplacianExtremes got = edgeview::deriveLaplacianViews(
                    laplacian.data(), view.data(), magnitude.data(), count);
                EXPECT_TRUE(sameImage(plainView, view, count, 1));
                EXPECT_TRUE(sameImage(plainMagnitude, magnitude, count, 1));
                EXPECT_EQ(got.minimum, plain.minimum);
                EXPECT_EQ(got.maximum, plain.maximum);
            });
        }
    }
}

// ---- modes and keys ----------------------------------------------------------------------

TEST(LaplacianModes, KernelTableAndWrapping) {
    EXPECT_EQ(edgeview::laplacianKernelFor(2), edgeview::laplacianKernels[1]);
    EXPECT_EQ(edgeview::laplacianKernelFor(3), edgeview::laplacianKernels[2]);
    for (int mode : {1, 0, 4, 7, -1, INT_MIN, INT_MAX})
        EXPECT_EQ(edgeview::laplacianKernelFor(mode), edgeview::laplacianKernels[0]) << mode;
    EXPECT_EQ(edgeview::nextLaplacianMode(1), 2);
    EXPECT_EQ(edgeview::nextLaplacianMode(2), 3);
    EXPECT_EQ(edgeview::nextLaplacianMode(3), 1);
}

class PipelineOnImage : public ::testing::Test {
  protected:
    void SetUp() override {
        std::mt19937 rng(7);
        pixels = randomImage<std::uint8_t>(rng, width, height);
        prepare(pipeline, pixels, width, height);
    }
    std::int64_t count() const { return static_cast<std::int64_t>(width) * height; }

    static constexpr int width = 37;
    static constexpr int height = 23;
    std::vector<std::uint8_t> pixels;
    Pipeline pipeline;
};

TEST_F(PipelineOnImage, ModesOtherThanTwoAndThreeUseModeOneAndPrintTheirNumber) {
    pipeline.computeLaplacian(1);
    const auto modeOneView = copyOf(pipeline.laplacianView, count());
    const auto modeOneMagnitude = copyOf(pipeline.magnitudeView, count());
    for (int mode : {0, 7}) {
        SCOPED_TRACE(mode);
        pipeline.computeLaplacian(3);  // something else in the buffers first
        ::testing::internal::CaptureStdout();
        pipeline.runLaplacian(mode);
        const std::vector<std::string> lines = linesOf(::testing::internal::GetCapturedStdout());
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0].rfind("Laplacian mode=" + std::to_string(mode) + ": ", 0), 0u)
            << lines[0];
        EXPECT_EQ(lines[0].substr(lines[0].size() - 3), " ms");
        EXPECT_EQ(lines[2], "");
        EXPECT_TRUE(sameImage(modeOneView.data(), pipeline.laplacianView, width, height));
        EXPECT_TRUE(sameImage(modeOneMagnitude.data(), pipeline.magnitudeView, width, height));
    }
}

TEST_F(PipelineOnImage, ThreeSpacesRunModesTwoThreeOneAndOtherKeysOnlyRedraw) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(pipeline.onKey('a'), KeyResult::Redraw);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(pipeline.laplacianMode, 1);

    std::vector<int> modes;
    ::testing::internal::CaptureStdout();
    for (int press = 0; press < 3; ++press) {
        EXPECT_EQ(pipeline.onKey(' '), KeyResult::Redraw);
        modes.push_back(pipeline.laplacianMode);
    }
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(modes, (std::vector<int>{2, 3, 1}));
    std::vector<std::string> modeLines;
    for (const std::string& line : linesOf(printed))
        if (line.rfind("Laplacian mode=", 0) == 0) modeLines.push_back(line.substr(0, 17));
    EXPECT_EQ(modeLines, (std::vector<std::string>{
                             "Laplacian mode=2:", "Laplacian mode=3:", "Laplacian mode=1:"}));

    EXPECT_EQ(pipeline.onKey(27), KeyResult::Quit);
    EXPECT_EQ(pipeline.smoothedInts, nullptr);
    EXPECT_EQ(pipeline.magnitudeView, nullptr);
}

TEST_F(PipelineOnImage, MinMaxLineShowsTheExtremes) {
    // A flat image: the Laplacian is negative only along the border (taps left out), so the
    // maximum is 0 although no value is positive.
    std::vector<std::uint8_t> flat(static_cast<std::size_t>(count()), 200);
    Pipeline flatPipeline;
    prepare(flatPipeline, flat, width, height);
    const std::vector<std::int32_t> expected =
        referenceLaplacian(referenceSmoothing(flat.data(), width, height), width, height, 0);
    const ReferenceViews reference = referenceViews(expected);
    ASSERT_LT(reference.minimum, 0);
    ::testing::internal::CaptureStdout();
    flatPipeline.runLaplacian(1);
    const std::vector<std::string> lines = linesOf(::testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Min Max: " + std::to_string(reference.minimum) + ", 0");
}

// ---- sizes -------------------------------------------------------------------------------

TEST(PipelineSizes, RefusesSizesThatDoNotFitBeforeAllocating) {
    struct Case {
        int width;
        int height;
        std::size_t available;
    };
    const std::uint8_t byte = 0;
    const Case refused[] = {
        {65536, 32768, SIZE_MAX},  // 2^31 pixels
        {46341, 46341, SIZE_MAX},  // just past 2^31 - 1
        {INT_MAX, 2, SIZE_MAX},   {-1, 5, SIZE_MAX},
        {5, -1, SIZE_MAX},        {4, 4, 15},  // buffer one byte short
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        Pipeline pipeline;
        std::string error;
        EXPECT_FALSE(pipeline.attach(&byte, c.available, c.width, c.height, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(pipeline.imageWidth, 0);
        EXPECT_EQ(pipeline.sourcePixels, nullptr);
    }
    Pipeline pipeline;
    std::string error;
    EXPECT_FALSE(pipeline.attach(nullptr, 16, 4, 4, error));
    EXPECT_TRUE(pipeline.attach(&byte, SIZE_MAX, 46340, 46340, error)) << error;  // fits
}

// The Laplacian, both views and the extremes, against the reference, for every band height.
void expectLaplacianStep(Pipeline& pipeline, const std::vector<std::uint8_t>& smoothed, int mode) {
    const int width = pipeline.imageWidth, height = pipeline.imageHeight;
    const std::vector<std::int32_t> laplacian =
        referenceLaplacian(smoothed, width, height, mode - 1);
    const ReferenceViews reference = referenceViews(laplacian);
    for (int rows : {0, 1, 2, 5, 64}) {
        SCOPED_TRACE("band rows " + std::to_string(rows));
        pipeline.bandRows = rows;
        const LaplacianExtremes got = pipeline.computeLaplacian(mode);
        EXPECT_TRUE(sameImage(laplacian.data(), pipeline.laplacianImage, width, height));
        EXPECT_TRUE(sameImage(reference.view.data(), pipeline.laplacianView, width, height));
        EXPECT_TRUE(sameImage(reference.magnitude.data(), pipeline.magnitudeView, width, height));
        EXPECT_EQ(got.minimum, reference.minimum);
        EXPECT_EQ(got.maximum, reference.maximum);
    }
    pipeline.bandRows = 0;
}

TEST(PipelineSizes, TinyAndOddImagesMatchTheReference) {
    std::mt19937 rng(3);
    const int sizes[][2] = {{1, 1}, {1, 6}, {6, 1},   {2, 2},   {2, 5},
                            {3, 3}, {5, 2}, {301, 7}, {37, 131}};
    for (const auto& size : sizes) {
        const int width = size[0], height = size[1];
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const std::vector<std::uint8_t> pixels = randomImage<std::uint8_t>(rng, width, height);
        Pipeline pipeline;
        prepare(pipeline, pixels, width, height);
        const std::vector<std::uint8_t> smoothed = referenceSmoothing(pixels.data(), width, height);
        ASSERT_TRUE(sameImage(smoothed.data(), pipeline.smoothedImage, width, height));
        for (int mode = 1; mode <= 3; ++mode) {
            SCOPED_TRACE("mode " + std::to_string(mode));
            expectLaplacianStep(pipeline, smoothed, mode);
        }
    }
}

// ---- the shipped image -------------------------------------------------------------------

TEST(PipelineShippedImage, ViewsOfQuoltMatchTheReferenceInEveryMode) {
    edgeview::Bmp image;
    ASSERT_TRUE(image.read(EDGEVIEW_DATA_DIR "/quolt_512.bmp")) << image.lastError;
    ASSERT_EQ(image.width, 512);
    ASSERT_EQ(image.height, 512);
    ASSERT_EQ(image.bitCount, 8);
    std::vector<std::uint8_t> pixels(image.filePixels.begin(),
                                     image.filePixels.begin() + 512 * 512);
    const std::vector<std::uint8_t> smoothed = referenceSmoothing(pixels.data(), 512, 512);

    Pipeline pipeline;
    prepare(pipeline, pixels, 512, 512);
    ASSERT_TRUE(sameImage(smoothed.data(), pipeline.smoothedImage, 512, 512));
    for (int mode = 1; mode <= 3; ++mode) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const ReferenceViews reference =
            referenceViews(referenceLaplacian(smoothed, 512, 512, mode - 1));
        ::testing::internal::CaptureStdout();
        pipeline.runLaplacian(mode);
        const std::vector<std::string> lines = linesOf(::testing::internal::GetCapturedStdout());
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1], "Min Max: " + std::to_string(reference.minimum) + ", " +
                                std::to_string(reference.maximum));
        expectLaplacianStep(pipeline, smoothed, mode);
    }
}

// ---- readRawImage ------------------------------------------------------------------------

class TempDirectory {
  public:
    TempDirectory() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "edgeview-pipeline-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDirectory() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    bool valid() const { return !path_.empty(); }

  private:
    std::filesystem::path path_;
};

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ReadRawImage, ReadsUpToTheSizeAndRefusesBadArguments) {
    TempDirectory dir;
    ASSERT_TRUE(dir.valid());
    const std::string path = dir.file("raw.bin");
    writeFile(path, "abcdef");
    struct Case {
        const char* name;
        const char* path;
        int width;
        int height;
        bool result;
        std::string buffer;  // after the call, from eight bytes of '.'
    };
    const Case cases[] = {
        {"exact", path.c_str(), 3, 2, true, "abcdef.."},
        {"file shorter than the size", path.c_str(), 4, 2, true, "abcdef.."},
        {"file longer than the size", path.c_str(), 2, 2, true, "abcd...."},
        {"zero size", path.c_str(), 0, 5, true, "........"},
        {"null path", nullptr, 2, 2, false, "........"},
        {"negative width", path.c_str(), -2, 2, false, "........"},
        {"negative height", path.c_str(), 2, -2, false, "........"},
        {"both negative", path.c_str(), -2, -2, false, "........"},
        {"overflowing product", path.c_str(), 65536, 65536, false, "........"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string buffer(8, '.');
        EXPECT_EQ(edgeview::readRawImage(c.path, c.width, c.height,
                                         reinterpret_cast<std::uint8_t*>(buffer.data())),
                  c.result);
        EXPECT_EQ(buffer, c.buffer);
    }
    EXPECT_FALSE(edgeview::readRawImage(path.c_str(), 2, 2, nullptr));

    const std::string missing = dir.file("missing.bin");
    std::string buffer(8, '.');
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(edgeview::readRawImage(missing.c_str(), 2, 2,
                                        reinterpret_cast<std::uint8_t*>(buffer.data())));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Cannot open " + missing + ".\n");
    EXPECT_EQ(buffer, "........");
}

// ---- edgetool laplacian ------------------------------------------------------------------

// For the shell: the paths here hold no quote.
std::string quoted(const std::string& text) {
    std::string q(1, '\'');
    q.append(text);
    q.push_back('\'');
    return q;
}

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

ToolRun runEdgetool(const TempDirectory& dir, const std::string& arguments) {
    const std::string out = dir.file("stdout.txt"), err = dir.file("stderr.txt");
    const std::string command = quoted(EDGETOOL_PATH) + " laplacian " + arguments + " >" +
                                quoted(out) + " 2>" + quoted(err);
    ToolRun run;
    const int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = readFile(out);
    run.err = readFile(err);
    return run;
}

std::string reportFor(const std::string& header, int mode, int minimum, int maximum) {
    return header + "Smoothing: T ms\nLaplacian mode=" + std::to_string(mode) +
           ": T ms\nMin Max: " + std::to_string(minimum) + ", " + std::to_string(maximum) + "\n\n";
}

TEST(EdgetoolLaplacian, WritesTheViewsUprightAndPrintsTheReport) {
    TempDirectory dir;
    ASSERT_TRUE(dir.valid());
    edgeview::Bmp image;
    ASSERT_TRUE(image.read(EDGEVIEW_DATA_DIR "/quolt_512.bmp")) << image.lastError;
    std::vector<std::uint8_t> pixels(image.filePixels.begin(),
                                     image.filePixels.begin() + 512 * 512);
    Pipeline pipeline;
    prepare(pipeline, pixels, 512, 512);
    const LaplacianExtremes extremes = pipeline.computeLaplacian(3);

    const std::string outDir = dir.file("views/nested");
    const ToolRun run = runEdgetool(
        dir, "--mode 3 " + quoted(EDGEVIEW_DATA_DIR "/quolt_512.bmp") + " --out " + quoted(outDir));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string header =
        "===== Bmp =====\nWidth: 512 pixels\nHeight: 512 pixels\nBit Count: 8 bits\n"
        "Data Size: 262144 bytes\n\n";
    EXPECT_EQ(withoutTimes(run.out), reportFor(header, 3, extremes.minimum, extremes.maximum));

    const std::pair<const char*, const std::uint8_t*> files[] = {
        {"smoothed.bmp", pipeline.smoothedImage},
        {"laplacian.bmp", pipeline.laplacianView},
        {"magnitude.bmp", pipeline.magnitudeView},
    };
    for (const auto& [name, expected] : files) {
        SCOPED_TRACE(name);
        edgeview::Bmp written;
        ASSERT_TRUE(written.read((outDir + "/" + name).c_str())) << written.lastError;
        EXPECT_EQ(written.width, 512);
        EXPECT_EQ(written.height, 512);
        EXPECT_EQ(written.bitCount, 8);
        EXPECT_TRUE(sameImage(expected, written.filePixels.data(), 512, 512));
    }
}

TEST(EdgetoolLaplacian, RefusesBadArgumentsAndInputs) {
    TempDirectory dir;
    ASSERT_TRUE(dir.valid());
    const std::string quolt = quoted(EDGEVIEW_DATA_DIR "/quolt_512.bmp");
    // A 16-bit file: the writer stores two channels as 16 bits per pixel.
    const std::string deep = dir.file("deep.bmp");
    const std::vector<std::uint8_t> twoChannels(4 * 3 * 2, 9);
    edgeview::Bmp writer;
    ASSERT_TRUE(writer.write(deep.c_str(), 4, 3, 2, twoChannels.data())) << writer.lastError;
    const std::string notBmp = dir.file("text.bmp");
    writeFile(notBmp, std::string(100, 'x'));  // long enough for a header

    struct Case {
        const char* name;
        std::string arguments;
        int status;
        std::string errorPart;
    };
    const Case cases[] = {
        {"mode 4", quolt + " --mode 4", 2, "--mode takes 1, 2 or 3"},
        {"mode 0", quolt + " --mode 0", 2, "--mode takes 1, 2 or 3"},
        {"mode without value", quolt + " --mode", 2, "--mode needs a value"},
        {"no input", "--mode 2", 2, "no input file"},
        {"two inputs", quolt + " " + quolt, 2, "one input file only"},
        {"unknown option", quolt + " --fast", 2, "unknown option '--fast'"},
        {"missing file", quoted(dir.file("absent.bmp")), 1,
         dir.file("absent.bmp") + ": Failed to open a BMP file to read."},
        {"not a BMP file", quoted(notBmp), 1, notBmp + ": Magic ID is invalid."},
        {"16-bit file", quoted(deep) + " --out " + quoted(dir.file("never")), 1,
         "16-bit images are not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = runEdgetool(dir, c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.errorPart), std::string::npos) << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("never")));

    const ToolRun help = runEdgetool(dir, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: edgetool laplacian IN", 0), 0u);
}

TEST(EdgetoolLaplacian, TurnsColourImagesGrayFirst) {
    TempDirectory dir;
    ASSERT_TRUE(dir.valid());
    // 5 x 3 pixels of one colour: gray 0.299 * 200 + 0.587 * 100 + 0.114 * 50 = 124.2 -> 124.
    const int width = 5, height = 3;
    std::vector<std::uint8_t> rgb;
    for (int i = 0; i < width * height; ++i)
        rgb.insert(rgb.end(), {200, 100, 50});
    const std::string colour = dir.file("colour.bmp");
    edgeview::Bmp writer;
    ASSERT_TRUE(writer.write(colour.c_str(), width, height, 3, rgb.data())) << writer.lastError;

    const std::vector<std::uint8_t> gray(width * height, 124);
    Pipeline pipeline;
    prepare(pipeline, gray, width, height);
    const LaplacianExtremes extremes = pipeline.computeLaplacian(1);
    const ToolRun run = runEdgetool(dir, quoted(colour) + " --out " + quoted(dir.file("out")));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string header =
        "===== Bmp =====\nWidth: 5 pixels\nHeight: 3 pixels\nBit Count: 24 bits\n"
        "Data Size: 45 bytes\n\n";
    EXPECT_EQ(withoutTimes(run.out), reportFor(header, 1, extremes.minimum, extremes.maximum));
    edgeview::Bmp smoothed;
    ASSERT_TRUE(smoothed.read(dir.file("out/smoothed.bmp").c_str())) << smoothed.lastError;
    EXPECT_TRUE(sameImage(pipeline.smoothedImage, smoothed.filePixels.data(), width, height));
}

}  // namespace
