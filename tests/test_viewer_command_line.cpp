// The viewer's command line, run as a program with no display: everything here is decided
// before any window opens.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/bmp_test_files.h"
#include "tests/tool_run.h"

#ifdef EDGEVIEW_VIEWER_PATH

namespace edgeview {
namespace {

using testing::ScratchDir;

const std::string kSuite = std::string(EDGEVIEW_TEST_DATA) + "/bmpsuite/";

using ViewerRun = testing::ToolRun;

// Runs the viewer in DIR without DISPLAY, so that a window it tried to open would fail.
ViewerRun viewer(const ScratchDir& dir, const std::vector<std::string>& args) {
    return testing::runTool(EDGEVIEW_VIEWER_PATH, args, dir.file("stderr.txt"),
                            {.workDir = dir.file(""), .unsetVariables = {"DISPLAY"}});
}

TEST(ViewerCommandLine, HelpAndVersionNeedNoDisplay) {
    ScratchDir dir;
    const ViewerRun help = viewer(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: edgeview [FREEGLUT OPTIONS] [FILE]"), std::string::npos);
    EXPECT_NE(help.out.find("-display"), std::string::npos);
    EXPECT_EQ(help.err, "");
    const ViewerRun version = viewer(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.substr(0, 9), "edgeview ");
    EXPECT_EQ(version.out.back(), '\n');
}

TEST(ViewerCommandLine, AnUnreadableFileIsReportedBeforeAnyWindow) {
    ScratchDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string rgb16 = kSuite + "g/rgb16.bmp";
    const Case cases[] = {
        {{"missing.png"},
         "missing.png: Failed to open a BMP file to read. (No such file or directory)\n"},
        // freeglut's options and their values are not taken for FILE.
        {{"-display", ":77", "-iconic", "missing.png"},
         "missing.png: Failed to open a BMP file to read. (No such file or directory)\n"},
        {{"--", "-missing"},
         "-missing: Failed to open a BMP file to read. (No such file or directory)\n"},
        {{rgb16}, rgb16 + ": 16-bit images are not supported (8-, 24- and 32-bit ones are)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const ViewerRun run = viewer(dir, c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
}

// The shipped image's name, holding a 16-bit picture: refused as the reader's refusals are.
TEST(ViewerCommandLine, ASixteenBitDefaultImageIsRefused) {
    ScratchDir dir;
    std::filesystem::copy_file(kSuite + "g/rgb16.bmp", dir.file("quolt_512.bmp"));
    const ViewerRun run = viewer(dir, {});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "quolt_512.bmp: 16-bit images are not supported (8-, 24- and 32-bit ones are)\n");
}

TEST(ViewerCommandLine, BadUsageSaysWhy) {
    ScratchDir dir;
    for (const auto& [args, problem] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"a.png", "b.png"}, "one FILE only"},
             {{"-geometry"}, "-geometry needs a value"},
             {{"--frobnicate"}, "unknown option '--frobnicate'"}}) {
        SCOPED_TRACE(problem);
        const ViewerRun run = viewer(dir, args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "edgeview: " + problem);
    }
}

}  // namespace
}  // namespace edgeview

#endif  // EDGEVIEW_VIEWER_PATH
