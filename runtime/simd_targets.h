#pragma once

// The Highway targets this library compiles its vector kernels for, and the call that runs a
// kernel on the active target. Every file with Highway kernels includes this header before any
// Highway header, so all of them build the same target set and index their tables alike.
#if defined(HIGHWAY_HWY_DETECT_TARGETS_H_)
#error "runtime/simd_targets.h must come before any Highway header"
#endif

#include <cstddef>

#include <edgeview/runtime/dispatch.h>

// x86: SSE4, AVX2 and AVX3 (AVX-512 F/BW/DQ/VL); aarch64: NEON, SVE and SVE2. The variants
// left out would each add a copy of every kernel for little gain: SSSE3 (pre-2008 cores), the
// AVX-512 extensions of AVX3_DL, and the fixed-width SVE builds (the scalable ones run there).
// AVX3_DL (VNNI, VBMI, VBMI2, BITALG, VPOPCNTDQ...) was measured on a Zen 4 that has it, every
// kernel built for it (HWY_WANT_AVX3_DL) and run in AVX3's place, one thread, µs, AVX3 against
// AVX3_DL, two runs each at load 25: the smoothing at 512² 6.06-6.14 / 6.30-6.48 and at 4096²
// 507-848 / 487-638 (memory-bound, within the noise), the Laplacian step at 512² 24.8-25.9 /
// 26.1-26.6, its view pass at 512² 12.3-13.4 / 13.0-13.1. No gain: the 8-bit paths sum byte
// pairs (pmaddubsw) and pack with the AVX-512BW instructions already, and VNNI's 32-bit dot
// products fit none of them. That build also failed per-target tests of the conversions and
// the direct members (the smoothing and the step gave the right bits), which enabling it would
// first have to mend.
#undef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3_DL | HWY_SVE_256 | HWY_SVE2_128)
// No copy for Highway's scalar emulation either: Target::Scalar runs the plain twins. On x86
// the SSE4 build stands in as the baseline Highway requires; it is only ever called through
// EDGEVIEW_DISPATCH on machines that have SSE4.
#if defined(__x86_64__) || defined(__i386__)
#undef HWY_BASELINE_TARGETS
#define HWY_BASELINE_TARGETS HWY_SSE4
#endif

namespace edgeview::simd::detail {
// Index into a Highway dispatch table (HWY_EXPORT) of the active target; only meaningful when
// that target is not Scalar, whose calls go to the plain twins instead.
std::size_t activeTableIndex();
}  // namespace edgeview::simd::detail

// For a kernel's outer function: every helper inlined into one loop nest, so constants and
// broadcasts are hoisted across the helpers.
#define EDGEVIEW_FLATTEN __attribute__((flatten))

// The HWY_EXPORTed kernel FUNC compiled for the active target (forced or best). Unlike
// HWY_DYNAMIC_DISPATCH it follows simd::forceTarget without touching Highway's global state.
#define EDGEVIEW_DISPATCH(FUNC) \
    (*(HWY_DISPATCH_TABLE(FUNC)[::edgeview::simd::detail::activeTableIndex()]))
