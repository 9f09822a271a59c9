// The files edgetool laplacian and gradient write, byte for byte, against the library run in
// this process on the same pixels: colour made gray while it is decoded, the Laplacian view
// written over the gray picture, and the BMP files storing the views' rows without a copy,
// at widths whose rows need padding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <edgeview/app/pipeline.h>
#include <edgeview/bmp/Bmp.h>
#include <edgeview/gradient/gradient.h>
#include <edgeview/imageio/ImageFile.h>
#include "tests/image_test_files.h"
#include "tests/tool_run.h"

namespace edgeview {
namespace {

using Pixels = std::vector<std::uint8_t>;
using testing::ScratchDir;

Pixels fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Pixels(std::istreambuf_iterator<char>(in), {});
}

void save(const std::string& path, const Pixels& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The top-down 8-bit BMP of a view, as Bmp::write stores it.
Pixels bmpOf(const std::uint8_t* pixels, int width, int height) {
    Pixels bytes;
    std::string error;
    EXPECT_TRUE(encodeBmp(width, -height, 1, pixels, bytes, error)) << error;
    return bytes;
}

// A colour picture with texture in every channel.
Pixels colourPicture(int width, int height) {
    Pixels pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < 3; ++k)
                pixels.push_back(static_cast<std::uint8_t>((x * 37 + y * 91 + k * 53) ^ (x * y)));
    return pixels;
}

TEST(EdgetoolViews, FilesHoldTheLibrarysViewsByteForByte) {
    // Widths 1 to 3 bytes short of a multiple of 4, taller than a decoder's band of rows.
    for (const int width : {37, 38, 39, 40}) {
        const int height = 21;
        SCOPED_TRACE("width " + std::to_string(width));
        ScratchDir dir;
        testing::PngSpec spec;
        spec.width = width;
        spec.height = height;
        spec.colourType = PNG_COLOR_TYPE_RGB;
        const Pixels rgb = colourPicture(width, height);
        spec.samples.assign(rgb.begin(), rgb.end());
        const std::string input = dir.file("in.png");
        save(input, testing::writePng(spec));

        // The pixels the files must hold, from the colour decode and toGray.
        ImageFile file;
        std::string error;
        ASSERT_TRUE(readImageFile(input.c_str(), file, error)) << error;
        Pixels gray;
        ASSERT_TRUE(toGray(file.image, gray, error)) << error;
        Pipeline pipeline;
        ASSERT_TRUE(pipeline.attach(gray.data(), gray.size(), width, height, error)) << error;
        ASSERT_TRUE(pipeline.allocateBuffers(error)) << error;
        pipeline.smooth();
        pipeline.widen();
        pipeline.computeLaplacian(2);

        const std::string out = dir.file("lap");
        const testing::ToolRun run = testing::runTool(
            EDGETOOL_PATH, {"laplacian", input, "--mode", "2", "--out", out}, dir.file("err"));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("Channels: 3\n"), std::string::npos) << run.out;
        EXPECT_EQ(fileBytes(out + "/smoothed.bmp"),
                  bmpOf(pipeline.smoothedImage.pixels, width, height));
        EXPECT_EQ(fileBytes(out + "/laplacian.bmp"),
                  bmpOf(pipeline.laplacianView.pixels, width, height));
        EXPECT_EQ(fileBytes(out + "/magnitude.bmp"),
                  bmpOf(pipeline.magnitudeView.pixels, width, height));

        const std::size_t count = gray.size();
        Pixels dx(count), dy(count), edges(count), magnitude(count);
        std::vector<std::int32_t> dx32(count), dy32(count), length(count);
        ASSERT_TRUE(
            computeGradient8Offset(gray.data(), width, height, dx.data(), dy.data(), edges.data()));
        ASSERT_TRUE(
            computeGradient32(gray.data(), width, height, dx32.data(), dy32.data(), nullptr));
        ASSERT_TRUE(gradientMagnitude(dx32.data(), dy32.data(), width, height, length.data()));
        std::transform(length.begin(), length.end(), magnitude.begin(),
                       [](std::int32_t v) { return static_cast<std::uint8_t>(std::min(v, 255)); });
        const std::string gradients = dir.file("grad");
        const testing::ToolRun gradient = testing::runTool(
            EDGETOOL_PATH, {"gradient", input, "--out", gradients}, dir.file("err"));
        ASSERT_EQ(gradient.status, 0) << gradient.err;
        EXPECT_EQ(fileBytes(gradients + "/dx.bmp"), bmpOf(dx.data(), width, height));
        EXPECT_EQ(fileBytes(gradients + "/dy.bmp"), bmpOf(dy.data(), width, height));
        EXPECT_EQ(fileBytes(gradients + "/edges.bmp"), bmpOf(edges.data(), width, height));
        EXPECT_EQ(fileBytes(gradients + "/magnitude.bmp"), bmpOf(magnitude.data(), width, height));
    }
}

// A PNG or JPEG file has its views' storage made while it is decoded; standard input has not.
// Both give the same files, also for a picture its EXIF orientation turns (the stored sides
// swapped).
TEST(EdgetoolViews, AFileAndStandardInputGiveTheSameFiles) {
    for (const int orientation : {1, 6}) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        ScratchDir dir;
        testing::PngSpec spec;
        spec.width = 37;
        spec.height = 21;
        spec.colourType = PNG_COLOR_TYPE_RGB;
        const Pixels rgb = colourPicture(spec.width, spec.height);
        spec.samples.assign(rgb.begin(), rgb.end());
        spec.exif = testing::exifWithOrientation(orientation);
        const std::string input = dir.file("in.png");
        save(input, testing::writePng(spec));
        const testing::ToolRun fromFile = testing::runTool(
            EDGETOOL_PATH, {"laplacian", input, "--out", dir.file("file")}, dir.file("err"));
        ASSERT_EQ(fromFile.status, 0) << fromFile.err;
        const testing::ToolRun fromInput =
            testing::runTool("/bin/sh",
                             {"-c", "exec \"$0\" laplacian - --out \"$1\" <\"$2\"", EDGETOOL_PATH,
                              dir.file("input"), input},
                             dir.file("err"));
        ASSERT_EQ(fromInput.status, 0) << fromInput.err;
        for (const char* name : {"/smoothed.bmp", "/laplacian.bmp", "/magnitude.bmp"}) {
            const Pixels bytes = fileBytes(dir.file("file") + name);
            // Upright: 37 x 21, or 21 x 37 once turned; rows padded to 4 bytes.
            EXPECT_EQ(bytes.size(), orientation == 1 ? 1078u + 40u * 21u : 1078u + 24u * 37u);
            EXPECT_EQ(bytes, fileBytes(dir.file("input") + name)) << name;
        }
    }
}

}  // namespace
}  // namespace edgeview
