// Line, direct, source-order and zoned 2D convolution.
//
// Every 2D member has a plain twin that computes each output pixel with its kernel clipped to
// the image, and vector paths (SSE4.1, AVX2) for the interior, the pixels whose taps all lie
// inside the image. A vector path computes several neighbouring outputs in its lanes, each
// output adding its own terms one at a time in the member's order, so the bits are the plain
// twin's; the borders and the row tails go to the plain twin.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

#include "filters/conversion.h"
#include "filters/convolution.h"
#include "filters/dispatch.h"

#if EDGEVIEW_HAVE_X86_SIMD
#include <immintrin.h>
#endif

namespace edgeview {
namespace {

// Element positions are 32-bit in the interface; larger images or kernels are refused.
constexpr std::int64_t kMaxElements = std::numeric_limits<std::int32_t>::max();

// The direct members add in kernel order (ascending kernel index), the source-order members
// in the reverse order (ascending source position).
enum class Order { Kernel, Source };

// Destination pixels [top, bottom) x [left, right).
struct Rect {
    std::int64_t top, bottom, left, right;
};

// ---------------------------------------------------------------------------------------
// Plain twins.

// One term at a time in the accumulator type: float, or double for double images.
template <typename T, typename K>
struct FloatTerms {
    using Source = T;
    using Sum = std::conditional_t<std::is_same_v<T, double>, double, float>;
    const K* kernel;
    Sum term(T pixel, std::int64_t t) const {
        return static_cast<Sum>(pixel) * static_cast<Sum>(kernel[t]);
    }
    // The float and double members keep the sum in the destination element and add the
    // product to it; with distinct buffers a sum held apart gives the same value.
    static Sum add(Sum sum, Sum term) { return term + sum; }
    T store(Sum sum) const { return conversion::Store<T>::from(sum); }
};

// The integer-kernel zoned member: products and sums wrap modulo 2^32, so they are formed
// unsigned; the scale is applied once per pixel.
struct IntegerTerms {
    using Source = std::uint8_t;
    using Sum = std::uint32_t;
    const std::int32_t* kernel;
    float scale;
    Sum term(std::uint8_t pixel, std::int64_t t) const {
        return std::uint32_t{pixel} * static_cast<std::uint32_t>(kernel[t]);
    }
    static Sum add(Sum sum, Sum term) { return sum + term; }
    std::uint8_t store(Sum sum) const {
        return conversion::scaledToUint8(static_cast<std::int32_t>(sum), scale);
    }
};

// Every pixel of the rectangle by the border rule. Clipping each pixel's kernel ranges keeps
// exactly the terms a per-term bounds test would keep, in the same order, and 64-bit
// positions let kernels far larger than the image clip without overflow.
template <Order order, typename Terms>
void convolvePlain(const Terms& terms, const typename Terms::Source* source,
                   typename Terms::Source* destination, std::int64_t width, std::int64_t height,
                   std::int64_t kernelWidth, std::int64_t kernelHeight, Rect rect) {
    const std::int64_t cx = kernelWidth / 2, cy = kernelHeight / 2;
    for (std::int64_t y = rect.top; y < rect.bottom; ++y) {
        const std::int64_t kFirst = std::max<std::int64_t>(0, y + cy - (height - 1));
        const std::int64_t kLast = std::min(kernelHeight - 1, y + cy);
        for (std::int64_t x = rect.left; x < rect.right; ++x) {
            const std::int64_t mFirst = std::max<std::int64_t>(0, x + cx - (width - 1));
            const std::int64_t mLast = std::min(kernelWidth - 1, x + cx);
            const std::int64_t column = x + cx;
            typename Terms::Sum sum = 0;
            if constexpr (order == Order::Kernel) {
                for (std::int64_t k = kFirst; k <= kLast; ++k) {
                    const auto* row = source + (y + cy - k) * width;
                    for (std::int64_t m = mFirst; m <= mLast; ++m)
                        sum = Terms::add(sum, terms.term(row[column - m], k * kernelWidth + m));
                }
            } else {
                for (std::int64_t k = kLast; k >= kFirst; --k) {
                    const auto* row = source + (y + cy - k) * width;
                    for (std::int64_t m = mLast; m >= mFirst; --m)
                        sum = Terms::add(sum, terms.term(row[column - m], k * kernelWidth + m));
                }
            }
            destination[y * width + x] = terms.store(sum);
        }
    }
}

// The zoned members' own plain form: a tap table designating each entry's source pixel,
// advanced by one after every pixel, and nine zones that clip the kernel only along the
// border. Below the limits (width < 2 cx, height < 2 cy) the zones would overlap or run past
// the image, so such calls take the border rule per pixel, which selects the same terms.
template <typename Terms>
void convolveZonedPlain(const Terms& terms, const std::uint8_t* source, std::uint8_t* destination,
                        std::int64_t width, std::int64_t height, std::int64_t kernelWidth,
                        std::int64_t kernelHeight, std::int64_t* taps) {
    const std::int64_t cx = kernelWidth / 2, cy = kernelHeight / 2;
    if (width < 2 * cx || height < 2 * cy) {
        convolvePlain<Order::Kernel>(terms, source, destination, width, height, kernelWidth,
                                     kernelHeight, Rect{0, height, 0, width});
        return;
    }
    const std::int64_t tapCount = kernelWidth * kernelHeight;
    for (std::int64_t k = 0; k < kernelHeight; ++k)
        for (std::int64_t m = 0; m < kernelWidth; ++m)
            taps[k * kernelWidth + m] = (cy - k) * width + (cx - m);
    // The kernel rows (columns) of a band (zone): top/left, middle, bottom/right.
    struct Span {
        std::int64_t first, last;
    };
    auto span = [](std::int64_t p, std::int64_t size, std::int64_t kernelSize) {
        const std::int64_t anchor = kernelSize / 2;
        if (p < anchor) return Span{0, p + anchor};
        if (p < size - anchor) return Span{0, kernelSize - 1};
        return Span{p + anchor - size + 1, kernelSize - 1};
    };
    std::uint8_t* out = destination;
    for (std::int64_t y = 0; y < height; ++y) {
        const Span rows = span(y, height, kernelHeight);
        for (std::int64_t x = 0; x < width; ++x) {
            const Span columns = span(x, width, kernelWidth);
            typename Terms::Sum sum = 0;
            for (std::int64_t k = rows.first; k <= rows.last; ++k)
                for (std::int64_t m = columns.first; m <= columns.last; ++m) {
                    const std::int64_t t = k * kernelWidth + m;
                    sum = Terms::add(sum, terms.term(source[taps[t]], t));
                }
            *out++ = terms.store(sum);
            for (std::int64_t t = 0; t < tapCount; ++t)
                ++taps[t];
        }
    }
}

// ---------------------------------------------------------------------------------------
// Vector paths. Each target has one "lanes" struct per accumulator and source type: how to
// load a run of source elements into lanes, form and add one term, and convert and store the
// sums. The loop body that walks the kernel is shared by the targets (the macro below only
// stamps it out with each target's attribute, which a template cannot take).
//
// Zero kernel entries are skipped only for integer sources: their values are finite, so a
// zero entry's term is +-0, and a sum that starts at +0 is never -0, so adding it changes
// nothing. With float sources 0 * inf is NaN, so every term is added.

#if EDGEVIEW_HAVE_X86_SIMD

// A kernel entry as the vector loops use it: where its source pixel lies relative to the
// pixel under K[cy][cx], and its weight.
template <typename K>
struct Tap {
    std::int64_t offset;
    K weight;
};
// Kernels with at most this many (non-skipped) entries have their taps listed once per call,
// on the stack; larger ones walk the kernel itself.
constexpr int kMaxListedTaps = 64;

// A listed kernel entry of one output row in the strip path: the buffered element its first
// output meets, and its weight.
template <typename V>
struct BufferedTap {
    const typename V::Element* first;
    typename V::Kernel weight;
};
// A tap of the integer path: the ring (or source) row it reads, and its weight as an integer
// and as the float it came from.
struct IntegerTap {
    const std::int32_t* first;
    std::int32_t weight;
    float asFloat;
    std::int64_t shift;  // output x meets element first[x + shift]
};

inline std::uint32_t magnitude(std::int32_t value) {
    return value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
}

// The strip paths' ring of converted source rows lives on the stack.
constexpr std::int64_t kRingBytes = 65536;

// A kernel entry of the strip paths, listed once per call in the member's order.
template <typename K>
struct ListedEntry {
    std::int64_t k, m;
    K weight;
};

template <Order order, typename K>
int listEntries(const K* kernel, std::int64_t kernelWidth, std::int64_t kernelHeight,
                bool dropZeros, ListedEntry<K>* entries) {
    const std::int64_t taps = kernelWidth * kernelHeight;
    int count = 0;
    for (std::int64_t i = 0; i < taps; ++i) {
        const std::int64_t t = order == Order::Kernel ? i : taps - 1 - i;
        if (dropZeros && kernel[t] == 0) continue;
        entries[count++] = {t / kernelWidth, t % kernelWidth, kernel[t]};
    }
    return count;
}

// Source row sy sits in ring slot sy mod kernelHeight; `newest` is the slot of row y + cy,
// stepped per output row without a division.
inline std::int64_t slotOf(std::int64_t newest, std::int64_t k, std::int64_t kernelHeight) {
    return newest >= k ? newest - k : newest - k + kernelHeight;
}

// How the symmetric 3 x 3 path adds a group of equal weights.
constexpr int kZeroWeight = 0, kPlusOne = 1, kMinusOne = 2, kWeighted = 3;
inline int weightKind(float w) {
    return w == 0 ? kZeroWeight : w == 1 ? kPlusOne : w == -1 ? kMinusOne : kWeighted;
}

// The block bodies are inlined into their row loops, so the sums stay in registers.
#define EDGEVIEW_INLINE inline __attribute__((always_inline))

#define EDGEVIEW_DIRECT_LOOPS(TARGET)                                                              \
    /* N neighbouring vectors of outputs from the listed taps, in list order; `anchor` is          \
       the source pixel under the first output's K[cy][cx]. */                                     \
    template <typename V, int N>                                                                   \
    TARGET EDGEVIEW_INLINE void convolveListed(                                                    \
        const V& v, const typename V::Source* anchor, typename V::Source* out,                     \
        const Tap<typename V::Kernel>* taps, int tapCount) {                                       \
        typename V::Sum sums[N];                                                                   \
        for (int j = 0; j < N; ++j)                                                                \
            sums[j] = v.zero();                                                                    \
        for (int t = 0; t < tapCount; ++t) {                                                       \
            const typename V::Weight weight = v.weight(taps[t].weight);                            \
            const typename V::Source* p = anchor + taps[t].offset;                                 \
            for (int j = 0; j < N; ++j)                                                            \
                sums[j] = v.addTerm(sums[j], v.load(p + j * V::lanes), weight);                    \
        }                                                                                          \
        for (int j = 0; j < N; ++j)                                                                \
            v.store(out + j * V::lanes, sums[j]);                                                  \
    }                                                                                              \
                                                                                                   \
    /* The same from the kernel itself, for kernels too large to list: K[k][m] meets the           \
       pixel k rows up and m columns left of the anchor. */                                        \
    template <typename V, Order order, int N>                                                      \
    TARGET EDGEVIEW_INLINE void convolveWalked(                                                    \
        const V& v, const typename V::Source* anchor, typename V::Source* out, std::int64_t width, \
        const typename V::Kernel* kernel, std::int64_t kernelWidth, std::int64_t kernelHeight) {   \
        typename V::Sum sums[N];                                                                   \
        for (int j = 0; j < N; ++j)                                                                \
            sums[j] = v.zero();                                                                    \
        for (std::int64_t i = 0; i < kernelHeight; ++i) {                                          \
            const std::int64_t k = order == Order::Kernel ? i : kernelHeight - 1 - i;              \
            const typename V::Source* row = anchor - k * width;                                    \
            for (std::int64_t n = 0; n < kernelWidth; ++n) {                                       \
                const std::int64_t m = order == Order::Kernel ? n : kernelWidth - 1 - n;           \
                const typename V::Kernel entry = kernel[k * kernelWidth + m];                      \
                if (V::skipsZeros && entry == 0) continue;                                         \
                const typename V::Weight weight = v.weight(entry);                                 \
                for (int j = 0; j < N; ++j)                                                        \
                    sums[j] = v.addTerm(sums[j], v.load(row - m + j * V::lanes), weight);          \
            }                                                                                      \
        }                                                                                          \
        for (int j = 0; j < N; ++j)                                                                \
            v.store(out + j * V::lanes, sums[j]);                                                  \
    }                                                                                              \
                                                                                                   \
    /* Every pixel of `rect`, at least one vector wide, whose taps all lie inside the image.       \
       A row that is not a whole number of blocks ends with a block that overlaps the one          \
       before it: those outputs are computed twice, to the same bits. */                           \
    template <typename V, Order order>                                                             \
    TARGET void convolveInterior(const V& v, const typename V::Source* source,                     \
                                 typename V::Source* destination, std::int64_t width,              \
                                 const typename V::Kernel* kernel, std::int64_t kernelWidth,       \
                                 std::int64_t kernelHeight, Rect rect) {                           \
        constexpr int kBlock = 4; /* independent sums in flight, to hide the add latency */        \
        const std::int64_t cx = kernelWidth / 2, cy = kernelHeight / 2;                            \
        Tap<typename V::Kernel> taps[kMaxListedTaps];                                              \
        int tapCount = 0;                                                                          \
        bool listed = kernelWidth * kernelHeight <= kMaxListedTaps;                                \
        for (std::int64_t i = 0; listed && i < kernelWidth * kernelHeight; ++i) {                  \
            const std::int64_t t =                                                                 \
                order == Order::Kernel ? i : kernelWidth * kernelHeight - 1 - i;                   \
            const std::int64_t k = t / kernelWidth, m = t % kernelWidth;                           \
            if (V::skipsZeros && kernel[t] == 0) continue;                                         \
            taps[tapCount++] = {-k * width - m, kernel[t]};                                        \
        }                                                                                          \
        const std::int64_t span = rect.right - rect.left;                                          \
        const std::int64_t step = span >= kBlock * V::lanes ? kBlock * V::lanes : V::lanes;        \
        for (std::int64_t y = rect.top; y < rect.bottom; ++y) {                                    \
            const typename V::Source* anchor = source + (y + cy) * width + cx;                     \
            typename V::Source* out = destination + y * width;                                     \
            for (std::int64_t x = rect.left;; x = std::min(x + step, rect.right - step)) {         \
                if (listed && step > V::lanes)                                                     \
                    convolveListed<V, kBlock>(v, anchor + x, out + x, taps, tapCount);             \
                else if (listed)                                                                   \
                    convolveListed<V, 1>(v, anchor + x, out + x, taps, tapCount);                  \
                else if (step > V::lanes)                                                          \
                    convolveWalked<V, order, kBlock>(v, anchor + x, out + x, width, kernel,        \
                                                     kernelWidth, kernelHeight);                   \
                else                                                                               \
                    convolveWalked<V, order, 1>(v, anchor + x, out + x, width, kernel,             \
                                                kernelWidth, kernelHeight);                        \
                if (x + step == rect.right) break;                                                 \
            }                                                                                      \
        }                                                                                          \
    }                                                                                              \
                                                                                                   \
    /* One output row of a strip from the buffered rows: `taps` point at each entry's first        \
       buffered element, in the member's order. */                                                 \
    template <typename V, int N>                                                                   \
    TARGET EDGEVIEW_INLINE void convolveBuffered(const V& v, const BufferedTap<V>* taps,           \
                                                 int tapCount, std::int64_t x,                     \
                                                 typename V::Source* out) {                        \
        typename V::Sum sums[N];                                                                   \
        for (int j = 0; j < N; ++j)                                                                \
            sums[j] = v.zero();                                                                    \
        for (int t = 0; t < tapCount; ++t) {                                                       \
            const typename V::Weight weight = v.weight(taps[t].weight);                            \
            const typename V::Element* p = taps[t].first + x;                                      \
            for (int j = 0; j < N; ++j)                                                            \
                sums[j] = v.addTerm(sums[j], v.loadElement(p + j * V::lanes), weight);             \
        }                                                                                          \
        for (int j = 0; j < N; ++j)                                                                \
            v.store(out + x + j * V::lanes, sums[j]);                                              \
    }                                                                                              \
                                                                                                   \
    /* Window elements [first, last) of one source row come from the image, converted; the         \
       rest are the zero padding. Window element i is column `column` + i of `row`. */             \
    template <typename V>                                                                          \
    TARGET bool fillRow(const V& v, const typename V::Source* row, std::int64_t column,            \
                        typename V::Element* to, std::int64_t first, std::int64_t last,            \
                        std::int64_t stride) {                                                     \
        /* Float rows report whether they hold only finite values. */                              \
        constexpr bool checks = !V::skipsZeros;                                                    \
        typename V::Sum flags = v.zero();                                                          \
        bool finite = true;                                                                        \
        std::int64_t i = 0;                                                                        \
        for (; i < first; ++i)                                                                     \
            to[i] = 0;                                                                             \
        for (; i + V::lanes <= last; i += V::lanes) {                                              \
            const auto values = v.load(row + column + i);                                          \
            v.storeElement(to + i, values);                                                        \
            if constexpr (checks) flags = v.flagNonFinite(flags, values);                          \
        }                                                                                          \
        for (; i < last; ++i) {                                                                    \
            to[i] = V::widen(row[column + i]);                                                     \
            if constexpr (checks) finite = finite && std::isfinite(to[i]);                         \
        }                                                                                          \
        for (; i < stride; ++i)                                                                    \
            to[i] = 0;                                                                             \
        if constexpr (checks) finite = finite && !v.anyFlag(flags);                                \
        return finite;                                                                             \
    }                                                                                              \
                                                                                                   \
    /* The whole image in column strips. Each strip keeps a ring of kernelHeight source            \
       rows, converted once to the element type and padded with zeros where the kernel             \
       reaches past the left or right edge; a row's kernel rows outside the image are left         \
       out of its tap list. Needs width >= lanes and a listed, finite kernel (see the              \
       chooser). */                                                                                \
    template <typename V, Order order>                                                             \
    TARGET void convolveStrips(                                                                    \
        const V& v, const typename V::Source* source, typename V::Source* destination,             \
        std::int64_t width, std::int64_t height, const typename V::Kernel* kernel,                 \
        std::int64_t kernelWidth, std::int64_t kernelHeight, std::int64_t stripWidth) {            \
        constexpr int kBlock = 4;                                                                  \
        alignas(32) typename V::Element ring[kRingBytes / sizeof(typename V::Element)];            \
        const std::int64_t cx = kernelWidth / 2, cy = kernelHeight / 2;                            \
        const std::int64_t before = kernelWidth - 1 - cx; /* window columns left of a strip */     \
        BufferedTap<V> rowTaps[kMaxListedTaps];                                                    \
        bool ringFinite[kMaxListedTaps];                                                           \
        ListedEntry<typename V::Kernel> entries[kMaxListedTaps];                                   \
        const int entryCount =                                                                     \
            listEntries<order>(kernel, kernelWidth, kernelHeight, V::skipsZeros, entries);         \
        for (std::int64_t x0 = 0; x0 < width; x0 += stripWidth) {                                  \
            x0 = std::min(x0, width - V::lanes); /* a narrow last strip overlaps */                \
            const std::int64_t span = std::min(stripWidth, width - x0);                            \
            const std::int64_t stride = span + kernelWidth - 1;                                    \
            const std::int64_t first = std::max<std::int64_t>(0, before - x0);                     \
            const std::int64_t last = std::min(stride, width - x0 + before);                       \
            for (std::int64_t sy = 0; sy < std::min(cy, height); ++sy)                             \
                ringFinite[sy] = fillRow(v, source + sy * width, x0 - before, ring + sy * stride,  \
                                         first, last, stride);                                     \
            std::int64_t newest = cy - 1;                                                          \
            for (std::int64_t y = 0; y < height; ++y) {                                            \
                newest = newest + 1 == kernelHeight ? 0 : newest + 1;                              \
                if (y + cy < height)                                                               \
                    ringFinite[newest] = fillRow(v, source + (y + cy) * width, x0 - before,        \
                                                 ring + newest * stride, first, last, stride);     \
                const std::int64_t kFirst = std::max<std::int64_t>(0, y + cy - (height - 1));      \
                const std::int64_t kLast = std::min(kernelHeight - 1, y + cy);                     \
                /* A zero weight meeting only finite pixels adds +-0: it may be left out. */       \
                bool finiteRows = true;                                                            \
                for (std::int64_t k = kFirst; k <= kLast; ++k)                                     \
                    finiteRows = finiteRows && ringFinite[slotOf(newest, k, kernelHeight)];        \
                int tapCount = 0;                                                                  \
                for (int e = 0; e < entryCount; ++e) {                                             \
                    const ListedEntry<typename V::Kernel>& entry = entries[e];                     \
                    if (entry.k < kFirst || entry.k > kLast) continue;                             \
                    if (finiteRows && entry.weight == 0) continue;                                 \
                    rowTaps[tapCount++] = {ring + slotOf(newest, entry.k, kernelHeight) * stride + \
                                               (kernelWidth - 1 - entry.m),                        \
                                           entry.weight};                                          \
                }                                                                                  \
                typename V::Source* out = destination + y * width + x0;                            \
                const std::int64_t step =                                                          \
                    span >= kBlock * V::lanes ? kBlock * V::lanes : V::lanes;                      \
                for (std::int64_t x = 0;; x = std::min(x + step, span - step)) {                   \
                    if (step > V::lanes)                                                           \
                        convolveBuffered<V, kBlock>(v, rowTaps, tapCount, x, out);                 \
                    else                                                                           \
                        convolveBuffered<V, 1>(v, rowTaps, tapCount, x, out);                      \
                    if (x + step == span) break;                                                   \
                }                                                                                  \
            }                                                                                      \
        }                                                                                          \
    }                                                                                              \
                                                                                                   \
    /* Integer lanes from the int32 ring: exact when every product and partial sum stays           \
       below 2^23 in magnitude (see the chooser). */                                               \
    template <typename I, int N>                                                                   \
    TARGET EDGEVIEW_INLINE void convolveIntegerBlock(const I& iv, const IntegerTap* taps,          \
                                                     int plusEnd, int minusEnd, int tapCount,      \
                                                     std::int64_t x, typename I::Source* out) {    \
        /* taps: the weights of +1, then of -1, then the others; integer sums are exact in         \
           any order. */                                                                           \
        typename I::Sum sums[N];                                                                   \
        for (int j = 0; j < N; ++j)                                                                \
            sums[j] = iv.zero();                                                                   \
        int t = 0;                                                                                 \
        for (; t < plusEnd; ++t) {                                                                 \
            const std::int32_t* p = taps[t].first + (x + taps[t].shift);                           \
            for (int j = 0; j < N; ++j)                                                            \
                sums[j] = iv.add(sums[j], iv.loadRing(p + j * I::lanes));                          \
        }                                                                                          \
        for (; t < minusEnd; ++t) {                                                                \
            const std::int32_t* p = taps[t].first + (x + taps[t].shift);                           \
            for (int j = 0; j < N; ++j)                                                            \
                sums[j] = iv.sub(sums[j], iv.loadRing(p + j * I::lanes));                          \
        }                                                                                          \
        for (; t < tapCount; ++t) {                                                                \
            const std::int32_t* p = taps[t].first + (x + taps[t].shift);                           \
            const typename I::Sum w = iv.set1(taps[t].weight);                                     \
            for (int j = 0; j < N; ++j)                                                            \
                sums[j] = iv.add(sums[j], iv.mul(iv.loadRing(p + j * I::lanes), w));               \
        }                                                                                          \
        for (int j = 0; j < N; ++j)                                                                \
            iv.store(out + x + j * I::lanes, sums[j]);                                             \
    }                                                                                              \
                                                                                                   \
    /* Float lanes from the int32 ring, for 32-bit rows past the integer bound. */                 \
    template <typename V, int N>                                                                   \
    TARGET EDGEVIEW_INLINE void convolveWidened(const V& v, const IntegerTap* taps, int tapCount,  \
                                                std::int64_t x, std::int32_t* out) {               \
        typename V::Sum sums[N];                                                                   \
        for (int j = 0; j < N; ++j)                                                                \
            sums[j] = v.zero();                                                                    \
        for (int t = 0; t < tapCount; ++t) {                                                       \
            const typename V::Weight weight = v.weight(taps[t].asFloat);                           \
            const std::int32_t* p = taps[t].first + (x + taps[t].shift);                           \
            for (int j = 0; j < N; ++j)                                                            \
                sums[j] = v.addTerm(sums[j], v.load(p + j * V::lanes), weight);                    \
        }                                                                                          \
        for (int j = 0; j < N; ++j)                                                                \
            v.store(out + x + j * V::lanes, sums[j]);                                              \
    }                                                                                              \
                                                                                                   \
    /* Window elements [first, last) of a source row widened to int32, zeros around them;          \
       returns the largest magnitude among them. */                                                \
    template <typename I>                                                                          \
    TARGET std::uint32_t fillIntegerRow(const I& iv, const typename I::Source* row,                \
                                        std::int64_t column, std::int32_t* to, std::int64_t first, \
                                        std::int64_t last, std::int64_t stride) {                  \
        typename I::Sum largest = iv.zero();                                                       \
        std::uint32_t tail = 0;                                                                    \
        std::int64_t i = 0;                                                                        \
        for (; i < first; ++i)                                                                     \
            to[i] = 0;                                                                             \
        for (; i + I::lanes <= last; i += I::lanes) {                                              \
            const typename I::Sum values = iv.widen(row + column + i);                             \
            iv.storeRing(to + i, values);                                                          \
            largest = iv.largerMagnitude(largest, values);                                         \
        }                                                                                          \
        for (; i < last; ++i) {                                                                    \
            to[i] = row[column + i];                                                               \
            tail = std::max(tail, magnitude(to[i]));                                               \
        }                                                                                          \
        for (; i < stride; ++i)                                                                    \
            to[i] = 0;                                                                             \
        return std::max(tail, iv.largest(largest));                                                \
    }                                                                                              \
                                                                                                   \
    /* The strip layout of convolveStrips over an int32 ring. Rows whose source rows all           \
       lie within `bound` in magnitude take the integer lanes, others the float lanes. */          \
    template <typename V, Order order>                                                             \
    TARGET void convolveIntegerStrips(                                                             \
        const V& v, const typename V::Source* source, typename V::Source* destination,             \
        std::int64_t width, std::int64_t height, const float* kernel, std::int64_t kernelWidth,    \
        std::int64_t kernelHeight, std::int64_t stripWidth, std::uint32_t bound,                   \
        std::int64_t from, std::int64_t to) {                                                      \
        using I = IntLanes<typename V::Source>;                                                    \
        constexpr int kBlock = 4;                                                                  \
        const I iv{};                                                                              \
        alignas(32) std::int32_t ring[kRingBytes / sizeof(std::int32_t)];                          \
        std::uint32_t ringLargest[kMaxListedTaps];                                                 \
        const std::int64_t cx = kernelWidth / 2, cy = kernelHeight / 2;                            \
        const std::int64_t before = kernelWidth - 1 - cx;                                          \
        IntegerTap rowTaps[kMaxListedTaps];                                                        \
        ListedEntry<float> entries[kMaxListedTaps];                                                \
        const int entryCount =                                                                     \
            listEntries<order>(kernel, kernelWidth, kernelHeight, true, entries);                  \
        for (std::int64_t x0 = from; x0 < to; x0 += stripWidth) {                                  \
            x0 = std::min(x0, to - V::lanes);                                                      \
            const std::int64_t span = std::min(stripWidth, to - x0);                               \
            const std::int64_t stride = span + kernelWidth - 1;                                    \
            const std::int64_t first = std::max<std::int64_t>(0, before - x0);                     \
            const std::int64_t last = std::min(stride, width - x0 + before);                       \
            auto fill = [&](std::int64_t sy, std::int64_t slot) {                                  \
                ringLargest[slot] = fillIntegerRow(iv, source + sy * width, x0 - before,           \
                                                   ring + slot * stride, first, last, stride);     \
            };                                                                                     \
            for (std::int64_t sy = 0; sy < std::min(cy, height); ++sy)                             \
                fill(sy, sy);                                                                      \
            std::int64_t newest = cy - 1;                                                          \
            for (std::int64_t y = 0; y < height; ++y) {                                            \
                newest = newest + 1 == kernelHeight ? 0 : newest + 1;                              \
                if (y + cy < height) fill(y + cy, newest);                                         \
                const std::int64_t kFirst = std::max<std::int64_t>(0, y + cy - (height - 1));      \
                const std::int64_t kLast = std::min(kernelHeight - 1, y + cy);                     \
                std::uint32_t largest = 0;                                                         \
                for (std::int64_t k = kFirst; k <= kLast; ++k)                                     \
                    largest = std::max(largest, ringLargest[slotOf(newest, k, kernelHeight)]);     \
                int tapCount = 0;                                                                  \
                for (int e = 0; e < entryCount; ++e) {                                             \
                    const ListedEntry<float>& entry = entries[e];                                  \
                    if (entry.k < kFirst || entry.k > kLast) continue;                             \
                    rowTaps[tapCount++] = {ring + slotOf(newest, entry.k, kernelHeight) * stride + \
                                               (kernelWidth - 1 - entry.m),                        \
                                           static_cast<std::int32_t>(entry.weight), entry.weight,  \
                                           0};                                                     \
                }                                                                                  \
                typename V::Source* out = destination + y * width + x0;                            \
                const bool exact = largest <= bound;                                               \
                IntegerTap grouped[kMaxListedTaps];                                                \
                int plusEnd = 0, minusEnd = 0, groupedCount = 0;                                   \
                if (exact) {                                                                       \
                    for (int t = 0; t < tapCount; ++t)                                             \
                        if (rowTaps[t].weight == 1) grouped[groupedCount++] = rowTaps[t];          \
                    plusEnd = groupedCount;                                                        \
                    for (int t = 0; t < tapCount; ++t)                                             \
                        if (rowTaps[t].weight == -1) grouped[groupedCount++] = rowTaps[t];         \
                    minusEnd = groupedCount;                                                       \
                    for (int t = 0; t < tapCount; ++t)                                             \
                        if (rowTaps[t].weight != 1 && rowTaps[t].weight != -1)                     \
                            grouped[groupedCount++] = rowTaps[t];                                  \
                }                                                                                  \
                constexpr int kWide = 8; /* integer sums of 8 vectors at once */                   \
                const std::int64_t step = !exact && span >= kBlock * V::lanes ? kBlock * V::lanes  \
                                          : exact && span >= kWide * V::lanes ? kWide * V::lanes   \
                                                                              : V::lanes;          \
                for (std::int64_t x = 0;; x = std::min(x + step, span - step)) {                   \
                    if constexpr (std::is_same_v<typename V::Source, std::int32_t>) {              \
                        if (!exact && step > V::lanes)                                             \
                            convolveWidened<V, kBlock>(v, rowTaps, tapCount, x, out);              \
                        else if (!exact)                                                           \
                            convolveWidened<V, 1>(v, rowTaps, tapCount, x, out);                   \
                    }                                                                              \
                    if (exact && step > V::lanes)                                                  \
                        convolveIntegerBlock<I, kWide>(iv, grouped, plusEnd, minusEnd,             \
                                                       groupedCount, x, out);                      \
                    else if (exact)                                                                \
                        convolveIntegerBlock<I, 1>(iv, grouped, plusEnd, minusEnd, groupedCount,   \
                                                   x, out);                                        \
                    if (x + step == span) break;                                                   \
                }                                                                                  \
            }                                                                                      \
        }                                                                                          \
    }                                                                                              \
                                                                                                   \
    /* The largest magnitude in a source row. */                                                   \
    template <typename I>                                                                          \
    TARGET std::uint32_t largestInRow(const I& iv, const std::int32_t* row, std::int64_t n) {      \
        typename I::Sum a = iv.zero(), b = iv.zero();                                              \
        std::int64_t i = 0;                                                                        \
        for (; i + 4 * I::lanes <= n; i += 4 * I::lanes) {                                         \
            a = iv.largerMagnitude(a, iv.loadRing(row + i));                                       \
            b = iv.largerMagnitude(b, iv.loadRing(row + i + I::lanes));                            \
            a = iv.largerMagnitude(a, iv.loadRing(row + i + 2 * I::lanes));                        \
            b = iv.largerMagnitude(b, iv.loadRing(row + i + 3 * I::lanes));                        \
        }                                                                                          \
        for (; i + I::lanes <= n; i += I::lanes)                                                   \
            a = iv.largerMagnitude(a, iv.loadRing(row + i));                                       \
        std::uint32_t tail = 0;                                                                    \
        for (; i < n; ++i)                                                                         \
            tail = std::max(tail, magnitude(row[i]));                                              \
        return std::max({tail, iv.largest(a), iv.largest(b)});                                     \
    }                                                                                              \
                                                                                                   \
    /* 32-bit images on the integer path: columns [left, right), whose taps all lie inside         \
       the image, straight from the source rows; each source row's largest magnitude is            \
       checked as it comes into use. The edge columns go through convolveIntegerStrips. */         \
    template <typename V, Order order>                                                             \
    TARGET void convolveInt32Interior(                                                             \
        const V& v, const std::int32_t* source, std::int32_t* destination, std::int64_t width,     \
        std::int64_t height, const float* kernel, std::int64_t kernelWidth,                        \
        std::int64_t kernelHeight, std::uint32_t bound, std::int64_t left, std::int64_t right) {   \
        using I = IntLanes<std::int32_t>;                                                          \
        constexpr int kBlock = 4, kWide = 8;                                                       \
        const I iv{};                                                                              \
        const std::int64_t cx = kernelWidth / 2, cy = kernelHeight / 2;                            \
        std::uint32_t rowLargest[kMaxListedTaps];                                                  \
        ListedEntry<float> entries[kMaxListedTaps];                                                \
        const int entryCount =                                                                     \
            listEntries<order>(kernel, kernelWidth, kernelHeight, true, entries);                  \
        IntegerTap rowTaps[kMaxListedTaps], grouped[kMaxListedTaps];                               \
        std::int64_t groupedK[kMaxListedTaps];                                                     \
        int groupedCount = 0, groupedPlusEnd = 0, groupedMinusEnd = 0;                             \
        for (int pass = 0; pass < 3; ++pass) {                                                     \
            for (int e = 0; e < entryCount; ++e) {                                                 \
                const float w = entries[e].weight;                                                 \
                if ((w == 1 ? 0 : w == -1 ? 1 : 2) != pass) continue;                              \
                groupedK[groupedCount] = entries[e].k;                                             \
                grouped[groupedCount++] = {nullptr, static_cast<std::int32_t>(w), w,               \
                                           cx - entries[e].m};                                     \
            }                                                                                      \
            if (pass == 0) groupedPlusEnd = groupedCount;                                          \
            if (pass == 1) groupedMinusEnd = groupedCount;                                         \
        }                                                                                          \
        for (std::int64_t sy = 0; sy < std::min(cy, height); ++sy)                                 \
            rowLargest[sy] = largestInRow(iv, source + sy * width, width);                         \
        const std::int64_t span = right - left;                                                    \
        std::int64_t newest = cy - 1;                                                              \
        for (std::int64_t y = 0; y < height; ++y) {                                                \
            newest = newest + 1 == kernelHeight ? 0 : newest + 1;                                  \
            if (y + cy < height)                                                                   \
                rowLargest[newest] = largestInRow(iv, source + (y + cy) * width, width);           \
            const std::int64_t kFirst = std::max<std::int64_t>(0, y + cy - (height - 1));          \
            const std::int64_t kLast = std::min(kernelHeight - 1, y + cy);                         \
            std::uint32_t largest = 0;                                                             \
            for (std::int64_t k = kFirst; k <= kLast; ++k)                                         \
                largest = std::max(largest, rowLargest[slotOf(newest, k, kernelHeight)]);          \
            std::int32_t* out = destination + y * width;                                           \
            if (largest > bound) {                                                                 \
                int tapCount = 0;                                                                  \
                for (int e = 0; e < entryCount; ++e) {                                             \
                    const ListedEntry<float>& entry = entries[e];                                  \
                    if (entry.k < kFirst || entry.k > kLast) continue;                             \
                    rowTaps[tapCount++] = {source + (y + cy - entry.k) * width,                    \
                                           static_cast<std::int32_t>(entry.weight), entry.weight,  \
                                           cx - entry.m};                                          \
                }                                                                                  \
                const std::int64_t step =                                                          \
                    span >= kBlock * V::lanes ? kBlock * V::lanes : V::lanes;                      \
                for (std::int64_t x = left;; x = std::min(x + step, right - step)) {               \
                    if (step > V::lanes)                                                           \
                        convolveWidened<V, kBlock>(v, rowTaps, tapCount, x, out);                  \
                    else                                                                           \
                        convolveWidened<V, 1>(v, rowTaps, tapCount, x, out);                       \
                    if (x + step == right) break;                                                  \
                }                                                                                  \
                for (const Rect edge : {Rect{y, y + 1, 0, left}, Rect{y, y + 1, right, width}})    \
                    convolvePlain<order>(FloatTerms<std::int32_t, float>{kernel}, source,          \
                                         destination, width, height, kernelWidth, kernelHeight,    \
                                         edge);                                                    \
                continue;                                                                          \
            }                                                                                      \
            /* The taps grouped by weight (+1, then -1, then the others) once per call; each       \
               row takes those whose kernel row lies inside the image. */                          \
            int tapCount = 0, plusEnd = 0, minusEnd = 0;                                           \
            for (int g = 0; g < groupedCount; ++g) {                                               \
                if (g == groupedPlusEnd) plusEnd = tapCount;                                       \
                if (g == groupedMinusEnd) minusEnd = tapCount;                                     \
                if (groupedK[g] < kFirst || groupedK[g] > kLast) continue;                         \
                rowTaps[tapCount] = grouped[g];                                                    \
                rowTaps[tapCount++].first = source + (y + cy - groupedK[g]) * width;               \
            }                                                                                      \
            if (groupedPlusEnd == groupedCount) plusEnd = tapCount;                                \
            if (groupedMinusEnd == groupedCount) minusEnd = tapCount;                              \
            const std::int64_t step = span >= kWide * V::lanes ? kWide * V::lanes : V::lanes;      \
            for (std::int64_t x = left;; x = std::min(x + step, right - step)) {                   \
                if (step > V::lanes)                                                               \
                    convolveIntegerBlock<I, kWide>(iv, rowTaps, plusEnd, minusEnd, tapCount, x,    \
                                                   out);                                           \
                else                                                                               \
                    convolveIntegerBlock<I, 1>(iv, rowTaps, plusEnd, minusEnd, tapCount, x, out);  \
                if (x + step == right) break;                                                      \
            }                                                                                      \
            /* Edge pixels: the same exact integer sum, one pixel at a time. */                    \
            for (int side = 0; side < 2; ++side)                                                   \
                for (std::int64_t x = side ? right : 0; x < (side ? width : left); ++x) {          \
                    std::int64_t sum = 0;                                                          \
                    for (int t = 0; t < tapCount; ++t) {                                           \
                        const std::int64_t column = x + rowTaps[t].shift;                          \
                        if (column >= 0 && column < width)                                         \
                            sum += std::int64_t{rowTaps[t].first[column]} * rowTaps[t].weight;     \
                    }                                                                              \
                    out[x] = static_cast<std::int32_t>(sum);                                       \
                }                                                                                  \
        }                                                                                          \
    }                                                                                              \
                                                                                                   \
    /* One group of a symmetric 3 x 3 kernel (corners or edges) added with its weight. */          \
    template <typename I, int kind>                                                                \
    TARGET EDGEVIEW_INLINE typename I::Sum addGroup(                                               \
        const I& iv, typename I::Sum sum, typename I::Sum group, typename I::Sum weight) {         \
        if constexpr (kind == kPlusOne) return iv.add(sum, group);                                 \
        if constexpr (kind == kMinusOne) return iv.sub(sum, group);                                \
        if constexpr (kind == kWeighted) return iv.add(sum, iv.mul(group, weight));                \
        return sum;                                                                                \
    }                                                                                              \
                                                                                                   \
    /* N neighbouring vectors of a symmetric 3 x 3 kernel's integer sums; `largest` gathers        \
       the row below, which no earlier row has read, as unsigned values: a bound of their          \
       magnitudes when none is negative. */                                                        \
    template <typename I, int corners, int edges, int N>                                           \
    TARGET EDGEVIEW_INLINE void symmetricBlock(                                                    \
        const I& iv, const std::int32_t* up, const std::int32_t* row, const std::int32_t* down,    \
        std::int32_t* out, typename I::Sum cornerWeight, typename I::Sum edgeWeight,               \
        typename I::Sum middleWeight, typename I::Sum& largest) {                                  \
        for (int j = 0; j < N; ++j) {                                                              \
            const std::int64_t o = j * I::lanes;                                                   \
            const typename I::Sum below = iv.loadRing(down + o);                                   \
            largest = iv.largerUnsigned(largest, below);                                           \
            typename I::Sum sum = iv.mul(iv.loadRing(row + o), middleWeight);                      \
            if constexpr (edges != kZeroWeight) {                                                  \
                const typename I::Sum group =                                                      \
                    iv.add(iv.add(iv.loadRing(up + o), below),                                     \
                           iv.add(iv.loadRing(row + o - 1), iv.loadRing(row + o + 1)));            \
                sum = addGroup<I, edges>(iv, sum, group, edgeWeight);                              \
            }                                                                                      \
            if constexpr (corners != kZeroWeight) {                                                \
                const typename I::Sum group =                                                      \
                    iv.add(iv.add(iv.loadRing(up + o - 1), iv.loadRing(up + o + 1)),               \
                           iv.add(iv.loadRing(down + o - 1), iv.loadRing(down + o + 1)));          \
                sum = addGroup<I, corners>(iv, sum, group, cornerWeight);                          \
            }                                                                                      \
            iv.store(out + o, sum);                                                                \
        }                                                                                          \
    }                                                                                              \
                                                                                                   \
    /* 32-bit images with a 3 x 3 integer kernel that a quarter turn and a mirror leave            \
       unchanged (corner, edge and middle weights): rows [1, height - 1), height >= 3,             \
       width >= lanes + 2. Each row is summed in integers while the magnitudes of the row below    \
       are gathered; a row whose three source rows are not all within `bound` is summed again      \
       in float lanes. */                                                                          \
    template <typename V, int corners, int edges>                                                  \
    TARGET void convolveSymmetric3x3(                                                              \
        const V& v, const std::int32_t* source, std::int32_t* destination, std::int64_t width,     \
        std::int64_t height, const float* kernel, std::uint32_t bound) {                           \
        using I = IntLanes<std::int32_t>;                                                          \
        constexpr int kBlock = 4;                                                                  \
        const I iv{};                                                                              \
        const std::int64_t corner = static_cast<std::int64_t>(kernel[0]),                          \
                           edge = static_cast<std::int64_t>(kernel[1]),                            \
                           middle = static_cast<std::int64_t>(kernel[4]);                          \
        const typename I::Sum cornerWeight = iv.set1(static_cast<std::int32_t>(kernel[0]));        \
        const typename I::Sum edgeWeight = iv.set1(static_cast<std::int32_t>(kernel[1]));          \
        const typename I::Sum middleWeight = iv.set1(static_cast<std::int32_t>(kernel[4]));        \
        ListedEntry<float> entries[9];                                                             \
        const int entryCount = listEntries<Order::Kernel>(kernel, 3, 3, true, entries);            \
        std::uint32_t aboveLargest = largestInRow(iv, source, width);                              \
        std::uint32_t rowLargest = largestInRow(iv, source + width, width);                        \
        const std::int64_t right = width - 1;                                                      \
        const std::int64_t step = right - 1 >= kBlock * I::lanes ? kBlock * I::lanes : I::lanes;   \
        for (std::int64_t y = 1; y + 1 < height; ++y) {                                            \
            const std::int32_t* row = source + y * width;                                          \
            const std::int32_t* up = row - width;                                                  \
            const std::int32_t* down = row + width;                                                \
            std::int32_t* out = destination + y * width;                                           \
            typename I::Sum largest = iv.zero();                                                   \
            /* One vector, then from the first column whose source element is aligned: blocks,     \
               single vectors, and one vector that overlaps the one before it. */                  \
            std::int64_t x = 1;                                                                    \
            symmetricBlock<I, corners, edges, 1>(iv, up + x, row + x, down + x, out + x,           \
                                                 cornerWeight, edgeWeight, middleWeight, largest); \
            constexpr std::uintptr_t kVectorBytes = sizeof(typename I::Sum);                       \
            x += (kVectorBytes - reinterpret_cast<std::uintptr_t>(row + 1) % kVectorBytes) %       \
                 kVectorBytes / sizeof(std::int32_t);                                              \
            if (x == 1) x += I::lanes;                                                             \
            for (; x + kBlock * I::lanes <= right; x += kBlock * I::lanes)                         \
                symmetricBlock<I, corners, edges, kBlock>(iv, up + x, row + x, down + x, out + x,  \
                                                          cornerWeight, edgeWeight, middleWeight,  \
                                                          largest);                                \
            for (; x + I::lanes <= right; x += I::lanes)                                           \
                symmetricBlock<I, corners, edges, 1>(iv, up + x, row + x, down + x, out + x,       \
                                                     cornerWeight, edgeWeight, middleWeight,       \
                                                     largest);                                     \
            if (x < right) {                                                                       \
                x = right - I::lanes;                                                              \
                symmetricBlock<I, corners, edges, 1>(iv, up + x, row + x, down + x, out + x,       \
                                                     cornerWeight, edgeWeight, middleWeight,       \
                                                     largest);                                     \
            }                                                                                      \
            std::uint32_t belowLargest =                                                           \
                std::max({iv.largest(largest), magnitude(down[0]), magnitude(down[right])});       \
            /* A negative pixel reads as a huge unsigned value: then the magnitudes. */            \
            if (belowLargest > bound) belowLargest = largestInRow(iv, down, width);                \
            if (std::max({aboveLargest, rowLargest, belowLargest}) <= bound) {                     \
                /* The two edge pixels, whose one outside column adds nothing. */                  \
                for (const std::int64_t x : {std::int64_t{0}, right}) {                            \
                    const std::int64_t inner = x == 0 ? 1 : right - 1;                             \
                    out[x] = static_cast<std::int32_t>(                                            \
                        middle * row[x] + edge * (std::int64_t{up[x]} + down[x] + row[inner]) +    \
                        corner * (std::int64_t{up[inner]} + down[inner]));                         \
                }                                                                                  \
            } else {                                                                               \
                /* Past the bound: float lanes in kernel order, as the general path sums them. */  \
                IntegerTap rowTaps[9];                                                             \
                for (int e = 0; e < entryCount; ++e)                                               \
                    rowTaps[e] = {source + (y + 1 - entries[e].k) * width,                         \
                                  static_cast<std::int32_t>(entries[e].weight), entries[e].weight, \
                                  1 - entries[e].m};                                               \
                for (std::int64_t x = 1;; x = std::min(x + step, right - step)) {                  \
                    if (step > V::lanes)                                                           \
                        convolveWidened<V, kBlock>(v, rowTaps, entryCount, x, out);                \
                    else                                                                           \
                        convolveWidened<V, 1>(v, rowTaps, entryCount, x, out);                     \
                    if (x + step == right) break;                                                  \
                }                                                                                  \
                for (const Rect edge : {Rect{y, y + 1, 0, 1}, Rect{y, y + 1, right, width}})       \
                    convolvePlain<Order::Kernel>(FloatTerms<std::int32_t, float>{kernel}, source,  \
                                                 destination, width, height, 3, 3, edge);          \
            }                                                                                      \
            aboveLargest = rowLargest;                                                             \
            rowLargest = belowLargest;                                                             \
        }                                                                                          \
    }                                                                                              \
                                                                                                   \
    /* convolveLine's samples [first, last), all with every tap inside the signal: N               \
       neighbouring vectors of outputs, each adding its taps j ascending. */                       \
    template <typename V, int N>                                                                   \
    TARGET EDGEVIEW_INLINE void convolveLineBlock(const V& v, const float* source, float* out,     \
                                                  const float* kernel,                             \
                                                  std::int64_t kernelLength) {                     \
        typename V::Sum sums[N];                                                                   \
        for (int n = 0; n < N; ++n)                                                                \
            sums[n] = v.zero();                                                                    \
        for (std::int64_t j = 0; j < kernelLength; ++j) {                                          \
            const typename V::Weight weight = v.weight(kernel[j]);                                 \
            for (int n = 0; n < N; ++n)                                                            \
                sums[n] = v.addTerm(sums[n], v.loadElement(source - j + n * V::lanes), weight);    \
        }                                                                                          \
        for (int n = 0; n < N; ++n)                                                                \
            v.storeElement(out + n * V::lanes, sums[n]);                                           \
    }                                                                                              \
                                                                                                   \
    template <typename V>                                                                          \
    TARGET void convolveLineLanes(const V& v, const float* source, float* destination,             \
                                  std::int64_t first, std::int64_t last, const float* kernel,      \
                                  std::int64_t kernelLength) {                                     \
        constexpr int kBlock = 4;                                                                  \
        const std::int64_t step =                                                                  \
            last - first >= kBlock * V::lanes ? kBlock * V::lanes : V::lanes;                      \
        for (std::int64_t x = first;; x = std::min(x + step, last - step)) {                       \
            if (step > V::lanes)                                                                   \
                convolveLineBlock<V, kBlock>(v, source + x, destination + x, kernel,               \
                                             kernelLength);                                        \
            else                                                                                   \
                convolveLineBlock<V, 1>(v, source + x, destination + x, kernel, kernelLength);     \
            if (x + step == last) break;                                                           \
        }                                                                                          \
    }                                                                                              \
                                                                                                   \
    struct Loops {                                                                                 \
        template <typename V, Order order, typename... Args>                                       \
        static void interior(const V& v, Args... args) {                                           \
            convolveInterior<V, order>(v, args...);                                                \
        }                                                                                          \
        template <typename V, Order order, typename... Args>                                       \
        static void strips(const V& v, Args... args) {                                             \
            convolveStrips<V, order>(v, args...);                                                  \
        }                                                                                          \
        template <typename V, Order order, typename... Args>                                       \
        static void integerStrips(const V& v, Args... args) {                                      \
            convolveIntegerStrips<V, order>(v, args...);                                           \
        }                                                                                          \
        template <typename V, Order order, typename... Args>                                       \
        static void int32Interior(const V& v, Args... args) {                                      \
            convolveInt32Interior<V, order>(v, args...);                                           \
        }                                                                                          \
        template <typename V, int corners, int edges, typename... Args>                            \
        static void symmetric3x3(const V& v, Args... args) {                                       \
            convolveSymmetric3x3<V, corners, edges>(v, args...);                                   \
        }                                                                                          \
        template <typename V, typename... Args>                                                    \
        static void line(const V& v, Args... args) {                                               \
            convolveLineLanes<V>(v, args...);                                                      \
        }                                                                                          \
    };

namespace avx2 {

#define EDGEVIEW_AVX2 EDGEVIEW_TARGET_AVX2 static inline

// Float sums of 8 outputs.
struct FloatSums {
    using Sum = __m256;
    using Weight = __m256;
    using Kernel = float;
    static constexpr int lanes = 8;
    // The strip path buffers converted source elements.
    using Element = float;
    template <typename S>
    static Element widen(S value) {
        return static_cast<float>(value);
    }
    EDGEVIEW_AVX2 __m256 loadElement(const float* p) { return _mm256_loadu_ps(p); }
    EDGEVIEW_AVX2 void storeElement(float* p, __m256 values) { _mm256_storeu_ps(p, values); }
    // Lanes holding NaN or an infinity, accumulated.
    EDGEVIEW_AVX2 __m256 flagNonFinite(__m256 flags, __m256 values) {
        const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), values);
        return _mm256_or_ps(flags,
                            _mm256_cmp_ps(magnitude, _mm256_set1_ps(HUGE_VALF), _CMP_NLT_UQ));
    }
    EDGEVIEW_AVX2 bool anyFlag(__m256 flags) { return _mm256_movemask_ps(flags) != 0; }
    EDGEVIEW_AVX2 Sum zero() { return _mm256_setzero_ps(); }
    EDGEVIEW_AVX2 Weight weight(float entry) { return _mm256_set1_ps(entry); }
    EDGEVIEW_AVX2 Sum addTerm(Sum sum, __m256 values, Weight weight) {
        return _mm256_add_ps(_mm256_mul_ps(values, weight), sum);
    }
    // |s| + 0.5 in single precision, truncated; cvttps gives -2^31 for NaN and out of range,
    // as the conversion rule does.
    EDGEVIEW_AVX2 __m256i roundedMagnitude(Sum sum) {
        const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), sum);
        return _mm256_cvttps_epi32(_mm256_add_ps(magnitude, _mm256_set1_ps(0.5f)));
    }
    // Eight int32 values in 0 ... 255 to eight bytes.
    EDGEVIEW_AVX2 void storeBytes(std::uint8_t* out, __m256i values) {
        const __m128i words =
            _mm_packus_epi32(_mm256_castsi256_si128(values), _mm256_extracti128_si256(values, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
    }
};

template <typename T>
struct Lanes;

template <>
struct Lanes<std::uint8_t> : FloatSums {
    using Source = std::uint8_t;
    static constexpr bool skipsZeros = true;
    EDGEVIEW_AVX2 __m256 load(const std::uint8_t* p) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
    }
    EDGEVIEW_AVX2 void store(std::uint8_t* out, Sum sum) {
        storeBytes(out, _mm256_and_si256(roundedMagnitude(sum), _mm256_set1_epi32(0xFF)));
    }
};

