#pragma once

// Per-target tests: each check that compares a vector target with the plain twin runs once
// per compiled target, as its own test named after the target, so a run shows which targets
// ran and which were skipped.
//
//     EDGEVIEW_TARGET_SUITE(ConvolveImageTargets);
//
//     TEST_P(ConvolveImageTargets, MatchesThePlainPath) {
//         const auto expected = plain([&] { return compute(); });  // under the plain twin
//         edgeview::testing::Output<std::uint8_t> out(width * height);  // fresh, sentinel-filled
//         ASSERT_TRUE(convolveImage(source, out.data(), ...));  // under this test's target
//         EXPECT_TRUE(out.holds(expected, width, height));
//     }
//
// Every instance is named Targets/<Suite>.<Test>/<target>, so --gtest_filter='Targets/*'
// selects exactly the per-target comparisons. An instance whose target this machine cannot
// run ends in GTEST_SKIP. EDGEVIEW_REQUIRE_TARGETS (comma-separated names, e.g. "avx2" or
// "neon,sve") turns those skips into failures for the listed targets; a listed name that this
// build does not carry fails every per-target test.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <edgeview/runtime/dispatch.h>
#include "test_support.h"

namespace edgeview::simd {
// Test names and failure messages show the target's name, not its bytes.
inline void PrintTo(Target target, std::ostream* out) {
    *out << targetName(target);
}
}  // namespace edgeview::simd

namespace edgeview::testing {

// The targets EDGEVIEW_REQUIRE_TARGETS lists, and what in it is wrong (empty when nothing).
struct RequiredTargets {
    std::vector<simd::Target> targets;
    std::string error;

    bool lists(simd::Target target) const {
        for (simd::Target t : targets)
            if (t == target) return true;
        return false;
    }
};

inline RequiredTargets parseRequiredTargets(const char* text) {
    RequiredTargets required;
    if (text == nullptr) return required;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        std::string_view name = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        while (!name.empty() && name.front() == ' ')
            name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ')
            name.remove_suffix(1);
        if (name.empty()) continue;
        if (const auto target = simd::targetFromName(name))
            required.targets.push_back(*target);
        else
            required.error += "EDGEVIEW_REQUIRE_TARGETS names '" + std::string(name) +
                              "', which this build does not carry. ";
    }
    return required;
}

inline RequiredTargets requiredTargets() {
    return parseRequiredTargets(std::getenv("EDGEVIEW_REQUIRE_TARGETS"));
}

// The fixture behind EDGEVIEW_TARGET_SUITE: forces the instance's target for the test body
// and restores the automatic choice afterwards.
class TargetTest : public ::testing::TestWithParam<simd::Target> {
  public:
    // "sse4.1" -> "sse4_1": test names take letters, digits and underscores only.
    static std::string paramName(const ::testing::TestParamInfo<simd::Target>& info) {
        std::string name = simd::targetName(info.param);
        for (char& c : name)
            if (!(std::isalnum(static_cast<unsigned char>(c)))) c = '_';
        return name;
    }

  protected:
    void SetUp() override {
        const RequiredTargets required = requiredTargets();
        if (!required.error.empty()) FAIL() << required.error;
        if (!simd::isSupported(target())) {
            if (required.lists(target()))
                FAIL() << "target " << simd::targetName(target())
                       << " is required (EDGEVIEW_REQUIRE_TARGETS) but this machine cannot run it";
            GTEST_SKIP() << "this machine cannot run target " << simd::targetName(target());
        }
        RecordProperty("target", simd::targetName(target()));
        ASSERT_TRUE(simd::forceTarget(target()));
    }
    void TearDown() override { simd::clearForcedTarget(); }

    simd::Target target() const { return GetParam(); }
    bool isPlain() const { return target() == simd::Target::Scalar; }

    // Runs compute() under the plain twin, then goes back to this test's target; returns what
    // compute() returns.
    template <typename Compute>
    auto plain(Compute&& compute) {
        struct Restore {
            simd::Target target;
            ~Restore() { simd::forceTarget(target); }
        } restore{target()};
        simd::forceTarget(simd::Target::Scalar);
        return compute();
    }
};

