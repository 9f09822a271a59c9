// Memory running out inside the codecs, forced in a child whose address space is limited just
// below what a decoder asks for before its first row: the library throws std::bad_alloc (no
// refusal, no crash), and edgetool says that memory ran out.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/bmp_test_files.h"
#include "tests/image_test_files.h"
#include "tests/tool_run.h"

namespace edgeview {
namespace {

using testing::kSanitized;
using testing::ScratchDir;

// A gray PNG of one level, every row the same, so that even a huge one is small on disk.
std::vector<std::uint8_t> flatGrayPng(std::uint32_t width, std::uint32_t height, bool interlaced) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> row(width, 90);
    std::vector<png_bytep> rows(height, row.data());
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, testing::testPngError, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, testing::appendBytes, testing::flushNothing);
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (interlaced) png_set_interlace_handling(png);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<std::uint8_t> flatProgressiveJpeg(int side) {
    const std::vector<std::uint8_t> pixels(std::size_t(side) * side, 128);
    return testing::writeJpeg(pixels, side, side, 1, true);
}

// The read in a child (tests/memory_limited_read.cpp) with headroom megabytes beyond what it
// holds before the read.
testing::ToolRun limitedRead(const ScratchDir& dir, const std::string& path, int headroom) {
    return testing::runTool(MEMORY_LIMITED_READ_PATH, {path, std::to_string(headroom)},
                            dir.file("stderr.txt"));
}

// Each file's first large allocation is the one that fails: the smaller headroom is below it,
// the larger one holds the whole decode, so the same read succeeds with it.
TEST(MemoryFaults, TheCodecsThrowBadAllocWhenTheirOwnAllocationsFail) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
    ScratchDir dir;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int tight;  // megabytes
        const char* decoded;
    };
    const Case cases[] = {
        // libjpeg's coefficient buffer for the whole picture (32 MB, 2 bytes a pixel), taken
        // by jpeg_start_decompress before any row: its out-of-memory error.
        {"progressive.jpg", flatProgressiveJpeg(4096), 16, "decoded 4096 x 4096"},
        // libpng's own row buffers (8 MB each, through the library's allocator), taken when
        // the header is read.
        {"wide.png", flatGrayPng(1u << 23, 2, false), 4, "decoded 8388608 x 2"},
        // The seven reduced pictures held until the last one is in (16 MB in all).
        {"interlaced.png", flatGrayPng(4096, 4096, true), 6, "decoded 4096 x 4096"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.bytes.size(), 1u << 20);
        const std::string path = dir.write(c.name, c.bytes);
        const testing::ToolRun tight = limitedRead(dir, path, c.tight);
        EXPECT_EQ(tight.status, 3) << tight.out << tight.err;
        EXPECT_EQ(tight.out, "std::bad_alloc\n") << tight.err;
        const testing::ToolRun roomy = limitedRead(dir, path, 160);
        EXPECT_EQ(roomy.status, 0) << roomy.out << roomy.err;
        EXPECT_EQ(roomy.out, std::string(c.decoded) + "\n") << roomy.err;
    }
}

// edgetool under a limit that a small picture's run fits in: the progressive JPEG's
// coefficient buffer (128 MB) is larger than the whole limit, so libjpeg's own allocation is
// the one that fails, and the command says that memory ran out, naming the picture.
TEST(MemoryFaults, EdgetoolSaysMemoryRanOutInsideTheJpegDecoder) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
    ScratchDir dir;
    const std::string big = dir.write("big.jpg", flatProgressiveJpeg(8192));
    const std::string small = dir.write("small.jpg", flatProgressiveJpeg(64));
    const std::string out = dir.file("out");
    auto limited = [&](const std::string& picture) {
        return testing::runTool("/bin/sh",
                                {"-c", "ulimit -v 102400 && exec \"$@\"", "sh", EDGETOOL_PATH,
                                 "laplacian", picture, "--out", out},
                                dir.file("stderr.txt"));
    };
    const testing::ToolRun fits = limited(small);
    EXPECT_EQ(fits.status, 0) << fits.err;
    std::filesystem::remove_all(out);
    const testing::ToolRun done = limited(big);
    EXPECT_EQ(done.status, 1) << done.err;
    const std::string message =
        "edgetool laplacian: " + big + ": out of memory (the picture is 8192 \u00d7 8192, about ";
    EXPECT_EQ(done.err.rfind(message, 0), 0u) << done.err;
    EXPECT_NE(done.err.find(" MB needed)\n"), std::string::npos) << done.err;
    EXPECT_FALSE(std::filesystem::exists(out));
}

// The Laplacian's band scratch is sized by the bands the picture has, not by the threads asked
// for: a picture of no rows takes none, and one row of 2^24 pixels one slot (200 MB), where a
// slot for each of 16 threads would take 3.2 GB and run out under the limit.
TEST(MemoryFaults, TheLaplacianScratchHasASlotForEachBandThatCanRun) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
    ScratchDir dir;
    struct Case {
        const char* name;
        std::int32_t width, height;
        int status;
        const char* error;
    };
    for (const Case& c : {Case{"no-rows.bmp", 536871295, 0, 1, "Zero width or height.\n"},
                          Case{"one-row.bmp", 1 << 24, 1, 0, ""}}) {
        SCOPED_TRACE(c.name);
        testing::BmpHeader header;
        header.width = c.width;
        header.height = c.height;
        header.gapBytes = 1024;  // the colour table
        const std::string in = dir.write(
            c.name, testing::bmpFile(header, testing::Bytes(std::size_t(c.width) * c.height, 7)));
        const std::string out = dir.file("out");
        const testing::ToolRun run =
            testing::runTool("/bin/sh",
                             {"-c", "ulimit -v 1048576 && exec \"$@\"", "sh", EDGETOOL_PATH,
                              "--threads", "16", "laplacian", in, "--out", out},
                             dir.file("stderr.txt"));
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_TRUE(run.err.ends_with(c.error)) << run.err;
        std::filesystem::remove_all(out);
    }
}

}  // namespace
}  // namespace edgeview
