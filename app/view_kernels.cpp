// The Laplacian step's vector kernels on Highway, one body for every target: the view pass
// over a 32-bit Laplacian, and the whole step in one pass from the smoothed bytes.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "edgeview/app/view_kernels.cpp"
#include <edgeview/runtime/simd_targets.h>  // before any Highway header

#include <hwy/cache_control.h>
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <edgeview/app/view_kernels.h>
#include <edgeview/filters/direct_taps.h>
#include <edgeview/filters/symmetric3x3_kernels-inl.h>
#include <edgeview/runtime/pack-inl.h>

HWY_BEFORE_NAMESPACE();
namespace edgeview::HWY_NAMESPACE {
namespace {

// 127, not 128: zero shows as 127 (as in the plain pass).
constexpr std::int16_t kViewOffset = 127;

// Saturating packs do the clamping: each int32 is first narrowed to int16 with saturation,
// which keeps every value on the same side of the 0..255 limits; 127 is added with int16
// saturation and the byte pack clamps to 0..255. The magnitude is the int16 absolute value
// taken as unsigned (so -32768 counts as 32768) capped at 255.
std::int64_t deriveViews(const std::int32_t* laplacian, std::uint8_t* view, std::uint8_t* magnitude,
                         std::int64_t begin, std::int64_t end, LaplacianExtremes& extremes) {
    const hn::ScalableTag<std::int32_t> d32;
    const hn::Repartition<std::int16_t, decltype(d32)> d16;
    const hn::Repartition<std::uint16_t, decltype(d32)> du16;
    const hn::Repartition<std::uint8_t, decltype(d32)> d8;
    const auto offset = hn::Set(d16, kViewOffset);
    const auto limit = hn::Set(du16, 255);
    const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(d32));
    // The extremes start at 0, as in the plain pass.
    auto low = hn::Zero(d32), high = hn::Zero(d32);
    std::int64_t i = begin;
    for (; i + 4 * lanes <= end; i += 4 * lanes) {
        const std::int32_t* in = laplacian + i;
        const auto a = hn::LoadU(d32, in), b = hn::LoadU(d32, in + lanes);
        const auto c = hn::LoadU(d32, in + 2 * lanes), d = hn::LoadU(d32, in + 3 * lanes);
        low = hn::Min(low, hn::Min(hn::Min(a, b), hn::Min(c, d)));
        high = hn::Max(high, hn::Max(hn::Max(a, b), hn::Max(c, d)));
        const auto ab = packSignedWords(d32, a, b), cd = packSignedWords(d32, c, d);
        const auto viewBytes =
            packUnsignedBytes(d16, hn::SaturatedAdd(ab, offset), hn::SaturatedAdd(cd, offset));
        const auto abMagnitude = hn::Min(hn::BitCast(du16, hn::Abs(ab)), limit);
        const auto cdMagnitude = hn::Min(hn::BitCast(du16, hn::Abs(cd)), limit);
        const auto magnitudeBytes =
            packUnsignedBytes(d16, hn::BitCast(d16, abMagnitude), hn::BitCast(d16, cdMagnitude));
        hn::StoreU(fourVectorOrder(d8, viewBytes), d8, view + i);
        hn::StoreU(fourVectorOrder(d8, magnitudeBytes), d8, magnitude + i);
    }
    extremes.minimum = std::min(extremes.minimum, hn::GetLane(hn::MinOfLanes(d32, low)));
    extremes.maximum = std::max(extremes.maximum, hn::GetLane(hn::MaxOfLanes(d32, high)));
    return i;
}

// The fused step sums its kernel as the symmetric 3 x 3 convolution does.
using ::edgeview::detail::kMinusOne;
using ::edgeview::detail::kPlusOne;
using ::edgeview::detail::kWeighted;
using ::edgeview::detail::kZeroWeight;
using ::edgeview::detail::HWY_NAMESPACE::symmetricSum;

// The sums are exact in 16-bit lanes (the caller bounds the weights), so the views come from
// them directly: view = sum + 127 and magnitude = |sum|, each packed with unsigned saturation
// (the clamps to 0..255); the 32-bit Laplacian is the sums widened. Each row goes in units of
// a vector of bytes: one at x = 1, then from the first column where the 32-bit Laplacian is
// aligned when it is streamed, and one ending at the last inner column, overlapping the one
// before it; the two edge columns one pixel at a time. Only the 32-bit Laplacian is streamed:
// on Zen 4 streaming the views as well made the step slower at every size.
template <int corners, int edges, bool stream>
HWY_NOINLINE void laplacianRows(const StepRows& r, LaplacianExtremes& extremes) {
    const hn::ScalableTag<std::uint8_t> d8;
    const hn::Repartition<std::int16_t, decltype(d8)> d16;
    const hn::Rebind<std::uint8_t, decltype(d16)> d8h;
    const hn::Half<decltype(d16)> d16h;
    const hn::Rebind<std::int32_t, decltype(d16h)> d32;
    using V16 = hn::Vec<decltype(d16)>;
    const std::int64_t block = static_cast<std::int64_t>(hn::Lanes(d8));
    const std::int64_t words = static_cast<std::int64_t>(hn::Lanes(d16));
    const std::int64_t ints = static_cast<std::int64_t>(hn::Lanes(d32));
    const V16 cornerWeight = hn::Set(d16, r.corner), edgeWeight = hn::Set(d16, r.edge);
    const V16 middleWeight = hn::Set(d16, r.middle), offset = hn::Set(d16, kViewOffset);
    const std::int64_t width = r.width, right = width - 1;
    V16 low = hn::Zero(d16), high = hn::Zero(d16);
    std::int32_t edgeLow = 0, edgeHigh = 0;
    for (std::int64_t y = r.y0; y < r.y1; ++y) {
        const std::int64_t start = y * width;
        const std::uint8_t* row = r.smoothed + start;
        const auto sum = [&](std::int64_t x) HWY_ATTR {
            const auto at = [&](std::int64_t dy, std::int64_t dx) HWY_ATTR {
                return hn::PromoteTo(d16, hn::LoadU(d8h, row + dy * width + x + dx));
            };
            return symmetricSum<corners, edges>(at, cornerWeight, edgeWeight, middleWeight);
        };
        const auto unit = [&](std::int64_t x, bool aligned) HWY_ATTR {
            const V16 a = sum(x), b = sum(x + words);
            low = hn::Min(low, hn::Min(a, b));
            high = hn::Max(high, hn::Max(a, b));
            const auto viewBytes =
                twoVectorOrder(d8, packUnsignedBytes(d16, hn::Add(a, offset), hn::Add(b, offset)));
            const auto magnitudeBytes =
                twoVectorOrder(d8, packUnsignedBytes(d16, hn::Abs(a), hn::Abs(b)));
            const std::int64_t i = start + x;
            const auto ints0 = hn::PromoteTo(d32, hn::LowerHalf(d16h, a));
            const auto ints1 = hn::PromoteTo(d32, hn::UpperHalf(d16h, a));
            const auto ints2 = hn::PromoteTo(d32, hn::LowerHalf(d16h, b));
            const auto ints3 = hn::PromoteTo(d32, hn::UpperHalf(d16h, b));
            hn::StoreU(viewBytes, d8, r.view + i);
            hn::StoreU(magnitudeBytes, d8, r.magnitude + i);
            if (stream && aligned) {
                hn::Stream(ints0, d32, r.laplacian + i);
                hn::Stream(ints1, d32, r.laplacian + i + ints);
                hn::Stream(ints2, d32, r.laplacian + i + 2 * ints);
                hn::Stream(ints3, d32, r.laplacian + i + 3 * ints);
            } else if (r.laplacian != nullptr) {
                hn::StoreU(ints0, d32, r.laplacian + i);
                hn::StoreU(ints1, d32, r.laplacian + i + ints);
                hn::StoreU(ints2, d32, r.laplacian + i + 2 * ints);
                hn::StoreU(ints3, d32, r.laplacian + i + 3 * ints);
            }
        };
        std::int64_t x = 1;
        if (stream) {
            // The first column whose 32-bit element starts a vector (the image is aligned).
            const std::int64_t aligned = (start + 1 + ints - 1) / ints * ints - start;
            if (aligned > 1) {
                unit(1, false);
                x = aligned;
            }
        }
        for (; x + block <= right; x += block)
            unit(x, true);
        if (x < right) unit(right - block, false);
        for (const std::int64_t edge : {std::int64_t{0}, right}) {
            const std::int64_t inner = edge == 0 ? 1 : right - 1;
            const std::uint8_t* up = row - width;
            const std::uint8_t* down = row + width;
            const std::int32_t v = r.middle * row[edge] +
                                   r.edge * (up[edge] + down[edge] + row[inner]) +
                                   r.corner * (up[inner] + down[inner]);
            edgeLow = std::min(edgeLow, v);
            edgeHigh = std::max(edgeHigh, v);
            if (r.laplacian != nullptr) r.laplacian[start + edge] = v;
            r.view[start + edge] = static_cast<std::uint8_t>(std::clamp(v + kViewOffset, 0, 255));
            r.magnitude[start + edge] = static_cast<std::uint8_t>(std::min(std::abs(v), 255));
        }
    }
    if constexpr (stream) hwy::FlushStream();
    extremes.minimum = std::min({extremes.minimum, edgeLow,
                                 static_cast<std::int32_t>(hn::GetLane(hn::MinOfLanes(d16, low)))});
    extremes.maximum =
        std::max({extremes.maximum, edgeHigh,
                  static_cast<std::int32_t>(hn::GetLane(hn::MaxOfLanes(d16, high)))});
}

template <int corners, int edges>
void laplacianRowsStreamed(const StepRows& r, bool stream, LaplacianExtremes& extremes) {
    if (stream)
        laplacianRows<corners, edges, true>(r, extremes);
    else
        laplacianRows<corners, edges, false>(r, extremes);
}

// The rows need a whole vector of bytes between the edge columns; streaming, a 32-bit
// Laplacian aligned to the vector.
bool laplacianViews(const StepRows& r, bool stream, LaplacianExtremes& extremes) {
    const std::int64_t block =
        static_cast<std::int64_t>(hn::Lanes(hn::ScalableTag<std::uint8_t>()));
    if (r.width < block + 2) return false;
    stream =
        stream && r.laplacian != nullptr &&
        reinterpret_cast<std::uintptr_t>(r.laplacian) % static_cast<std::uintptr_t>(block) == 0;
    // The modes' kernels get their own code; any other weights the general one.
    if (r.corner == 0 && r.edge == 1)
        laplacianRowsStreamed<kZeroWeight, kPlusOne>(r, stream, extremes);
    else if (r.corner == 0 && r.edge == -1)
        laplacianRowsStreamed<kZeroWeight, kMinusOne>(r, stream, extremes);
    else if (r.corner == 1 && r.edge == 1)
        laplacianRowsStreamed<kPlusOne, kPlusOne>(r, stream, extremes);
    else
        laplacianRowsStreamed<kWeighted, kWeighted>(r, stream, extremes);
    return true;
}

}  // namespace
}  // namespace edgeview::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace edgeview {
HWY_EXPORT(deriveViews);
HWY_EXPORT(laplacianViews);

