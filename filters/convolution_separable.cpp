// Separable 2D convolution: a horizontal pass into float (double) rows, then a vertical pass.
//
// Every sum starts at +0 and adds one product at a time in ascending sample position, in the
// accumulator type, per pass. The plain path keeps the whole intermediate image; the vector
// paths keep only the rows the vertical kernel still needs (a ring), which gives the same
// bits, keeps the working set in cache and still lets the destination be the source.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "filters/conversion.h"
#include "filters/convolution.h"
#include "filters/dispatch.h"

#if EDGEVIEW_HAVE_X86_SIMD
#include <immintrin.h>
#endif

namespace edgeview {
namespace {

// Positions and counts are formed in 64 bits so that no kernel length or image size can
// overflow them; the image itself is limited to 2^31 - 1 elements.
using Index = std::int64_t;

template <typename Pixel>
struct SeparableTypes {
    using Acc = float;
    using HorizontalTap = float;
};
template <>
struct SeparableTypes<double> {
    using Acc = double;
    using HorizontalTap = double;
};

// The one-dimensional rule for output i of a line of `length` samples spaced `stride` apart:
// the taps whose sample lies inside, ascending sample position. Used wherever the kernel is
// longer than the line allows (callers outside the documented limits).
template <typename Acc, typename Sample, typename Tap>
Acc directSum(const Sample* line, Index stride, Index length, const Tap* kernel, Index n, Index i) {
    const Index anchor = n >> 1;
    const Index first = std::max<Index>(0, i + anchor - n + 1);
    const Index last = std::min<Index>(length - 1, i + anchor);
    Acc sum = 0;
    for (Index s = first; s <= last; ++s)
        sum = sum + static_cast<Acc>(line[s * stride]) * static_cast<Acc>(kernel[i + anchor - s]);
    return sum;
}

// Horizontal pass of one row: leading border, interior without bounds tests, trailing border.
template <typename Acc, typename Pixel, typename Tap>
void horizontalRowPlain(const Pixel* row, Acc* out, Index width, const Tap* kernel, Index nx) {
    const Index cx = nx >> 1;
    if (width < 2 * cx) {
        for (Index x = 0; x < width; ++x)
            out[x] = directSum<Acc>(row, 1, width, kernel, nx, x);
        return;
    }
    for (Index x = 0; x < cx; ++x) {
        Acc sum = 0;
        for (Index j = x + cx; j >= 0; --j)
            sum = sum + static_cast<Acc>(row[x + cx - j]) * static_cast<Acc>(kernel[j]);
        out[x] = sum;
    }
    for (Index x = cx; x < width - cx; ++x) {
        Acc sum = 0;
        for (Index j = nx - 1; j >= 0; --j)
            sum = sum + static_cast<Acc>(row[x + cx - j]) * static_cast<Acc>(kernel[j]);
        out[x] = sum;
    }
    for (Index x = width - cx; x < width; ++x) {
        Acc sum = 0;
        for (Index j = nx - 1; j >= x + cx - width + 1; --j)
            sum = sum + static_cast<Acc>(row[x + cx - j]) * static_cast<Acc>(kernel[j]);
        out[x] = sum;
    }
}

// The intermediate rows that destination row y combines, ascending: the top border, interior
// and bottom border groups in one formula. Outside the documented limits (height < 2 cy) the
// same clamping keeps to the rows that exist.
struct RowRange {
    Index first;
    Index last;
};
inline RowRange verticalRows(Index y, Index height, Index ny) {
    const Index cy = ny >> 1;
    return {std::max<Index>(0, y + cy - ny + 1), std::min<Index>(height - 1, y + cy)};
}

// The plain path: the whole intermediate image, then the row accumulator.
template <typename Pixel, typename Tap>
void separablePlain(const Pixel* source, Pixel* destination, Index width, Index height,
                    const Tap* horizontal, Index nx, const float* vertical, Index ny) {
    using Acc = typename SeparableTypes<Pixel>::Acc;
    std::unique_ptr<Acc[]> intermediate(new Acc[static_cast<std::size_t>(width * height)]);
    std::unique_ptr<Acc[]> accumulator(new Acc[static_cast<std::size_t>(width)]);
    for (Index y = 0; y < height; ++y)
        horizontalRowPlain(source + y * width, intermediate.get() + y * width, width, horizontal,
                           nx);
    for (Index x = 0; x < width; ++x)
        accumulator[x] = 0;
    const Index cy = ny >> 1;
    for (Index y = 0; y < height; ++y) {
        const RowRange rows = verticalRows(y, height, ny);
        for (Index r = rows.first; r <= rows.last; ++r) {
            const Acc tap = static_cast<Acc>(vertical[y + cy - r]);
            const Acc* t = intermediate.get() + r * width;
            for (Index x = 0; x < width; ++x)
                accumulator[x] = accumulator[x] + t[x] * tap;
        }
        Pixel* out = destination + y * width;
        for (Index x = 0; x < width; ++x) {
            out[x] = conversion::Store<Pixel>::from(accumulator[x]);
            accumulator[x] = 0;
        }
    }
}

#if EDGEVIEW_HAVE_X86_SIMD
// Vector paths. One body per algorithm, written over an operations struct per target and
// accumulator type; the entry functions carry the target and are flattened, so every helper
// is inlined into code compiled for that target (the helpers never run out of line, which is
// why the vector-argument ABI note does not apply).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

struct Avx2Float {
    using Acc = float;
    using Vec = __m256;
    static constexpr int lanes = 8;
    EDGEVIEW_TARGET_AVX2 static Vec zero() { return _mm256_setzero_ps(); }
    EDGEVIEW_TARGET_AVX2 static Vec broadcast(float v) { return _mm256_set1_ps(v); }
    EDGEVIEW_TARGET_AVX2 static Vec load(const float* p) { return _mm256_loadu_ps(p); }
    EDGEVIEW_TARGET_AVX2 static void store(float* p, Vec v) { _mm256_storeu_ps(p, v); }
    EDGEVIEW_TARGET_AVX2 static Vec add(Vec a, Vec b) { return _mm256_add_ps(a, b); }
    EDGEVIEW_TARGET_AVX2 static Vec mul(Vec a, Vec b) { return _mm256_mul_ps(a, b); }
    EDGEVIEW_TARGET_AVX2 static Vec widen(const std::uint8_t* p) {
        return _mm256_cvtepi32_ps(
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    }
    EDGEVIEW_TARGET_AVX2 static Vec widen(const std::uint16_t* p) {
        return _mm256_cvtepi32_ps(
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    }
    EDGEVIEW_TARGET_AVX2 static Vec widen(const std::int32_t* p) {
        return _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    }
    // |s| + 0.5, truncated (NaN and out of range give -2^31, as in the scalar conversion).
    EDGEVIEW_TARGET_AVX2 static __m256i roundMagnitude(Vec s) {
        const Vec magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), s);
        return _mm256_cvttps_epi32(_mm256_add_ps(magnitude, _mm256_set1_ps(0.5f)));
    }
    EDGEVIEW_TARGET_AVX2 static void narrow(std::uint8_t* p, Vec s) {
        const __m256i low = _mm256_and_si256(roundMagnitude(s), _mm256_set1_epi32(0xFF));
        const __m128i words =
            _mm_packus_epi32(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(words, words));
    }
    EDGEVIEW_TARGET_AVX2 static void narrow(std::uint16_t* p, Vec s) {
        const __m256i low = _mm256_and_si256(roundMagnitude(s), _mm256_set1_epi32(0xFFFF));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(p),
            _mm_packus_epi32(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1)));
    }
    // s >= 0 (NaN not): s + 0.5, else s - 0.5; truncated.
    EDGEVIEW_TARGET_AVX2 static void narrow(std::int32_t* p, Vec s) {
        const Vec half = _mm256_set1_ps(0.5f);
        const Vec nonNegative = _mm256_cmp_ps(s, _mm256_setzero_ps(), _CMP_GE_OQ);
        const Vec rounded =
            _mm256_blendv_ps(_mm256_sub_ps(s, half), _mm256_add_ps(s, half), nonNegative);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_cvttps_epi32(rounded));
    }
    EDGEVIEW_TARGET_AVX2 static void narrow(float* p, Vec s) { _mm256_storeu_ps(p, s); }
};

