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
// accumulator type, and stamped out per target so that every function taking or returning
// vector types carries its target; the entry functions are also flattened, so that the
// helpers are inlined into one loop nest per entry.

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

namespace avx2 {
#define EDGEVIEW_KERNEL EDGEVIEW_TARGET_AVX2
#include "filters/convolution_separable_kernels.inc"
#undef EDGEVIEW_KERNEL
}  // namespace avx2

namespace sse41 {
#define EDGEVIEW_KERNEL EDGEVIEW_TARGET_SSE41
#include "filters/convolution_separable_kernels.inc"
#undef EDGEVIEW_KERNEL
}  // namespace sse41

template <typename Pixel, typename Tap>
[[gnu::flatten]] EDGEVIEW_TARGET_AVX2 void separableAvx2(const Pixel* source, Pixel* destination,
                                                         Index width, Index height,
                                                         const Tap* horizontal, Index nx,
                                                         const float* vertical, Index ny) {
    using Ops = std::conditional_t<std::is_same_v<Pixel, double>, Avx2Double, Avx2Float>;
    avx2::separableVector<Ops>(source, destination, width, height, horizontal, nx, vertical, ny);
}

template <typename Pixel, typename Tap>
[[gnu::flatten]] EDGEVIEW_TARGET_SSE41 void separableSse41(const Pixel* source, Pixel* destination,
                                                           Index width, Index height,
                                                           const Tap* horizontal, Index nx,
                                                           const float* vertical, Index ny) {
    using Ops = std::conditional_t<std::is_same_v<Pixel, double>, Sse41Double, Sse41Float>;
    sse41::separableVector<Ops>(source, destination, width, height, horizontal, nx, vertical, ny);
}

[[gnu::flatten]] EDGEVIEW_TARGET_AVX2 void bytesInWordsAvx2(const std::uint8_t* source,
                                                            std::uint8_t* destination, Index width,
                                                            Index height,
                                                            const WordKernels& kernels) {
    avx2::bytesInWordsAnyTaps<Avx2Words>(source, destination, width, height, kernels);
}

[[gnu::flatten]] EDGEVIEW_TARGET_SSE41 void bytesInWordsSse41(const std::uint8_t* source,
                                                              std::uint8_t* destination,
                                                              Index width, Index height,
                                                              const WordKernels& kernels) {
    sse41::bytesInWordsAnyTaps<Sse41Words>(source, destination, width, height, kernels);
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
        case simd::Target::Avx3:  // runs the AVX2 kernels until they move to Highway
        case simd::Target::Avx2:
            separableAvx2(source, destination, width, height, horizontal, nx, vertical, ny);
            return true;
        case simd::Target::Sse41:
            separableSse41(source, destination, width, height, horizontal, nx, vertical, ny);
            return true;
        default:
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
