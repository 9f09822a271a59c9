// Lanes of the direct family's vector kernels, compiled once per target: how to load a run of
// source elements into lanes, form and add one term, and convert and store the sums. A term
// is a product added to the sum, never fused with it.
//
// The interface the kernels of direct_kernels-inl.h are written against (Lanes<T> here,
// ScaledBytes in zoned_lanes-inl.h):
//   Source, Kernel      the image's element and the kernel's entry
//   Sum, Weight         a vector of sums; a kernel entry in every lane (weight(entry))
//   Element             what the strip kernels buffer a source element as
//   skipsZeros          whether a zero weight may be left out: its terms add +-0 to a sum
//                       that is never -0 (not so for float rows, where 0 * inf is NaN)
//   lanes(), zero()     the vector's size; a vector of +0 sums
//   load(p)             lanes() source elements from p, converted to the sum type
//   addTerm(s, v, w)    s + v * w, rounded twice, never fused
//   store(out, s)       the member's conversion of the sums, lanes() destination elements
//   widen(value)        one source element as an Element
//   loadElement(p), storeElement(p, v)   lanes() buffered Elements
//   allFiniteStart(), keepFinite(f, v), allFinite(f)   (float and double rows only) whether
//                       every value stored in a strip's row is finite
// IntLanes<T> is the integer kernels' interface: widen(p) loads lanes() elements as int32,
// store(out, s) stores exact integer sums by the member's conversion, loadRing/storeRing move
// int32 rows, largerMagnitude/largest find a row's largest magnitude.
//
// Included once per target through foreach_target.h, hence the toggled guard.
#if defined(EDGEVIEW_FILTERS_DIRECT_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef EDGEVIEW_FILTERS_DIRECT_LANES_INL_H_
#undef EDGEVIEW_FILTERS_DIRECT_LANES_INL_H_
#else
#define EDGEVIEW_FILTERS_DIRECT_LANES_INL_H_
#endif

#include <cstddef>
#include <cstdint>
#include <limits>

#include <hwy/highway.h>

#include <edgeview/filters/conversion-inl.h>

HWY_BEFORE_NAMESPACE();
namespace edgeview::detail::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
namespace rule = ::edgeview::HWY_NAMESPACE;  // the family's conversions

// The low 8 (16) bits of each int32 lane: the exact integer sums' stores.
template <class DI>
HWY_INLINE void storeLowBytes(DI di, hn::Vec<DI> v, std::uint8_t* out) {
    const hn::Rebind<std::uint8_t, DI> d8;
    hn::StoreU(hn::TruncateTo(d8, hn::BitCast(hn::RebindToUnsigned<DI>(), v)), d8, out);
    (void)di;
}
template <class DI>
HWY_INLINE void storeLowWords(DI di, hn::Vec<DI> v, std::uint16_t* out) {
    const hn::Rebind<std::uint16_t, DI> d16;
    hn::StoreU(hn::TruncateTo(d16, hn::BitCast(hn::RebindToUnsigned<DI>(), v)), d16, out);
    (void)di;
}

// Float sums; the strip kernels buffer source elements converted to float.
struct FloatSums {
    using D = hn::ScalableTag<float>;
    using Sum = hn::Vec<D>;
    using Weight = Sum;
    using Kernel = float;
    using Element = float;
    D d;
    HWY_INLINE std::size_t lanes() const { return hn::Lanes(d); }
    template <typename S>
    static Element widen(S value) {
        return static_cast<float>(value);
    }
    HWY_INLINE Sum loadElement(const float* p) const { return hn::LoadU(d, p); }
    HWY_INLINE void storeElement(float* p, Sum values) const { hn::StoreU(values, d, p); }
    // Lanes holding NaN or an infinity, accumulated.
    // Whether every lane seen so far is finite: a mask kept as a vector, all set at first.
    HWY_INLINE Sum allFiniteStart() const {
        return hn::BitCast(d, hn::Set(hn::RebindToUnsigned<D>(), ~0u));
    }
    HWY_INLINE Sum keepFinite(Sum finite, Sum values) const {
        const auto infinity = hn::Set(d, std::numeric_limits<float>::infinity());
        return hn::And(finite, hn::VecFromMask(d, hn::Lt(hn::Abs(values), infinity)));
    }
    HWY_INLINE bool allFinite(Sum finite) const { return hn::AllTrue(d, hn::MaskFromVec(finite)); }
    HWY_INLINE Sum zero() const { return hn::Zero(d); }
    HWY_INLINE Weight weight(float entry) const { return hn::Set(d, entry); }
    HWY_INLINE Sum addTerm(Sum sum, Sum values, Weight weight) const {
        return hn::Add(hn::Mul(values, weight), sum);
    }
};