std::int64_t deriveViewsVector(const std::int32_t* laplacian, std::uint8_t* view,
                               std::uint8_t* magnitude, std::int64_t begin, std::int64_t end,
                               LaplacianExtremes& extremes) {
    return EDGEVIEW_DISPATCH(deriveViews)(laplacian, view, magnitude, begin, end, extremes);
}

bool laplacianViewsVector(const std::uint8_t* smoothed, std::int32_t* laplacian, std::uint8_t* view,
                          std::uint8_t* magnitude, std::int64_t width, std::int64_t height,
                          const float* kernel, std::int64_t y0, std::int64_t y1, bool stream,
                          LaplacianExtremes& extremes) {
    if (y0 < 1 || y1 > height - 1 || y0 >= y1) return false;
    // Symmetric under a quarter turn and a mirror, in integers small enough that 255 times
    // their magnitudes, and the view's offset, stay within 16 bits.
    const float corner = kernel[0], edge = kernel[1], middle = kernel[4];
    for (const int i : {2, 6, 8})
        if (kernel[i] != corner) return false;
    for (const int i : {3, 5, 7})
        if (kernel[i] != edge) return false;
    for (const float w : {corner, edge, middle})
        if (w != std::trunc(w) || std::fabs(w) > 128) return false;
    if (255 * (4 * std::fabs(corner) + 4 * std::fabs(edge) + std::fabs(middle)) + 127 > 32767)
        return false;
    const StepRows rows{smoothed,
                        laplacian,
                        view,
                        magnitude,
                        width,
                        y0,
                        y1,
                        static_cast<std::int16_t>(corner),
                        static_cast<std::int16_t>(edge),
                        static_cast<std::int16_t>(middle)};
    return EDGEVIEW_DISPATCH(laplacianViews)(rows, stream, extremes);
}

}  // namespace edgeview
#endif  // HWY_ONCE
