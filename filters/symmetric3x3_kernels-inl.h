// 3 x 3 integer kernels that a quarter turn and a mirror leave unchanged (one corner weight,
// one edge weight and the middle), one body for every target: on 32-bit images in int32 lanes,
// and from 8-bit pixels into 32-bit sums in 16-bit lanes (the Laplacian step reads its
// smoothed bytes). Each computes destination rows [y0, y1).
#if defined(EDGEVIEW_FILTERS_SYMMETRIC3X3_KERNELS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef EDGEVIEW_FILTERS_SYMMETRIC3X3_KERNELS_INL_H_
#undef EDGEVIEW_FILTERS_SYMMETRIC3X3_KERNELS_INL_H_
#else
#define EDGEVIEW_FILTERS_SYMMETRIC3X3_KERNELS_INL_H_
#endif

#include <algorithm>
#include <cstdint>

#include <hwy/highway.h>

#include <edgeview/filters/direct_lanes-inl.h>
#include <edgeview/filters/direct_taps.h>
#include <edgeview/filters/integer_kernels-inl.h>

HWY_BEFORE_NAMESPACE();
namespace edgeview::detail::HWY_NAMESPACE {

// One group of a symmetric 3 x 3 kernel (corners or edges) added with its weight.
template <int kind, class V>
HWY_INLINE V addGroup(V sum, V group, V weight) {
    if constexpr (kind == kPlusOne) return hn::Add(sum, group);
    if constexpr (kind == kMinusOne) return hn::Sub(sum, group);
    if constexpr (kind == kWeighted) return hn::Add(sum, hn::Mul(group, weight));
    return sum;
}

// The sum of one vector of outputs from its nine neighbours' vectors, loaded by `at(row, dx)`.
template <int corners, int edges, class V, class At>
HWY_INLINE V symmetricSum(At&& at, V cornerWeight, V edgeWeight, V middleWeight) {
    V sum = hn::Mul(at(0, 0), middleWeight);
    if constexpr (edges != kZeroWeight) {
        const V group = hn::Add(hn::Add(at(-1, 0), at(1, 0)), hn::Add(at(0, -1), at(0, 1)));
        sum = addGroup<edges>(sum, group, edgeWeight);
    }
    if constexpr (corners != kZeroWeight) {
        const V group = hn::Add(hn::Add(at(-1, -1), at(-1, 1)), hn::Add(at(1, -1), at(1, 1)));
        sum = addGroup<corners>(sum, group, cornerWeight);
    }
    return sum;
}

// N (1 or kBlock) neighbouring vectors of a 32-bit image's integer sums; `largest` gathers the
// row below, which no earlier row has read, as unsigned values: a bound of their magnitudes
// when none is negative.
template <int corners, int edges, int N, typename I>
HWY_INLINE void symmetricBlock(const I& iv, const std::int32_t* row, std::int64_t width,
                               std::int32_t* out, typename I::Sum cornerWeight,
                               typename I::Sum edgeWeight, typename I::Sum middleWeight,
                               typename I::Sum& largest) {
    const std::int64_t n = static_cast<std::int64_t>(iv.lanes());
    for (int j = 0; j < N; ++j) {
        const std::int64_t o = j * n;
        largest = iv.largerUnsigned(largest, iv.loadRing(row + width + o));
        auto at = [&](int dy, int dx) HWY_ATTR { return iv.loadRing(row + dy * width + o + dx); };
        iv.store(out + o, symmetricSum<corners, edges>(at, cornerWeight, edgeWeight, middleWeight));
    }
}

// A 32-bit image: rows [y0, y1) of [1, height - 1), height >= 3, width >= lanes + 2. Each row
// is summed in integers while the magnitudes of the row below are gathered; a row whose three
// source rows are not all within `bound` is summed again in float lanes in kernel order.
template <int corners, int edges, typename V>
void convolveSymmetric3x3(const V& v, const std::int32_t* source, std::int32_t* destination,
                          std::int64_t width, std::int64_t height, const float* kernel,
                          std::uint32_t bound, std::int64_t y0, std::int64_t y1) {
    using I = IntLanes<std::int32_t>;
    const I iv{};
    const std::int64_t lanes = static_cast<std::int64_t>(iv.lanes());
    HWY_DASSERT(height >= 3 && width >= lanes + 2);
    const std::int64_t corner = static_cast<std::int64_t>(kernel[0]),
                       edge = static_cast<std::int64_t>(kernel[1]),
                       middle = static_cast<std::int64_t>(kernel[4]);
    const auto cornerWeight = iv.set1(static_cast<std::int32_t>(kernel[0]));
    const auto edgeWeight = iv.set1(static_cast<std::int32_t>(kernel[1]));
    const auto middleWeight = iv.set1(static_cast<std::int32_t>(kernel[4]));
    ListedEntry<float> entries[9];
    const int entryCount = listEntries<Order::Kernel>(kernel, 3, 3, true, entries);
    const std::int64_t first = std::max<std::int64_t>(y0, 1);
    const std::int64_t last = std::min(y1, height - 1);
    if (first >= last) return;
    std::uint32_t aboveLargest = largestInRow(iv, source + (first - 1) * width, width);
    std::uint32_t rowLargest = largestInRow(iv, source + first * width, width);
    const std::int64_t right = width - 1;
    const std::int64_t vectorBytes = lanes * static_cast<std::int64_t>(sizeof(std::int32_t));
    for (std::int64_t y = first; y < last; ++y) {
        const std::int32_t* row = source + y * width;
        const std::int32_t* up = row - width;
        const std::int32_t* down = row + width;
        std::int32_t* out = destination + y * width;
        auto largest = iv.zero();
        // One vector, then from the first column whose source element is aligned: blocks,
        // single vectors, and one vector that overlaps the one before it.
        std::int64_t x = 1;
        symmetricBlock<corners, edges, 1>(iv, row + x, width, out + x, cornerWeight, edgeWeight,
                                          middleWeight, largest);
        const auto address = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(row + 1));
        x += (vectorBytes - address % vectorBytes) % vectorBytes /
             static_cast<std::int64_t>(sizeof(std::int32_t));
        if (x == 1) x += lanes;
        for (; x + kBlock * lanes <= right; x += kBlock * lanes)
            symmetricBlock<corners, edges, kBlock>(iv, row + x, width, out + x, cornerWeight,
                                                   edgeWeight, middleWeight, largest);
        for (; x + lanes <= right; x += lanes)
            symmetricBlock<corners, edges, 1>(iv, row + x, width, out + x, cornerWeight, edgeWeight,
                                              middleWeight, largest);
        if (x < right)
            symmetricBlock<corners, edges, 1>(iv, row + right - lanes, width, out + right - lanes,
                                              cornerWeight, edgeWeight, middleWeight, largest);
        std::uint32_t belowLargest =
            std::max({iv.largest(largest), magnitude(down[0]), magnitude(down[right])});
        // A negative pixel reads as a huge unsigned value: then the magnitudes.
        if (belowLargest > bound) belowLargest = largestInRow(iv, down, width);
        if (std::max({aboveLargest, rowLargest, belowLargest}) <= bound) {
            // The two edge pixels, whose one outside column adds nothing.
            for (const std::int64_t x : {std::int64_t{0}, right}) {
                const std::int64_t inner = x == 0 ? 1 : right - 1;
                out[x] = static_cast<std::int32_t>(
                    middle * row[x] + edge * (std::int64_t{up[x]} + down[x] + row[inner]) +
                    corner * (std::int64_t{up[inner]} + down[inner]));
            }
        } else {
            // Past the bound: float lanes in kernel order, as the general kernels sum them.
            IntegerTap rowTaps[9];
            for (int e = 0; e < entryCount; ++e)
                rowTaps[e] = {source + (y + 1 - entries[e].k) * width,
                              static_cast<std::int32_t>(entries[e].weight), entries[e].weight,
                              1 - entries[e].m};
            widenedRow(v, rowTaps, entryCount, 1, right, out);
            for (const Rect edge : {Rect{y, y + 1, 0, 1}, Rect{y, y + 1, right, width}})
                convolvePlain<Order::Kernel>(FloatTerms<std::int32_t, float>{kernel}, source,
                                             destination, width, height, 3, 3, edge);
        }
        aboveLargest = rowLargest;
        rowLargest = belowLargest;
    }
}

