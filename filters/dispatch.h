#pragma once

#include <optional>
#include <string_view>
#include <vector>

// Run-time choice of the vector instruction set. Every vector kernel sits beside a plain
// scalar twin; the plain twin is the Scalar target. Tests and benchmarks force a target to
// compare every compiled path with the plain one on the same machine.
namespace edgeview::simd {

enum class Target { Scalar, Sse41, Avx2 };

// Whether this machine (and this build) can run the target.
bool isSupported(Target target);
// The widest supported target.
Target bestTarget();
// The target the library uses now: the forced one if any, else the best.
Target activeTarget();
// Forces a target for the whole process (tests, benchmarks). Returns false, changing
// nothing, when the target is not supported here.
bool forceTarget(Target target);
void clearForcedTarget();
// Every target this build carries code for, Scalar first, then narrowest to widest.
std::vector<Target> compiledTargets();
// The compiled targets this machine can run, in the same order.
std::vector<Target> supportedTargets();
// Lowercase name: "scalar", "sse4.1", "avx2".
const char* targetName(Target target);
// The compiled target of that name ("sse4" is also taken for "sse4.1"); nothing for a name
// this build does not carry.
std::optional<Target> targetFromName(std::string_view name);

}  // namespace edgeview::simd

// Vector kernels are functions compiled for one target with these attributes, so that the
// rest of each file keeps the baseline instruction set. FMA is never enabled: it would fuse
// products into sums and change the bits.
#if defined(__x86_64__) || defined(__i386__)
#define EDGEVIEW_HAVE_X86_SIMD 1
#define EDGEVIEW_TARGET_SSE41 __attribute__((target("sse4.1")))
#define EDGEVIEW_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define EDGEVIEW_HAVE_X86_SIMD 0
#endif