template <>
struct Lanes<std::uint16_t> : FloatSums {
    using Source = std::uint16_t;
    static constexpr bool skipsZeros = true;
    EDGEVIEW_AVX2 __m256 load(const std::uint16_t* p) {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(words));
    }
    EDGEVIEW_AVX2 void store(std::uint16_t* out, Sum sum) {
        const __m256i low = _mm256_and_si256(roundedMagnitude(sum), _mm256_set1_epi32(0xFFFF));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out),
            _mm_packus_epi32(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1)));
    }
};

template <>
struct Lanes<std::int32_t> : FloatSums {
    using Source = std::int32_t;
    static constexpr bool skipsZeros = true;
    EDGEVIEW_AVX2 __m256 load(const std::int32_t* p) {
        return _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    }
    // s + 0.5 where s >= 0, else (NaN included) s - 0.5, truncated; -2^31 as cvttps gives.
    EDGEVIEW_AVX2 void store(std::int32_t* out, Sum sum) {
        const __m256 nonNegative = _mm256_cmp_ps(sum, _mm256_setzero_ps(), _CMP_GE_OQ);
        const __m256 half =
            _mm256_blendv_ps(_mm256_set1_ps(-0.5f), _mm256_set1_ps(0.5f), nonNegative);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                            _mm256_cvttps_epi32(_mm256_add_ps(sum, half)));
    }
};

