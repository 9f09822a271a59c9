// The direct family's vector kernels compiled for every target, the choice between them for
// one call, and the dispatch to the active target.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "edgeview/filters/convolution_direct_dispatch.cpp"
#include <edgeview/runtime/simd_targets.h>  // before any Highway header

#include <hwy/foreach_target.h>  // IWYU pragma: keep; this file again, once per target
#include <hwy/highway.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <edgeview/filters/convolution_direct_vector.h>
#include <edgeview/filters/convolution_plain.h>
#include <edgeview/filters/direct_kernels-inl.h>
#include <edgeview/filters/direct_lanes-inl.h>
#include <edgeview/filters/direct_taps.h>
#include <edgeview/filters/integer_kernels-inl.h>
#include <edgeview/filters/line_kernels-inl.h>
#include <edgeview/filters/symmetric3x3_kernels-inl.h>
#include <edgeview/filters/word_kernels-inl.h>
#include <edgeview/filters/zoned_lanes-inl.h>
#include <edgeview/runtime/dispatch.h>

// Target-independent helpers of the choice, compiled once.
#ifndef EDGEVIEW_FILTERS_DIRECT_CHOICE_ONCE
#define EDGEVIEW_FILTERS_DIRECT_CHOICE_ONCE
namespace edgeview::detail {
namespace {

template <typename K>
bool allFinite(const K* kernel, std::int64_t count) {
    if constexpr (std::is_integral_v<K>) return true;
    for (std::int64_t t = 0; t < count; ++t)
        if (!std::isfinite(kernel[t])) return false;
    return true;
}

// The sum of the weights' magnitudes when every weight is an integer and that sum is below
// 2^23, so that rows of magnitudes up to (2^23 - 1) / sum keep every partial sum below 2^23;
// otherwise -1.
std::int64_t integerWeightSum(const float* kernel, std::int64_t count) {
    std::int64_t sum = 0;
    for (std::int64_t t = 0; t < count; ++t) {
        const float w = kernel[t];
        if (!(std::fabs(w) < static_cast<float>(kExactBelow)) || w != std::trunc(w)) return -1;
        sum += static_cast<std::int64_t>(std::fabs(w));
        if (sum >= kExactBelow) return -1;
    }
    return sum;
}

// 3 x 3 kernels that a quarter turn and a mirror leave unchanged.
bool symmetric3x3(const float* kernel) {
    const float corner = kernel[0], edge = kernel[1];
    return kernel[2] == corner && kernel[6] == corner && kernel[8] == corner && kernel[3] == edge &&
           kernel[5] == edge && kernel[7] == edge;
}

}  // namespace
}  // namespace edgeview::detail
#endif

