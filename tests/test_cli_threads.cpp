// edgetool --threads: taken by every command, the same output for every count, bad counts
// refused as usage errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/bmp_test_files.h"
#include "tests/tool_run.h"

#ifdef EDGETOOL_PATH

namespace edgeview {
namespace {

using testing::Bytes;
using testing::readFile;

// Runs edgetool with different --threads values and compares what comes out. The fixture gives
// each test its own directory, into which the outputs and the captured standard error go. The
// first run of the equality test sets the reference, and the later ones must match it in the files
// and in the text that untimed keeps. The refusal test checks status, message and the absence of
// an output directory.
const std::string kQuolt = std::string(EDGEVIEW_DATA_DIR) + "/quolt_512.bmp";

using testing::ToolRun;

// The scratch directory is made per run (mkdtemp), so that concurrent runs of the suite
// never share it.
class EdgetoolThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        // The string must be writable: mkdtemp replaces the six X characters in place, and the
        // result is the name assigned to dir below.
        std::string pattern = (std::filesystem::temp_directory_path() / "edgeview-threads-XXXXXX");
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Standard error goes through a file in the fixture's directory, so that directory must exist
    // before the call.
    ToolRun edgetool(const std::vector<std::string>& args) {
        return testing::runTool(EDGETOOL_PATH, args, (dir / "stderr.txt").string());
    }

    std::filesystem::path dir;
};

// The output lines that do not depend on timing.
std::string untimed(const std::string& out) {
    std::istringstream lines(out);
    std::string kept;
    for (std::string line; std::getline(lines, line);)
        if (line.find(" ms") == std::string::npos) kept.append(line).push_back('\n');
    return kept;
}

TEST_F(EdgetoolThreads, EveryCountGivesTheSameOutput) {
    std::string firstOut;
    std::vector<Bytes> firstFiles;
    // Both spellings of the option are covered, with a separate value and with an equals sign. The
    // run with one thread comes first and becomes the reference.
    const std::vector<std::vector<std::string>> spellings = {
        {"--threads", "1"}, {"--threads", "3"}, {"--threads=0"}, {"--threads", "7"}};
    for (const auto& option : spellings) {
        SCOPED_TRACE(option.back());
        // A separate directory per run keeps one run's files from being taken for another's. For
        // the equals spelling the name contains the whole option, "out---threads=0".
        const std::filesystem::path out = dir / ("out-" + option.back());
        std::vector<std::string> args = {"laplacian", kQuolt, "--mode", "3"};
        // Position 2 is just behind the input, giving for example: laplacian FILE --threads 3
        // --mode 3 --out DIR. The option thus stands between positional and other arguments.
        args.insert(args.begin() + 2, option.begin(), option.end());  // between the arguments
        args.push_back("--out");
        args.push_back(out.string());
        const ToolRun run = edgetool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<Bytes> files;
        for (const char* name : {"smoothed.bmp", "laplacian.bmp", "magnitude.bmp"})
            files.push_back(readFile((out / name).string()));
        // Empty means no reference yet. The check for "Min Max: " also makes sure the reference
        // holds real text, so the later comparisons are not between empty strings.
        if (firstOut.empty()) {
            firstOut = untimed(run.out);
            firstFiles = files;
            EXPECT_NE(firstOut.find("Min Max: "), std::string::npos) << firstOut;
        } else {
            EXPECT_EQ(untimed(run.out), firstOut);
            EXPECT_TRUE(files == firstFiles);
        }
    }
    // Before the command, and on a command that computes nothing.
    const ToolRun info = edgetool({"--threads", "2", "info", kQuolt});
    EXPECT_EQ(info.status, 0) << info.err;
    // Compared whole, without untimed: the option must not change a single character of what info
    // prints.
    EXPECT_EQ(info.out, edgetool({"info", kQuolt}).out);
}

TEST_F(EdgetoolThreads, BadCountsAreUsageErrorsThatWriteNothing) {
    const std::filesystem::path out = dir / "out";
    // In turn: no value at all, a negative number, a word, digits with a letter behind, nothing
    // after the equals sign, and a number too large for 32 bits.
    const std::vector<std::vector<std::string>> cases = {
        {"laplacian", kQuolt, "--out", out.string(), "--threads"},
        {"laplacian", kQuolt, "--out", out.string(), "--threads", "-1"},
        {"laplacian", kQuolt, "--out", out.string(), "--threads", "two"},
        {"laplacian", kQuolt, "--out", out.string(), "--threads", "2x"},
        {"laplacian", kQuolt, "--out", out.string(), "--threads="},
        {"gradient", kQuolt, "--out", out.string(), "--threads", "99999999999"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        const ToolRun run = edgetool(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("--threads"), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty());
        // No case may even create the directory, so the count has to be refused before output
        // starts. As it stays absent, all the cases can share one path.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

}  // namespace
}  // namespace edgeview

#endif  // EDGETOOL_PATH
