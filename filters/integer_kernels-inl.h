// The exact integer kernels of the direct family, one body for every target: integer sources
// with a float kernel of integer weights, summed in int32 lanes while every product and
// partial sum stays below 2^23 in magnitude (then they equal the float sums bit for bit), and
// in float lanes, in the member's order, for 32-bit rows past that bound. Each computes
// destination rows [y0, y1).
#if defined(EDGEVIEW_FILTERS_INTEGER_KERNELS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef EDGEVIEW_FILTERS_INTEGER_KERNELS_INL_H_
#undef EDGEVIEW_FILTERS_INTEGER_KERNELS_INL_H_
#else
#define EDGEVIEW_FILTERS_INTEGER_KERNELS_INL_H_
#endif

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include <hwy/highway.h>

#include <edgeview/filters/direct_kernels-inl.h>
#include <edgeview/filters/direct_lanes-inl.h>
#include <edgeview/filters/direct_taps.h>

HWY_BEFORE_NAMESPACE();
namespace edgeview::detail::HWY_NAMESPACE {

// Independent integer sums: integer adds are cheap, so more outputs share each tap's setup.
constexpr int kWide = 8;

// N (1 or kWide) neighbouring vectors of integer sums from column x. `taps` holds the weights
// of +1, then of -1, then the others; integer sums are exact in any order.
template <int N, typename I>
HWY_INLINE void convolveIntegerBlock(const I& iv, const IntegerTap* taps, int plusEnd, int minusEnd,
                                     int tapCount, std::int64_t x, typename I::Source* out) {
    const std::int64_t n = static_cast<std::int64_t>(iv.lanes());
    auto s0 = iv.zero(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0;
    // Each of the three groups adds f(load(p + j n)) to sum j.
    auto group = [&](int from, int to, auto&& f) HWY_ATTR {
        for (int t = from; t < to; ++t) {
            const std::int32_t* p = taps[t].first + (x + taps[t].shift);
            const auto w = iv.set1(taps[t].weight);
            s0 = f(s0, iv.loadRing(p), w);
            if constexpr (N > 1) {
                s1 = f(s1, iv.loadRing(p + n), w);
                s2 = f(s2, iv.loadRing(p + 2 * n), w);
                s3 = f(s3, iv.loadRing(p + 3 * n), w);
                s4 = f(s4, iv.loadRing(p + 4 * n), w);
                s5 = f(s5, iv.loadRing(p + 5 * n), w);
                s6 = f(s6, iv.loadRing(p + 6 * n), w);
                s7 = f(s7, iv.loadRing(p + 7 * n), w);
            }
        }
    };
    using Sum = typename I::Sum;
    group(0, plusEnd, [&](Sum s, Sum values, Sum) HWY_ATTR { return iv.add(s, values); });
    group(plusEnd, minusEnd, [&](Sum s, Sum values, Sum) HWY_ATTR { return iv.sub(s, values); });
    group(minusEnd, tapCount,
          [&](Sum s, Sum values, Sum w) HWY_ATTR { return iv.add(s, iv.mul(values, w)); });
    iv.store(out + x, s0);
    if constexpr (N > 1) {
        iv.store(out + x + n, s1);
        iv.store(out + x + 2 * n, s2);
        iv.store(out + x + 3 * n, s3);
        iv.store(out + x + 4 * n, s4);
        iv.store(out + x + 5 * n, s5);
        iv.store(out + x + 6 * n, s6);
        iv.store(out + x + 7 * n, s7);
    }
}

// Float lanes from int32 rows, in the taps' order, for 32-bit rows past the integer bound.
template <int N, typename V>
HWY_INLINE void convolveWidened(const V& v, const IntegerTap* taps, int tapCount, std::int64_t x,
                                std::int32_t* out) {
    const std::int64_t n = static_cast<std::int64_t>(v.lanes());
    auto load = [&](const std::int32_t* p) HWY_ATTR { return v.load(p); };
    auto store = [&](std::int32_t* p, typename V::Sum sum) HWY_ATTR { v.store(p, sum); };
    auto s0 = v.zero(), s1 = s0, s2 = s0, s3 = s0;
    for (int t = 0; t < tapCount; ++t)
        addTerms<N>(v, s0, s1, s2, s3, v.weight(taps[t].asFloat),
                    taps[t].first + (x + taps[t].shift), n, load);
    storeSums<N, V>(s0, s1, s2, s3, out + x, n, store);
}

// Columns [left, right) of output row `out` in float lanes from the row's taps.
template <typename V>
void widenedRow(const V& v, const IntegerTap* taps, int tapCount, std::int64_t left,
                std::int64_t right, std::int32_t* out) {
    forEachBlock<kBlock>(left, right, static_cast<std::int64_t>(v.lanes()),
                         [&](std::int64_t x, auto n) EDGEVIEW_BLOCK_ATTR {
                             convolveWidened<decltype(n)::value>(v, taps, tapCount, x, out);
                         });
}

// Columns [left, right) of output row `out` in integer lanes.
template <typename I>
void integerRow(const I& iv, const IntegerTap* taps, int plusEnd, int minusEnd, int tapCount,
                std::int64_t left, std::int64_t right, typename I::Source* out) {
    forEachBlock<kWide>(left, right, static_cast<std::int64_t>(iv.lanes()),
                        [&](std::int64_t x, auto n) EDGEVIEW_BLOCK_ATTR {
                            convolveIntegerBlock<decltype(n)::value>(iv, taps, plusEnd, minusEnd,
                                                                     tapCount, x, out);
                        });
}

// Window elements [first, last) of a source row widened to int32, zeros around them; returns
// the largest magnitude among them.
template <typename I>
std::uint32_t fillIntegerRow(const I& iv, const typename I::Source* row, std::int64_t column,
                             std::int32_t* to, std::int64_t first, std::int64_t last,
                             std::int64_t stride) {
    const std::int64_t lanes = static_cast<std::int64_t>(iv.lanes());
    auto largest = iv.zero();
    std::uint32_t tail = 0;
    std::int64_t i = 0;
    for (; i < first; ++i)
        to[i] = 0;
    for (; i + lanes <= last; i += lanes) {
        const auto values = iv.widen(row + column + i);
        iv.storeRing(to + i, values);
        largest = iv.largerMagnitude(largest, values);
    }
    for (; i < last; ++i) {
        to[i] = row[column + i];
        tail = std::max(tail, magnitude(to[i]));
    }
    for (; i < stride; ++i)
        to[i] = 0;
    return std::max(tail, iv.largest(largest));
}

// Groups row taps by weight: +1, then -1, then the others.
inline int groupByWeight(const IntegerTap* taps, int tapCount, IntegerTap* grouped, int& plusEnd,
                         int& minusEnd) {
    int count = 0;
    for (int t = 0; t < tapCount; ++t)
        if (taps[t].weight == 1) grouped[count++] = taps[t];
    plusEnd = count;
    for (int t = 0; t < tapCount; ++t)
        if (taps[t].weight == -1) grouped[count++] = taps[t];
    minusEnd = count;
    for (int t = 0; t < tapCount; ++t)
        if (taps[t].weight != 1 && taps[t].weight != -1) grouped[count++] = taps[t];
    return count;
}

// The strip layout of convolveStrips over an int32 ring. Rows whose source rows all lie within
// `bound` in magnitude take the integer lanes, others (32-bit only) the float lanes.
template <Order order, typename V>
void convolveIntegerStrips(const V& v, const typename V::Source* source,
                           typename V::Source* destination, std::int64_t width, std::int64_t height,
                           const float* kernel, std::int64_t kernelWidth, std::int64_t kernelHeight,
                           std::int64_t stripWidth, std::uint32_t bound, std::int64_t y0,
                           std::int64_t y1) {
    using I = IntLanes<typename V::Source>;
    const I iv{};
    const std::int64_t lanes = static_cast<std::int64_t>(v.lanes());
    HWY_ALIGN std::int32_t ring[kRingBytes / sizeof(std::int32_t)];
    std::uint32_t ringLargest[kMaxListedTaps];
    const std::int32_t* rowStart[kMaxListedTaps];  // kernel row k's window, this row
    const std::int64_t cx = kernelWidth / 2, cy = kernelHeight / 2;
    const std::int64_t before = kernelWidth - 1 - cx;
    IntegerTap rowTaps[kMaxListedTaps], grouped[kMaxListedTaps];
    ListedEntry<float> entries[kMaxListedTaps];
    const int entryCount = listEntries<order>(kernel, kernelWidth, kernelHeight, true, entries);
    for (std::int64_t x0 = 0; x0 < width; x0 += stripWidth) {
        x0 = std::min(x0, width - lanes);
        const std::int64_t span = std::min(stripWidth, width - x0);
        const std::int64_t stride = span + kernelWidth - 1;
        const std::int64_t first = std::max<std::int64_t>(0, before - x0);
        const std::int64_t last = std::min(stride, width - x0 + before);
        auto fill = [&](std::int64_t sy, std::int64_t slot) {
            ringLargest[slot] = fillIntegerRow(iv, source + sy * width, x0 - before,
                                               ring + slot * stride, first, last, stride);
        };
        for (std::int64_t sy = std::max<std::int64_t>(0, y0 + cy - (kernelHeight - 1));
             sy < std::min(y0 + cy, height); ++sy)
            fill(sy, slotOfRow(sy, kernelHeight));
        std::int64_t newest = y0 + cy > 0 ? slotOfRow(y0 + cy - 1, kernelHeight) : kernelHeight - 1;
        for (std::int64_t y = y0; y < y1; ++y) {
            newest = newest + 1 == kernelHeight ? 0 : newest + 1;
            if (y + cy < height) fill(y + cy, newest);
            const std::int64_t kFirst = std::max<std::int64_t>(0, y + cy - (height - 1));
            const std::int64_t kLast = std::min(kernelHeight - 1, y + cy);
            std::uint32_t largest = 0;
            for (std::int64_t k = kFirst; k <= kLast; ++k) {
                const std::int64_t slot = slotOf(newest, k, kernelHeight);
                largest = std::max(largest, ringLargest[slot]);
                rowStart[k] = ring + slot * stride + (kernelWidth - 1);
            }
            int tapCount = 0;
            for (int e = 0; e < entryCount; ++e) {
                const ListedEntry<float>& entry = entries[e];
                if (entry.k < kFirst || entry.k > kLast) continue;
                rowTaps[tapCount++] = {rowStart[entry.k] - entry.m,
                                       static_cast<std::int32_t>(entry.weight), entry.weight, 0};
            }
            typename V::Source* out = destination + y * width + x0;
            if (largest <= bound) {
                int plusEnd = 0, minusEnd = 0;
                const int count = groupByWeight(rowTaps, tapCount, grouped, plusEnd, minusEnd);
                integerRow(iv, grouped, plusEnd, minusEnd, count, 0, span, out);
            } else if constexpr (std::is_same_v<typename V::Source, std::int32_t>) {
                widenedRow(v, rowTaps, tapCount, 0, span, out);
            }
        }
    }
}

// The largest magnitude in a source row.
template <typename I>
std::uint32_t largestInRow(const I& iv, const std::int32_t* row, std::int64_t count) {
    const std::int64_t lanes = static_cast<std::int64_t>(iv.lanes());
    auto a = iv.zero(), b = iv.zero();
    std::int64_t i = 0;
    for (; i + 4 * lanes <= count; i += 4 * lanes) {
        a = iv.largerMagnitude(a, iv.loadRing(row + i));
        b = iv.largerMagnitude(b, iv.loadRing(row + i + lanes));
        a = iv.largerMagnitude(a, iv.loadRing(row + i + 2 * lanes));
        b = iv.largerMagnitude(b, iv.loadRing(row + i + 3 * lanes));
    }
    for (; i + lanes <= count; i += lanes)
        a = iv.largerMagnitude(a, iv.loadRing(row + i));
    std::uint32_t tail = 0;
    for (; i < count; ++i)
        tail = std::max(tail, magnitude(row[i]));
    return std::max({tail, iv.largest(a), iv.largest(b)});
}

// 32-bit images on the integer path: columns [left, right), whose taps all lie inside the
// image, straight from the source rows; each source row's largest magnitude is checked as it
// comes into use. The edge columns are summed one pixel at a time.
template <Order order, typename V>
void convolveInt32Interior(const V& v, const std::int32_t* source, std::int32_t* destination,
                           std::int64_t width, std::int64_t height, const float* kernel,
                           std::int64_t kernelWidth, std::int64_t kernelHeight, std::uint32_t bound,
                           std::int64_t left, std::int64_t right, std::int64_t y0,
                           std::int64_t y1) {
    using I = IntLanes<std::int32_t>;
    const I iv{};
    const std::int64_t cx = kernelWidth / 2, cy = kernelHeight / 2;
    std::uint32_t rowLargest[kMaxListedTaps];
    ListedEntry<float> entries[kMaxListedTaps];
    const int entryCount = listEntries<order>(kernel, kernelWidth, kernelHeight, true, entries);
    IntegerTap listed[kMaxListedTaps], rowTaps[kMaxListedTaps];
    for (std::int64_t sy = std::max<std::int64_t>(0, y0 + cy - (kernelHeight - 1));
         sy < std::min(y0 + cy, height); ++sy)
        rowLargest[slotOfRow(sy, kernelHeight)] = largestInRow(iv, source + sy * width, width);
    std::int64_t newest = y0 + cy > 0 ? slotOfRow(y0 + cy - 1, kernelHeight) : kernelHeight - 1;
    for (std::int64_t y = y0; y < y1; ++y) {
        newest = newest + 1 == kernelHeight ? 0 : newest + 1;
        if (y + cy < height)
            rowLargest[newest] = largestInRow(iv, source + (y + cy) * width, width);
        const std::int64_t kFirst = std::max<std::int64_t>(0, y + cy - (height - 1));
        const std::int64_t kLast = std::min(kernelHeight - 1, y + cy);
        std::uint32_t largest = 0;
        for (std::int64_t k = kFirst; k <= kLast; ++k)
            largest = std::max(largest, rowLargest[slotOf(newest, k, kernelHeight)]);
        int tapCount = 0;
        for (int e = 0; e < entryCount; ++e) {
            const ListedEntry<float>& entry = entries[e];
            if (entry.k < kFirst || entry.k > kLast) continue;
            listed[tapCount++] = {source + (y + cy - entry.k) * width,
                                  static_cast<std::int32_t>(entry.weight), entry.weight,
                                  cx - entry.m};
        }
        std::int32_t* out = destination + y * width;
        if (largest > bound) {
            widenedRow(v, listed, tapCount, left, right, out);
            for (const Rect edge : {Rect{y, y + 1, 0, left}, Rect{y, y + 1, right, width}})
                convolvePlain<order>(FloatTerms<std::int32_t, float>{kernel}, source, destination,
                                     width, height, kernelWidth, kernelHeight, edge);
            continue;
        }
        int plusEnd = 0, minusEnd = 0;
        const int count = groupByWeight(listed, tapCount, rowTaps, plusEnd, minusEnd);
        integerRow(iv, rowTaps, plusEnd, minusEnd, count, left, right, out);
        // Edge pixels: the same exact integer sum, one pixel at a time.
        for (int side = 0; side < 2; ++side)
            for (std::int64_t x = side ? right : 0; x < (side ? width : left); ++x) {
                std::int64_t sum = 0;
                for (int t = 0; t < count; ++t) {
                    const std::int64_t column = x + rowTaps[t].shift;
                    if (column >= 0 && column < width)
                        sum += std::int64_t{rowTaps[t].first[column]} * rowTaps[t].weight;
                }
                out[x] = static_cast<std::int32_t>(sum);
            }
    }
}

}  // namespace edgeview::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // per-target guard
