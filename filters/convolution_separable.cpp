// Separable 2D convolution: a horizontal pass into float (double) rows, then a vertical pass.
//
// Every sum starts at +0 and adds one product at a time in ascending sample position, in the
// accumulator type, per pass. The plain path keeps the whole intermediate image; the vector
// paths keep only the rows the vertical kernel still needs (a ring), which gives the same
// bits, keeps the working set in cache and still lets the destination be the source.
// Paths, chosen in separableFast: plain (the Scalar target, and every call outside the
// documented limits); float/double lanes (SSE4.1, AVX2); and for 8-bit images with dyadic
// kernels, where the float arithmetic is provably exact, 16-bit integer lanes.
#include <algorithm>
#include <cmath>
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
};
template <>
struct SeparableTypes<double> {
    using Acc = double;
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
// (The note is silenced for the rest of the file: templates are instantiated at its end.)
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
    // Four vectors at once: the low bytes of 32 sums packed with one lane fix-up.
    EDGEVIEW_TARGET_AVX2 static void narrow4(std::uint8_t* p, Vec s0, Vec s1, Vec s2, Vec s3) {
        const __m256i mask = _mm256_set1_epi32(0xFF);
        const __m256i w01 = _mm256_packus_epi32(_mm256_and_si256(roundMagnitude(s0), mask),
                                                _mm256_and_si256(roundMagnitude(s1), mask));
        const __m256i w23 = _mm256_packus_epi32(_mm256_and_si256(roundMagnitude(s2), mask),
                                                _mm256_and_si256(roundMagnitude(s3), mask));
        // The in-lane packs leave groups of four bytes as s0 s1 s2 s3 (low halves), then
        // s0 s1 s2 s3 (high halves); the permutation puts each vector's two groups together.
        const __m256i bytes = _mm256_permutevar8x32_epi32(
            _mm256_packus_epi16(w01, w23), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), bytes);
    }
    EDGEVIEW_TARGET_AVX2 static void narrow4(std::uint16_t* p, Vec s0, Vec s1, Vec s2, Vec s3) {
        const __m256i mask = _mm256_set1_epi32(0xFFFF);
        const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
        // The in-lane pack interleaves the two vectors by halves; the permutation undoes it.
        const __m256i w01 = _mm256_packus_epi32(_mm256_and_si256(roundMagnitude(s0), mask),
                                                _mm256_and_si256(roundMagnitude(s1), mask));
        const __m256i w23 = _mm256_packus_epi32(_mm256_and_si256(roundMagnitude(s2), mask),
                                                _mm256_and_si256(roundMagnitude(s3), mask));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_permutevar8x32_epi32(w01, order));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 16),
                            _mm256_permutevar8x32_epi32(w23, order));
    }
    template <typename Pixel>
    EDGEVIEW_TARGET_AVX2 static void narrow4(Pixel* p, Vec s0, Vec s1, Vec s2, Vec s3) {
        narrow(p, s0);
        narrow(p + lanes, s1);
        narrow(p + 2 * lanes, s2);
        narrow(p + 3 * lanes, s3);
    }
    EDGEVIEW_TARGET_AVX2 static void narrow(std::uint16_t* p, Vec s) {
        const __m256i low = _mm256_and_si256(roundMagnitude(s), _mm256_set1_epi32(0xFFFF));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(p),
            _mm_packus_epi32(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1)));
    }
    // s >= 0 (NaN not): s + 0.5, else s - 0.5; truncated. Adding 0.5 with the sign of s gives
    // the same integers: only -0 (0 either way) and NaN (-2^31 either way) take the other side.
    EDGEVIEW_TARGET_AVX2 static void narrow(std::int32_t* p, Vec s) {
        const Vec half =
            _mm256_or_ps(_mm256_and_ps(s, _mm256_set1_ps(-0.0f)), _mm256_set1_ps(0.5f));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p),
                            _mm256_cvttps_epi32(_mm256_add_ps(s, half)));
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
    template <typename Pixel>
    EDGEVIEW_TARGET_AVX2 static void narrow4(Pixel* p, Vec s0, Vec s1, Vec s2, Vec s3) {
        narrow(p, s0);
        narrow(p + lanes, s1);
        narrow(p + 2 * lanes, s2);
        narrow(p + 3 * lanes, s3);
    }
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
        const Vec half = _mm_or_ps(_mm_and_ps(s, _mm_set1_ps(-0.0f)), _mm_set1_ps(0.5f));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_cvttps_epi32(_mm_add_ps(s, half)));
    }
    EDGEVIEW_TARGET_SSE41 static void narrow(float* p, Vec s) { _mm_storeu_ps(p, s); }
    template <typename Pixel>
    EDGEVIEW_TARGET_SSE41 static void narrow4(Pixel* p, Vec s0, Vec s1, Vec s2, Vec s3) {
        narrow(p, s0);
        narrow(p + lanes, s1);
        narrow(p + 2 * lanes, s2);
        narrow(p + 3 * lanes, s3);
    }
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
    template <typename Pixel>
    EDGEVIEW_TARGET_SSE41 static void narrow4(Pixel* p, Vec s0, Vec s1, Vec s2, Vec s3) {
        narrow(p, s0);
        narrow(p + lanes, s1);
        narrow(p + 2 * lanes, s2);
        narrow(p + 3 * lanes, s3);
    }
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

