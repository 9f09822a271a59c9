#pragma once

#include <optional>
#include <string_view>
#include <vector>

// Run-time choice of the vector instruction set. Every vector kernel is one Highway body
// compiled for each vector target below; Scalar is the plain twin beside it. Tests and
// benchmarks force a target to compare every compiled path with the plain one on one machine.
namespace edgeview::simd {

enum class Target {
    Scalar,
    Sse4,
    Avx2,
    Avx3,  // AVX-512 F, BW, DQ and VL
    Neon,
    Sve,
    Sve2,
};

// Scalar first, then every vector target this build carries kernels for, narrowest first.
std::vector<Target> compiledTargets();
// The compiled targets this machine can run, Scalar first.
std::vector<Target> supportedTargets();
// Whether this build carries the target and this machine can run it.
bool isSupported(Target target);
// The widest supported target.
Target bestTarget();
// The target the library uses now: the forced one if any, else the best (Scalar when
// setVectorCode(false) switched the vector code off).
Target activeTarget();
// Forces a target for the whole process (tests, benchmarks). Returns false, changing
// nothing, when the target is not supported here.
bool forceTarget(Target target);
void clearForcedTarget();
// Lowercase: "scalar", "sse4", "avx2", "avx3", "neon", "sve", "sve2".
const char* targetName(Target target);
// The compiled target of that name; nothing for a name this build does not carry.
std::optional<Target> targetFromName(std::string_view name);

}  // namespace edgeview::simd
