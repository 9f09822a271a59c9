// The direct and source-order members' vector kernels, one body for every target: the
// interior kernel (straight from the source, borders by the plain twin) and the strip kernel
// (every pixel, from zero-padded converted rows). Each computes destination rows [y0, y1).
//
// Blocks of N neighbouring vectors keep N independent sums in flight to hide the add latency;
// each output still adds its own terms one at a time in the member's order. A row that is not
// a whole number of blocks ends with a block that overlaps the one before it: those outputs
// are computed twice, to the same bits.
#if defined(EDGEVIEW_FILTERS_DIRECT_KERNELS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef EDGEVIEW_FILTERS_DIRECT_KERNELS_INL_H_
#undef EDGEVIEW_FILTERS_DIRECT_KERNELS_INL_H_
#else
#define EDGEVIEW_FILTERS_DIRECT_KERNELS_INL_H_
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include <hwy/highway.h>

#include <edgeview/filters/direct_lanes-inl.h>
#include <edgeview/filters/direct_taps.h>

HWY_BEFORE_NAMESPACE();
namespace edgeview::detail::HWY_NAMESPACE {

// Independent sums of the float kernels.
constexpr int kBlock = 4;

#ifndef EDGEVIEW_BLOCK_ATTR
// A block body passed to forEachBlock: compiled for the target and inlined into the loop,
// where a call per block would cost 2-3 % of a 5 x 5 kernel's instructions.
#define EDGEVIEW_BLOCK_ATTR HWY_ATTR __attribute__((always_inline))
#endif

// Columns [left, right), at least one vector of `lanes`, in blocks of N vectors (single
// vectors when the span is narrower than a block): block(x, n) computes n::value vectors of
// outputs from column x. The last block overlaps the one before it where the span is not a
// whole number of blocks.
template <int N, typename Block>
HWY_INLINE void forEachBlock(std::int64_t left, std::int64_t right, std::int64_t lanes,
                             Block&& block) {
    HWY_DASSERT(lanes > 0 && right - left >= lanes);
    const std::int64_t step = right - left >= N * lanes ? N * lanes : lanes;
    for (std::int64_t x = left;; x = std::min(x + step, right - step)) {
        if (step > lanes)
            block(x, std::integral_constant<int, N>());
        else
            block(x, std::integral_constant<int, 1>());
        if (x + step == right) break;
    }
}

// N (1 or kBlock) neighbouring vectors of sums are named variables, since sizeless vectors
// (SVE) cannot sit in arrays. A tap adds its weight times load(p + j n) to sum j ...
template <int N, typename V, typename P, typename Load>
HWY_INLINE void addTerms(const V& v, typename V::Sum& s0, typename V::Sum& s1, typename V::Sum& s2,
                         typename V::Sum& s3, typename V::Weight weight, P p, std::int64_t n,
                         Load&& load) {
    s0 = v.addTerm(s0, load(p), weight);
    if constexpr (N > 1) {
        s1 = v.addTerm(s1, load(p + n), weight);
        s2 = v.addTerm(s2, load(p + 2 * n), weight);
        s3 = v.addTerm(s3, load(p + 3 * n), weight);
    }
}
// ... and sum j goes to out + j n.
template <int N, typename V, typename Out, typename Store>
HWY_INLINE void storeSums(typename V::Sum s0, typename V::Sum s1, typename V::Sum s2,
                          typename V::Sum s3, Out out, std::int64_t n, Store&& store) {
    store(out, s0);
    if constexpr (N > 1) {
        store(out + n, s1);
        store(out + 2 * n, s2);
        store(out + 3 * n, s3);
    }
}

// N (1 or kBlock) neighbouring vectors of outputs from the listed taps, in list order; `anchor`
// is the source pixel under the first output's K[cy][cx].
template <int N, typename V>
HWY_INLINE void convolveListed(const V& v, const typename V::Source* anchor,
                               typename V::Source* out, const Tap<typename V::Kernel>* taps,
                               int tapCount) {
    const std::int64_t n = static_cast<std::int64_t>(v.lanes());
    auto load = [&](const typename V::Source* p) HWY_ATTR { return v.load(p); };
    auto store = [&](typename V::Source* p, typename V::Sum sum) HWY_ATTR { v.store(p, sum); };
    auto s0 = v.zero(), s1 = s0, s2 = s0, s3 = s0;
    for (int t = 0; t < tapCount; ++t)
        addTerms<N>(v, s0, s1, s2, s3, v.weight(taps[t].weight), anchor + taps[t].offset, n, load);
    storeSums<N, V>(s0, s1, s2, s3, out, n, store);
}

// The same from the kernel itself, for kernels too large to list: K[k][m] meets the pixel k
// rows up and m columns left of the anchor.
template <int N, Order order, typename V>
HWY_INLINE void convolveWalked(const V& v, const typename V::Source* anchor,
                               typename V::Source* out, std::int64_t width,
                               const typename V::Kernel* kernel, std::int64_t kernelWidth,
                               std::int64_t kernelHeight) {
    const std::int64_t n = static_cast<std::int64_t>(v.lanes());
    auto load = [&](const typename V::Source* p) HWY_ATTR { return v.load(p); };
    auto store = [&](typename V::Source* p, typename V::Sum sum) HWY_ATTR { v.store(p, sum); };
    auto s0 = v.zero(), s1 = s0, s2 = s0, s3 = s0;
    for (std::int64_t i = 0; i < kernelHeight; ++i) {
        const std::int64_t k = order == Order::Kernel ? i : kernelHeight - 1 - i;
        const typename V::Source* row = anchor - k * width;
        for (std::int64_t j = 0; j < kernelWidth; ++j) {
            const std::int64_t m = order == Order::Kernel ? j : kernelWidth - 1 - j;
            const typename V::Kernel entry = kernel[k * kernelWidth + m];
            if (V::skipsZeros && entry == 0) continue;
            addTerms<N>(v, s0, s1, s2, s3, v.weight(entry), row - m, n, load);
        }
    }
    storeSums<N, V>(s0, s1, s2, s3, out, n, store);
}

// Every pixel of `rect`, at least one vector wide, whose taps all lie inside the image.
template <Order order, typename V>
void convolveInterior(const V& v, const typename V::Source* source, typename V::Source* destination,
                      std::int64_t width, const typename V::Kernel* kernel,
                      std::int64_t kernelWidth, std::int64_t kernelHeight, Rect rect) {
    const std::int64_t lanes = static_cast<std::int64_t>(v.lanes());
    HWY_DASSERT(rect.right - rect.left >= lanes);
    const std::int64_t cx = kernelWidth / 2, cy = kernelHeight / 2;
    Tap<typename V::Kernel> taps[kMaxListedTaps];
    int tapCount = 0;
    const std::int64_t entries = kernelWidth * kernelHeight;
    const bool listed = entries <= kMaxListedTaps;
    for (std::int64_t i = 0; listed && i < entries; ++i) {
        const std::int64_t t = order == Order::Kernel ? i : entries - 1 - i;
        const std::int64_t k = t / kernelWidth, m = t % kernelWidth;
        if (V::skipsZeros && kernel[t] == 0) continue;
        taps[tapCount++] = {-k * width - m, kernel[t]};
    }
    for (std::int64_t y = rect.top; y < rect.bottom; ++y) {
        const typename V::Source* anchor = source + (y + cy) * width + cx;
        typename V::Source* out = destination + y * width;
        if (listed)
            forEachBlock<kBlock>(
                rect.left, rect.right, lanes, [&](std::int64_t x, auto n) EDGEVIEW_BLOCK_ATTR {
                    convolveListed<decltype(n)::value>(v, anchor + x, out + x, taps, tapCount);
                });
        else
            forEachBlock<kBlock>(
                rect.left, rect.right, lanes, [&](std::int64_t x, auto n) EDGEVIEW_BLOCK_ATTR {
                    convolveWalked<decltype(n)::value, order>(v, anchor + x, out + x, width, kernel,
                                                              kernelWidth, kernelHeight);
                });
    }
}

// A listed kernel entry of one output row in the strip kernel: the buffered element its first
// output meets, and its weight.
template <typename V>
struct BufferedTap {
    const typename V::Element* first;
    typename V::Kernel weight;
};

// One output row of a strip from the buffered rows, N vectors from column x.
template <int N, typename V>
HWY_INLINE void convolveBuffered(const V& v, const BufferedTap<V>* taps, int tapCount,
                                 std::int64_t x, typename V::Source* out) {
    const std::int64_t n = static_cast<std::int64_t>(v.lanes());
    auto load = [&](const typename V::Element* p) HWY_ATTR { return v.loadElement(p); };
    auto store = [&](typename V::Source* p, typename V::Sum sum) HWY_ATTR { v.store(p, sum); };
    auto s0 = v.zero(), s1 = s0, s2 = s0, s3 = s0;
    for (int t = 0; t < tapCount; ++t)
        addTerms<N>(v, s0, s1, s2, s3, v.weight(taps[t].weight), taps[t].first + x, n, load);
    storeSums<N, V>(s0, s1, s2, s3, out + x, n, store);
}

// Window elements [first, last) of one source row come from the image, converted; the rest
// are the zero padding. Window element i is column `column` + i of `row`. Float rows report
// whether they hold only finite values.
template <typename V>
bool fillRow(const V& v, const typename V::Source* row, std::int64_t column,
             typename V::Element* to, std::int64_t first, std::int64_t last, std::int64_t stride) {
    constexpr bool checks = !V::skipsZeros;
    const std::int64_t lanes = static_cast<std::int64_t>(v.lanes());
    bool finite = true;
    std::int64_t i = 0;
    for (; i < first; ++i)
        to[i] = 0;
    if constexpr (checks) {
        auto finiteLanes = v.allFiniteStart();
        for (; i + lanes <= last; i += lanes) {
            const auto values = v.load(row + column + i);
            v.storeElement(to + i, values);
            finiteLanes = v.keepFinite(finiteLanes, values);
        }
        finite = v.allFinite(finiteLanes);
    } else {
        for (; i + lanes <= last; i += lanes)
            v.storeElement(to + i, v.load(row + column + i));
    }
    for (; i < last; ++i) {
        to[i] = V::widen(row[column + i]);
        if constexpr (checks) finite = finite && std::isfinite(to[i]);
    }
    for (; i < stride; ++i)
        to[i] = 0;
    return finite;
}

// Rows [y0, y1) of the image in column strips. Each strip keeps a ring of kernelHeight source
// rows, converted once to the element type and padded with zeros where the kernel reaches
// past the left or right edge; a row's kernel rows outside the image are left out of its tap
// list. Needs width >= lanes and a listed, finite kernel (see the chooser).
template <Order order, typename V>
void convolveStrips(const V& v, const typename V::Source* source, typename V::Source* destination,
                    std::int64_t width, std::int64_t height, const typename V::Kernel* kernel,
                    std::int64_t kernelWidth, std::int64_t kernelHeight, std::int64_t stripWidth,
                    std::int64_t y0, std::int64_t y1) {
    HWY_ALIGN typename V::Element ring[kRingBytes / sizeof(typename V::Element)];
    const std::int64_t lanes = static_cast<std::int64_t>(v.lanes());
    HWY_DASSERT(width >= lanes && stripWidth >= lanes);
    HWY_DASSERT(kernelHeight * (stripWidth + kernelWidth - 1) <=
                static_cast<std::int64_t>(sizeof(ring) / sizeof(ring[0])));
    const std::int64_t cx = kernelWidth / 2, cy = kernelHeight / 2;
    const std::int64_t before = kernelWidth - 1 - cx;  // window columns left of a strip
    BufferedTap<V> rowTaps[kMaxListedTaps];
    bool ringFinite[kMaxListedTaps];
    const typename V::Element* rowStart[kMaxListedTaps];  // kernel row k's window, this row
    ListedEntry<typename V::Kernel> entries[kMaxListedTaps];
    const int entryCount =
        listEntries<order>(kernel, kernelWidth, kernelHeight, V::skipsZeros, entries);
    for (std::int64_t x0 = 0; x0 < width; x0 += stripWidth) {
        x0 = std::min(x0, width - lanes);  // a narrow last strip overlaps
        const std::int64_t span = std::min(stripWidth, width - x0);
        const std::int64_t stride = span + kernelWidth - 1;
        const std::int64_t first = std::max<std::int64_t>(0, before - x0);
        const std::int64_t last = std::min(stride, width - x0 + before);
        auto fill = [&](std::int64_t sy, std::int64_t slot) {
            ringFinite[slot] = fillRow(v, source + sy * width, x0 - before, ring + slot * stride,
                                       first, last, stride);
        };
        // The rows above y0 + cy that row y0 reads.
        for (std::int64_t sy = std::max<std::int64_t>(0, y0 + cy - (kernelHeight - 1));
             sy < std::min(y0 + cy, height); ++sy)
            fill(sy, slotOfRow(sy, kernelHeight));
        std::int64_t newest = y0 + cy > 0 ? slotOfRow(y0 + cy - 1, kernelHeight) : kernelHeight - 1;
        for (std::int64_t y = y0; y < y1; ++y) {
            newest = newest + 1 == kernelHeight ? 0 : newest + 1;
            if (y + cy < height) fill(y + cy, newest);
            const std::int64_t kFirst = std::max<std::int64_t>(0, y + cy - (height - 1));
            const std::int64_t kLast = std::min(kernelHeight - 1, y + cy);
            // A zero weight meeting only finite pixels adds +-0: it may be left out.
            bool finiteRows = true;
            for (std::int64_t k = kFirst; k <= kLast; ++k) {
                const std::int64_t slot = slotOf(newest, k, kernelHeight);
                finiteRows = finiteRows && ringFinite[slot];
                rowStart[k] = ring + slot * stride + (kernelWidth - 1);
            }
            int tapCount = 0;
            for (int e = 0; e < entryCount; ++e) {
                const ListedEntry<typename V::Kernel>& entry = entries[e];
                if (entry.k < kFirst || entry.k > kLast || (finiteRows && entry.weight == 0))
                    continue;
                rowTaps[tapCount++] = {rowStart[entry.k] - entry.m, entry.weight};
            }
            typename V::Source* out = destination + y * width + x0;
            forEachBlock<kBlock>(0, span, lanes, [&](std::int64_t x, auto n) EDGEVIEW_BLOCK_ATTR {
                convolveBuffered<decltype(n)::value>(v, rowTaps, tapCount, x, out);
            });
        }
    }
}

}  // namespace edgeview::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // per-target guard