struct Avx2Double {
    using Acc = double;
    using Vec = __m256d;
    static constexpr int lanes = 4;
    EDGEVIEW_TARGET_AVX2 static Vec zero() { return _mm256_setzero_pd(); }
    EDGEVIEW_TARGET_AVX2 static Vec broadcast(double v) { return _mm256_set1_pd(v); }
    EDGEVIEW_TARGET_AVX2 static Vec load(const double* p) { return _mm256_loadu_pd(p); }
    EDGEVIEW_TARGET_AVX2 static void store(double* p, Vec v) { _mm256_storeu_pd(p, v); }
    EDGEVIEW_TARGET_AVX2 static Vec add(Vec a, Vec b) { return _mm256_add_pd(a, b); }
    EDGEVIEW_TARGET_AVX2 static Vec mul(Vec a, Vec b) { return _mm256_mul_pd(a, b); }
    EDGEVIEW_TARGET_AVX2 static void narrow(double* p, Vec s) { _mm256_storeu_pd(p, s); }
};

struct Sse41Float {
    using Acc = float;
    using Vec = __m128;
    static constexpr int lanes = 4;
    EDGEVIEW_TARGET_SSE41 static Vec zero() { return _mm_setzero_ps(); }
    EDGEVIEW_TARGET_SSE41 static Vec broadcast(float v) { return _mm_set1_ps(v); }
    EDGEVIEW_TARGET_SSE41 static Vec load(const float* p) { return _mm_loadu_ps(p); }
    EDGEVIEW_TARGET_SSE41 static void store(float* p, Vec v) { _mm_storeu_ps(p, v); }
    EDGEVIEW_TARGET_SSE41 static Vec add(Vec a, Vec b) { return _mm_add_ps(a, b); }
    EDGEVIEW_TARGET_SSE41 static Vec mul(Vec a, Vec b) { return _mm_mul_ps(a, b); }
    EDGEVIEW_TARGET_SSE41 static Vec widen(const std::uint8_t* p) {
        std::int32_t bytes;
        std::memcpy(&bytes, p, sizeof bytes);
        return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes)));
    }
    EDGEVIEW_TARGET_SSE41 static Vec widen(const std::uint16_t* p) {
        return _mm_cvtepi32_ps(
            _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    }
    EDGEVIEW_TARGET_SSE41 static Vec widen(const std::int32_t* p) {
        return _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    EDGEVIEW_TARGET_SSE41 static __m128i roundMagnitude(Vec s) {
        const Vec magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), s);
        return _mm_cvttps_epi32(_mm_add_ps(magnitude, _mm_set1_ps(0.5f)));
    }
    EDGEVIEW_TARGET_SSE41 static void narrow(std::uint8_t* p, Vec s) {
        const __m128i low = _mm_and_si128(roundMagnitude(s), _mm_set1_epi32(0xFF));
        const __m128i words = _mm_packus_epi32(low, low);
        const std::int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
        std::memcpy(p, &bytes, sizeof bytes);
    }
    EDGEVIEW_TARGET_SSE41 static void narrow(std::uint16_t* p, Vec s) {
        const __m128i low = _mm_and_si128(roundMagnitude(s), _mm_set1_epi32(0xFFFF));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi32(low, low));
    }
    EDGEVIEW_TARGET_SSE41 static void narrow(std::int32_t* p, Vec s) {
        const Vec half = _mm_set1_ps(0.5f);
        const Vec nonNegative = _mm_cmpge_ps(s, _mm_setzero_ps());
        const Vec rounded = _mm_blendv_ps(_mm_sub_ps(s, half), _mm_add_ps(s, half), nonNegative);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_cvttps_epi32(rounded));
    }
    EDGEVIEW_TARGET_SSE41 static void narrow(float* p, Vec s) { _mm_storeu_ps(p, s); }
};