HWY_BEFORE_NAMESPACE();
namespace edgeview::detail::HWY_NAMESPACE {
namespace {

// A symmetric 3 x 3 kernel stamped out for the kinds of its corner and edge weights.
template <template <int, int> class Kernel, int corners, typename... Args>
void withEdges(int edges, Args... args) {
    switch (edges) {
        case kZeroWeight:
            return Kernel<corners, kZeroWeight>::run(args...);
        case kPlusOne:
            return Kernel<corners, kPlusOne>::run(args...);
        case kMinusOne:
            return Kernel<corners, kMinusOne>::run(args...);
        default:
            return Kernel<corners, kWeighted>::run(args...);
    }
}
template <template <int, int> class Kernel, typename... Args>
void withWeightKinds(const float* kernel, Args... args) {
    const int edges = weightKind(kernel[1]);
    switch (weightKind(kernel[0])) {
        case kZeroWeight:
            return withEdges<Kernel, kZeroWeight>(edges, args...);
        case kPlusOne:
            return withEdges<Kernel, kPlusOne>(edges, args...);
        case kMinusOne:
            return withEdges<Kernel, kMinusOne>(edges, args...);
        default:
            return withEdges<Kernel, kWeighted>(edges, args...);
    }
}
template <int corners, int edges>
struct Symmetric3x3 {
    template <typename... Args>
    static void run(Args... args) {
        convolveSymmetric3x3<corners, edges>(args...);
    }
};
template <int corners, int edges>
struct Symmetric3x3Bytes {
    template <typename... Args>
    static void run(Args... args) {
        convolveSymmetric3x3Bytes<corners, edges>(args...);
    }
};

// The vector kernels for rows [y0, y1), best first, or false when none applies:
// - integer kernels: integer sources with integer weights (see integerWeightSum);
// - strips: every pixel in vectors, from zero-padded rows. A padding term is 0 * weight,
//   which is +-0 when the weight is finite, and adding +-0 to a sum that starts at +0 never
//   changes it (such a sum is never -0), so the bits are the border rule's. Needs a finite
//   kernel small enough to list, and a ring that holds at least one vector per row;
// - interior: the pixels whose taps all lie inside the image in vectors, straight from the
//   source; the border by the plain twin.
template <Order order, typename V, typename Terms>
bool convolveWithLanes(const V& v, const Terms& terms, const typename Terms::Source* source,
                       typename Terms::Source* destination, std::int64_t width, std::int64_t height,
                       const typename V::Kernel* kernel, std::int64_t kernelWidth,
                       std::int64_t kernelHeight, std::int64_t y0, std::int64_t y1) {
    using Source = typename Terms::Source;
    const std::int64_t lanes = static_cast<std::int64_t>(v.lanes());
    const std::int64_t taps = kernelWidth * kernelHeight;
    const std::int64_t cx = kernelWidth / 2, cy = kernelHeight / 2;
    if constexpr (V::skipsZeros && std::is_same_v<typename V::Kernel, float>) {
        const std::int64_t weightSum = integerWeightSum(kernel, taps);
        if (width >= lanes && taps <= kMaxListedTaps && weightSum >= 0) {
            const std::uint32_t bound =
                weightSum == 0 ? std::numeric_limits<std::uint32_t>::max()
                               : static_cast<std::uint32_t>((kExactBelow - 1) / weightSum);
            const std::int64_t capacity = kRingBytes / sizeof(std::int32_t);
            const std::int64_t stripWidth =
                (capacity / kernelHeight - (kernelWidth - 1)) / lanes * lanes;
            // 8- and 16-bit rows have no per-row fallback: their whole range must be exact.
            const bool rangeFits =
                std::is_same_v<Source, std::int32_t> || bound >= std::numeric_limits<Source>::max();
            if constexpr (std::is_same_v<Source, std::uint8_t>) {
                // Bytes with weights small enough for 16-bit sums, straight from the source.
                const std::int64_t wordLanes =
                    static_cast<std::int64_t>(hn::Lanes(hn::ScalableTag<std::int16_t>()));
                if (255 * weightSum < 32768 && width - (kernelWidth - 1) >= wordLanes) {
                    convolveWords<order>(WordsToBytes{}, source, destination, width, height, kernel,
                                         kernelWidth, kernelHeight, y0, y1);
                    return true;
                }
            }
            if (stripWidth >= lanes && rangeFits) {
                if constexpr (std::is_same_v<Source, std::int32_t>) {
                    // 32-bit rows need no widening: the interior reads the source itself.
                    const std::int64_t left = kernelWidth - 1 - cx, right = width - cx;
                    if (kernelWidth == 3 && kernelHeight == 3 && height >= 3 &&
                        width - 2 >= lanes && symmetric3x3(kernel)) {
                        for (const std::int64_t edge : {std::int64_t{0}, height - 1})
                            if (edge >= y0 && edge < y1)
                                convolveInt32Interior<order>(v, source, destination, width, height,
                                                             kernel, 3, 3, bound, left, right, edge,
                                                             edge + 1);
                        withWeightKinds<Symmetric3x3>(kernel, v, source, destination, width, height,
                                                      kernel, bound, y0, y1);
                        return true;
                    }
                    if (left <= lanes && cx <= lanes && right - left >= lanes) {
                        convolveInt32Interior<order>(v, source, destination, width, height, kernel,
                                                     kernelWidth, kernelHeight, bound, left, right,
                                                     y0, y1);
                        return true;
                    }
                }
                convolveIntegerStrips<order>(v, source, destination, width, height, kernel,
                                             kernelWidth, kernelHeight, stripWidth, bound, y0, y1);
                return true;
            }
        }
    }
    if (width >= lanes && taps <= kMaxListedTaps && allFinite(kernel, taps)) {
        const std::int64_t capacity = kRingBytes / sizeof(typename V::Element);
        const std::int64_t stripWidth =
            (capacity / kernelHeight - (kernelWidth - 1)) / lanes * lanes;
        if (stripWidth >= lanes) {
            convolveStrips<order>(v, source, destination, width, height, kernel, kernelWidth,
                                  kernelHeight, stripWidth, y0, y1);
            return true;
        }
    }
    const Rect inner{std::max(kernelHeight - 1 - cy, y0), std::min(height - cy, y1),
                     kernelWidth - 1 - cx, width - cx};
    if (inner.top >= inner.bottom || inner.right - inner.left < lanes) return false;
    convolveInterior<order>(v, source, destination, width, kernel, kernelWidth, kernelHeight,
                            inner);
    for (const Rect rect : {Rect{y0, inner.top, 0, width}, Rect{inner.bottom, y1, 0, width},
                            Rect{inner.top, inner.bottom, 0, inner.left},
                            Rect{inner.top, inner.bottom, inner.right, width}})
        convolvePlain<order>(terms, source, destination, width, height, kernelWidth, kernelHeight,
                             rect);
    return true;
}

template <Order order, typename T, typename K>
bool direct(const T* source, T* destination, std::int64_t width, std::int64_t height,
            const K* kernel, std::int64_t kernelWidth, std::int64_t kernelHeight, std::int64_t y0,
            std::int64_t y1) {
    return convolveWithLanes<order>(Lanes<T>{}, FloatTerms<T, K>{kernel}, source, destination,
                                    width, height, kernel, kernelWidth, kernelHeight, y0, y1);
}

}  // namespace

// The exported entries, one per member and order.
#define EDGEVIEW_DIRECT_ENTRY(NAME, ORDER, T, K)                                             \
    bool NAME(const T* source, T* destination, std::int64_t width, std::int64_t height,      \
              const K* kernel, std::int64_t kernelWidth, std::int64_t kernelHeight,          \
              std::int64_t y0, std::int64_t y1) {                                            \
        return direct<Order::ORDER>(source, destination, width, height, kernel, kernelWidth, \
                                    kernelHeight, y0, y1);                                   \
    }
EDGEVIEW_DIRECT_ENTRY(DirectUint8, Kernel, std::uint8_t, float)
EDGEVIEW_DIRECT_ENTRY(DirectUint16, Kernel, std::uint16_t, float)
EDGEVIEW_DIRECT_ENTRY(DirectInt32, Kernel, std::int32_t, float)
EDGEVIEW_DIRECT_ENTRY(DirectFloat, Kernel, float, float)
EDGEVIEW_DIRECT_ENTRY(DirectDouble, Kernel, double, double)
EDGEVIEW_DIRECT_ENTRY(SourceOrderUint8, Source, std::uint8_t, float)
EDGEVIEW_DIRECT_ENTRY(SourceOrderFloat, Source, float, float)
#undef EDGEVIEW_DIRECT_ENTRY

bool ZonedScaled(const std::uint8_t* source, std::uint8_t* destination, std::int64_t width,
                 std::int64_t height, const std::int32_t* kernel, float scale,
                 std::int64_t kernelWidth, std::int64_t kernelHeight, std::int64_t y0,
                 std::int64_t y1) {
    // Weights small enough for 16-bit sums: no wrap, and any order gives the same sum.
    std::int64_t magnitudes = 0;
    for (std::int64_t t = 0; t < kernelWidth * kernelHeight && magnitudes < 32768; ++t)
        magnitudes += kernel[t] < 0 ? -std::int64_t{kernel[t]} : kernel[t];
    if (255 * magnitudes < 32768 && kernelWidth * kernelHeight <= kMaxListedTaps &&
        width - (kernelWidth - 1) >=
            static_cast<std::int64_t>(hn::Lanes(hn::ScalableTag<std::int16_t>()))) {
        convolveWords<Order::Kernel>(WordsScaled{scale}, source, destination, width, height, kernel,
                                     kernelWidth, kernelHeight, y0, y1);
        return true;
    }
    return convolveWithLanes<Order::Kernel>(ScaledBytes{{}, scale}, IntegerTerms{kernel, scale},
                                            source, destination, width, height, kernel, kernelWidth,
                                            kernelHeight, y0, y1);
}

bool Line(const float* source, float* destination, std::int64_t first, std::int64_t last,
          const float* kernel, std::int64_t kernelLength) {
    if (last - first < static_cast<std::int64_t>(FloatSums{}.lanes())) return false;
    convolveLineLanes(source, destination, first, last, kernel, kernelLength);
    return true;
}

// Rows [y0, y1) of [1, height - 1) of a symmetric 3 x 3 kernel whose 16-bit sums of 8-bit
// pixels are exact; the caller checks the kernel.
bool Symmetric3x3FromBytes(const std::uint8_t* source, std::int32_t* destination,
                           std::int64_t width, std::int64_t height, const float* kernel,
                           std::int64_t y0, std::int64_t y1) {
    if (height < 3 ||
        width < static_cast<std::int64_t>(hn::Lanes(hn::ScalableTag<std::int16_t>())) + 2)
        return false;
    withWeightKinds<Symmetric3x3Bytes>(kernel, source, destination, width, height, kernel, y0, y1);
    return true;
}

// Any kernel of integer weights small enough for 16-bit sums of 8-bit pixels, rows [y0, y1).
bool WordsFromBytes(const std::uint8_t* source, std::int32_t* destination, std::int64_t width,
                    std::int64_t height, const float* kernel, std::int64_t kernelWidth,
                    std::int64_t kernelHeight, std::int64_t y0, std::int64_t y1) {
    const std::int64_t taps = kernelWidth * kernelHeight;
    if (taps > kMaxListedTaps) return false;
    const std::int64_t weightSum = integerWeightSum(kernel, taps);
    if (weightSum < 0 || 255 * weightSum >= 32768 ||
        width - (kernelWidth - 1) <
            static_cast<std::int64_t>(hn::Lanes(hn::ScalableTag<std::int16_t>())))
        return false;
    convolveWords<Order::Kernel>(WordsToInts{}, source, destination, width, height, kernel,
                                 kernelWidth, kernelHeight, y0, y1);
    return true;
}

}  // namespace edgeview::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace edgeview::detail {