template <>
struct Lanes<float> : FloatSums {
    using Source = float;
    static constexpr bool skipsZeros = false;
    EDGEVIEW_AVX2 __m256 load(const float* p) { return _mm256_loadu_ps(p); }
    EDGEVIEW_AVX2 void store(float* out, Sum sum) { _mm256_storeu_ps(out, sum); }
};

template <>
struct Lanes<double> {
    using Source = double;
    using Sum = __m256d;
    using Weight = __m256d;
    using Kernel = double;
    static constexpr int lanes = 4;
    static constexpr bool skipsZeros = false;
    using Element = double;
    static Element widen(double value) { return value; }
    EDGEVIEW_AVX2 __m256d loadElement(const double* p) { return _mm256_loadu_pd(p); }
    EDGEVIEW_AVX2 void storeElement(double* p, __m256d values) { _mm256_storeu_pd(p, values); }
    EDGEVIEW_AVX2 __m256d flagNonFinite(__m256d flags, __m256d values) {
        const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), values);
        return _mm256_or_pd(flags, _mm256_cmp_pd(magnitude, _mm256_set1_pd(HUGE_VAL), _CMP_NLT_UQ));
    }
    EDGEVIEW_AVX2 bool anyFlag(__m256d flags) { return _mm256_movemask_pd(flags) != 0; }
    EDGEVIEW_AVX2 Sum zero() { return _mm256_setzero_pd(); }
    EDGEVIEW_AVX2 Weight weight(double entry) { return _mm256_set1_pd(entry); }
    EDGEVIEW_AVX2 __m256d load(const double* p) { return _mm256_loadu_pd(p); }
    EDGEVIEW_AVX2 Sum addTerm(Sum sum, __m256d values, Weight weight) {
        return _mm256_add_pd(_mm256_mul_pd(values, weight), sum);
    }
    EDGEVIEW_AVX2 void store(double* out, Sum sum) { _mm256_storeu_pd(out, sum); }
};