// 8-bit pixels into 32-bit sums: rows [y0, y1) of [1, height - 1), width >= lanes + 2, where
// 255 times the sum of the weights' magnitudes stays below 2^15, so the 16-bit sums are exact.
// The edge columns are summed one pixel at a time; the first and last rows are the caller's.
template <int corners, int edges>
void convolveSymmetric3x3Bytes(const std::uint8_t* source, std::int32_t* destination,
                               std::int64_t width, std::int64_t height, const float* kernel,
                               std::int64_t y0, std::int64_t y1) {
    const hn::ScalableTag<std::int16_t> d16;
    const hn::Rebind<std::uint8_t, decltype(d16)> d8;
    const hn::Half<decltype(d16)> d16h;
    const hn::Rebind<std::int32_t, decltype(d16h)> d32;
    using V16 = hn::Vec<decltype(d16)>;
    const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(d16));
    const std::int64_t half = static_cast<std::int64_t>(hn::Lanes(d32));
    HWY_DASSERT(height >= 3 && width >= lanes + 2);
    const std::int64_t corner = static_cast<std::int64_t>(kernel[0]),
                       edge = static_cast<std::int64_t>(kernel[1]),
                       middle = static_cast<std::int64_t>(kernel[4]);
    const V16 cornerWeight = hn::Set(d16, static_cast<std::int16_t>(corner));
    const V16 edgeWeight = hn::Set(d16, static_cast<std::int16_t>(edge));
    const V16 middleWeight = hn::Set(d16, static_cast<std::int16_t>(middle));
    const std::int64_t right = width - 1;
    for (std::int64_t y = std::max<std::int64_t>(y0, 1); y < std::min(y1, height - 1); ++y) {
        const std::uint8_t* row = source + y * width;
        std::int32_t* out = destination + y * width;
        auto vector = [&](std::int64_t x) HWY_ATTR {
            auto at = [&](int dy, int dx) HWY_ATTR {
                return hn::PromoteTo(d16, hn::LoadU(d8, row + dy * width + x + dx));
            };
            const V16 sum =
                symmetricSum<corners, edges>(at, cornerWeight, edgeWeight, middleWeight);
            hn::StoreU(hn::PromoteTo(d32, hn::LowerHalf(d16h, sum)), d32, out + x);
            hn::StoreU(hn::PromoteTo(d32, hn::UpperHalf(d16h, sum)), d32, out + x + half);
        };
        std::int64_t x = 1;
        for (; x + lanes <= right; x += lanes)
            vector(x);
        if (x < right) vector(right - lanes);
        for (const std::int64_t x : {std::int64_t{0}, right}) {
            const std::int64_t inner = x == 0 ? 1 : right - 1;
            const std::uint8_t* up = row - width;
            const std::uint8_t* down = row + width;
            out[x] = static_cast<std::int32_t>(middle * row[x] +
                                               edge * (std::int64_t{up[x]} + down[x] + row[inner]) +
                                               corner * (std::int64_t{up[inner]} + down[inner]));
        }
    }
}

}  // namespace edgeview::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // per-target guard