struct Sse41Double {
    using Acc = double;
    using Vec = __m128d;
    static constexpr int lanes = 2;
    EDGEVIEW_TARGET_SSE41 static Vec zero() { return _mm_setzero_pd(); }
    EDGEVIEW_TARGET_SSE41 static Vec broadcast(double v) { return _mm_set1_pd(v); }
    EDGEVIEW_TARGET_SSE41 static Vec load(const double* p) { return _mm_loadu_pd(p); }
    EDGEVIEW_TARGET_SSE41 static void store(double* p, Vec v) { _mm_storeu_pd(p, v); }
    EDGEVIEW_TARGET_SSE41 static Vec add(Vec a, Vec b) { return _mm_add_pd(a, b); }
    EDGEVIEW_TARGET_SSE41 static Vec mul(Vec a, Vec b) { return _mm_mul_pd(a, b); }
    EDGEVIEW_TARGET_SSE41 static void narrow(double* p, Vec s) { _mm_storeu_pd(p, s); }
};

// Source row to accumulator type (the same values as the scalar conversion).
template <class Ops, typename Pixel>
void widenRow(const Pixel* row, typename Ops::Acc* out, Index width) {
    Index x = 0;
    for (; x + Ops::lanes <= width; x += Ops::lanes)
        Ops::store(out + x, Ops::widen(row + x));
    for (; x < width; ++x)
        out[x] = static_cast<typename Ops::Acc>(row[x]);
}

