// The gradient magnitude on Highway: one body for every target.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "edgeview/gradient/magnitude_kernels.cpp"
#include <edgeview/runtime/simd_targets.h>  // before any Highway header

#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <edgeview/filters/conversion-inl.h>
#include <edgeview/gradient/magnitude_kernels.h>

HWY_BEFORE_NAMESPACE();
namespace edgeview::HWY_NAMESPACE {
namespace {

// Elements [begin, end) in whole vectors of d; returns where it stopped. The same operations
// in the same order as the plain pass (products, sum, sqrt, + 0.5: each correctly rounded).
template <class DF>
std::ptrdiff_t magnitudeSpan(DF df, const std::int32_t* dx, const std::int32_t* dy,
                             std::int32_t* magnitude, std::ptrdiff_t begin, std::ptrdiff_t end) {
    const hn::RebindToSigned<DF> di;
    const auto half = hn::Set(df, 0.5f);
    const auto lanes = static_cast<std::ptrdiff_t>(hn::Lanes(df));
    std::ptrdiff_t i = begin;
    for (; i + lanes <= end; i += lanes) {
        const auto x = hn::ConvertTo(df, hn::LoadU(di, dx + i));
        const auto y = hn::ConvertTo(df, hn::LoadU(di, dy + i));
        const auto squares = hn::Add(hn::Mul(x, x), hn::Mul(y, y));
        hn::StoreU(truncateToInt32(df, hn::Add(hn::Sqrt(squares), half)), di, magnitude + i);
    }
    return i;
}

void magnitudeRows(const std::int32_t* dx, const std::int32_t* dy, std::int32_t* magnitude,
                   std::ptrdiff_t width, std::ptrdiff_t y0, std::ptrdiff_t y1) {
    // Rows are contiguous: one run over their elements, the tail one lane at a time.
    const std::ptrdiff_t end = y1 * width;
    const std::ptrdiff_t done =
        magnitudeSpan(hn::ScalableTag<float>(), dx, dy, magnitude, y0 * width, end);
    magnitudeSpan(hn::CappedTag<float, 1>(), dx, dy, magnitude, done, end);
}

}  // namespace
}  // namespace edgeview::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace edgeview {
HWY_EXPORT(magnitudeRows);

void magnitudeRowsVector(const std::int32_t* dx, const std::int32_t* dy, std::int32_t* magnitude,
                         std::ptrdiff_t width, std::ptrdiff_t y0, std::ptrdiff_t y1) {
    EDGEVIEW_DISPATCH(magnitudeRows)(dx, dy, magnitude, width, y0, y1);
}

}  // namespace edgeview
#endif  // HWY_ONCE