// The integer-kernel zoned member: wrapping int32 products and sums, then per output
// float(s) * scale, |.| widened to double, + 0.5 in double, truncated (-2^31 for NaN and out
// of range, as cvttpd gives), low 8 bits.
struct ScaledBytes : FloatSums {
    using Source = std::uint8_t;
    using Sum = __m256i;
    using Weight = __m256i;
    using Kernel = std::int32_t;
    static constexpr bool skipsZeros = true;
    using Element = std::int32_t;
    static Element widen(std::uint8_t value) { return value; }
    EDGEVIEW_AVX2 __m256i loadElement(const std::int32_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    EDGEVIEW_AVX2 void storeElement(std::int32_t* p, __m256i values) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), values);
    }
    float scale;
    EDGEVIEW_AVX2 Sum zero() { return _mm256_setzero_si256(); }
    EDGEVIEW_AVX2 Weight weight(std::int32_t entry) { return _mm256_set1_epi32(entry); }
    EDGEVIEW_AVX2 __m256i load(const std::uint8_t* p) {
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    EDGEVIEW_AVX2 Sum addTerm(Sum sum, __m256i values, Weight weight) {
        return _mm256_add_epi32(sum, _mm256_mullo_epi32(values, weight));
    }
    EDGEVIEW_TARGET_AVX2 void store(std::uint8_t* out, Sum sum) const {
        const __m256 scaled = _mm256_mul_ps(_mm256_cvtepi32_ps(sum), _mm256_set1_ps(scale));
        const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), scaled);
        const __m256d half = _mm256_set1_pd(0.5);
        const __m128i low = _mm256_cvttpd_epi32(
            _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(magnitude)), half));
        const __m128i high = _mm256_cvttpd_epi32(
            _mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(magnitude, 1)), half));
        const __m256i both = _mm256_set_m128i(high, low);
        storeBytes(out, _mm256_and_si256(both, _mm256_set1_epi32(0xFF)));
    }
};

