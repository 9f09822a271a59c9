/*
 * Decides which instruction set the vector kernels run on, from a CPU query and an optional
 * process-wide override. The override is one atomic int that activeTarget reads on each call,
 * falling back to the widest supported target. Listings and name lookup start from the compiled
 * targets.
 */
#include "filters/dispatch.h"

#include <atomic>

namespace edgeview::simd {
namespace {

// Lies outside Target, whose values start at 0, so Scalar can be forced too.
constexpr int kNotForced = -1;
std::atomic<int> forcedTarget{kNotForced};

}  // namespace

bool isSupported(Target target) {
#if EDGEVIEW_HAVE_X86_SIMD
    __builtin_cpu_init();  // may run before libgcc's own constructor in static init
#endif
    switch (target) {
        case Target::Scalar:
            return true;
#if EDGEVIEW_HAVE_X86_SIMD
        case Target::Sse41:
            return __builtin_cpu_supports("sse4.1");
        case Target::Avx2:
            return __builtin_cpu_supports("avx2");
#else
        default:
            return false;
#endif
    }
    return false;
}

Target bestTarget() {
    // Widest first: an AVX2 machine also passes the SSE4.1 test.
    if (isSupported(Target::Avx2)) return Target::Avx2;
    if (isSupported(Target::Sse41)) return Target::Sse41;
    return Target::Scalar;
}

Target activeTarget() {
    // Relaxed order suffices because this int publishes no other data.
    const int forced = forcedTarget.load(std::memory_order_relaxed);
    return forced == kNotForced ? bestTarget() : static_cast<Target>(forced);
}

bool forceTarget(Target target) {
    // Checked before the store, so a refused call keeps any earlier forced target.
    if (!isSupported(target)) return false;
    forcedTarget.store(static_cast<int>(target), std::memory_order_relaxed);
    return true;
}

void clearForcedTarget() {
    forcedTarget.store(kNotForced, std::memory_order_relaxed);
}

std::vector<Target> compiledTargets() {
#if EDGEVIEW_HAVE_X86_SIMD
    return {Target::Scalar, Target::Sse41, Target::Avx2};
#else
    return {Target::Scalar};
#endif
}

std::vector<Target> supportedTargets() {
    std::vector<Target> targets;
    for (Target t : compiledTargets())
        if (isSupported(t)) targets.push_back(t);
    return targets;
}

const char* targetName(Target target) {
    switch (target) {
        case Target::Scalar:
            return "scalar";
        case Target::Sse41:
            return "sse4.1";
        case Target::Avx2:
            return "avx2";
    }
    return "unknown";
}

std::optional<Target> targetFromName(std::string_view name) {
    for (Target t : compiledTargets())
        if (name == targetName(t)) return t;
#if EDGEVIEW_HAVE_X86_SIMD
    // Matches even where the CPU lacks SSE4.1; forceTarget checks support.
    if (name == "sse4") return Target::Sse41;
#endif
    return std::nullopt;
}

}  // namespace edgeview::simd
