/*
 * Chooses at run time which compiled copy of a vector kernel runs. The first query asks Highway
 * once what the CPU supports and caches the best target and a dispatch-table slot per target.
 * After that only two atomics change, the forced target and the on/off switch. activeTarget
 * combines them with the cached result afresh on each call, and activeTableIndex turns its answer
 * into a table slot.
 */
#include <edgeview/runtime/dispatch.h>

#include <edgeview/runtime/simd_targets.h>  // before any Highway header
#include <edgeview/runtime/vector_code.h>

#include <hwy/highway.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace edgeview::simd {
namespace {

// machine() keeps the last supported entry as best, so within an architecture wider targets must
// come later.
constexpr std::array kVectorTargets{Target::Sse4, Target::Avx2, Target::Avx3,
                                    Target::Neon, Target::Sve,  Target::Sve2};
// Sve2 is the last enumerator (6), giving 7 slots with Scalar's; an enumerator added after it must
// replace it here, or indexing runs past the array.
constexpr std::size_t kTargetCount = static_cast<std::size_t>(Target::Sve2) + 1;

// Highway's bit for each of our vector targets (0 for Scalar and for other architectures).
constexpr std::int64_t highwayBit(Target target) {
    switch (target) {
#if HWY_ARCH_X86
        case Target::Sse4:
            return HWY_SSE4;
        case Target::Avx2:
            return HWY_AVX2;
        case Target::Avx3:
            return HWY_AVX3;
#elif HWY_ARCH_ARM_A64
        case Target::Neon:
            return HWY_NEON;
        case Target::Sve:
            return HWY_SVE;
        case Target::Sve2:
            return HWY_SVE2;
#endif
        default:
            return 0;
    }
}

constexpr bool isCompiled(Target target) {
    return target == Target::Scalar || (highwayBit(target) & HWY_TARGETS) != 0;
}

// The table slot Highway's own dispatch would use if this target were the only one supported.
std::size_t tableIndex(Target target) {
    // A local object, so Highway's process-wide choice stays untouched.
    hwy::ChosenTarget chosen;
    chosen.Update(highwayBit(target));
    return chosen.GetIndex();
}

struct Machine {
    std::int64_t supportedBits = 0;
    Target best = Target::Scalar;
    std::array<std::size_t, kTargetCount> indices{};
};

const Machine& machine() {
    static const Machine m = [] {
        Machine result;
        result.supportedBits = hwy::SupportedTargets();
        for (Target t : kVectorTargets) {
            const std::int64_t bit = highwayBit(t);
            // With SSE4 and AVX2 but no AVX3, best goes from Scalar to Sse4 to Avx2 and stays
            // there.
            if (isCompiled(t) && bit != 0 && (result.supportedBits & bit) != 0) result.best = t;
            result.indices[static_cast<std::size_t>(t)] = tableIndex(t);
        }
        return result;
    }();
    return m;
}

constexpr int kNotForced = -1;
// An int, so that -1 can lie outside the enum's values.
std::atomic<int> forcedTarget{kNotForced};
std::atomic<bool> vectorCodeEnabled{true};

}  // namespace

std::vector<Target> compiledTargets() {
    std::vector<Target> targets{Target::Scalar};
    for (Target t : kVectorTargets)
        if (isCompiled(t)) targets.push_back(t);
    return targets;
}

std::vector<Target> supportedTargets() {
    std::vector<Target> targets;
    for (Target t : compiledTargets())
        if (isSupported(t)) targets.push_back(t);
    return targets;
}

bool isSupported(Target target) {
    if (target == Target::Scalar) return true;
    return isCompiled(target) && (machine().supportedBits & highwayBit(target)) != 0;
}

Target bestTarget() {
    return machine().best;
}

Target activeTarget() {
    // Loaded once, so a concurrent clear cannot slip -1 into the cast. A forced target wins even
    // while vector code is switched off.
    const int forced = forcedTarget.load(std::memory_order_relaxed);
    if (forced != kNotForced) return static_cast<Target>(forced);
    return vectorCodeEnabled.load(std::memory_order_relaxed) ? bestTarget() : Target::Scalar;
}

bool forceTarget(Target target) {
    if (!isSupported(target)) return false;
    forcedTarget.store(static_cast<int>(target), std::memory_order_relaxed);
    return true;
}

void clearForcedTarget() {
    forcedTarget.store(kNotForced, std::memory_order_relaxed);
}

const char* targetName(Target target) {
    switch (target) {
        case Target::Scalar:
            return "scalar";
        case Target::Sse4:
            return "sse4";
        case Target::Avx2:
            return "avx2";
        case Target::Avx3:
            return "avx3";
        case Target::Neon:
            return "neon";
        case Target::Sve:
            return "sve";
        case Target::Sve2:
            return "sve2";
    }
    return "unknown";
}

// The match is exact and case-sensitive. The target found may still be unsupported on this
// machine, in which case forceTarget refuses it.
std::optional<Target> targetFromName(std::string_view name) {
    for (Target t : compiledTargets())
        if (name == targetName(t)) return t;
    return std::nullopt;
}

namespace detail {

// Scalar's slot keeps its initial 0, which is no scalar kernel, so callers must branch on Scalar
// first.
std::size_t activeTableIndex() {
    return machine().indices[static_cast<std::size_t>(activeTarget())];
}

}  // namespace detail
}  // namespace edgeview::simd

namespace edgeview {

void setVectorCode(bool enabled) {
    simd::vectorCodeEnabled.store(enabled, std::memory_order_relaxed);
}

// Reports the switch alone; a forced target can make activeInstructionSet disagree with it.
bool vectorCode() {
    return simd::vectorCodeEnabled.load(std::memory_order_relaxed);
}

const char* activeInstructionSet() {
    return simd::targetName(simd::activeTarget());
}

}  // namespace edgeview