// A row width that runs every vector body several times and then its tail, for every element
// type: four vectors of the widest target's 64 bytes, even as bytes, plus 13.
inline constexpr int kWideRow = 4 * 64 + 13;

// A value no computation here gives: the output of a pass that skips an element shows it.
// For floats a NaN whose payload no arithmetic produces.
template <typename T>
T sentinel() {
    if constexpr (std::is_same_v<T, float>) {
        const std::uint32_t bits = 0x7FE5A5A5u;
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    } else if constexpr (std::is_same_v<T, double>) {
        const std::uint64_t bits = 0x7FFCA5A5A5A5A5A5ull;
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    } else if constexpr (sizeof(T) == 1) {
        return static_cast<T>(0xA5);
    } else if constexpr (sizeof(T) == 2) {
        return static_cast<T>(0xA5A5);
    } else {
        return static_cast<T>(0x5AA55AA5);
    }
}

// A fresh output of `count` elements filled with the sentinel, with guard elements on both
// sides that no call may touch. Make one per target (and per call).
template <typename T>
class Output {
  public:
    static constexpr std::size_t kGuard = 67;  // odd, so data() is not vector-aligned

    explicit Output(std::size_t count)
        : buffer_(count + 2 * kGuard, sentinel<T>()), count_(count) {}

    T* data() { return buffer_.data() + kGuard; }
    const T* data() const { return buffer_.data() + kGuard; }
    std::size_t size() const { return count_; }
    std::vector<T> values() const { return std::vector<T>(data(), data() + count_); }

    ::testing::AssertionResult guardsIntact() const {
        for (std::size_t i = 0; i < kGuard; ++i) {
            if (!sameBits(buffer_[i], sentinel<T>()))
                return ::testing::AssertionFailure()
                       << "wrote " << kGuard - i << " element(s) before the output";
            if (!sameBits(buffer_[kGuard + count_ + i], sentinel<T>()))
                return ::testing::AssertionFailure()
                       << "wrote element " << i << " past the end of the output";
        }
        return ::testing::AssertionSuccess();
    }

    // Nothing written, guards or output.
    ::testing::AssertionResult untouched() const {
        for (std::size_t i = 0; i < buffer_.size(); ++i)
            if (!sameBits(buffer_[i], sentinel<T>()))
                return ::testing::AssertionFailure()
                       << "element " << static_cast<long>(i) - static_cast<long>(kGuard)
                       << " was written";
        return ::testing::AssertionSuccess();
    }

    // The output is `expected` bit for bit and nothing outside it was written.
    ::testing::AssertionResult holds(const T* expected, int width, int height) const {
        if (static_cast<std::size_t>(width) * height != count_)
            return ::testing::AssertionFailure()
                   << width << " x " << height << " is not the output's " << count_ << " elements";
        const ::testing::AssertionResult guards = guardsIntact();
        if (!guards) return guards;
        return sameImage(expected, data(), width, height);
    }
    ::testing::AssertionResult holds(const std::vector<T>& expected, int width, int height) const {
        if (expected.size() != count_)
            return ::testing::AssertionFailure()
                   << "expected " << expected.size() << " elements, the output has " << count_;
        return holds(expected.data(), width, height);
    }

  private:
    std::vector<T> buffer_;
    std::size_t count_;
};

}  // namespace edgeview::testing

// Declares the per-target fixture `Suite` and instantiates it over every compiled target
// with the prefix Targets. Write TEST_P(Suite, Name) bodies after it.
#define EDGEVIEW_TARGET_SUITE(Suite)                                                   \
    class Suite : public ::edgeview::testing::TargetTest {};                           \
    INSTANTIATE_TEST_SUITE_P(Targets, Suite,                                           \
                             ::testing::ValuesIn(::edgeview::simd::compiledTargets()), \
                             ::edgeview::testing::TargetTest::paramName)