// Integer lanes of the exact integer path: int32 sums of 8 outputs.
struct IntegerSums {
    using Sum = __m256i;
    static constexpr int lanes = 8;
    EDGEVIEW_AVX2 Sum zero() { return _mm256_setzero_si256(); }
    EDGEVIEW_AVX2 Sum set1(std::int32_t value) { return _mm256_set1_epi32(value); }
    EDGEVIEW_AVX2 Sum add(Sum a, Sum b) { return _mm256_add_epi32(a, b); }
    EDGEVIEW_AVX2 Sum sub(Sum a, Sum b) { return _mm256_sub_epi32(a, b); }
    EDGEVIEW_AVX2 Sum mul(Sum a, Sum b) { return _mm256_mullo_epi32(a, b); }
    EDGEVIEW_AVX2 Sum loadRing(const std::int32_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    EDGEVIEW_AVX2 void storeRing(std::int32_t* p, Sum values) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), values);
    }
    // Magnitudes compared unsigned, so |-2^31| = 2^31 counts as the largest.
    EDGEVIEW_AVX2 Sum largerUnsigned(Sum largest, Sum values) {
        return _mm256_max_epu32(largest, values);
    }
    EDGEVIEW_AVX2 Sum largerMagnitude(Sum largest, Sum values) {
        return _mm256_max_epu32(largest, _mm256_abs_epi32(values));
    }
    EDGEVIEW_AVX2 std::uint32_t largest(Sum values) {
        __m128i m =
            _mm_max_epu32(_mm256_castsi256_si128(values), _mm256_extracti128_si256(values, 1));
        m = _mm_max_epu32(m, _mm_shuffle_epi32(m, 0x4E));
        m = _mm_max_epu32(m, _mm_shuffle_epi32(m, 0xB1));
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(m));
    }
};