template <typename T>
struct Lanes;

template <>
struct Lanes<std::uint8_t> : FloatSums {
    using Source = std::uint8_t;
    static constexpr bool skipsZeros = true;
    HWY_INLINE Sum load(const std::uint8_t* p) const {
        const hn::Rebind<std::int32_t, D> di;
        return hn::ConvertTo(d, hn::PromoteTo(di, hn::LoadU(hn::Rebind<std::uint8_t, D>(), p)));
    }
    HWY_INLINE void store(std::uint8_t* out, Sum sum) const { rule::storeSums(d, sum, out); }
};

template <>
struct Lanes<std::uint16_t> : FloatSums {
    using Source = std::uint16_t;
    static constexpr bool skipsZeros = true;
    HWY_INLINE Sum load(const std::uint16_t* p) const {
        const hn::Rebind<std::int32_t, D> di;
        const hn::Rebind<std::uint32_t, D> du;
        const auto words = hn::LoadU(hn::Rebind<std::uint16_t, D>(), p);
        return hn::ConvertTo(d, hn::BitCast(di, hn::PromoteTo(du, words)));
    }
    HWY_INLINE void store(std::uint16_t* out, Sum sum) const { rule::storeSums(d, sum, out); }
};

template <>
struct Lanes<std::int32_t> : FloatSums {
    using Source = std::int32_t;
    static constexpr bool skipsZeros = true;
    HWY_INLINE Sum load(const std::int32_t* p) const {
        return hn::ConvertTo(d, hn::LoadU(hn::Rebind<std::int32_t, D>(), p));
    }
    HWY_INLINE void store(std::int32_t* out, Sum sum) const { rule::storeSums(d, sum, out); }
};

template <>
struct Lanes<float> : FloatSums {
    using Source = float;
    static constexpr bool skipsZeros = false;
    HWY_INLINE Sum load(const float* p) const { return hn::LoadU(d, p); }
    HWY_INLINE void store(float* out, Sum sum) const { hn::StoreU(sum, d, out); }
};

template <>
struct Lanes<double> {
    using D = hn::ScalableTag<double>;
    using Source = double;
    using Sum = hn::Vec<D>;
    using Weight = Sum;
    using Kernel = double;
    using Element = double;
    static constexpr bool skipsZeros = false;
    D d;
    HWY_INLINE std::size_t lanes() const { return hn::Lanes(d); }
    static Element widen(double value) { return value; }
    HWY_INLINE Sum loadElement(const double* p) const { return hn::LoadU(d, p); }
    HWY_INLINE void storeElement(double* p, Sum values) const { hn::StoreU(values, d, p); }
    HWY_INLINE Sum allFiniteStart() const {
        return hn::BitCast(d, hn::Set(hn::RebindToUnsigned<D>(), ~std::uint64_t{0}));
    }
    HWY_INLINE Sum keepFinite(Sum finite, Sum values) const {
        const auto infinity = hn::Set(d, std::numeric_limits<double>::infinity());
        return hn::And(finite, hn::VecFromMask(d, hn::Lt(hn::Abs(values), infinity)));
    }
    HWY_INLINE bool allFinite(Sum finite) const { return hn::AllTrue(d, hn::MaskFromVec(finite)); }
    HWY_INLINE Sum zero() const { return hn::Zero(d); }
    HWY_INLINE Weight weight(double entry) const { return hn::Set(d, entry); }
    HWY_INLINE Sum load(const double* p) const { return hn::LoadU(d, p); }
    HWY_INLINE Sum addTerm(Sum sum, Sum values, Weight weight) const {
        return hn::Add(hn::Mul(values, weight), sum);
    }
    HWY_INLINE void store(double* out, Sum sum) const { hn::StoreU(sum, d, out); }
};

