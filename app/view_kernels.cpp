// The Laplacian view pass on Highway: one body for every target.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "edgeview/app/view_kernels.cpp"
#include <edgeview/runtime/simd_targets.h>  // before any Highway header

#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>

#include <edgeview/app/view_kernels.h>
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

}  // namespace
}  // namespace edgeview::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace edgeview {
HWY_EXPORT(deriveViews);

std::int64_t deriveViewsVector(const std::int32_t* laplacian, std::uint8_t* view,
                               std::uint8_t* magnitude, std::int64_t begin, std::int64_t end,
                               LaplacianExtremes& extremes) {
    return EDGEVIEW_DISPATCH(deriveViews)(laplacian, view, magnitude, begin, end, extremes);
}

}  // namespace edgeview
#endif  // HWY_ONCE
