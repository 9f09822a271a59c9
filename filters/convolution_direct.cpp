// Line, direct, source-order and zoned 2D convolution.
//
// Every 2D member has a plain twin that computes each output pixel with its kernel clipped to
// the image, and vector paths (SSE4.1, AVX2) for the interior, the pixels whose taps all lie
// inside the image. A vector path computes several neighbouring outputs in its lanes, each
// output adding its own terms one at a time in the member's order, so the bits are the plain
// twin's; the borders and the row tails go to the plain twin.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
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
            typename Terms::Sum sum = 0;
            auto add = [&](std::int64_t k, std::int64_t m) {
                const auto pixel = source[(y + cy - k) * width + (x + cx - m)];
                sum = Terms::add(sum, terms.term(pixel, k * kernelWidth + m));
            };
            if constexpr (order == Order::Kernel) {
                for (std::int64_t k = kFirst; k <= kLast; ++k)
                    for (std::int64_t m = mFirst; m <= mLast; ++m)
                        add(k, m);
            } else {
                for (std::int64_t k = kLast; k >= kFirst; --k)
                    for (std::int64_t m = mLast; m >= mFirst; --m)
                        add(k, m);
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

#define EDGEVIEW_DIRECT_LOOPS(TARGET)                                                              \
    /* N neighbouring vectors of outputs; `anchor` is the source pixel under the first             \
       output's K[cy][cx], and K[k][m] meets the pixel k rows up and m columns left. */            \
    template <typename V, Order order, int N>                                                      \
    TARGET void convolveBlock(                                                                     \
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
    /* Every pixel of `rect`, whose width is a multiple of the lanes and whose taps all lie        \
       inside the image. */                                                                        \
    template <typename V, Order order>                                                             \
    TARGET void convolveInterior(const V& v, const typename V::Source* source,                     \
                                 typename V::Source* destination, std::int64_t width,              \
                                 const typename V::Kernel* kernel, std::int64_t kernelWidth,       \
                                 std::int64_t kernelHeight, Rect rect) {                           \
        constexpr int kBlock = 4; /* independent sums in flight, to hide the add latency */        \
        constexpr std::int64_t step = kBlock * V::lanes;                                           \
        const std::int64_t cx = kernelWidth / 2, cy = kernelHeight / 2;                            \
        for (std::int64_t y = rect.top; y < rect.bottom; ++y) {                                    \
            const typename V::Source* anchor = source + (y + cy) * width + cx;                     \
            typename V::Source* out = destination + y * width;                                     \
            std::int64_t x = rect.left;                                                            \
            for (; x + step <= rect.right; x += step)                                              \
                convolveBlock<V, order, kBlock>(v, anchor + x, out + x, width, kernel,             \
                                                kernelWidth, kernelHeight);                        \
            for (; x < rect.right; x += V::lanes)                                                  \
                convolveBlock<V, order, 1>(v, anchor + x, out + x, width, kernel, kernelWidth,     \
                                           kernelHeight);                                          \
        }                                                                                          \
    }                                                                                              \
                                                                                                   \
    struct Loops {                                                                                 \
        template <typename V, Order order, typename... Args>                                       \
        static void interior(const V& v, Args... args) {                                           \
            convolveInterior<V, order>(v, args...);                                                \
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

#undef EDGEVIEW_SSE41

EDGEVIEW_DIRECT_LOOPS(EDGEVIEW_TARGET_SSE41)

}  // namespace sse41

#undef EDGEVIEW_DIRECT_LOOPS

#endif  // EDGEVIEW_HAVE_X86_SIMD

// ---------------------------------------------------------------------------------------
// The choice between the paths.

// Splits the image into the vector interior (pixels whose taps all lie inside the image, cut
// to a whole number of vectors per row) and the rest, which the plain twin computes. Returns
// false, computing nothing, when there is no such interior.
template <typename Loops, Order order, typename V, typename Terms>
bool convolveWithLanes(const V& lanes, const Terms& terms, const typename Terms::Source* source,
                       typename Terms::Source* destination, std::int64_t width, std::int64_t height,
                       const typename V::Kernel* kernel, std::int64_t kernelWidth,
                       std::int64_t kernelHeight) {
    const std::int64_t cx = kernelWidth / 2, cy = kernelHeight / 2;
    Rect inner{kernelHeight - 1 - cy, height - cy, kernelWidth - 1 - cx, width - cx};
    if (inner.top >= inner.bottom || inner.right - inner.left < V::lanes) return false;
    inner.right = inner.left + (inner.right - inner.left) / V::lanes * V::lanes;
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

// The vector path of the active target when it applies, else the plain twin.
template <Order order, typename T, typename K>
void convolveImageChosen(const T* source, T* destination, int width, int height, const K* kernel,
                         int kernelWidth, int kernelHeight) {
    const FloatTerms<T, K> terms{kernel};
#if EDGEVIEW_HAVE_X86_SIMD
    switch (simd::activeTarget()) {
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
        case simd::Target::Scalar:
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
    // A negative kernel height makes this allocation raise std::bad_array_new_length.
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
    for (int i = kernelLength - 1; i < length; ++i) {
        float sum = 0.0f;
        for (int j = 0; j < kernelLength; ++j)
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
