// 8-bit images with small integer weights in 16-bit lanes, one body for every target: where
// 255 times the sum of the weights' magnitudes stays below 2^15, every product and partial sum
// fits an int16 exactly, so the 16-bit sum is the float sum's value and its conversion is |s|
// (low 8 bits) or s (32 bits). Twice the outputs of a 32-bit vector, read straight from the
// source rows. Each computes destination rows [y0, y1).
#if defined(EDGEVIEW_FILTERS_WORD_KERNELS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef EDGEVIEW_FILTERS_WORD_KERNELS_INL_H_
#undef EDGEVIEW_FILTERS_WORD_KERNELS_INL_H_
#else
#define EDGEVIEW_FILTERS_WORD_KERNELS_INL_H_
#endif

#include <hwy/highway.h>

#include <algorithm>
#include <cstdint>

#include <edgeview/filters/conversion.h>
#include <edgeview/filters/direct_kernels-inl.h>
#include <edgeview/filters/direct_taps.h>
#include <edgeview/filters/zoned_lanes-inl.h>

HWY_BEFORE_NAMESPACE();
namespace edgeview::detail::HWY_NAMESPACE {

// A tap of the 16-bit kernel: output x meets row[x + shift]; its weight.
struct WordTap {
    const std::uint8_t* row;
    std::int64_t shift;
    std::int16_t weight;
};

// How 16-bit sums become destination elements, in vectors and one at a time.
// convolveImage's 8-bit member: the low 8 bits of |s|.
struct WordsToBytes {
    using Destination = std::uint8_t;
    template <class D16>
    HWY_INLINE void operator()(D16, hn::Vec<D16> sum, std::uint8_t* out) const {
        const hn::Rebind<std::uint8_t, D16> d8;
        hn::StoreU(hn::TruncateTo(d8, hn::BitCast(hn::RebindToUnsigned<D16>(), hn::Abs(sum))), d8,
                   out);
    }
    std::uint8_t operator()(std::int32_t sum) const {
        return static_cast<std::uint8_t>(sum < 0 ? -sum : sum);
    }
};
// The 32-bit Laplacian from bytes: s itself.
struct WordsToInts {
    using Destination = std::int32_t;
    template <class D16>
    HWY_INLINE void operator()(D16, hn::Vec<D16> sum, std::int32_t* out) const {
        const hn::Half<D16> dh;
        const hn::Rebind<std::int32_t, decltype(dh)> d32;
        hn::StoreU(hn::PromoteTo(d32, hn::LowerHalf(dh, sum)), d32, out);
        hn::StoreU(hn::PromoteTo(d32, hn::UpperHalf(dh, sum)), d32, out + hn::Lanes(d32));
    }
    std::int32_t operator()(std::int32_t sum) const { return sum; }
};
// The integer-kernel zoned member: s (no wrap below 2^15) scaled by its rule.
struct WordsScaled {
    using Destination = std::uint8_t;
    float scale;
    template <class D16>
    HWY_INLINE void operator()(D16, hn::Vec<D16> sum, std::uint8_t* out) const {
        const hn::Half<D16> dh;
        const hn::Rebind<std::int32_t, decltype(dh)> d32;
        const ScaledBytes lanes{{}, scale};
        lanes.store(out, hn::PromoteTo(d32, hn::LowerHalf(dh, sum)));
        lanes.store(out + hn::Lanes(d32), hn::PromoteTo(d32, hn::UpperHalf(dh, sum)));
    }
    std::uint8_t operator()(std::int32_t sum) const {
        return conversion::scaledToUint8(sum, scale);
    }
};

// N (1 or kBlock) neighbouring vectors of 16-bit sums from column x; `taps` holds the weights
// of +1, then of -1, then the others.
template <int N, typename Store>
HWY_INLINE void wordBlock(const Store& store, const WordTap* taps, int plusEnd, int minusEnd,
                          int tapCount, std::int64_t x, typename Store::Destination* out) {
    const hn::ScalableTag<std::int16_t> d16;
    const hn::Rebind<std::uint8_t, decltype(d16)> d8;
    using V16 = hn::Vec<decltype(d16)>;
    const std::int64_t n = static_cast<std::int64_t>(hn::Lanes(d16));
    V16 s0 = hn::Zero(d16), s1 = s0, s2 = s0, s3 = s0;
    auto group = [&](int from, int to, auto&& f) HWY_ATTR {
        for (int t = from; t < to; ++t) {
            const std::uint8_t* p = taps[t].row + (x + taps[t].shift);
            const V16 w = hn::Set(d16, taps[t].weight);
            s0 = f(s0, hn::PromoteTo(d16, hn::LoadU(d8, p)), w);
            if constexpr (N > 1) {
                s1 = f(s1, hn::PromoteTo(d16, hn::LoadU(d8, p + n)), w);
                s2 = f(s2, hn::PromoteTo(d16, hn::LoadU(d8, p + 2 * n)), w);
                s3 = f(s3, hn::PromoteTo(d16, hn::LoadU(d8, p + 3 * n)), w);
            }
        }
    };
    group(0, plusEnd, [](V16 s, V16 values, V16) HWY_ATTR { return hn::Add(s, values); });
    group(plusEnd, minusEnd, [](V16 s, V16 values, V16) HWY_ATTR { return hn::Sub(s, values); });
    group(minusEnd, tapCount,
          [](V16 s, V16 values, V16 w) HWY_ATTR { return hn::Add(s, hn::Mul(values, w)); });
    store(d16, s0, out + x);
    if constexpr (N > 1) {
        store(d16, s1, out + x + n);
        store(d16, s2, out + x + 2 * n);
        store(d16, s3, out + x + 3 * n);
    }
}

// Columns [left, right) (at least one vector) of every row straight from the source rows, the
// edge columns one pixel at a time. The caller checks the weights.
template <Order order, typename Store, typename K>
void convolveWords(const Store& store, const std::uint8_t* source,
                   typename Store::Destination* destination, std::int64_t width,
                   std::int64_t height, const K* kernel, std::int64_t kernelWidth,
                   std::int64_t kernelHeight, std::int64_t y0, std::int64_t y1) {
    const std::int64_t lanes =
        static_cast<std::int64_t>(hn::Lanes(hn::ScalableTag<std::int16_t>()));
    const std::int64_t cx = kernelWidth / 2, cy = kernelHeight / 2;
    const std::int64_t left = kernelWidth - 1 - cx, right = width - cx;
    ListedEntry<K> entries[kMaxListedTaps];
    const int entryCount = listEntries<order>(kernel, kernelWidth, kernelHeight, true, entries);
    WordTap taps[kMaxListedTaps];
    HWY_DASSERT(entryCount <= kMaxListedTaps && right - left >= lanes);
    for (std::int64_t y = y0; y < y1; ++y) {
        const std::int64_t kFirst = std::max<std::int64_t>(0, y + cy - (height - 1));
        const std::int64_t kLast = std::min(kernelHeight - 1, y + cy);
        // The row's taps grouped by weight: +1, then -1, then the others.
        int tapCount = 0, plusEnd = 0, minusEnd = 0;
        for (int pass = 0; pass < 3; ++pass) {
            for (int e = 0; e < entryCount; ++e) {
                const ListedEntry<K>& entry = entries[e];
                const K w = entry.weight;
                if (entry.k < kFirst || entry.k > kLast || (w == 1 ? 0 : w == -1 ? 1 : 2) != pass)
                    continue;
                taps[tapCount++] = {source + (y + cy - entry.k) * width, cx - entry.m,
                                    static_cast<std::int16_t>(w)};
            }
            if (pass == 0) plusEnd = tapCount;
            if (pass == 1) minusEnd = tapCount;
        }
        typename Store::Destination* out = destination + y * width;
        forEachBlock<kBlock>(
            left, right, lanes,
            [&, plusEnd, minusEnd, tapCount, out](std::int64_t x, auto n) EDGEVIEW_BLOCK_ATTR {
                wordBlock<decltype(n)::value>(store, taps, plusEnd, minusEnd, tapCount, x, out);
            });
        // Edge pixels: the same exact sum, one pixel at a time, over the taps inside the row.
        for (int side = 0; side < 2; ++side)
            for (std::int64_t x = side ? right : 0; x < (side ? width : left); ++x) {
                std::int32_t sum = 0;
                for (int t = 0; t < tapCount; ++t) {
                    const std::int64_t column = x + taps[t].shift;
                    if (column >= 0 && column < width)
                        sum += std::int32_t{taps[t].row[column]} * taps[t].weight;
                }
                out[x] = store(sum);
            }
    }
}

}  // namespace edgeview::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // per-target guard
