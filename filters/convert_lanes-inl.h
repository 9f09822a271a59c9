// The family's conversions of sums into destination elements, on vectors of every target:
// NaN and values whose truncation leaves the 32-bit range become -2^31, as the plain
// conversions give (Highway's own ConvertTo saturates instead).
#if defined(EDGEVIEW_FILTERS_CONVERT_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef EDGEVIEW_FILTERS_CONVERT_LANES_INL_H_
#undef EDGEVIEW_FILTERS_CONVERT_LANES_INL_H_
#else
#define EDGEVIEW_FILTERS_CONVERT_LANES_INL_H_
#endif

#include <cstdint>
#include <limits>

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace edgeview::detail::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Lanes outside the range (NaN included) are first replaced by -2^31, which converts exactly.
template <class DF>
HWY_INLINE hn::Vec<hn::RebindToSigned<DF>> truncateToInt32(DF df, hn::Vec<DF> v) {
    const auto inRange =
        hn::And(hn::Ge(v, hn::Set(df, -2147483648.0f)), hn::Lt(v, hn::Set(df, 2147483648.0f)));
    return hn::ConvertTo(hn::RebindToSigned<DF>(),
                         hn::IfThenElse(inRange, v, hn::Set(df, -2147483648.0f)));
}

// Doubles to int32 lanes of half the vector's width.
template <class DD>
HWY_INLINE hn::Vec<hn::Rebind<std::int32_t, DD>> truncateDoubleToInt32(DD dd, hn::Vec<DD> v) {
    const auto inRange =
        hn::And(hn::Gt(v, hn::Set(dd, -2147483649.0)), hn::Lt(v, hn::Set(dd, 2147483648.0)));
    return hn::DemoteTo(hn::Rebind<std::int32_t, DD>(),
                        hn::IfThenElse(inRange, v, hn::Set(dd, -2147483648.0)));
}

// The low 8 (16) bits of each int32 lane.
template <class DI>
HWY_INLINE void storeLowBytes(DI di, hn::Vec<DI> v, std::uint8_t* out) {
    const auto low = hn::And(v, hn::Set(di, 0xFF));
    hn::StoreU(hn::DemoteTo(hn::Rebind<std::uint8_t, DI>(), low), hn::Rebind<std::uint8_t, DI>(),
               out);
}
template <class DI>
HWY_INLINE void storeLowWords(DI di, hn::Vec<DI> v, std::uint16_t* out) {
    const auto low = hn::And(v, hn::Set(di, 0xFFFF));
    hn::StoreU(hn::DemoteTo(hn::Rebind<std::uint16_t, DI>(), low), hn::Rebind<std::uint16_t, DI>(),
               out);
}

// |s| + 0.5 in single precision, truncated, low bits.
template <class DF>
HWY_INLINE void storeUint8(DF df, hn::Vec<DF> sum, std::uint8_t* out) {
    const hn::RebindToSigned<DF> di;
    storeLowBytes(di, truncateToInt32(df, hn::Add(hn::Abs(sum), hn::Set(df, 0.5f))), out);
}
template <class DF>
HWY_INLINE void storeUint16(DF df, hn::Vec<DF> sum, std::uint16_t* out) {
    const hn::RebindToSigned<DF> di;
    storeLowWords(di, truncateToInt32(df, hn::Add(hn::Abs(sum), hn::Set(df, 0.5f))), out);
}

// s + 0.5 where s >= 0, else (NaN included) s - 0.5, truncated.
template <class DF>
HWY_INLINE void storeInt32(DF df, hn::Vec<DF> sum, std::int32_t* out) {
    const hn::RebindToSigned<DF> di;
    const auto half =
        hn::IfThenElse(hn::Ge(sum, hn::Zero(df)), hn::Set(df, 0.5f), hn::Set(df, -0.5f));
    hn::StoreU(truncateToInt32(df, hn::Add(sum, half)), di, out);
}

// The integer-kernel zoned member: float(s) * scale, |.| widened to double, + 0.5 in
// double, truncated, low 8 bits.
// (Highway's one-lane fallback target has no halves; it never runs this kernel.)
#if HWY_TARGET != HWY_SCALAR
template <class DI>
HWY_INLINE void storeScaledUint8(DI di, hn::Vec<DI> sum, float scale, std::uint8_t* out) {
    const hn::Rebind<float, DI> df;
    const hn::Half<decltype(df)> dfh;
    const hn::Rebind<double, decltype(dfh)> dd;
    const auto magnitude = hn::Abs(hn::Mul(hn::ConvertTo(df, sum), hn::Set(df, scale)));
    const auto half = hn::Set(dd, 0.5);
    const auto low = hn::Add(hn::PromoteTo(dd, hn::LowerHalf(dfh, magnitude)), half);
    const auto high = hn::Add(hn::PromoteTo(dd, hn::UpperHalf(dfh, magnitude)), half);
    storeLowBytes(
        di, hn::Combine(di, truncateDoubleToInt32(dd, high), truncateDoubleToInt32(dd, low)), out);
}
#endif

}  // namespace edgeview::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // per-target guard
