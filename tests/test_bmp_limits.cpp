// The reader's refusal of files of 2 GiB or more, on sparse files (no disk space used).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <edgeview/bmp/Bmp.h>
#include "tests/bmp_test_files.h"

namespace edgeview {
namespace {

using testing::BmpHeader;
using testing::Bytes;
using testing::ScratchDir;

TEST(BmpReadLimits, FilesOfTwoGibibytesOrMoreAreRefused) {
    ScratchDir dir;
    BmpHeader header;
    header.width = 2;
    header.height = 2;
    header.gapBytes = 1024;  // the gray palette
    // A valid 2 x 2 gray image; the file then grows, sparse, to the size of each case.
    const Bytes image = testing::bmpFile(header, Bytes{10, 20, 0, 0, 30, 40, 0, 0});
    const struct {
        std::uintmax_t size;
        bool read;
    } cases[] = {
        {image.size(), true},  // the image itself (a file just below 2 GiB would be read whole)
        {std::uintmax_t{1} << 31, false},
        {(std::uintmax_t{1} << 32) + 5, false},  // past 32 bits too: no wrap-around
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string path = dir.write("big.bmp", image);
        std::error_code code;
        std::filesystem::resize_file(path, c.size, code);
        if (code) GTEST_SKIP() << "cannot make a sparse file of that size here: " << code.message();
        ASSERT_EQ(std::filesystem::file_size(path), c.size);
        Bmp loaded;
        EXPECT_EQ(loaded.read(path.c_str()), c.read);
        if (c.read) {
            EXPECT_EQ(loaded.lastError, "No error.");
            EXPECT_EQ(loaded.width, 2);
            EXPECT_EQ(loaded.dataSize, 4);
        } else {
            EXPECT_EQ(loaded.lastError, "File is too large (2 GiB or more).");
            EXPECT_EQ(loaded.width, 0);
            EXPECT_TRUE(loaded.filePixels.empty());
        }
        std::filesystem::remove(path);
    }
}

}  // namespace
}  // namespace edgeview