template <typename T>
struct IntLanes;

// Below 2^23 the float conversions of a sum s give s itself (8 and 16 bits: |s|, low bits).
template <>
struct IntLanes<std::uint8_t> : IntegerSums {
    using Source = std::uint8_t;
    EDGEVIEW_AVX2 Sum widen(const std::uint8_t* p) {
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    EDGEVIEW_AVX2 void store(std::uint8_t* out, Sum sum) {
        FloatSums::storeBytes(out,
                              _mm256_and_si256(_mm256_abs_epi32(sum), _mm256_set1_epi32(0xFF)));
    }
};

template <>
struct IntLanes<std::uint16_t> : IntegerSums {
    using Source = std::uint16_t;
    EDGEVIEW_AVX2 Sum widen(const std::uint16_t* p) {
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    EDGEVIEW_AVX2 void store(std::uint16_t* out, Sum sum) {
        const __m256i low = _mm256_and_si256(_mm256_abs_epi32(sum), _mm256_set1_epi32(0xFFFF));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out),
            _mm_packus_epi32(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1)));
    }
};

template <>
struct IntLanes<std::int32_t> : IntegerSums {
    using Source = std::int32_t;
    EDGEVIEW_AVX2 Sum widen(const std::int32_t* p) { return loadRing(p); }
    EDGEVIEW_AVX2 void store(std::int32_t* out, Sum sum) { storeRing(out, sum); }
};

#undef EDGEVIEW_AVX2

EDGEVIEW_DIRECT_LOOPS(EDGEVIEW_TARGET_AVX2)

}  // namespace avx2

namespace sse41 {

#define EDGEVIEW_SSE41 EDGEVIEW_TARGET_SSE41 static inline

// Float sums of 4 outputs.
struct FloatSums {
    using Sum = __m128;
    using Weight = __m128;
    using Kernel = float;
    static constexpr int lanes = 4;
    using Element = float;
    template <typename S>
    static Element widen(S value) {
        return static_cast<float>(value);
    }
    EDGEVIEW_SSE41 __m128 loadElement(const float* p) { return _mm_loadu_ps(p); }
    EDGEVIEW_SSE41 void storeElement(float* p, __m128 values) { _mm_storeu_ps(p, values); }
    EDGEVIEW_SSE41 __m128 flagNonFinite(__m128 flags, __m128 values) {
        const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), values);
        return _mm_or_ps(flags, _mm_cmpnlt_ps(magnitude, _mm_set1_ps(HUGE_VALF)));
    }
    EDGEVIEW_SSE41 bool anyFlag(__m128 flags) { return _mm_movemask_ps(flags) != 0; }
    EDGEVIEW_SSE41 Sum zero() { return _mm_setzero_ps(); }
    EDGEVIEW_SSE41 Weight weight(float entry) { return _mm_set1_ps(entry); }
    EDGEVIEW_SSE41 Sum addTerm(Sum sum, __m128 values, Weight weight) {
        return _mm_add_ps(_mm_mul_ps(values, weight), sum);
    }
    EDGEVIEW_SSE41 __m128i roundedMagnitude(Sum sum) {
        const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), sum);
        return _mm_cvttps_epi32(_mm_add_ps(magnitude, _mm_set1_ps(0.5f)));
    }
    // Four int32 values in 0 ... 255 to four bytes.
    EDGEVIEW_SSE41 void storeBytes(std::uint8_t* out, __m128i values) {
        const __m128i words = _mm_packus_epi32(values, values);
        const std::int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
        std::memcpy(out, &bytes, sizeof bytes);
    }
    EDGEVIEW_SSE41 __m128i loadBytes(const std::uint8_t* p) {
        std::int32_t bytes;
        std::memcpy(&bytes, p, sizeof bytes);
        return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes));
    }
};

template <typename T>
struct Lanes;

template <>
struct Lanes<std::uint8_t> : FloatSums {
    using Source = std::uint8_t;
    static constexpr bool skipsZeros = true;
    EDGEVIEW_SSE41 __m128 load(const std::uint8_t* p) { return _mm_cvtepi32_ps(loadBytes(p)); }
    EDGEVIEW_SSE41 void store(std::uint8_t* out, Sum sum) {
        storeBytes(out, _mm_and_si128(roundedMagnitude(sum), _mm_set1_epi32(0xFF)));
    }
};

template <>
struct Lanes<std::uint16_t> : FloatSums {
    using Source = std::uint16_t;
    static constexpr bool skipsZeros = true;
    EDGEVIEW_SSE41 __m128 load(const std::uint16_t* p) {
        const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        return _mm_cvtepi32_ps(_mm_cvtepu16_epi32(words));
    }
    EDGEVIEW_SSE41 void store(std::uint16_t* out, Sum sum) {
        const __m128i low = _mm_and_si128(roundedMagnitude(sum), _mm_set1_epi32(0xFFFF));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi32(low, low));
    }
};

template <>
struct Lanes<std::int32_t> : FloatSums {
    using Source = std::int32_t;
    static constexpr bool skipsZeros = true;
    EDGEVIEW_SSE41 __m128 load(const std::int32_t* p) {
        return _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    EDGEVIEW_SSE41 void store(std::int32_t* out, Sum sum) {
        const __m128 nonNegative = _mm_cmpge_ps(sum, _mm_setzero_ps());  // false for NaN
        const __m128 half = _mm_blendv_ps(_mm_set1_ps(-0.5f), _mm_set1_ps(0.5f), nonNegative);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_cvttps_epi32(_mm_add_ps(sum, half)));
    }
};

template <>
struct Lanes<float> : FloatSums {
    using Source = float;
    static constexpr bool skipsZeros = false;
    EDGEVIEW_SSE41 __m128 load(const float* p) { return _mm_loadu_ps(p); }
    EDGEVIEW_SSE41 void store(float* out, Sum sum) { _mm_storeu_ps(out, sum); }
};

