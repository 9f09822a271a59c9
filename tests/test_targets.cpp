// The target list and its names, EDGEVIEW_REQUIRE_TARGETS, and forcing each target.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <edgeview/filters/convolution.h>
#include <edgeview/runtime/dispatch.h>
#include <edgeview/runtime/vector_code.h>
#include <edgeview/version.h>
#include "target_test.h"

namespace edgeview {
namespace {

using testing::parseRequiredTargets;

// The compiled and supported lists are compared with each other rather than with fixed names, so
// the test holds on any machine and build. Only Scalar is required by name, at the front of both
// lists.
TEST(TargetList, ScalarFirstSupportedAmongCompiledNamesRoundTrip) {
    const std::vector<simd::Target> compiled = simd::compiledTargets();
    ASSERT_FALSE(compiled.empty());
    EXPECT_EQ(compiled.front(), simd::Target::Scalar);
    const std::vector<simd::Target> supported = simd::supportedTargets();
    ASSERT_FALSE(supported.empty());
    EXPECT_EQ(supported.front(), simd::Target::Scalar);
    // Supported ones keep the compiled order; the best is the widest supported.
    auto at = supported.begin();
    // The iterator moves through the supported list while the loop goes through the compiled one,
    // and advances only on a supported target. A different order fails at the comparison, and an
    // entry that is not compiled leaves the iterator short of the end.
    for (simd::Target t : compiled) {
        if (simd::isSupported(t)) {
            // This stops the test before the next line could read past the end of the list.
            ASSERT_NE(at, supported.end());
            EXPECT_EQ(*at++, t);
        }
        const std::string name = simd::targetName(t);
        EXPECT_EQ(simd::targetFromName(name), t) << name;
        EXPECT_TRUE(std::none_of(name.begin(), name.end(), [](char c) { return std::isupper(c); }))
            << name;
    }
    EXPECT_EQ(at, supported.end());
    EXPECT_EQ(simd::bestTarget(), supported.back());
    // These are near misses: empty, upper case, a shortened name, a trailing space, an extra
    // character and a plain word. Names must match exactly, without trimming; the list parser
    // tested below does its own trimming.
    for (const char* unknown : {"", "AVX2", "avx", "scalar ", "neon2", "best"})
        EXPECT_FALSE(simd::targetFromName(unknown).has_value()) << unknown;
}

TEST(RequiredTargets, ListsCompiledNamesAndReportsTheRest) {
    EXPECT_TRUE(parseRequiredTargets(nullptr).targets.empty());
    EXPECT_TRUE(parseRequiredTargets("").error.empty());
    // Spaces around a name and empty entries between commas are dropped without an error.
    const testing::RequiredTargets scalar = parseRequiredTargets(" scalar ,,");
    EXPECT_EQ(scalar.targets, std::vector<simd::Target>{simd::Target::Scalar});
    EXPECT_TRUE(scalar.error.empty());
    EXPECT_TRUE(scalar.lists(simd::Target::Scalar));
    // An unknown name does not discard the good ones: scalar stays in the list, and the error
    // quotes the name that was not found.
    const testing::RequiredTargets bad = parseRequiredTargets("scalar,warp9");
    EXPECT_EQ(bad.targets, std::vector<simd::Target>{simd::Target::Scalar});
    EXPECT_NE(bad.error.find("'warp9'"), std::string::npos) << bad.error;
    std::string all;
    for (simd::Target t : simd::compiledTargets())
        all += std::string(simd::targetName(t)) + ",";
    EXPECT_EQ(parseRequiredTargets(all.c_str()).targets, simd::compiledTargets());
}

// The whole per-target selection, run again as a child process with the variable set.
int runTargetsWith(const std::string& required) {
    // The link leads to the running test binary, so the child is the same build as its parent.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "EDGEVIEW_REQUIRE_TARGETS='" + required + "' '" + self +
                                "' --gtest_filter='Targets/TargetDispatch.*' >/dev/null 2>&1";
    // The result of system is a wait status, not an exit code. A child that did not exit normally
    // gives -1, which cannot pass for the 0 of success.
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(RequiredTargets, AnUncompiledNameFailsThePerTargetRun) {
    EXPECT_NE(runTargetsWith("scalar,warp9"), 0);
    EXPECT_NE(runTargetsWith("neon-ish"), 0);
    std::string supported;
    for (simd::Target t : simd::supportedTargets())
        supported += std::string(simd::targetName(t)) + ",";
    EXPECT_EQ(runTargetsWith(supported), 0);
}

EDGEVIEW_TARGET_SUITE(TargetDispatch);

// The plain helper must put back the target that was forced before it, not the automatic choice.
// The last check tells these apart whenever the instance's target is not the best one.
TEST_P(TargetDispatch, TheForcedTargetIsActiveAndThePlainPathRestoresIt) {
    EXPECT_EQ(simd::activeTarget(), target());
    const simd::Target inside = plain([] { return simd::activeTarget(); });
    EXPECT_EQ(inside, simd::Target::Scalar);
    EXPECT_EQ(simd::activeTarget(), target());
}

// Only targets that are compiled but not supported here are tried. Where the machine supports them
// all, the loop has nothing to do and the checks after it still run.
TEST(TargetDispatch, ForcingAnUnsupportedTargetChangesNothing) {
    for (simd::Target t : simd::compiledTargets()) {
        if (simd::isSupported(t)) continue;
        EXPECT_FALSE(simd::forceTarget(t));
        EXPECT_EQ(simd::activeTarget(), simd::bestTarget());
    }
    simd::clearForcedTarget();
    EXPECT_EQ(simd::activeTarget(), simd::bestTarget());
}

// The public switch runs the plain code, gives the same bits, and yields to a forced target.
TEST(VectorCode, OffRunsThePlainCodeWithTheSameBits) {
    // A width of 67 is odd, so no even vector width divides a row and its end needs separate
    // handling.
    const int width = 67, height = 5;
    std::vector<float> source(width * height), vector(source.size()), plain(source.size());
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = float(i % 13) * 0.37f - 2.0f;
    const float kernel[9] = {0.1f, -0.2f, 0.3f, 0.4f, 1.5f, -0.6f, 0.7f, 0.8f, -0.9f};
    // The test needs the switch on at its start, which is why it turns it back on at its end.
    ASSERT_TRUE(vectorCode());
    EXPECT_EQ(std::string(activeInstructionSet()), simd::targetName(simd::bestTarget()));
    ASSERT_TRUE(convolveImage(source.data(), vector.data(), width, height, kernel, 3, 3));
    setVectorCode(false);
    EXPECT_FALSE(vectorCode());
    EXPECT_EQ(simd::activeTarget(), simd::Target::Scalar);
    EXPECT_EQ(std::string(activeInstructionSet()), "scalar");
    ASSERT_TRUE(convolveImage(source.data(), plain.data(), width, height, kernel, 3, 3));
    EXPECT_EQ(vector, plain);
    // The tests' finer control still wins over the switch.
    ASSERT_TRUE(simd::forceTarget(simd::bestTarget()));
    EXPECT_EQ(simd::activeTarget(), simd::bestTarget());
    // The forced target is dropped first and the switch turned on second, so the last check sees
    // the automatic choice that later tests expect.
    simd::clearForcedTarget();
    setVectorCode(true);
    EXPECT_EQ(simd::activeTarget(), simd::bestTarget());
}

TEST(Version, TheLibraryIsTheVersionOfItsHeaders) {
    // The macros are fixed when this test is compiled, while version() answers from the library,
    // so headers and library of different versions are caught here.
    EXPECT_EQ(std::string(version()), EDGEVIEW_VERSION_STRING);
    EXPECT_EQ(std::string(version()), std::to_string(EDGEVIEW_VERSION_MAJOR) + "." +
                                          std::to_string(EDGEVIEW_VERSION_MINOR) + "." +
                                          std::to_string(EDGEVIEW_VERSION_PATCH));
}

}  // namespace
}  // namespace edgeview
