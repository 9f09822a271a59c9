// Saturating packs between lane widths for the kernels that narrow several vectors at once,
// compiled per target. On x86 the packs work within each 128-bit block (one instruction each)
// and the kernels keep that order until one final permutation; elsewhere they keep element
// order throughout. Included by kernel files after <hwy/highway.h>, once per target.

#if defined(EDGEVIEW_FILTERS_PACK_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef EDGEVIEW_FILTERS_PACK_INL_H_
#undef EDGEVIEW_FILTERS_PACK_INL_H_
#else
#define EDGEVIEW_FILTERS_PACK_INL_H_
#endif

#include <hwy/highway.h>

#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace edgeview::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_ARCH_X86
namespace detail {
inline hn::Vec128<std::int16_t> packs32(hn::Vec128<std::int32_t> a, hn::Vec128<std::int32_t> b) {
    return hn::Vec128<std::int16_t>{_mm_packs_epi32(a.raw, b.raw)};
}
inline hn::Vec128<std::uint8_t> packus16(hn::Vec128<std::int16_t> a, hn::Vec128<std::int16_t> b) {
    return hn::Vec128<std::uint8_t>{_mm_packus_epi16(a.raw, b.raw)};
}
inline hn::Vec128<std::uint16_t> packus32(hn::Vec128<std::int32_t> a, hn::Vec128<std::int32_t> b) {
    return hn::Vec128<std::uint16_t>{_mm_packus_epi32(a.raw, b.raw)};
}
#if HWY_TARGET <= HWY_AVX2
inline hn::Vec256<std::uint16_t> packus32(hn::Vec256<std::int32_t> a, hn::Vec256<std::int32_t> b) {
    return hn::Vec256<std::uint16_t>{_mm256_packus_epi32(a.raw, b.raw)};
}
inline hn::Vec256<std::int16_t> packs32(hn::Vec256<std::int32_t> a, hn::Vec256<std::int32_t> b) {
    return hn::Vec256<std::int16_t>{_mm256_packs_epi32(a.raw, b.raw)};
}
inline hn::Vec256<std::uint8_t> packus16(hn::Vec256<std::int16_t> a, hn::Vec256<std::int16_t> b) {
    return hn::Vec256<std::uint8_t>{_mm256_packus_epi16(a.raw, b.raw)};
}
#endif
#if HWY_TARGET <= HWY_AVX3
inline hn::Vec512<std::uint16_t> packus32(hn::Vec512<std::int32_t> a, hn::Vec512<std::int32_t> b) {
    return hn::Vec512<std::uint16_t>{_mm512_packus_epi32(a.raw, b.raw)};
}
inline hn::Vec512<std::int16_t> packs32(hn::Vec512<std::int32_t> a, hn::Vec512<std::int32_t> b) {
    return hn::Vec512<std::int16_t>{_mm512_packs_epi32(a.raw, b.raw)};
}
inline hn::Vec512<std::uint8_t> packus16(hn::Vec512<std::int16_t> a, hn::Vec512<std::int16_t> b) {
    return hn::Vec512<std::uint8_t>{_mm512_packus_epi16(a.raw, b.raw)};
}
#endif
}  // namespace detail
#endif  // HWY_ARCH_X86

// int32 lanes of a and b to int16 lanes with signed saturation (block order on x86).
template <class DI32>
HWY_INLINE hn::VFromD<hn::Repartition<std::int16_t, DI32>> packSignedWords(DI32, hn::VFromD<DI32> a,
                                                                           hn::VFromD<DI32> b) {
#if HWY_ARCH_X86
    return detail::packs32(a, b);
#else
    const hn::Repartition<std::int16_t, DI32> d16;
    const hn::Half<decltype(d16)> half;
    return hn::Combine(d16, hn::DemoteTo(half, b), hn::DemoteTo(half, a));
#endif
}

// int16 lanes of a and b to uint8 lanes with unsigned saturation (block order on x86).
template <class DI16>
HWY_INLINE hn::VFromD<hn::Repartition<std::uint8_t, DI16>> packUnsignedBytes(DI16,
                                                                             hn::VFromD<DI16> a,
                                                                             hn::VFromD<DI16> b) {
#if HWY_ARCH_X86
    return detail::packus16(a, b);
#else
    const hn::Repartition<std::uint8_t, DI16> d8;
    const hn::Half<decltype(d8)> half;
    return hn::Combine(d8, hn::DemoteTo(half, b), hn::DemoteTo(half, a));
#endif
}