template <>
struct Lanes<double> {
    using Source = double;
    using Sum = __m128d;
    using Weight = __m128d;
    using Kernel = double;
    static constexpr int lanes = 2;
    static constexpr bool skipsZeros = false;
    using Element = double;
    static Element widen(double value) { return value; }
    EDGEVIEW_SSE41 __m128d loadElement(const double* p) { return _mm_loadu_pd(p); }
    EDGEVIEW_SSE41 void storeElement(double* p, __m128d values) { _mm_storeu_pd(p, values); }
    EDGEVIEW_SSE41 __m128d flagNonFinite(__m128d flags, __m128d values) {
        const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), values);
        return _mm_or_pd(flags, _mm_cmpnlt_pd(magnitude, _mm_set1_pd(HUGE_VAL)));
    }
    EDGEVIEW_SSE41 bool anyFlag(__m128d flags) { return _mm_movemask_pd(flags) != 0; }
    EDGEVIEW_SSE41 Sum zero() { return _mm_setzero_pd(); }
    EDGEVIEW_SSE41 Weight weight(double entry) { return _mm_set1_pd(entry); }
    EDGEVIEW_SSE41 __m128d load(const double* p) { return _mm_loadu_pd(p); }
    EDGEVIEW_SSE41 Sum addTerm(Sum sum, __m128d values, Weight weight) {
        return _mm_add_pd(_mm_mul_pd(values, weight), sum);
    }
    EDGEVIEW_SSE41 void store(double* out, Sum sum) { _mm_storeu_pd(out, sum); }
};

struct ScaledBytes : FloatSums {
    using Source = std::uint8_t;
    using Sum = __m128i;
    using Weight = __m128i;
    using Kernel = std::int32_t;
    static constexpr bool skipsZeros = true;
    using Element = std::int32_t;
    static Element widen(std::uint8_t value) { return value; }
    EDGEVIEW_SSE41 __m128i loadElement(const std::int32_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    EDGEVIEW_SSE41 void storeElement(std::int32_t* p, __m128i values) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), values);
    }
    float scale;
    EDGEVIEW_SSE41 Sum zero() { return _mm_setzero_si128(); }
    EDGEVIEW_SSE41 Weight weight(std::int32_t entry) { return _mm_set1_epi32(entry); }
    EDGEVIEW_SSE41 __m128i load(const std::uint8_t* p) { return loadBytes(p); }
    EDGEVIEW_SSE41 Sum addTerm(Sum sum, __m128i values, Weight weight) {
        return _mm_add_epi32(sum, _mm_mullo_epi32(values, weight));
    }
    EDGEVIEW_TARGET_SSE41 void store(std::uint8_t* out, Sum sum) const {
        const __m128 scaled = _mm_mul_ps(_mm_cvtepi32_ps(sum), _mm_set1_ps(scale));
        const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), scaled);
        const __m128d half = _mm_set1_pd(0.5);
        const __m128i low = _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(magnitude), half));
        const __m128i high =
            _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(magnitude, magnitude)), half));
        storeBytes(out, _mm_and_si128(_mm_unpacklo_epi64(low, high), _mm_set1_epi32(0xFF)));
    }
};

// Integer lanes of the exact integer path: int32 sums of 4 outputs.
struct IntegerSums {
    using Sum = __m128i;
    static constexpr int lanes = 4;
    EDGEVIEW_SSE41 Sum zero() { return _mm_setzero_si128(); }
    EDGEVIEW_SSE41 Sum set1(std::int32_t value) { return _mm_set1_epi32(value); }
    EDGEVIEW_SSE41 Sum add(Sum a, Sum b) { return _mm_add_epi32(a, b); }
    EDGEVIEW_SSE41 Sum sub(Sum a, Sum b) { return _mm_sub_epi32(a, b); }
    EDGEVIEW_SSE41 Sum mul(Sum a, Sum b) { return _mm_mullo_epi32(a, b); }
    EDGEVIEW_SSE41 Sum loadRing(const std::int32_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    EDGEVIEW_SSE41 void storeRing(std::int32_t* p, Sum values) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), values);
    }
    EDGEVIEW_SSE41 Sum largerUnsigned(Sum largest, Sum values) {
        return _mm_max_epu32(largest, values);
    }
    EDGEVIEW_SSE41 Sum largerMagnitude(Sum largest, Sum values) {
        return _mm_max_epu32(largest, _mm_abs_epi32(values));
    }
    EDGEVIEW_SSE41 std::uint32_t largest(Sum values) {
        __m128i m = _mm_max_epu32(values, _mm_shuffle_epi32(values, 0x4E));
        m = _mm_max_epu32(m, _mm_shuffle_epi32(m, 0xB1));
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(m));
    }
};

template <typename T>
struct IntLanes;

template <>
struct IntLanes<std::uint8_t> : IntegerSums {
    using Source = std::uint8_t;
    EDGEVIEW_SSE41 Sum widen(const std::uint8_t* p) { return FloatSums::loadBytes(p); }
    EDGEVIEW_SSE41 void store(std::uint8_t* out, Sum sum) {
        FloatSums::storeBytes(out, _mm_and_si128(_mm_abs_epi32(sum), _mm_set1_epi32(0xFF)));
    }
};

template <>
struct IntLanes<std::uint16_t> : IntegerSums {
    using Source = std::uint16_t;
    EDGEVIEW_SSE41 Sum widen(const std::uint16_t* p) {
        return _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    EDGEVIEW_SSE41 void store(std::uint16_t* out, Sum sum) {
        const __m128i low = _mm_and_si128(_mm_abs_epi32(sum), _mm_set1_epi32(0xFFFF));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi32(low, low));
    }
};

template <>
struct IntLanes<std::int32_t> : IntegerSums {
    using Source = std::int32_t;
    EDGEVIEW_SSE41 Sum widen(const std::int32_t* p) { return loadRing(p); }
    EDGEVIEW_SSE41 void store(std::int32_t* out, Sum sum) { storeRing(out, sum); }
};

#undef EDGEVIEW_SSE41

EDGEVIEW_DIRECT_LOOPS(EDGEVIEW_TARGET_SSE41)

}  // namespace sse41

#undef EDGEVIEW_DIRECT_LOOPS
#undef EDGEVIEW_INLINE

#endif  // EDGEVIEW_HAVE_X86_SIMD

// ---------------------------------------------------------------------------------------
// The choice between the paths.

bool allFinite(const float* kernel, std::int64_t count) {
    return std::all_of(kernel, kernel + count, [](float w) { return std::isfinite(w); });
}
bool allFinite(const double* kernel, std::int64_t count) {
    return std::all_of(kernel, kernel + count, [](double w) { return std::isfinite(w); });
}
bool allFinite(const std::int32_t*, std::int64_t) {
    return true;
}

// Integer sums are exact, and equal the float sums, while every product and partial sum is
// an integer below 2^23 in magnitude: then each float operation is exact, and the
// conversions of a sum s give s (its magnitude's low bits for 8 and 16 bits).
constexpr std::int64_t kExactBelow = std::int64_t{1} << 23;

// The sum of the weights' magnitudes when every weight is an integer and that sum is below
// 2^23, so that rows of magnitudes up to (2^23 - 1) / sum keep every partial sum below 2^23;
// otherwise -1.
std::int64_t integerWeightSum(const float* kernel, std::int64_t count) {
    std::int64_t sum = 0;
    for (std::int64_t t = 0; t < count; ++t) {
        const float w = kernel[t];
        if (!(std::fabs(w) < static_cast<float>(kExactBelow)) || w != std::trunc(w)) return -1;
        sum += static_cast<std::int64_t>(std::fabs(w));
        if (sum >= kExactBelow) return -1;
    }
    return sum;
}

// 3 x 3 kernels that a quarter turn and a mirror leave unchanged: one corner weight, one
// edge weight and the middle.
bool symmetric3x3(const float* kernel) {
    const float corner = kernel[0], edge = kernel[1];
    return kernel[2] == corner && kernel[6] == corner && kernel[8] == corner && kernel[3] == edge &&
           kernel[5] == edge && kernel[7] == edge;
}

#if EDGEVIEW_HAVE_X86_SIMD
// The symmetric 3 x 3 path stamped out for the kinds of its corner and edge weights.
template <typename Loops, int corners, typename V, typename... Args>
void symmetric3x3WithCorners(int edges, const V& lanes, Args... args) {
    switch (edges) {
        case kZeroWeight:
            return Loops::template symmetric3x3<V, corners, kZeroWeight>(lanes, args...);
        case kPlusOne:
            return Loops::template symmetric3x3<V, corners, kPlusOne>(lanes, args...);
        case kMinusOne:
            return Loops::template symmetric3x3<V, corners, kMinusOne>(lanes, args...);
        default:
            return Loops::template symmetric3x3<V, corners, kWeighted>(lanes, args...);
    }
}
template <typename Loops, typename V>
void symmetric3x3Chosen(const V& lanes, const std::int32_t* source, std::int32_t* destination,
                        std::int64_t width, std::int64_t height, const float* kernel,
                        std::uint32_t bound) {
    const int edges = weightKind(kernel[1]);
    switch (weightKind(kernel[0])) {
        case kZeroWeight:
            return symmetric3x3WithCorners<Loops, kZeroWeight>(edges, lanes, source, destination,
                                                               width, height, kernel, bound);
        case kPlusOne:
            return symmetric3x3WithCorners<Loops, kPlusOne>(edges, lanes, source, destination,
                                                            width, height, kernel, bound);
        case kMinusOne:
            return symmetric3x3WithCorners<Loops, kMinusOne>(edges, lanes, source, destination,
                                                             width, height, kernel, bound);
        default:
            return symmetric3x3WithCorners<Loops, kWeighted>(edges, lanes, source, destination,
                                                             width, height, kernel, bound);
    }
}
#endif