// The vector loops start each sum at its first product instead of at +0. A sum that starts
// at +0 differs from one that does not only when the latter ends at -0 (then the former is
// +0): zero terms never change a +0-started sum, whatever their sign, and one that ends at
// -0 had only zero terms. So the intermediate values may differ from the plain ones only in
// the sign of a zero, which the vertical sum (a +0-started one) cannot see, and a final
// "+ 0" gives the vertical sum's exact bits; integer conversions give the same for -0 and +0.
template <typename Pixel, class Ops>
typename Ops::Vec finishSum(typename Ops::Vec sum) {
    if constexpr (std::is_floating_point_v<Pixel>)
        return Ops::add(sum, Ops::zero());
    else
        return sum;
}

// One row of the horizontal pass. Borders as in the plain path; the interior four vectors of
// neighbouring outputs at a time, each lane adding its taps in descending kernel index.
// fixedTaps, when not 0, is nx known at compile time.
template <class Ops, int fixedTaps>
void horizontalRowVector(const typename Ops::Acc* samples, typename Ops::Acc* out, Index width,
                         const typename Ops::Acc* kernel, Index n) {
    using Acc = typename Ops::Acc;
    using Vec = typename Ops::Vec;
    constexpr Index L = Ops::lanes;
    const Index nx = fixedTaps ? fixedTaps : n;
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
        const Acc* p = samples + x + cx - (nx - 1);
        Vec k = Ops::broadcast(kernel[nx - 1]);
        Vec a0 = Ops::mul(Ops::load(p), k), a1 = Ops::mul(Ops::load(p + L), k);
        Vec a2 = Ops::mul(Ops::load(p + 2 * L), k), a3 = Ops::mul(Ops::load(p + 3 * L), k);
        for (Index j = nx - 2; j >= 0; --j) {
            k = Ops::broadcast(kernel[j]);
            ++p;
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
        const Acc* p = samples + x + cx - (nx - 1);
        Vec a = Ops::mul(Ops::load(p), Ops::broadcast(kernel[nx - 1]));
        for (Index j = nx - 2; j >= 0; --j)
            a = Ops::add(a, Ops::mul(Ops::load(++p), Ops::broadcast(kernel[j])));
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
template <class Ops, int fixedTaps, typename Pixel>
void verticalRowVector(const typename Ops::Acc* const* rows, const typename Ops::Acc* taps, Index n,
                       Pixel* out, Index width) {
    using Acc = typename Ops::Acc;
    using Vec = typename Ops::Vec;
    constexpr Index L = Ops::lanes;
    const Index count = fixedTaps ? fixedTaps : n;
    Index x = 0;
    for (; x + 4 * L <= width; x += 4 * L) {
        Vec k = Ops::broadcast(taps[0]);
        const Acc* p = rows[0] + x;
        Vec a0 = Ops::mul(Ops::load(p), k), a1 = Ops::mul(Ops::load(p + L), k);
        Vec a2 = Ops::mul(Ops::load(p + 2 * L), k), a3 = Ops::mul(Ops::load(p + 3 * L), k);
        for (Index i = 1; i < count; ++i) {
            k = Ops::broadcast(taps[i]);
            p = rows[i] + x;
            a0 = Ops::add(a0, Ops::mul(Ops::load(p), k));
            a1 = Ops::add(a1, Ops::mul(Ops::load(p + L), k));
            a2 = Ops::add(a2, Ops::mul(Ops::load(p + 2 * L), k));
            a3 = Ops::add(a3, Ops::mul(Ops::load(p + 3 * L), k));
        }
        Ops::narrow4(out + x, finishSum<Pixel, Ops>(a0), finishSum<Pixel, Ops>(a1),
                     finishSum<Pixel, Ops>(a2), finishSum<Pixel, Ops>(a3));
    }
    for (; x + L <= width; x += L) {
        Vec a = Ops::mul(Ops::load(rows[0] + x), Ops::broadcast(taps[0]));
        for (Index i = 1; i < count; ++i)
            a = Ops::add(a, Ops::mul(Ops::load(rows[i] + x), Ops::broadcast(taps[i])));
        Ops::narrow(out + x, finishSum<Pixel, Ops>(a));
    }
    for (; x < width; ++x) {
        Acc sum = 0;
        for (Index i = 0; i < count; ++i)
            sum = sum + rows[i][x] * taps[i];
        out[x] = conversion::Store<Pixel>::from(sum);
    }
}

// The common lengths get loops unrolled at compile time.
template <class Ops>
void horizontalRow(const typename Ops::Acc* samples, typename Ops::Acc* out, Index width,
                   const typename Ops::Acc* kernel, Index nx) {
    switch (nx) {
        case 3:
            return horizontalRowVector<Ops, 3>(samples, out, width, kernel, nx);
        case 5:
            return horizontalRowVector<Ops, 5>(samples, out, width, kernel, nx);
        default:
            return horizontalRowVector<Ops, 0>(samples, out, width, kernel, nx);
    }
}

template <class Ops, typename Pixel>
void verticalRow(const typename Ops::Acc* const* rows, const typename Ops::Acc* taps, Index count,
                 Pixel* out, Index width) {
    switch (count) {
        case 3:
            return verticalRowVector<Ops, 3>(rows, taps, count, out, width);
        case 5:
            return verticalRowVector<Ops, 5>(rows, taps, count, out, width);
        default:
            return verticalRowVector<Ops, 0>(rows, taps, count, out, width);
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
            horizontalRow<Ops>(samples, ring.get() + (nextRow % ringRows) * width, width, kx.data(),
                               nx);
        }
        Index count = 0;
        for (Index r = range.first; r <= range.last; ++r, ++count) {
            rows[count] = ring.get() + (r % ringRows) * width;
            taps[count] = ky[y + cy - r];
        }
        verticalRow<Ops>(rows.data(), taps.data(), count, destination + y * width, width);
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

// 8-bit images with dyadic kernels (the smoothing kernel 0.25, 0.5, 0.25 among them). When
// every tap is m * 2^-e with a small integer m, every product and partial sum of both float
// passes is an exact multiple of 2^-e far inside float precision, and so is |s| + 0.5: the
// float arithmetic makes no rounding at all. The same values then come out of 16-bit integer
// arithmetic on the numerators, in any order, with the conversion done as a rounding shift.
struct DyadicTaps {
    std::vector<std::int16_t> numerators;
    int shift = 0;            // taps = numerators * 2^-shift
    std::int64_t weight = 0;  // sum of |numerators|
};

// The smallest shift that makes every tap an integer, if one up to maxShift does.
bool dyadicTaps(const float* kernel, Index n, int maxShift, DyadicTaps& out) {
    for (int shift = 0; shift <= maxShift; ++shift) {
        bool integral = true;
        std::int64_t weight = 0;
        for (Index j = 0; j < n && integral; ++j) {
            const float k = kernel[j];
            if (!(std::fabs(k) <= 128.0f)) return false;  // also refuses NaN and infinities
            const float scaled = std::ldexp(k, shift);    // exact: a power of two, no overflow
            integral = std::trunc(scaled) == scaled;
            weight += static_cast<std::int64_t>(std::fabs(scaled));
        }
        if (!integral) continue;
        out.numerators.resize(static_cast<std::size_t>(n));
        for (Index j = 0; j < n; ++j)
            out.numerators[j] = static_cast<std::int16_t>(std::ldexp(kernel[j], shift));
        out.shift = shift;
        out.weight = weight;
        return true;
    }
    return false;
}

constexpr Index kMaxWordTaps = 16;

// Whether both kernels are dyadic with numerators small enough that every sum of 8-bit
// samples, and the sum plus the rounding bias, fits a 16-bit lane: a signed one when a
// numerator is negative, an unsigned one otherwise.
bool bytesAreExactInWords(const float* horizontal, Index nx, const float* vertical, Index ny,
                          DyadicTaps& kx, DyadicTaps& ky, bool& nonNegative) {
    constexpr int maxShift = 15;
    if (nx > kMaxWordTaps || ny > kMaxWordTaps) return false;
    if (!dyadicTaps(horizontal, nx, maxShift, kx) || !dyadicTaps(vertical, ny, maxShift, ky))
        return false;
    const int shift = kx.shift + ky.shift;
    if (shift > maxShift) return false;
    const auto positive = [](std::int16_t m) { return m >= 0; };
    nonNegative = std::all_of(kx.numerators.begin(), kx.numerators.end(), positive) &&
                  std::all_of(ky.numerators.begin(), ky.numerators.end(), positive);
    const std::int64_t bias = shift > 0 ? std::int64_t{1} << (shift - 1) : 0;
    const std::int64_t limit = nonNegative ? 65535 : 32767;
    return 255 * kx.weight <= limit && 255 * kx.weight * ky.weight + bias <= limit;
}

// Blocks of bytes widened to two vectors of 16-bit lanes by interleaving with zero. In 256-bit
// vectors that puts the pixels of each 128-bit half side by side, an order that the final
// pack undoes, so intermediate rows are kept in that order throughout.
struct Avx2Words {
    using Vec = __m256i;
    static constexpr int lanes = 16;
    static constexpr int block = 32;
    EDGEVIEW_TARGET_AVX2 static Vec broadcast(std::int16_t v) { return _mm256_set1_epi16(v); }
    EDGEVIEW_TARGET_AVX2 static Vec loadBytes(const std::uint8_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    EDGEVIEW_TARGET_AVX2 static void storeBytes(std::uint8_t* p, Vec v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    EDGEVIEW_TARGET_AVX2 static Vec widenLow(Vec bytes) {
        return _mm256_unpacklo_epi8(bytes, _mm256_setzero_si256());
    }
    EDGEVIEW_TARGET_AVX2 static Vec widenHigh(Vec bytes) {
        return _mm256_unpackhi_epi8(bytes, _mm256_setzero_si256());
    }
    EDGEVIEW_TARGET_AVX2 static Vec load(const std::int16_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    EDGEVIEW_TARGET_AVX2 static void store(std::int16_t* p, Vec v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    EDGEVIEW_TARGET_AVX2 static Vec add(Vec a, Vec b) { return _mm256_add_epi16(a, b); }
    EDGEVIEW_TARGET_AVX2 static Vec mul(Vec a, Vec b) { return _mm256_mullo_epi16(a, b); }
    EDGEVIEW_TARGET_AVX2 static Vec magnitude(Vec v) { return _mm256_abs_epi16(v); }
    EDGEVIEW_TARGET_AVX2 static Vec lowByte(Vec v) {
        return _mm256_and_si256(v, _mm256_set1_epi16(0xFF));
    }
    // (v + bias) >> shift in unsigned 16-bit lanes.
    EDGEVIEW_TARGET_AVX2 static Vec roundShift(Vec v, Vec bias, __m128i shift) {
        return _mm256_srl_epi16(_mm256_add_epi16(v, bias), shift);
    }
    EDGEVIEW_TARGET_AVX2 static Vec pack(Vec low, Vec high) {
        return _mm256_packus_epi16(low, high);
    }
};

struct Sse41Words {
    using Vec = __m128i;
    static constexpr int lanes = 8;
    static constexpr int block = 16;
    EDGEVIEW_TARGET_SSE41 static Vec broadcast(std::int16_t v) { return _mm_set1_epi16(v); }
    EDGEVIEW_TARGET_SSE41 static Vec loadBytes(const std::uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    EDGEVIEW_TARGET_SSE41 static void storeBytes(std::uint8_t* p, Vec v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
    EDGEVIEW_TARGET_SSE41 static Vec widenLow(Vec bytes) {
        return _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
    }
    EDGEVIEW_TARGET_SSE41 static Vec widenHigh(Vec bytes) {
        return _mm_unpackhi_epi8(bytes, _mm_setzero_si128());
    }
    EDGEVIEW_TARGET_SSE41 static Vec load(const std::int16_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    EDGEVIEW_TARGET_SSE41 static void store(std::int16_t* p, Vec v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
    EDGEVIEW_TARGET_SSE41 static Vec add(Vec a, Vec b) { return _mm_add_epi16(a, b); }
    EDGEVIEW_TARGET_SSE41 static Vec mul(Vec a, Vec b) { return _mm_mullo_epi16(a, b); }
    EDGEVIEW_TARGET_SSE41 static Vec magnitude(Vec v) { return _mm_abs_epi16(v); }
    EDGEVIEW_TARGET_SSE41 static Vec lowByte(Vec v) {
        return _mm_and_si128(v, _mm_set1_epi16(0xFF));
    }
    EDGEVIEW_TARGET_SSE41 static Vec roundShift(Vec v, Vec bias, __m128i shift) {
        return _mm_srl_epi16(_mm_add_epi16(v, bias), shift);
    }
    EDGEVIEW_TARGET_SSE41 static Vec pack(Vec low, Vec high) { return _mm_packus_epi16(low, high); }
};

// The kernels as the word paths use them: numerators, and for 3-tap kernels of the form
// (a, m, a) with non-negative numerators whose results never pass 255, a shorter form that
// adds the outer samples first and needs neither the magnitude nor the low-byte mask.
struct WordKernels {
    DyadicTaps x, y;
    bool nonNegative = false;  // sums in unsigned lanes, no magnitude needed
    bool symmetric3 = false;
    bool unitOuter = false;  // a = 1 in both kernels
    int shift = 0;
};

bool wordKernels(const float* horizontal, Index nx, const float* vertical, Index ny,
                 WordKernels& out) {
    if (!bytesAreExactInWords(horizontal, nx, vertical, ny, out.x, out.y, out.nonNegative))
        return false;
    out.shift = out.x.shift + out.y.shift;
    const auto symmetric = [](const DyadicTaps& t) {
        return t.numerators.size() == 3 && t.numerators[0] == t.numerators[2] &&
               t.numerators[0] >= 0 && t.numerators[1] >= 0;
    };
    const std::int64_t bias = out.shift > 0 ? std::int64_t{1} << (out.shift - 1) : 0;
    out.symmetric3 = symmetric(out.x) && symmetric(out.y) &&
                     ((255 * out.x.weight * out.y.weight + bias) >> out.shift) <= 255;
    out.unitOuter = out.symmetric3 && out.x.numerators[0] == 1 && out.y.numerators[0] == 1;
    return true;
}

// Horizontal pass of one row of numerators from a zero-padded copy of the source row (the
// padding stands for the left-out taps: adding exact zeros changes nothing). padded[x + n-1-j]
// is sample x + cx - j.
template <class Ops, int fixedTaps>
void horizontalWords(const std::uint8_t* padded, std::int16_t* out, Index span,
                     const std::int16_t* numerators, Index n) {
    using Vec = typename Ops::Vec;
    const Index count = fixedTaps ? fixedTaps : n;
    Vec taps[kMaxWordTaps];
    for (Index j = 0; j < count; ++j)
        taps[j] = Ops::broadcast(numerators[j]);
    for (Index x = 0; x < span; x += Ops::block) {
        Vec bytes = Ops::loadBytes(padded + x + count - 1);
        Vec low = Ops::mul(Ops::widenLow(bytes), taps[0]);
        Vec high = Ops::mul(Ops::widenHigh(bytes), taps[0]);
        for (Index j = 1; j < count; ++j) {
            bytes = Ops::loadBytes(padded + x + count - 1 - j);
            low = Ops::add(low, Ops::mul(Ops::widenLow(bytes), taps[j]));
            high = Ops::add(high, Ops::mul(Ops::widenHigh(bytes), taps[j]));
        }
        Ops::store(out + x, low);
        Ops::store(out + x + Ops::lanes, high);
    }
}

template <class Ops, bool unitOuter>
void horizontalSymmetric3(const std::uint8_t* padded, std::int16_t* out, Index span,
                          const std::int16_t* numerators) {
    using Vec = typename Ops::Vec;
    const Vec outer = Ops::broadcast(numerators[0]), middle = Ops::broadcast(numerators[1]);
    for (Index x = 0; x < span; x += Ops::block) {
        const Vec left = Ops::loadBytes(padded + x), centre = Ops::loadBytes(padded + x + 1),
                  right = Ops::loadBytes(padded + x + 2);
        Vec low = Ops::add(Ops::widenLow(left), Ops::widenLow(right));
        Vec high = Ops::add(Ops::widenHigh(left), Ops::widenHigh(right));
        if constexpr (!unitOuter) {
            low = Ops::mul(low, outer);
            high = Ops::mul(high, outer);
        }
        Ops::store(out + x, Ops::add(low, Ops::mul(Ops::widenLow(centre), middle)));
        Ops::store(out + x + Ops::lanes, Ops::add(high, Ops::mul(Ops::widenHigh(centre), middle)));
    }
}

// Stores one block of result bytes, the last one of a row only up to the width.
template <class Ops>
void storeBlock(std::uint8_t* out, Index x, Index width, typename Ops::Vec bytes) {
    if (x + Ops::block <= width) {
        Ops::storeBytes(out + x, bytes);
    } else {
        std::uint8_t tail[Ops::block];
        Ops::storeBytes(tail, bytes);
        std::memcpy(out + x, tail, static_cast<std::size_t>(width - x));
    }
}

// One destination row from `count` rows of numerators in ascending order: the magnitude
// (sums of non-negative numerators are unsigned and have none), the rounding shift and the
// low byte.
template <class Ops, int fixedTaps, bool nonNegative>
void verticalWords(const std::int16_t* const* rows, const std::int16_t* numerators, Index n,
                   std::uint8_t* out, Index width, int shift) {
    using Vec = typename Ops::Vec;
    const Index count = fixedTaps ? fixedTaps : n;
    Vec taps[kMaxWordTaps];
    for (Index j = 0; j < count; ++j)
        taps[j] = Ops::broadcast(numerators[j]);
    const Vec bias = Ops::broadcast(static_cast<std::int16_t>(shift > 0 ? 1 << (shift - 1) : 0));
    const __m128i shiftCount = _mm_cvtsi32_si128(shift);
    for (Index x = 0; x < width; x += Ops::block) {
        Vec low = Ops::mul(Ops::load(rows[0] + x), taps[0]);
        Vec high = Ops::mul(Ops::load(rows[0] + x + Ops::lanes), taps[0]);
        for (Index j = 1; j < count; ++j) {
            low = Ops::add(low, Ops::mul(Ops::load(rows[j] + x), taps[j]));
            high = Ops::add(high, Ops::mul(Ops::load(rows[j] + x + Ops::lanes), taps[j]));
        }
        if constexpr (!nonNegative) {
            low = Ops::magnitude(low);
            high = Ops::magnitude(high);
        }
        low = Ops::lowByte(Ops::roundShift(low, bias, shiftCount));
        high = Ops::lowByte(Ops::roundShift(high, bias, shiftCount));
        storeBlock<Ops>(out, x, width, Ops::pack(low, high));
    }
}

template <class Ops, bool unitOuter>
void verticalSymmetric3(const std::int16_t* const* rows, const std::int16_t* numerators,
                        std::uint8_t* out, Index width, int shift) {
    using Vec = typename Ops::Vec;
    const Vec outer = Ops::broadcast(numerators[0]), middle = Ops::broadcast(numerators[1]);
    const Vec bias = Ops::broadcast(static_cast<std::int16_t>(shift > 0 ? 1 << (shift - 1) : 0));
    const __m128i shiftCount = _mm_cvtsi32_si128(shift);
    const std::int16_t *top = rows[0], *centre = rows[1], *bottom = rows[2];
    for (Index x = 0; x < width; x += Ops::block) {
        Vec low = Ops::add(Ops::load(top + x), Ops::load(bottom + x));
        Vec high = Ops::add(Ops::load(top + x + Ops::lanes), Ops::load(bottom + x + Ops::lanes));
        if constexpr (!unitOuter) {
            low = Ops::mul(low, outer);
            high = Ops::mul(high, outer);
        }
        low = Ops::add(low, Ops::mul(Ops::load(centre + x), middle));
        high = Ops::add(high, Ops::mul(Ops::load(centre + x + Ops::lanes), middle));
        storeBlock<Ops>(out, x, width,
                        Ops::pack(Ops::roundShift(low, bias, shiftCount),
                                  Ops::roundShift(high, bias, shiftCount)));
    }
}

// The 3-tap form with both passes in one loop: each block makes the new row of numerators
// (below the destination row), stores it for the next two rows, and finishes the destination
// block with the two rows above, so the rows are touched while in the first-level cache. The
// source row after next is prefetched: rows of whole pages defeat the hardware prefetcher.
template <class Ops, bool unitOuter>
void fusedSymmetric3(const std::uint8_t* padded, std::int16_t* newRow, const std::int16_t* top,
                     const std::int16_t* centre, const std::int16_t* numeratorsX,
                     const std::int16_t* numeratorsY, std::uint8_t* out, Index width, int shift,
                     const std::uint8_t* ahead) {
    using Vec = typename Ops::Vec;
    const Vec outerX = Ops::broadcast(numeratorsX[0]), middleX = Ops::broadcast(numeratorsX[1]);
    const Vec outerY = Ops::broadcast(numeratorsY[0]), middleY = Ops::broadcast(numeratorsY[1]);
    const Vec bias = Ops::broadcast(static_cast<std::int16_t>(shift > 0 ? 1 << (shift - 1) : 0));
    const __m128i shiftCount = _mm_cvtsi32_si128(shift);
    constexpr Index L = Ops::lanes;
    for (Index x = 0; x < width; x += Ops::block) {
        _mm_prefetch(reinterpret_cast<const char*>(ahead + x), _MM_HINT_T0);
        const Vec left = Ops::loadBytes(padded + x), middle = Ops::loadBytes(padded + x + 1),
                  right = Ops::loadBytes(padded + x + 2);
        Vec low = Ops::add(Ops::widenLow(left), Ops::widenLow(right));
        Vec high = Ops::add(Ops::widenHigh(left), Ops::widenHigh(right));
        if constexpr (!unitOuter) {
            low = Ops::mul(low, outerX);
            high = Ops::mul(high, outerX);
        }
        low = Ops::add(low, Ops::mul(Ops::widenLow(middle), middleX));
        high = Ops::add(high, Ops::mul(Ops::widenHigh(middle), middleX));
        Ops::store(newRow + x, low);
        Ops::store(newRow + x + L, high);
        low = Ops::add(Ops::load(top + x), low);
        high = Ops::add(Ops::load(top + x + L), high);
        if constexpr (!unitOuter) {
            low = Ops::mul(low, outerY);
            high = Ops::mul(high, outerY);
        }
        low = Ops::add(low, Ops::mul(Ops::load(centre + x), middleY));
        high = Ops::add(high, Ops::mul(Ops::load(centre + x + L), middleY));
        storeBlock<Ops>(out, x, width,
                        Ops::pack(Ops::roundShift(low, bias, shiftCount),
                                  Ops::roundShift(high, bias, shiftCount)));
    }
}

template <class Ops>
void copyBytes(std::uint8_t* out, const std::uint8_t* in, Index count) {
    Index i = 0;
    for (; i + Ops::block <= count; i += Ops::block)
        Ops::storeBytes(out + i, Ops::loadBytes(in + i));
    for (; i < count; ++i)
        out[i] = in[i];
}

// Both passes row by row over a ring of rows of numerators (rows outside the image are a
// shared zero row). Row r is made before destination row r is written, so the destination
// may be the source.
template <class Ops, int fixedTaps, bool symmetric3, bool unitOuter>
void bytesInWords(const std::uint8_t* source, std::uint8_t* destination, Index width, Index height,
                  const WordKernels& kernels) {
    const Index nx = static_cast<Index>(kernels.x.numerators.size());
    const Index ny = static_cast<Index>(kernels.y.numerators.size());
    const Index cx = nx >> 1, cy = ny >> 1;
    const Index span = (width + Ops::block - 1) / Ops::block * Ops::block;
    // Sample i of the row sits at padded[nx - 1 - cx + i]; everything else stays zero.
    std::vector<std::uint8_t> padded(static_cast<std::size_t>(span + nx - 1), 0);
    const Index ringRows = symmetric3 ? 3 : std::min(ny, height);
    std::vector<std::int16_t> ring(static_cast<std::size_t>((ringRows + 1) * span), 0);
    const std::int16_t* zeroRow = ring.data() + ringRows * span;
    // The vertical loop takes rows in ascending order, so its taps are reversed.
    const std::vector<std::int16_t> tapsY(kernels.y.numerators.rbegin(),
                                          kernels.y.numerators.rend());
    std::vector<const std::int16_t*> rows(static_cast<std::size_t>(ny));
    if constexpr (symmetric3) {
        // Numerator rows r in ring slot r % 3; row -1 and row height are the zero row.
        const auto slot = [&](Index r) { return ring.data() + (r % 3) * span; };
        const auto copyRow = [&](Index r) {
            copyBytes<Ops>(padded.data() + 1, source + r * width, width);
        };
        copyRow(0);
        horizontalSymmetric3<Ops, unitOuter>(padded.data(), slot(0), span,
                                             kernels.x.numerators.data());
        for (Index y = 0; y + 1 < height; ++y) {
            copyRow(y + 1);
            fusedSymmetric3<Ops, unitOuter>(
                padded.data(), slot(y + 1), y > 0 ? slot(y - 1) : zeroRow, slot(y),
                kernels.x.numerators.data(), kernels.y.numerators.data(), destination + y * width,
                width, kernels.shift, source + std::min(y + 2, height - 1) * width);
        }
        const std::int16_t* last[3] = {height > 1 ? slot(height - 2) : zeroRow, slot(height - 1),
                                       zeroRow};
        verticalSymmetric3<Ops, unitOuter>(last, tapsY.data(), destination + (height - 1) * width,
                                           width, kernels.shift);
        return;
    }
    Index nextRow = 0;
    for (Index y = 0; y < height; ++y) {
        for (; nextRow <= std::min(height - 1, y + cy); ++nextRow) {
            copyBytes<Ops>(padded.data() + nx - 1 - cx, source + nextRow * width, width);
            horizontalWords<Ops, fixedTaps>(padded.data(),
                                            ring.data() + (nextRow % ringRows) * span, span,
                                            kernels.x.numerators.data(), nx);
        }
        for (Index i = 0; i < ny; ++i) {
            const Index r = y + cy - ny + 1 + i;
            rows[i] = r < 0 || r >= height ? zeroRow : ring.data() + (r % ringRows) * span;
        }
        if (kernels.nonNegative)
            verticalWords<Ops, fixedTaps, true>(rows.data(), tapsY.data(), ny,
                                                destination + y * width, width, kernels.shift);
        else
            verticalWords<Ops, fixedTaps, false>(rows.data(), tapsY.data(), ny,
                                                 destination + y * width, width, kernels.shift);
    }
}

template <class Ops>
void bytesInWordsAnyTaps(const std::uint8_t* source, std::uint8_t* destination, Index width,
                         Index height, const WordKernels& k) {
    if (k.unitOuter)
        bytesInWords<Ops, 3, true, true>(source, destination, width, height, k);
    else if (k.symmetric3)
        bytesInWords<Ops, 3, true, false>(source, destination, width, height, k);
    else if (k.x.numerators.size() == 3 && k.y.numerators.size() == 3)
        bytesInWords<Ops, 3, false, false>(source, destination, width, height, k);
    else if (k.x.numerators.size() == 5 && k.y.numerators.size() == 5)
        bytesInWords<Ops, 5, false, false>(source, destination, width, height, k);
    else
        bytesInWords<Ops, 0, false, false>(source, destination, width, height, k);
}

[[gnu::flatten]] EDGEVIEW_TARGET_AVX2 void bytesInWordsAvx2(const std::uint8_t* source,
                                                            std::uint8_t* destination, Index width,
                                                            Index height,
                                                            const WordKernels& kernels) {
    bytesInWordsAnyTaps<Avx2Words>(source, destination, width, height, kernels);
}

[[gnu::flatten]] EDGEVIEW_TARGET_SSE41 void bytesInWordsSse41(const std::uint8_t* source,
                                                              std::uint8_t* destination,
                                                              Index width, Index height,
                                                              const WordKernels& kernels) {
    bytesInWordsAnyTaps<Sse41Words>(source, destination, width, height, kernels);
}

#endif  // EDGEVIEW_HAVE_X86_SIMD

// The vector layout needs the documented limits (every row has both borders and every
// column both ends); other calls take the plain path, which follows the rule for any sizes.
template <typename Pixel, typename Tap>
bool separableFast(const Pixel* source, Pixel* destination, Index width, Index height,
                   const Tap* horizontal, Index nx, const float* vertical, Index ny) {
#if EDGEVIEW_HAVE_X86_SIMD
    const bool withinLimits = width >= 2 * (nx >> 1) && height >= 2 * (ny >> 1) && ny > 0;
    if (!withinLimits) return false;
    const simd::Target target = simd::activeTarget();
    if constexpr (std::is_same_v<Pixel, std::uint8_t>) {
        WordKernels kernels;
        if (target != simd::Target::Scalar && wordKernels(horizontal, nx, vertical, ny, kernels)) {
            if (target == simd::Target::Avx2)
                bytesInWordsAvx2(source, destination, width, height, kernels);
            else
                bytesInWordsSse41(source, destination, width, height, kernels);
            return true;
        }
    }
    switch (target) {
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