// One row of the horizontal pass. Borders as in the plain path; the interior four vectors of
// neighbouring outputs at a time, each lane adding its taps in descending kernel index.
template <class Ops>
void horizontalRowVector(const typename Ops::Acc* samples, typename Ops::Acc* out, Index width,
                         const typename Ops::Acc* kernel, Index nx) {
    using Acc = typename Ops::Acc;
    using Vec = typename Ops::Vec;
    constexpr Index L = Ops::lanes;
    const Index cx = nx >> 1;
    for (Index x = 0; x < cx; ++x) {
        Acc sum = 0;
        for (Index j = x + cx; j >= 0; --j)
            sum = sum + samples[x + cx - j] * kernel[j];
        out[x] = sum;
    }
    const Index end = width - cx;
    Index x = cx;
    for (; x + 4 * L <= end; x += 4 * L) {
        Vec a0 = Ops::zero(), a1 = Ops::zero(), a2 = Ops::zero(), a3 = Ops::zero();
        for (Index j = nx - 1; j >= 0; --j) {
            const Vec k = Ops::broadcast(kernel[j]);
            const Acc* p = samples + x + cx - j;
            a0 = Ops::add(a0, Ops::mul(Ops::load(p), k));
            a1 = Ops::add(a1, Ops::mul(Ops::load(p + L), k));
            a2 = Ops::add(a2, Ops::mul(Ops::load(p + 2 * L), k));
            a3 = Ops::add(a3, Ops::mul(Ops::load(p + 3 * L), k));
        }
        Ops::store(out + x, a0);
        Ops::store(out + x + L, a1);
        Ops::store(out + x + 2 * L, a2);
        Ops::store(out + x + 3 * L, a3);
    }
    for (; x + L <= end; x += L) {
        Vec a = Ops::zero();
        for (Index j = nx - 1; j >= 0; --j)
            a = Ops::add(a, Ops::mul(Ops::load(samples + x + cx - j), Ops::broadcast(kernel[j])));
        Ops::store(out + x, a);
    }
    for (; x < end; ++x) {
        Acc sum = 0;
        for (Index j = nx - 1; j >= 0; --j)
            sum = sum + samples[x + cx - j] * kernel[j];
        out[x] = sum;
    }
    for (x = end; x < width; ++x) {
        Acc sum = 0;
        for (Index j = nx - 1; j >= x + cx - width + 1; --j)
            sum = sum + samples[x + cx - j] * kernel[j];
        out[x] = sum;
    }
}