#if EDGEVIEW_HAVE_X86_SIMD
// The vector paths of one target, best first, or false when none applies:
// - strips: every pixel in vectors, from zero-padded rows. A padding term is 0 * weight,
//   which is +-0 when the weight is finite, and adding +-0 to a sum that starts at +0 never
//   changes it (such a sum is never -0), so the bits are the border rule's. Needs a finite
//   kernel small enough to list, and a ring that holds at least one vector per row.
// - interior: the pixels whose taps all lie inside the image in vectors, straight from the
//   source; the border by the plain twin.
template <typename Loops, Order order, typename V, typename Terms>
bool convolveWithLanes(const V& lanes, const Terms& terms, const typename Terms::Source* source,
                       typename Terms::Source* destination, std::int64_t width, std::int64_t height,
                       const typename V::Kernel* kernel, std::int64_t kernelWidth,
                       std::int64_t kernelHeight) {
    const std::int64_t taps = kernelWidth * kernelHeight;
    if constexpr (V::skipsZeros && std::is_same_v<typename V::Kernel, float>) {
        // Integer sources with a float kernel: the exact integer path when the weights are
        // integers (see integerWeightSum).
        const std::int64_t weightSum = integerWeightSum(kernel, taps);
        if (width >= V::lanes && taps <= kMaxListedTaps && weightSum >= 0) {
            const std::uint32_t bound =
                weightSum == 0 ? std::numeric_limits<std::uint32_t>::max()
                               : static_cast<std::uint32_t>((kExactBelow - 1) / weightSum);
            const std::int64_t capacity = kRingBytes / sizeof(std::int32_t);
            const std::int64_t stripWidth =
                (capacity / kernelHeight - (kernelWidth - 1)) / V::lanes * V::lanes;
            // 8- and 16-bit rows have no per-row fallback: their whole range must be exact.
            const bool rangeFits = std::is_same_v<typename V::Source, std::int32_t> ||
                                   bound >= std::numeric_limits<typename V::Source>::max();
            if (stripWidth >= V::lanes && rangeFits) {
                // 32-bit rows need no widening: the interior reads the source itself, and
                // the few edge pixels of each row are summed one at a time.
                const std::int64_t cx = kernelWidth / 2;
                const std::int64_t left = kernelWidth - 1 - cx, right = width - cx;
                if constexpr (std::is_same_v<typename V::Source, std::int32_t>) {
                    if (kernelWidth == 3 && kernelHeight == 3 && height >= 3 &&
                        width - 2 >= V::lanes && symmetric3x3(kernel)) {
                        // The first and last rows by the general path, each from a two-row
                        // image whose other row is then written again by the 3 x 3 path.
                        Loops::template int32Interior<V, order>(lanes, source, destination, width,
                                                                std::int64_t{2}, kernel, 3, 3,
                                                                bound, left, right);
                        const std::int64_t last = (height - 2) * width;
                        Loops::template int32Interior<V, order>(
                            lanes, source + last, destination + last, width, std::int64_t{2},
                            kernel, 3, 3, bound, left, right);
                        symmetric3x3Chosen<Loops>(lanes, source, destination, width, height, kernel,
                                                  bound);
                        return true;
                    }
                    if (left <= V::lanes && cx <= V::lanes && right - left >= V::lanes) {
                        Loops::template int32Interior<V, order>(lanes, source, destination, width,
                                                                height, kernel, kernelWidth,
                                                                kernelHeight, bound, left, right);
                        return true;
                    }
                }
                Loops::template integerStrips<V, order>(lanes, source, destination, width, height,
                                                        kernel, kernelWidth, kernelHeight,
                                                        stripWidth, bound, std::int64_t{0}, width);
                return true;
            }
        }
    }
    if (width >= V::lanes && taps <= kMaxListedTaps && allFinite(kernel, taps)) {
        const std::int64_t capacity = kRingBytes / sizeof(typename V::Element);
        const std::int64_t stripWidth =
            (capacity / kernelHeight - (kernelWidth - 1)) / V::lanes * V::lanes;
        if (stripWidth >= V::lanes) {
            Loops::template strips<V, order>(lanes, source, destination, width, height, kernel,
                                             kernelWidth, kernelHeight, stripWidth);
            return true;
        }
    }
    const std::int64_t cx = kernelWidth / 2, cy = kernelHeight / 2;
    const Rect inner{kernelHeight - 1 - cy, height - cy, kernelWidth - 1 - cx, width - cx};
    if (inner.top >= inner.bottom || inner.right - inner.left < V::lanes) return false;
    Loops::template interior<V, order>(lanes, source, destination, width, kernel, kernelWidth,
                                       kernelHeight, inner);
    auto plain = [&](Rect rect) {
        convolvePlain<order>(terms, source, destination, width, height, kernelWidth, kernelHeight,
                             rect);
    };
    plain(Rect{0, inner.top, 0, width});
    plain(Rect{inner.bottom, height, 0, width});
    plain(Rect{inner.top, inner.bottom, 0, inner.left});
    plain(Rect{inner.top, inner.bottom, inner.right, width});
    return true;
}
#endif  // EDGEVIEW_HAVE_X86_SIMD

// The vector path of the active target when it applies, else the plain twin.
template <Order order, typename T, typename K>
void convolveImageChosen(const T* source, T* destination, int width, int height, const K* kernel,
                         int kernelWidth, int kernelHeight) {
    const FloatTerms<T, K> terms{kernel};
#if EDGEVIEW_HAVE_X86_SIMD
    switch (simd::activeTarget()) {
        case simd::Target::Avx3:  // runs the AVX2 kernels until they move to Highway
        case simd::Target::Avx2:
            if (convolveWithLanes<avx2::Loops, order>(avx2::Lanes<T>{}, terms, source, destination,
                                                      width, height, kernel, kernelWidth,
                                                      kernelHeight))
                return;
            break;
        case simd::Target::Sse41:
            if (convolveWithLanes<sse41::Loops, order>(sse41::Lanes<T>{}, terms, source,
                                                       destination, width, height, kernel,
                                                       kernelWidth, kernelHeight))
                return;
            break;
        default:
            break;
    }
#endif
    convolvePlain<order>(terms, source, destination, width, height, kernelWidth, kernelHeight,
                         Rect{0, height, 0, width});
}

// The argument tests shared by the direct and source-order members, then the computation.
template <Order order, typename T, typename K>
bool convolveImageChecked(const T* source, T* destination, int width, int height, const K* kernel,
                          int kernelWidth, int kernelHeight) {
    if (!source || !destination || !kernel) return false;
    if (width <= 0 || kernelWidth <= 0) return false;
    if (height <= 0) return true;
    if (std::int64_t{width} * height > kMaxElements) return false;
    if (kernelHeight <= 0) {
        std::fill(destination, destination + std::int64_t{width} * height, T{});
        return true;
    }
    if (std::int64_t{kernelWidth} * kernelHeight > kMaxElements) return false;
    convolveImageChosen<order>(source, destination, width, height, kernel, kernelWidth,
                               kernelHeight);
    return true;
}

// The zoned members' argument tests and tap table; `fast` runs a vector path and returns
// false when none applies.
template <typename Terms, typename Fast>
bool convolveZonedChecked(const std::uint8_t* source, std::uint8_t* destination, int width,
                          int height, const void* kernel, const Terms& terms, int kernelWidth,
                          int kernelHeight, Fast&& fast) {
    if (!source || !destination || !kernel) return false;
    if (width <= 0 || kernelWidth <= 0) return false;
    const std::int64_t tapCount = std::int64_t{kernelWidth} * kernelHeight;
    if (tapCount > kMaxElements) return false;
    // A negative kernel height is an invalid array length. Raised here, not left to the
    // allocation: not every compiler's new[] checks a negative count.
    if (tapCount < 0) throw std::bad_array_new_length();
    std::unique_ptr<std::int64_t[]> taps(new std::int64_t[tapCount]);
    if (height <= 0) return true;
    if (std::int64_t{width} * height > kMaxElements) return false;
    if (kernelHeight == 0) {
        std::fill(destination, destination + std::int64_t{width} * height, std::uint8_t{0});
        return true;
    }
    if (simd::activeTarget() != simd::Target::Scalar && fast()) return true;
    convolveZonedPlain(terms, source, destination, width, height, kernelWidth, kernelHeight,
                       taps.get());
    return true;
}

}  // namespace

bool convolveLine(const float* source, float* destination, int length, const float* kernel,
                  int kernelLength) {
    if (!source || !destination || !kernel) return false;
    if (length <= 0 || kernelLength <= 0) return false;
    // Samples with every tap inside the signal first, then the partial sums at its start;
    // a signal shorter than the kernel has only partial sums.
    std::int64_t plainFrom = kernelLength - 1;
#if EDGEVIEW_HAVE_X86_SIMD
    // Vectors need one vector of samples with every tap inside.
    const std::int64_t full = std::int64_t{length} - (kernelLength - 1);
    if (simd::activeTarget() == simd::Target::Avx2 && full >= avx2::FloatSums::lanes) {
        avx2::Loops::line(avx2::FloatSums{}, source, destination, plainFrom, std::int64_t{length},
                          kernel, std::int64_t{kernelLength});
        plainFrom = length;
    } else if (simd::activeTarget() == simd::Target::Sse41 && full >= sse41::FloatSums::lanes) {
        sse41::Loops::line(sse41::FloatSums{}, source, destination, plainFrom, std::int64_t{length},
                           kernel, std::int64_t{kernelLength});
        plainFrom = length;
    }
#endif
    for (std::int64_t i = plainFrom; i < length; ++i) {
        float sum = 0.0f;
        for (std::int64_t j = 0; j < kernelLength; ++j)
            sum = kernel[j] * source[i - j] + sum;
        destination[i] = sum;
    }
    const int partial = std::min(kernelLength - 1, length);
    for (int i = 0; i < partial; ++i) {
        float sum = 0.0f;
        for (int j = 0; j <= i; ++j)
            sum = kernel[j] * source[i - j] + sum;
        destination[i] = sum;
    }
    return true;
}

bool convolveImage(const std::uint8_t* source, std::uint8_t* destination, int width, int height,
                   const float* kernel, int kernelWidth, int kernelHeight) {
    return convolveImageChecked<Order::Kernel>(source, destination, width, height, kernel,
                                               kernelWidth, kernelHeight);
}

bool convolveImage(const std::uint16_t* source, std::uint16_t* destination, int width, int height,
                   const float* kernel, int kernelWidth, int kernelHeight) {
    return convolveImageChecked<Order::Kernel>(source, destination, width, height, kernel,
                                               kernelWidth, kernelHeight);
}

bool convolveImage(const std::int32_t* source, std::int32_t* destination, int width, int height,
                   const float* kernel, int kernelWidth, int kernelHeight) {
    return convolveImageChecked<Order::Kernel>(source, destination, width, height, kernel,
                                               kernelWidth, kernelHeight);
}

bool convolveImage(const float* source, float* destination, int width, int height,
                   const float* kernel, int kernelWidth, int kernelHeight) {
    return convolveImageChecked<Order::Kernel>(source, destination, width, height, kernel,
                                               kernelWidth, kernelHeight);
}

bool convolveImage(const double* source, double* destination, int width, int height,
                   const double* kernel, int kernelWidth, int kernelHeight) {
    return convolveImageChecked<Order::Kernel>(source, destination, width, height, kernel,
                                               kernelWidth, kernelHeight);
}

bool convolveImageSourceOrder(const std::uint8_t* source, std::uint8_t* destination, int width,
                              int height, const float* kernel, int kernelWidth, int kernelHeight) {
    return convolveImageChecked<Order::Source>(source, destination, width, height, kernel,
                                               kernelWidth, kernelHeight);
}

bool convolveImageSourceOrder(const float* source, float* destination, int width, int height,
                              const float* kernel, int kernelWidth, int kernelHeight) {
    return convolveImageChecked<Order::Source>(source, destination, width, height, kernel,
                                               kernelWidth, kernelHeight);
}

bool convolveImageZoned(const std::uint8_t* source, std::uint8_t* destination, int width,
                        int height, const float* kernel, int kernelWidth, int kernelHeight) {
    // Same terms, order and conversion as convolveImage's 8-bit member: its paths serve here.
    return convolveZonedChecked(
        source, destination, width, height, kernel, FloatTerms<std::uint8_t, float>{kernel},
        kernelWidth, kernelHeight, [&] {
            convolveImageChosen<Order::Kernel>(source, destination, width, height, kernel,
                                               kernelWidth, kernelHeight);
            return true;
        });
}

bool convolveImageZoned(const std::uint8_t* source, std::uint8_t* destination, int width,
                        int height, const std::int32_t* kernel, float scale, int kernelWidth,
                        int kernelHeight) {
    const IntegerTerms terms{kernel, scale};
    return convolveZonedChecked(
        source, destination, width, height, kernel, terms, kernelWidth, kernelHeight, [&] {
#if EDGEVIEW_HAVE_X86_SIMD
            if (simd::activeTarget() == simd::Target::Avx2)
                return convolveWithLanes<avx2::Loops, Order::Kernel>(
                    avx2::ScaledBytes{{}, scale}, terms, source, destination, width, height, kernel,
                    kernelWidth, kernelHeight);
            if (simd::activeTarget() == simd::Target::Sse41)
                return convolveWithLanes<sse41::Loops, Order::Kernel>(
                    sse41::ScaledBytes{{}, scale}, terms, source, destination, width, height,
                    kernel, kernelWidth, kernelHeight);
#endif
            return false;
        });
}

}  // namespace edgeview