HWY_EXPORT(DirectUint8);
HWY_EXPORT(DirectUint16);
HWY_EXPORT(DirectInt32);
HWY_EXPORT(DirectFloat);
HWY_EXPORT(DirectDouble);
HWY_EXPORT(SourceOrderUint8);
HWY_EXPORT(SourceOrderFloat);
HWY_EXPORT(ZonedScaled);
HWY_EXPORT(Line);
HWY_EXPORT(Symmetric3x3FromBytes);
HWY_EXPORT(WordsFromBytes);

namespace {
bool vectorTarget() {
    return simd::activeTarget() != simd::Target::Scalar;
}
}  // namespace

// Only the 8-bit and float members have a source order; the others name their one kernel twice.
#define EDGEVIEW_DIRECT_DISPATCH(T, K, KERNEL_ORDER, SOURCE_ORDER)                              \
    bool convolveDirectVector(Order order, const T* source, T* destination, std::int64_t width, \
                              std::int64_t height, const K* kernel, std::int64_t kernelWidth,   \
                              std::int64_t kernelHeight, std::int64_t y0, std::int64_t y1) {    \
        if (!vectorTarget()) return false;                                                      \
        if (order == Order::Kernel)                                                             \
            return EDGEVIEW_DISPATCH(KERNEL_ORDER)(source, destination, width, height, kernel,  \
                                                   kernelWidth, kernelHeight, y0, y1);          \
        return EDGEVIEW_DISPATCH(SOURCE_ORDER)(source, destination, width, height, kernel,      \
                                               kernelWidth, kernelHeight, y0, y1);              \
    }