// One destination row of the vertical pass: `count` intermediate rows in ascending order with
// their taps; the sums are kept in registers in place of the row accumulator (same bits).
template <class Ops, typename Pixel>
void verticalRowVector(const typename Ops::Acc* const* rows, const typename Ops::Acc* taps,
                       Index count, Pixel* out, Index width) {
    using Acc = typename Ops::Acc;
    using Vec = typename Ops::Vec;
    constexpr Index L = Ops::lanes;
    Index x = 0;
    for (; x + 4 * L <= width; x += 4 * L) {
        Vec a0 = Ops::zero(), a1 = Ops::zero(), a2 = Ops::zero(), a3 = Ops::zero();
        for (Index i = 0; i < count; ++i) {
            const Vec k = Ops::broadcast(taps[i]);
            const Acc* p = rows[i] + x;
            a0 = Ops::add(a0, Ops::mul(Ops::load(p), k));
            a1 = Ops::add(a1, Ops::mul(Ops::load(p + L), k));
            a2 = Ops::add(a2, Ops::mul(Ops::load(p + 2 * L), k));
            a3 = Ops::add(a3, Ops::mul(Ops::load(p + 3 * L), k));
        }
        Ops::narrow(out + x, a0);
        Ops::narrow(out + x + L, a1);
        Ops::narrow(out + x + 2 * L, a2);
        Ops::narrow(out + x + 3 * L, a3);
    }
    for (; x + L <= width; x += L) {
        Vec a = Ops::zero();
        for (Index i = 0; i < count; ++i)
            a = Ops::add(a, Ops::mul(Ops::load(rows[i] + x), Ops::broadcast(taps[i])));
        Ops::narrow(out + x, a);
    }
    for (; x < width; ++x) {
        Acc sum = 0;
        for (Index i = 0; i < count; ++i)
            sum = sum + rows[i][x] * taps[i];
        out[x] = conversion::Store<Pixel>::from(sum);
    }
}

// Both passes row by row over a ring of the intermediate rows still needed. Intermediate row
// r is made from source row r before destination row r is written (r <= y + cy), so the
// destination may be the source.
template <class Ops, typename Pixel, typename Tap>
void separableVector(const Pixel* source, Pixel* destination, Index width, Index height,
                     const Tap* horizontal, Index nx, const float* vertical, Index ny) {
    using Acc = typename Ops::Acc;
    const Index cy = ny >> 1;
    const Index ringRows = std::min(ny, height);
    std::unique_ptr<Acc[]> ring(new Acc[static_cast<std::size_t>(ringRows * width)]);
    std::unique_ptr<Acc[]> widened;
    if constexpr (!std::is_same_v<Pixel, Acc>)
        widened.reset(new Acc[static_cast<std::size_t>(width)]);
    std::vector<Acc> kx(horizontal, horizontal + nx), ky(vertical, vertical + ny);
    std::vector<const Acc*> rows(static_cast<std::size_t>(ringRows));
    std::vector<Acc> taps(static_cast<std::size_t>(ringRows));
    Index nextRow = 0;
    for (Index y = 0; y < height; ++y) {
        const RowRange range = verticalRows(y, height, ny);
        for (; nextRow <= range.last; ++nextRow) {
            const Pixel* row = source + nextRow * width;
            const Acc* samples;
            if constexpr (std::is_same_v<Pixel, Acc>) {
                samples = row;
            } else {
                widenRow<Ops>(row, widened.get(), width);
                samples = widened.get();
            }
            horizontalRowVector<Ops>(samples, ring.get() + (nextRow % ringRows) * width, width,
                                     kx.data(), nx);
        }
        Index count = 0;
        for (Index r = range.first; r <= range.last; ++r, ++count) {
            rows[count] = ring.get() + (r % ringRows) * width;
            taps[count] = ky[y + cy - r];
        }
        verticalRowVector<Ops>(rows.data(), taps.data(), count, destination + y * width, width);
    }
}

template <typename Pixel, typename Tap>
[[gnu::flatten]] EDGEVIEW_TARGET_AVX2 void separableAvx2(const Pixel* source, Pixel* destination,
                                                         Index width, Index height,
                                                         const Tap* horizontal, Index nx,
                                                         const float* vertical, Index ny) {
    using Ops = std::conditional_t<std::is_same_v<Pixel, double>, Avx2Double, Avx2Float>;
    separableVector<Ops>(source, destination, width, height, horizontal, nx, vertical, ny);
}