// int32 lanes of a and b to uint16 lanes with unsigned saturation (block order on x86).
template <class DI32>
HWY_INLINE hn::VFromD<hn::Repartition<std::uint16_t, DI32>> packUnsignedWords(DI32,
                                                                              hn::VFromD<DI32> a,
                                                                              hn::VFromD<DI32> b) {
#if HWY_ARCH_X86
    return detail::packus32(a, b);
#else
    const hn::Repartition<std::uint16_t, DI32> d16;
    const hn::Half<decltype(d16)> half;
    return hn::Combine(d16, hn::DemoteTo(half, b), hn::DemoteTo(half, a));
#endif
}

// The lanes of two vectors a, b packed by one of the packs above, put back in element order.
template <class D>
HWY_INLINE hn::VFromD<D> twoVectorOrder(D d, hn::VFromD<D> packed) {
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
    // Block k holds half a block each of a and b (block k of each).
    const hn::Repartition<std::uint64_t, D> d64;
#if HWY_TARGET == HWY_AVX2
    alignas(32) static constexpr std::uint64_t kOrder[4] = {0, 2, 1, 3};
#else
    alignas(64) static constexpr std::uint64_t kOrder[8] = {0, 2, 4, 6, 1, 3, 5, 7};
#endif
    return hn::BitCast(
        d, hn::TableLookupLanes(hn::BitCast(d64, packed), hn::SetTableIndices(d64, kOrder)));
#else
    (void)d;
    return packed;
#endif
}

// The bytes of four int32 vectors a, b, c, d packed as packUnsignedBytes(packSignedWords(a, b),
// packSignedWords(c, d)), put back in element order: a, b, c, d.
template <class D8>
HWY_INLINE hn::VFromD<D8> fourVectorOrder(D8 d8, hn::VFromD<D8> bytes) {
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3
    // Block k holds four bytes each of a, b, c, d (block k of each); gather each input's blocks.
    const hn::Repartition<std::int32_t, D8> d32;
#if HWY_TARGET == HWY_AVX2
    alignas(32) static constexpr std::int32_t kOrder[8] = {0, 4, 1, 5, 2, 6, 3, 7};
#else
    alignas(64) static constexpr std::int32_t kOrder[16] = {0, 4, 8,  12, 1, 5, 9,  13,
                                                            2, 6, 10, 14, 3, 7, 11, 15};
#endif
    return hn::BitCast(
        d8, hn::TableLookupLanes(hn::BitCast(d32, bytes), hn::SetTableIndices(d32, kOrder)));
#else
    (void)d8;
    return bytes;
#endif
}

// Bytes widened to 16-bit lanes, the lower and upper halves of a vector of bytes in the order
// packUnsignedBytes undoes (block order on x86, element order elsewhere).
template <class D8>
HWY_INLINE hn::VFromD<hn::RepartitionToWide<D8>> widenLowerBytes(D8 d8, hn::VFromD<D8> bytes) {
    const hn::RepartitionToWide<D8> d16;
#if HWY_ARCH_X86
    return hn::BitCast(d16, hn::InterleaveLower(d8, bytes, hn::Zero(d8)));
#else
    (void)d8;
    return hn::PromoteTo(d16, hn::LowerHalf(hn::Half<D8>(), bytes));
#endif
}

template <class D8>
HWY_INLINE hn::VFromD<hn::RepartitionToWide<D8>> widenUpperBytes(D8 d8, hn::VFromD<D8> bytes) {
    const hn::RepartitionToWide<D8> d16;
#if HWY_ARCH_X86
    return hn::BitCast(d16, hn::InterleaveUpper(d8, bytes, hn::Zero(d8)));
#else
    (void)d8;
    return hn::PromoteTo(d16, hn::UpperHalf(hn::Half<D8>(), bytes));
#endif
}

}  // namespace edgeview::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // per-target include guard
