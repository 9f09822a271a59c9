#include <edgeview/filters/direct_plan.h>

#include <cmath>
#include <limits>

namespace edgeview::detail {
namespace {

bool symmetric3x3(const float* kernel, std::int64_t kernelWidth, std::int64_t kernelHeight) {
    if (kernelWidth != 3 || kernelHeight != 3) return false;
    const float corner = kernel[0], edge = kernel[1];
    return kernel[2] == corner && kernel[6] == corner && kernel[8] == corner && kernel[3] == edge &&
           kernel[5] == edge && kernel[7] == edge;
}

// The symmetric 3 x 3 kernels are compiled apart for the kinds of weights where that pays:
// instructions of one 512 x 512 call (scripts/instructions-direct.sh, AVX2; the 32-bit member
// and the same kernel from bytes), each kind against the general form:
// - zero corners (Laplacian modes 1 and 2): 32-bit 981k -> 475k, from bytes 519k -> 339k;
// - +1 or -1 edges (modes 1 and 3, mode 2): mode 1 at 32 bits 475k -> 419k, from bytes
//   339k -> 322k;
// - +1 corners (mode 3): 32-bit 826k -> 745k, from bytes 503k -> 487k.
// Other kinds (zero edges, -1 corners) are summed as weights.
int cornerKind(float w) {
    return w == 0 ? kZeroWeight : w == 1 ? kPlusOne : kWeighted;
}
int edgeKind(float w) {
    return w == 1 ? kPlusOne : w == -1 ? kMinusOne : kWeighted;
}

}  // namespace

KernelFacts kernelFacts(const float* kernel, std::int64_t kernelWidth, std::int64_t kernelHeight) {
    KernelFacts facts;
    facts.taps = kernelWidth * kernelHeight;
    std::int64_t sum = 0;
    for (std::int64_t t = 0; t < facts.taps; ++t) {
        const float w = kernel[t];
        facts.finite = facts.finite && std::isfinite(w);
        if (sum < 0) continue;
        if (!(std::fabs(w) < static_cast<float>(kExactBelow)) || w != std::trunc(w))
            sum = -1;
        else if ((sum += static_cast<std::int64_t>(std::fabs(w))) >= kExactBelow)
            sum = -1;
    }
    facts.weightSum = sum;
    facts.symmetric3x3 = symmetric3x3(kernel, kernelWidth, kernelHeight);
    if (facts.symmetric3x3) {
        facts.corner = kernel[0];
        facts.edge = kernel[1];
    }
    return facts;
}

KernelFacts kernelFacts(const double* kernel, std::int64_t kernelWidth, std::int64_t kernelHeight) {
    KernelFacts facts;
    facts.taps = kernelWidth * kernelHeight;
    for (std::int64_t t = 0; t < facts.taps && facts.finite; ++t)
        facts.finite = std::isfinite(kernel[t]);
    return facts;
}

KernelFacts kernelFacts(const std::int32_t* kernel, std::int64_t kernelWidth,
                        std::int64_t kernelHeight) {
    KernelFacts facts;
    facts.taps = kernelWidth * kernelHeight;
    std::int64_t sum = 0;
    for (std::int64_t t = 0; t < facts.taps && sum < kExactBelow; ++t)
        sum += kernel[t] < 0 ? -std::int64_t{kernel[t]} : kernel[t];
    facts.weightSum = sum < kExactBelow ? sum : -1;
    return facts;
}

DirectPlan planDirect(DirectMember member, const KernelFacts& facts, std::int64_t width,
                      std::int64_t height, std::int64_t kernelWidth, std::int64_t kernelHeight,
                      std::int64_t vectorBytes) {
    DirectPlan plan;
    plan.vectorBytes = vectorBytes;
    if (vectorBytes == 0 || width <= 0 || height <= 0 || kernelWidth <= 0 || kernelHeight <= 0)
        return plan;
    using M = DirectMember;
    // Float sums (int32 for ZonedScaled) fill the lanes, except in the double member.
    const std::int64_t lanes = vectorBytes / (member == M::Double ? 8 : 4);
    const std::int64_t wordLanes = vectorBytes / 2;
    const std::int64_t cx = kernelWidth / 2;
    const bool listed = facts.taps <= kMaxListedTaps;
    // A strip's ring holds kernelHeight rows of the strip plus the kernel's reach, in elements
    // of 4 bytes (8 in the double member), and at least one vector per row.
    const auto stripWidth = [&](std::int64_t elementBytes) {
        return (kRingBytes / elementBytes / kernelHeight - (kernelWidth - 1)) / lanes * lanes;
    };
    const auto take = [&](DirectPath path) {
        plan.path = path;
        return plan;
    };
    const bool wordsFit = listed && facts.weightSum >= 0 && 255 * facts.weightSum < kWordsBelow &&
                          width - (kernelWidth - 1) >= wordLanes;
    if (member == M::FromBytes) {
        if (!wordsFit) return plan;
        if (facts.symmetric3x3 && height >= 3) {
            plan.corners = cornerKind(facts.corner);
            plan.edges = edgeKind(facts.edge);
            return take(DirectPath::Symmetric3x3);
        }
        return take(DirectPath::Words);
    }
    if (member == M::ZonedScaled && wordsFit) return take(DirectPath::Words);
    const bool integerRows = member == M::Uint8 || member == M::Uint16 || member == M::Int32;
    if (integerRows && width >= lanes && listed && facts.weightSum >= 0) {
        if (member == M::Uint8 && wordsFit) return take(DirectPath::Words);
        plan.bound = facts.weightSum == 0
                         ? std::numeric_limits<std::uint32_t>::max()
                         : static_cast<std::uint32_t>((kExactBelow - 1) / facts.weightSum);
        // 8- and 16-bit rows have no float fallback per row: their whole range must be exact.
        const std::uint32_t largest = member == M::Uint8 ? 255u : member == M::Uint16 ? 65535u : 0u;
        plan.stripWidth = stripWidth(4);
        if (plan.stripWidth >= lanes && plan.bound >= largest) {
            if (member == M::Int32) {
                if (facts.symmetric3x3 && height >= 3 && width - 2 >= lanes) {
                    plan.corners = cornerKind(facts.corner);
                    plan.edges = edgeKind(facts.edge);
                    return take(DirectPath::Symmetric3x3);
                }
                const std::int64_t left = kernelWidth - 1 - cx, right = width - cx;
                if (left <= lanes && cx <= lanes && right - left >= lanes)
                    return take(DirectPath::Int32Interior);
            }
            return take(DirectPath::IntegerStrips);
        }
        plan.bound = 0;
    }
    if (width >= lanes && listed && facts.finite) {
        plan.stripWidth = stripWidth(member == M::Double ? 8 : 4);
        if (plan.stripWidth >= lanes) return take(DirectPath::Strips);
    }
    plan.stripWidth = 0;
    // Carried out per band: a band with no interior rows is the plain twin's.
    if (width - (kernelWidth - 1) >= lanes && height >= kernelHeight)
        return take(DirectPath::Interior);
    return plan;
}

}  // namespace edgeview::detail