EDGEVIEW_DIRECT_DISPATCH(std::uint8_t, float, DirectUint8, SourceOrderUint8)
EDGEVIEW_DIRECT_DISPATCH(std::uint16_t, float, DirectUint16, DirectUint16)
EDGEVIEW_DIRECT_DISPATCH(std::int32_t, float, DirectInt32, DirectInt32)
EDGEVIEW_DIRECT_DISPATCH(float, float, DirectFloat, SourceOrderFloat)
EDGEVIEW_DIRECT_DISPATCH(double, double, DirectDouble, DirectDouble)
#undef EDGEVIEW_DIRECT_DISPATCH

bool convolveZonedVector(const std::uint8_t* source, std::uint8_t* destination, std::int64_t width,
                         std::int64_t height, const std::int32_t* kernel, float scale,
                         std::int64_t kernelWidth, std::int64_t kernelHeight, std::int64_t y0,
                         std::int64_t y1) {
    if (!vectorTarget()) return false;
    return EDGEVIEW_DISPATCH(ZonedScaled)(source, destination, width, height, kernel, scale,
                                          kernelWidth, kernelHeight, y0, y1);
}

bool convolveLineVector(const float* source, float* destination, std::int64_t first,
                        std::int64_t last, const float* kernel, std::int64_t kernelLength) {
    if (!vectorTarget()) return false;
    return EDGEVIEW_DISPATCH(Line)(source, destination, first, last, kernel, kernelLength);
}

bool symmetric3x3FromBytesVector(const std::uint8_t* source, std::int32_t* destination,
                                 std::int64_t width, std::int64_t height, const float* kernel,
                                 std::int64_t y0, std::int64_t y1) {
    if (!vectorTarget()) return false;
    return EDGEVIEW_DISPATCH(Symmetric3x3FromBytes)(source, destination, width, height, kernel, y0,
                                                    y1);
}

bool wordsFromBytesVector(const std::uint8_t* source, std::int32_t* destination, std::int64_t width,
                          std::int64_t height, const float* kernel, std::int64_t kernelWidth,
                          std::int64_t kernelHeight, std::int64_t y0, std::int64_t y1) {
    if (!vectorTarget()) return false;
    return EDGEVIEW_DISPATCH(WordsFromBytes)(source, destination, width, height, kernel,
                                             kernelWidth, kernelHeight, y0, y1);
}

}  // namespace edgeview::detail
#endif  // HWY_ONCE
