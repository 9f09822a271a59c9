// The library's writer of whole files, as the Python module calls it (no signal guard): the
// bytes in place, a replaced file's permission bits kept, a refused set leaving nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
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

// For its lifetime, files cannot grow past limit bytes: a write beyond fails with EFBIG
// (SIGXFSZ ignored). Only the soft limit moves, so it can be put back.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        ignored_ = signal(SIGXFSZ, SIG_IGN);
        const rlimit lowered{limit, saved_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, ignored_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
    sighandler_t ignored_ = SIG_DFL;
};

struct OldFile {
    std::vector<std::uint8_t> bytes;
    mode_t mode = 0;
    ino_t inode = 0;
};

std::size_t openDescriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator()));
}

OldFile oldFile(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return {testing::readFile(path), status.st_mode & 07777, status.st_ino};
}

// One file of a set cannot be written while the others are written (and open, not yet
// flushed): the error names it with the system's reason, the old files keep their bytes,
// permission bits and inode, the new ones are absent, no temporary or backup stays and no
// descriptor is left open.
TEST(FileOutput, AFileThatFailsAfterOthersAreWrittenTakesBackTheSet) {
    constexpr rlim_t kLimit = 64 << 10;
    const std::vector<std::uint8_t> small(1000, 5);
    const std::vector<std::uint8_t> large(100000, 6);
    const std::vector<std::uint8_t> rows(320 * 320, 7);
    struct Case {
        const char* name;
        std::vector<bool> existing;  // of a.bmp, b.bmp, c.bmp
        int failing;                 // the output that cannot be written
        bool inRows;                 // its bytes past the limit are rows after a header
        bool device;                 // it is /dev/full, written directly after the others
        bool madeDirectory;          // the set goes into a directory the call makes
    };
    const Case cases[] = {
        {"the last, new, too large", {true, false, false}, 2, false, false, false},
        {"the middle one, replacing, its rows too large",
         {true, true, false},
         1,
         true,
         false,
         false},
        {"the last, replacing, the others new", {false, false, true}, 2, false, false, false},
        {"into a directory made for the set", {false, false, false}, 2, true, false, true},
        {"a full device after the files", {true, false, false}, 2, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.device && !std::filesystem::exists("/dev/full")) continue;
        ScratchDir dir;
        const std::string set = dir.file(c.madeDirectory ? "made/set" : "set");
        if (!c.madeDirectory) std::filesystem::create_directory(set);
        const std::vector<std::string> names = {"a.bmp", "b.bmp", "c.bmp"};
        std::vector<std::string> kept;
        std::vector<OldFile> before;
        std::vector<FileOutput> outputs(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            outputs[i].path = set + "/" + names[i];
            outputs[i].bytes = small;
            if (!c.existing[i]) continue;
            std::string error;
            ASSERT_TRUE(writeFile(outputs[i].path, {'o', 'l', 'd', std::uint8_t('a' + i)}, error));
            ASSERT_EQ(chmod(outputs[i].path.c_str(), i == 0 ? 0640 : 0604), 0);
            kept.push_back(names[i]);
            before.push_back(oldFile(outputs[i].path));
        }
        FileOutput& failing = outputs[static_cast<std::size_t>(c.failing)];
        if (c.device) failing.path = "/dev/full";
        if (c.inRows)
            failing.rows = ImageView<const std::uint8_t>(rows.data(), 320, 320);
        else if (!c.device)
            failing.bytes = large;
        WriteOptions options;
        if (c.madeDirectory) options.createDirectory = set;
        std::string error;
        int errorNumber = -1;
        bool written;
        const std::size_t descriptors = openDescriptors();
        {
            FileSizeLimit limit(kLimit);
            written = writeFiles(outputs, error, options, &errorNumber);
        }
        EXPECT_FALSE(written);
        EXPECT_EQ(openDescriptors(), descriptors);
        const int expected = c.device ? ENOSPC : EFBIG;
        EXPECT_EQ(error,
                  failing.path + ": Failed to write the output file: " + std::strerror(expected));
        EXPECT_EQ(errorNumber, expected);
        if (c.madeDirectory) {
            EXPECT_EQ(testing::entries(dir.file("")), std::vector<std::string>{});
            continue;
        }
        EXPECT_EQ(testing::entries(set), kept);
        for (std::size_t i = 0; i < kept.size(); ++i) {
            SCOPED_TRACE(kept[i]);
            const OldFile after = oldFile(set + "/" + kept[i]);
            EXPECT_EQ(after.bytes, before[i].bytes);
            EXPECT_EQ(after.mode, before[i].mode);
            EXPECT_EQ(after.inode, before[i].inode);
        }
    }
}

}  // namespace
}  // namespace edgeview
