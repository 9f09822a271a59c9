#pragma once

// How one call of the direct family runs on the active target, decided once per call and
// compiled once: which vector kernel, which bound keeps integer sums exact, and which special
// 3 x 3 form. The per-target code (convolution_direct_dispatch.cpp) only carries a plan out,
// and the tests ask the planner which path a kernel takes.
#include <cstdint>
#include <type_traits>

#include <edgeview/filters/direct_taps.h>

namespace edgeview::detail {

// The members whose vector kernels are planned here; FromBytes is the 32-bit integer member
// read from 8-bit pixels (convolveImageFromBytes).
enum class DirectMember { Uint8, Uint16, Int32, Float, Double, ZonedScaled, FromBytes };

// convolveImage's member for images of T.
template <typename T>
constexpr DirectMember directMember() {
    static_assert(std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t> ||
                  std::is_same_v<T, std::int32_t> || std::is_same_v<T, float> ||
                  std::is_same_v<T, double>);
    return std::is_same_v<T, std::uint8_t>    ? DirectMember::Uint8
           : std::is_same_v<T, std::uint16_t> ? DirectMember::Uint16
           : std::is_same_v<T, std::int32_t>  ? DirectMember::Int32
           : std::is_same_v<T, float>         ? DirectMember::Float
                                              : DirectMember::Double;
}

enum class DirectPath {
    Plain,          // no vector kernel applies: the plain twin
    Words,          // 8-bit pixels, small integer weights: exact sums in 16-bit lanes
    Symmetric3x3,   // a 3 x 3 integer kernel of one corner, one edge and one middle weight
    Int32Interior,  // 32-bit rows, integer weights: int32 lanes straight from the source
    IntegerStrips,  // integer rows, integer weights: int32 lanes over a ring of rows
    Strips,         // every pixel in vectors from zero-padded converted rows
    Interior,       // the pixels whose taps all lie inside, in vectors; the border plain
};

struct DirectPlan {
    DirectPath path = DirectPath::Plain;
    // Integer paths of the float-kernel members: an output row is summed in integers when
    // every source row it reads stays within this magnitude, else (32-bit rows) in floats.
    std::uint32_t bound = 0;
    std::int64_t stripWidth = 0;  // Strips and IntegerStrips: outputs per strip
    // Symmetric3x3: how its corner and edge groups are added (kZeroWeight ... kWeighted).
    int corners = kWeighted, edges = kWeighted;
    std::int64_t vectorBytes = 0;  // the target the plan was made for
};

// 16-bit sums of 8-bit pixels are exact while 255 times the weights' magnitudes stays below
// this.
constexpr std::int64_t kWordsBelow = std::int64_t{1} << 15;

// What the plans read from a kernel.
struct KernelFacts {
    std::int64_t taps = 0;
    bool finite = true;
    // The sum of the weights' magnitudes when every weight is an integer and that sum is
    // below kExactBelow; otherwise -1.
    std::int64_t weightSum = -1;
    bool symmetric3x3 = false;  // 3 x 3, unchanged by a quarter turn and a mirror
    float corner = 0, edge = 0;
};

KernelFacts kernelFacts(const float* kernel, std::int64_t kernelWidth, std::int64_t kernelHeight);
KernelFacts kernelFacts(const double* kernel, std::int64_t kernelWidth, std::int64_t kernelHeight);
KernelFacts kernelFacts(const std::int32_t* kernel, std::int64_t kernelWidth,
                        std::int64_t kernelHeight);

// The plan for a call on a whole image; vectorBytes is the active target's vector size, 0
// for the plain code (directVectorBytes()).
DirectPlan planDirect(DirectMember member, const KernelFacts& facts, std::int64_t width,
                      std::int64_t height, std::int64_t kernelWidth, std::int64_t kernelHeight,
                      std::int64_t vectorBytes);

template <typename K>
DirectPlan planDirect(DirectMember member, const K* kernel, std::int64_t width, std::int64_t height,
                      std::int64_t kernelWidth, std::int64_t kernelHeight,
                      std::int64_t vectorBytes) {
    return planDirect(member, kernelFacts(kernel, kernelWidth, kernelHeight), width, height,
                      kernelWidth, kernelHeight, vectorBytes);
}

}  // namespace edgeview::detail
