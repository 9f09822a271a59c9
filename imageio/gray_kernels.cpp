// Colour to gray on Highway: one body for every target. The sums are the plain rule's own
// double operations in the same order (no fused multiply-add), so every lane rounds as the
// plain code does, halfway cases included.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "edgeview/imageio/gray_kernels.cpp"
#include <edgeview/runtime/simd_targets.h>  // before any Highway header

#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <edgeview/imageio/gray.h>

HWY_BEFORE_NAMESPACE();
namespace edgeview::HWY_NAMESPACE {
namespace {
namespace hn = hwy::HWY_NAMESPACE;

// One vector of bytes per channel is taken apart into planes on the stack, then weighed a
// double vector at a time: no lane widens further than double holds.
template <int kChannels>
std::int64_t grayRun(const std::uint8_t* pixels, std::uint8_t* gray, std::int64_t begin,
                     std::int64_t end) {
    const hn::ScalableTag<std::uint8_t> d8;
    const hn::ScalableTag<double> d64;
    const hn::Rebind<std::int32_t, decltype(d64)> d32;
    const hn::Rebind<std::uint8_t, decltype(d64)> dq8;
    const std::int64_t bytes = static_cast<std::int64_t>(hn::Lanes(d8));
    const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(d64));
    const auto red = hn::Set(d64, 0.299), green = hn::Set(d64, 0.587), blue = hn::Set(d64, 0.114);
    const auto half = hn::Set(d64, 0.5);
    const auto white = hn::Set(d32, 255);
    HWY_ALIGN std::uint8_t planes[3][HWY_MAX_BYTES];
    std::int64_t i = begin;
    for (; i + bytes <= end; i += bytes) {
        const std::uint8_t* in = pixels + i * kChannels;
        hn::Vec<decltype(d8)> r, g, b;
        if constexpr (kChannels == 3) {
            hn::LoadInterleaved3(d8, in, r, g, b);
        } else {
            hn::Vec<decltype(d8)> alpha;
            hn::LoadInterleaved4(d8, in, r, g, b, alpha);
        }
        hn::Store(r, d8, planes[0]);
        hn::Store(g, d8, planes[1]);
        hn::Store(b, d8, planes[2]);
        for (std::int64_t j = 0; j < bytes; j += lanes) {
            const auto rd = hn::PromoteTo(d64, hn::PromoteTo(d32, hn::LoadU(dq8, planes[0] + j)));
            const auto gd = hn::PromoteTo(d64, hn::PromoteTo(d32, hn::LoadU(dq8, planes[1] + j)));
            const auto bd = hn::PromoteTo(d64, hn::PromoteTo(d32, hn::LoadU(dq8, planes[2] + j)));
            const auto luma =
                hn::Add(hn::Add(hn::Mul(red, rd), hn::Mul(green, gd)), hn::Mul(blue, bd));
            // Truncation toward zero, as the plain cast; the sum never passes 255.5.
            const auto level = hn::Min(hn::DemoteTo(d32, hn::Add(luma, half)), white);
            hn::StoreU(hn::DemoteTo(dq8, level), dq8, gray + i + j);
        }
    }
    return i;
}

std::int64_t grayFromColour(const std::uint8_t* pixels, int channels, std::uint8_t* gray,
                            std::int64_t begin, std::int64_t end) {
    return channels == 4 ? grayRun<4>(pixels, gray, begin, end)
                         : grayRun<3>(pixels, gray, begin, end);
}

}  // namespace
}  // namespace edgeview::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace edgeview::imageio {
HWY_EXPORT(grayFromColour);

std::int64_t grayFromColourVector(const std::uint8_t* pixels, int channels, std::uint8_t* gray,
                                  std::int64_t begin, std::int64_t end) {
    return EDGEVIEW_DISPATCH(grayFromColour)(pixels, channels, gray, begin, end);
}

}  // namespace edgeview::imageio
#endif  // HWY_ONCE
