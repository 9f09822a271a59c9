// Sets of large files, which the writer fills side by side on the runtime's threads: every
// thread count writes the same files, and a failure is the first output's in order, as one
// thread meets it, with nothing left behind.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <edgeview/imageio/file_output.h>
#include <edgeview/runtime/threads.h>
#include "tests/bmp_test_files.h"

namespace edgeview {
namespace {

using testing::ScratchDir;

// A small file, then two of 3 MB with rows after their bytes: together past the size below
// which a set stays on one thread.
std::vector<FileOutput> largeSet(ScratchDir& dir, std::vector<std::uint8_t>& pixels) {
    constexpr int kWidth = 1500, kHeight = 2000;
    pixels.resize(std::size_t{kWidth} * kHeight);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(i * 7 / 3);
    std::vector<FileOutput> outputs(3);
    outputs[0].path = dir.file("a.bin");
    outputs[0].bytes.assign(1000, 1);
    for (int i : {1, 2}) {
        outputs[i].path = dir.file(i == 1 ? "b.bin" : "c.bin");
        outputs[i].bytes = {static_cast<std::uint8_t>(i), 2, 3};
        outputs[i].rows = ImageView<const std::uint8_t>(pixels.data(), kWidth, kHeight);
        outputs[i].bottomUp = i == 2;
    }
    return outputs;
}

std::ptrdiff_t openDescriptors() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
}

struct ThreadsRestored {
    ~ThreadsRestored() { setThreadCount(0); }
};

TEST(FileOutputSets, EveryThreadCountWritesTheSameFiles) {
    ThreadsRestored restored;
    for (int threads : {1, 3, 0}) {
        SCOPED_TRACE(threads);
        setThreadCount(threads);
        ScratchDir dir;
        std::vector<std::uint8_t> pixels;
        const std::vector<FileOutput> outputs = largeSet(dir, pixels);
        std::string error;
        ASSERT_TRUE(writeFiles(outputs, error)) << error;
        for (const FileOutput& output : outputs)
            EXPECT_EQ(testing::readFile(output.path), output.contents()) << output.path;
        EXPECT_EQ(testing::entries(dir.file("")),
                  (std::vector<std::string>{"a.bin", "b.bin", "c.bin"}));
    }
}

// Files may grow to 1 MB only: the small one is complete, the second and third fail; no
// descriptor is left open.
TEST(FileOutputSets, AFailureNamesTheFirstFileInOrderAndLeavesTheOldSet) {
    ThreadsRestored restored;
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        setThreadCount(threads);
        ScratchDir dir;
        dir.write("b.bin", {'o', 'l', 'd'});
        std::vector<std::uint8_t> pixels;
        const std::vector<FileOutput> outputs = largeSet(dir, pixels);
        const rlimit limit{1 << 20, previous.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        std::string error;
        int code = 0;
        const auto descriptors = openDescriptors();
        const bool written = writeFiles(outputs, error, {}, &code);
        EXPECT_EQ(openDescriptors(), descriptors);
        setrlimit(RLIMIT_FSIZE, &previous);
        EXPECT_FALSE(written);
        EXPECT_EQ(error, dir.file("b.bin") + ": Failed to write the output file: File too large");
        EXPECT_EQ(code, EFBIG);
        EXPECT_EQ(testing::entries(dir.file("")), (std::vector<std::string>{"b.bin"}));
        EXPECT_EQ(testing::text(dir.file("b.bin")), "old");
    }
}

}  // namespace
}  // namespace edgeview