// Integer lanes of the exact integer kernels: int32 sums.
struct IntegerSums {
    using D = hn::ScalableTag<std::int32_t>;
    using Sum = hn::Vec<D>;
    D d;
    HWY_INLINE std::size_t lanes() const { return hn::Lanes(d); }
    HWY_INLINE Sum zero() const { return hn::Zero(d); }
    HWY_INLINE Sum set1(std::int32_t value) const { return hn::Set(d, value); }
    HWY_INLINE Sum add(Sum a, Sum b) const { return hn::Add(a, b); }
    HWY_INLINE Sum sub(Sum a, Sum b) const { return hn::Sub(a, b); }
    HWY_INLINE Sum mul(Sum a, Sum b) const { return hn::Mul(a, b); }
    HWY_INLINE Sum loadRing(const std::int32_t* p) const { return hn::LoadU(d, p); }
    HWY_INLINE void storeRing(std::int32_t* p, Sum values) const { hn::StoreU(values, d, p); }
    // Compared unsigned, so |-2^31| = 2^31 counts as the largest and a negative value as huge.
    HWY_INLINE Sum largerUnsigned(Sum largest, Sum values) const {
        const hn::RebindToUnsigned<D> du;
        return hn::BitCast(d, hn::Max(hn::BitCast(du, largest), hn::BitCast(du, values)));
    }
    HWY_INLINE Sum largerMagnitude(Sum largest, Sum values) const {
        return largerUnsigned(largest, hn::Abs(values));
    }
    HWY_INLINE std::uint32_t largest(Sum values) const {
        const hn::RebindToUnsigned<D> du;
        return hn::GetLane(hn::MaxOfLanes(du, hn::BitCast(du, values)));
    }
};

template <typename T>
struct IntLanes;

// Below 2^23 the float conversions of a sum s give s itself (8 and 16 bits: |s|, low bits).
template <>
struct IntLanes<std::uint8_t> : IntegerSums {
    using Source = std::uint8_t;
    HWY_INLINE Sum widen(const std::uint8_t* p) const {
        return hn::PromoteTo(d, hn::LoadU(hn::Rebind<std::uint8_t, D>(), p));
    }
    HWY_INLINE void store(std::uint8_t* out, Sum sum) const { storeLowBytes(d, hn::Abs(sum), out); }
};

template <>
struct IntLanes<std::uint16_t> : IntegerSums {
    using Source = std::uint16_t;
    HWY_INLINE Sum widen(const std::uint16_t* p) const {
        const hn::RebindToUnsigned<D> du;
        return hn::BitCast(d, hn::PromoteTo(du, hn::LoadU(hn::Rebind<std::uint16_t, D>(), p)));
    }
    HWY_INLINE void store(std::uint16_t* out, Sum sum) const {
        storeLowWords(d, hn::Abs(sum), out);
    }
};

template <>
struct IntLanes<std::int32_t> : IntegerSums {
    using Source = std::int32_t;
    HWY_INLINE Sum widen(const std::int32_t* p) const { return loadRing(p); }
    HWY_INLINE void store(std::int32_t* out, Sum sum) const { storeRing(out, sum); }
};

}  // namespace edgeview::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // per-target guard
