// Lanes of the integer-kernel zoned member, compiled once per target: the strip and interior
// kernels of direct_kernels-inl.h run over them. (The float-kernel zoned member is
// convolveImage's 8-bit member and runs its kernels.)
#if defined(EDGEVIEW_FILTERS_ZONED_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef EDGEVIEW_FILTERS_ZONED_LANES_INL_H_
#undef EDGEVIEW_FILTERS_ZONED_LANES_INL_H_
#else
#define EDGEVIEW_FILTERS_ZONED_LANES_INL_H_
#endif

#include <cstddef>
#include <cstdint>

#include <hwy/highway.h>

#include <edgeview/filters/conversion-inl.h>
#include <edgeview/filters/direct_lanes-inl.h>

HWY_BEFORE_NAMESPACE();
namespace edgeview::detail::HWY_NAMESPACE {
// Wrapping int32 products and sums, converted per output by the member's scaled rule.
struct ScaledBytes {
    using D = hn::ScalableTag<std::int32_t>;
    using Source = std::uint8_t;
    using Sum = hn::Vec<D>;
    using Weight = Sum;
    using Kernel = std::int32_t;
    using Element = std::int32_t;
    static constexpr bool skipsZeros = true;
    D d;
    float scale;
    HWY_INLINE std::size_t lanes() const { return hn::Lanes(d); }
    static Element widen(std::uint8_t value) { return value; }
    HWY_INLINE Sum loadElement(const std::int32_t* p) const { return hn::LoadU(d, p); }
    HWY_INLINE void storeElement(std::int32_t* p, Sum values) const { hn::StoreU(values, d, p); }
    HWY_INLINE Sum zero() const { return hn::Zero(d); }
    HWY_INLINE Weight weight(std::int32_t entry) const { return hn::Set(d, entry); }
    HWY_INLINE Sum load(const std::uint8_t* p) const {
        return hn::PromoteTo(d, hn::LoadU(hn::Rebind<std::uint8_t, D>(), p));
    }
    HWY_INLINE Sum addTerm(Sum sum, Sum values, Weight weight) const {
        return hn::Add(sum, hn::Mul(values, weight));
    }
    HWY_INLINE void store(std::uint8_t* out, Sum sum) const {
        const hn::Rebind<float, D> df;
        const auto scaled = hn::Mul(hn::ConvertTo(df, sum), hn::Set(df, scale));
        storeLowBytes(d, hn::BitCast(d, rule::scaledMagnitudeBits(df, scaled)), out);
    }
};

}  // namespace edgeview::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // per-target guard