template <typename Pixel, typename Tap>
[[gnu::flatten]] EDGEVIEW_TARGET_SSE41 void separableSse41(const Pixel* source, Pixel* destination,
                                                           Index width, Index height,
                                                           const Tap* horizontal, Index nx,
                                                           const float* vertical, Index ny) {
    using Ops = std::conditional_t<std::is_same_v<Pixel, double>, Sse41Double, Sse41Float>;
    separableVector<Ops>(source, destination, width, height, horizontal, nx, vertical, ny);
}

#pragma GCC diagnostic pop
#endif  // EDGEVIEW_HAVE_X86_SIMD

// The vector layout needs the documented limits (every row has both borders and every
// column both ends); other calls take the plain path, which follows the rule for any sizes.
template <typename Pixel, typename Tap>
bool separableFast(const Pixel* source, Pixel* destination, Index width, Index height,
                   const Tap* horizontal, Index nx, const float* vertical, Index ny) {
#if EDGEVIEW_HAVE_X86_SIMD
    const bool withinLimits = width >= 2 * (nx >> 1) && height >= 2 * (ny >> 1) && ny > 0;
    if (!withinLimits) return false;
    switch (simd::activeTarget()) {
        case simd::Target::Avx2:
            separableAvx2(source, destination, width, height, horizontal, nx, vertical, ny);
            return true;
        case simd::Target::Sse41:
            separableSse41(source, destination, width, height, horizontal, nx, vertical, ny);
            return true;
        case simd::Target::Scalar:
            break;
    }
#else
    (void)source, (void)destination, (void)width, (void)height, (void)horizontal, (void)nx,
        (void)vertical, (void)ny;
#endif
    return false;
}

template <typename Pixel, typename Tap>
bool separable(const Pixel* source, Pixel* destination, int width, int height,
               const Tap* horizontal, int nx, const float* vertical, int ny) {
    using Acc = typename SeparableTypes<Pixel>::Acc;
    if (source == nullptr || destination == nullptr) return false;
    if (horizontal == nullptr || vertical == nullptr) return false;
    if (width <= 0) return false;
    if (nx <= 0) return false;
    // The element count as array allocation sees it: a negative one is an invalid array
    // length (a negative height), one past 31 bits is refused.
    const Index count = static_cast<Index>(width) * height;
    if (count < 0) throw std::bad_array_new_length();
    if (count > std::numeric_limits<std::int32_t>::max()) return false;
    if (height == 0) return true;
    if (ny <= 0) {
        // No vertical taps: every sum stays +0.
        const Pixel zero = conversion::Store<Pixel>::from(Acc(0));
        std::fill(destination, destination + count, zero);
        return true;
    }
    if (separableFast(source, destination, width, height, horizontal, nx, vertical, ny))
        return true;
    separablePlain(source, destination, width, height, horizontal, nx, vertical, ny);
    return true;
}

}  // namespace

bool convolveSeparable(const std::uint8_t* source, std::uint8_t* destination, int width, int height,
                       const float* horizontal, int nx, const float* vertical, int ny) {
    return separable(source, destination, width, height, horizontal, nx, vertical, ny);
}
bool convolveSeparable(const std::uint16_t* source, std::uint16_t* destination, int width,
                       int height, const float* horizontal, int nx, const float* vertical, int ny) {
    return separable(source, destination, width, height, horizontal, nx, vertical, ny);
}
bool convolveSeparable(const std::int32_t* source, std::int32_t* destination, int width, int height,
                       const float* horizontal, int nx, const float* vertical, int ny) {
    return separable(source, destination, width, height, horizontal, nx, vertical, ny);
}
bool convolveSeparable(const float* source, float* destination, int width, int height,
                       const float* horizontal, int nx, const float* vertical, int ny) {
    return separable(source, destination, width, height, horizontal, nx, vertical, ny);
}
bool convolveSeparable(const double* source, double* destination, int width, int height,
                       const double* horizontal, int nx, const float* vertical, int ny) {
    return separable(source, destination, width, height, horizontal, nx, vertical, ny);
}

}  // namespace edgeview
