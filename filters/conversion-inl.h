// The family's conversions of vector sums into destination elements, compiled per target: the
// vector form of filters/conversion.h, lane for lane the same bits. Every vector kernel
// converts through these. Included by kernel files after <hwy/highway.h>, once per target.

// Per-target include guard (the Highway convention for headers with vector code).
#if defined(EDGEVIEW_FILTERS_CONVERSION_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef EDGEVIEW_FILTERS_CONVERSION_INL_H_
#undef EDGEVIEW_FILTERS_CONVERSION_INL_H_
#else
#define EDGEVIEW_FILTERS_CONVERSION_INL_H_
#endif

#include <hwy/highway.h>

#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace edgeview::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

namespace detail {
#if HWY_ARCH_X86
// x86's truncating conversion already gives -2^31 (its "integer indefinite") for NaN and for
// every lane out of range: the rule itself, in one instruction.
template <size_t N>
HWY_INLINE hn::Vec128<std::int32_t, N> truncateLanes(hn::Vec128<float, N> value) {
    return hn::Vec128<std::int32_t, N>{_mm_cvttps_epi32(value.raw)};
}
#if HWY_TARGET <= HWY_AVX2
HWY_INLINE hn::Vec256<std::int32_t> truncateLanes(hn::Vec256<float> value) {
    return hn::Vec256<std::int32_t>{_mm256_cvttps_epi32(value.raw)};
}
#endif
#if HWY_TARGET <= HWY_AVX3
HWY_INLINE hn::Vec512<std::int32_t> truncateLanes(hn::Vec512<float> value) {
    return hn::Vec512<std::int32_t>{_mm512_cvttps_epi32(value.raw)};
}
#endif
#endif  // HWY_ARCH_X86
}  // namespace detail

// Truncation toward zero; NaN and lanes whose truncation leaves the 32-bit range give -2^31.
// Highway's ConvertTo saturates positive overflow to 2^31-1 instead, so elsewhere those lanes
// are replaced by -2^31 before converting (which converts it exactly).
template <class DF, hwy::EnableIf<sizeof(hn::TFromD<DF>) == 4>* = nullptr>
HWY_INLINE hn::VFromD<hn::RebindToSigned<DF>> truncateToInt32(DF df, hn::VFromD<DF> value) {
#if HWY_ARCH_X86
    (void)df;
    return detail::truncateLanes(value);
#else
    const auto lowest = hn::Set(df, -2147483648.0f);
    // 2^31 is exactly representable; everything in [-2^31, 2^31) truncates in range.
    const auto inRange = hn::And(hn::Ge(value, lowest), hn::Lt(value, hn::Set(df, 2147483648.0f)));
    return hn::ConvertTo(hn::RebindToSigned<DF>(), hn::IfThenElse(inRange, value, lowest));
#endif
}

// The same rule from double lanes into int32 lanes of the same count.
template <class DD, hwy::EnableIf<sizeof(hn::TFromD<DD>) == 8>* = nullptr>
HWY_INLINE hn::VFromD<hn::Rebind<std::int32_t, DD>> truncateToInt32(DD dd, hn::VFromD<DD> value) {
    const auto lowest = hn::Set(dd, -2147483648.0);
    const auto inRange = hn::And(hn::Gt(value, hn::Set(dd, -2147483649.0)),
                                 hn::Lt(value, hn::Set(dd, 2147483648.0)));
    return hn::DemoteTo(hn::Rebind<std::int32_t, DD>(), hn::IfThenElse(inRange, value, lowest));
}

// Rounds half away from zero in single precision; NaN takes the negative branch. Adding 0.5
// with the sign of the sum gives the same integers as choosing by sum >= 0: only -0 (0 either
// way) and NaN (-2^31 either way) take the other side.
template <class DF>
HWY_INLINE hn::VFromD<hn::RebindToSigned<DF>> toInt32(DF df, hn::VFromD<DF> sum) {
    const auto half = hn::Or(hn::And(sum, hn::Set(df, -0.0f)), hn::Set(df, 0.5f));
    return truncateToInt32(df, hn::Add(sum, half));
}

// Magnitude plus 0.5 in single precision, truncated; the caller keeps the low 8 or 16 bits
// (no clamping, values wrap).
template <class DF>
HWY_INLINE hn::VFromD<hn::RebindToUnsigned<DF>> magnitudeBits(DF df, hn::VFromD<DF> sum) {
    const hn::RebindToUnsigned<DF> du;
    return hn::BitCast(du, truncateToInt32(df, hn::Add(hn::Abs(sum), hn::Set(df, 0.5f))));
}

// The integer-kernel zoned member: given the sum already scaled in single precision, its
// magnitude plus 0.5 in double, truncated; the caller keeps the low 8 bits. Full vectors only.
template <class DF>
HWY_INLINE hn::VFromD<hn::RebindToUnsigned<DF>> scaledMagnitudeBits(DF /* tag */,
                                                                    hn::VFromD<DF> scaled) {
    const hn::Half<DF> dh;
    const hn::Rebind<double, decltype(dh)> dd;
    const hn::RebindToUnsigned<DF> du;
    const hn::Rebind<std::uint32_t, decltype(dh)> duh;
    const auto magnitude = hn::Abs(scaled);
    const auto half = hn::Set(dd, 0.5);
    const auto lower = hn::Add(hn::PromoteTo(dd, hn::LowerHalf(dh, magnitude)), half);
    const auto upper = hn::Add(hn::PromoteTo(dd, hn::UpperHalf(dh, magnitude)), half);
    return hn::Combine(du, hn::BitCast(duh, truncateToInt32(dd, upper)),
                       hn::BitCast(duh, truncateToInt32(dd, lower)));
}

// Stores the lanes of `sums` as destination elements of type T (the vector form of
// conversion::Store<T>); all Lanes(d) elements are written. Float sums for the integer types
// and float, double sums for double.
template <class DF>
HWY_INLINE void storeSums(DF df, hn::VFromD<DF> sums, std::uint8_t* destination) {
    const hn::Rebind<std::uint8_t, DF> d8;
    hn::StoreU(hn::TruncateTo(d8, magnitudeBits(df, sums)), d8, destination);
}

template <class DF>
HWY_INLINE void storeSums(DF df, hn::VFromD<DF> sums, std::uint16_t* destination) {
    const hn::Rebind<std::uint16_t, DF> d16;
    hn::StoreU(hn::TruncateTo(d16, magnitudeBits(df, sums)), d16, destination);
}

template <class DF>
HWY_INLINE void storeSums(DF df, hn::VFromD<DF> sums, std::int32_t* destination) {
    hn::StoreU(toInt32(df, sums), hn::RebindToSigned<DF>(), destination);
}

template <class D>
HWY_INLINE void storeSums(D d, hn::VFromD<D> sums, float* destination) {
    hn::StoreU(sums, d, destination);
}

template <class D>
HWY_INLINE void storeSums(D d, hn::VFromD<D> sums, double* destination) {
    hn::StoreU(sums, d, destination);
}

}  // namespace edgeview::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // per-target include guard
