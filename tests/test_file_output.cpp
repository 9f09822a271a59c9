// The library's writer of whole files, as the Python module calls it (no signal guard): the
// bytes in place, a replaced file's permission bits kept, a refused set leaving nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <edgeview/imageio/file_output.h>
#include "tests/bmp_test_files.h"

namespace edgeview {
namespace {

using testing::ScratchDir;

TEST(FileOutput, ReplacesKeepingThePermissionBitsOrWritesNothing) {
    ScratchDir dir;
    const std::string path = dir.file("a.png");
    std::string error;
    ASSERT_TRUE(writeFile(path, {1, 2, 3}, error)) << error;
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(writeFile(path, {4, 5}, error)) << error;
    EXPECT_EQ(testing::readFile(path), (std::vector<std::uint8_t>{4, 5}));
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);

    // The second output is refused: the first is not written either, nothing is left behind.
    WriteOptions options;
    options.createDirectory = dir.file("new/sub");
    std::vector<FileOutput> outputs(2);
    outputs[0].path = dir.file("new/sub/b.png");
    outputs[0].bytes = {7};
    outputs[1].path = dir.file("new");
    outputs[1].bytes = {8};
    EXPECT_FALSE(writeFiles(outputs, error, options));
    EXPECT_NE(error.find("is a directory"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(dir.file("new")));
    EXPECT_EQ(testing::entries(dir.file("")), (std::vector<std::string>{"a.png"}));
}

}  // namespace
}  // namespace edgeview
