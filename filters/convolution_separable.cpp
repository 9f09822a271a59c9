// Separable 2D convolution: a horizontal pass into float (double) rows, then a vertical pass.
// This file holds the entry points, their argument rules, the plain path and the choice of
// path; the vector kernels are in separable_float_kernels.cpp (float and double lanes) and
// separable_word_kernels.cpp (16-bit integer lanes for 8-bit images with dyadic kernels).
//
// Every sum starts at +0 and adds one product at a time in ascending sample position, in the
// accumulator type, per pass. The plain path keeps the intermediate rows of the whole band;
// the vector paths keep only the rows the vertical kernel still needs (a ring), which gives
// the same bits, keeps the working set in cache and still lets the destination be the source.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include <edgeview/filters/conversion.h>
#include <edgeview/filters/convolution.h>
#include <edgeview/filters/separable_kernels.h>
#include <edgeview/runtime/bands.h>
#include <edgeview/runtime/dispatch.h>
#include <edgeview/runtime/limits.h>

namespace edgeview {
namespace {

using separable::DyadicTaps;
using separable::Index;
using separable::kMaxWordTaps;
using separable::RowRange;
using separable::verticalRows;
using separable::WordKernels;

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

// The plain path for destination rows [y0, y1): the intermediate rows they need, then the row
// accumulator. All source rows are read before any destination row is written.
template <typename Pixel, typename Tap>
void separablePlain(const Pixel* source, Pixel* destination, Index width, Index height,
                    const Tap* horizontal, Index nx, const float* vertical, Index ny, Index y0,
                    Index y1) {
    using Acc = typename SeparableTypes<Pixel>::Acc;
    const Index first = verticalRows(y0, height, ny).first;
    const Index last = verticalRows(y1 - 1, height, ny).last;
    std::unique_ptr<Acc[]> intermediate(
        new Acc[static_cast<std::size_t>((last - first + 1) * width)]);
    std::unique_ptr<Acc[]> accumulator(new Acc[static_cast<std::size_t>(width)]);
    for (Index r = first; r <= last; ++r)
        horizontalRowPlain(source + r * width, intermediate.get() + (r - first) * width, width,
                           horizontal, nx);
    for (Index x = 0; x < width; ++x)
        accumulator[x] = 0;
    const Index cy = ny >> 1;
    for (Index y = y0; y < y1; ++y) {
        const RowRange rows = verticalRows(y, height, ny);
        for (Index r = rows.first; r <= rows.last; ++r) {
            const Acc tap = static_cast<Acc>(vertical[y + cy - r]);
            const Acc* t = intermediate.get() + (r - first) * width;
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

// 8-bit images with dyadic kernels (the smoothing kernel 0.25, 0.5, 0.25 among them). When
// every tap is m * 2^-e with a small integer m, every product and partial sum of both float
// passes is an exact multiple of 2^-e far inside float precision, and so is |s| + 0.5: the
// float arithmetic makes no rounding at all. The same values then come out of 16-bit integer
// arithmetic on the numerators, in any order, with the conversion done as a rounding shift.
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

// The kernels as the 16-bit path uses them, when bytesAreExactInWords holds.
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

// The vector layout needs the documented limits (every row has both borders and every
// column both ends); other calls take the plain path, which follows the rule for any sizes.
// 8-bit images whose kernels allow it take the 16-bit integer lanes. Rows [y0, y1).
template <typename Pixel, typename Tap>
bool separableFast(const Pixel* source, Pixel* destination, Index width, Index height,
                   const Tap* horizontal, Index nx, const float* vertical, Index ny, Index y0,
                   Index y1) {
    const bool withinLimits = width >= 2 * (nx >> 1) && height >= 2 * (ny >> 1) && ny > 0;
    if (!withinLimits || simd::activeTarget() == simd::Target::Scalar) return false;
    if constexpr (std::is_same_v<Pixel, std::uint8_t>) {
        WordKernels kernels;
        if (wordKernels(horizontal, nx, vertical, ny, kernels)) {
            separable::bytesInWordsRowsVector(source, destination, width, height, kernels, y0, y1);
            return true;
        }
    }
    separable::separableRowsVector(source, destination, width, height, horizontal, nx, vertical, ny,
                                   y0, y1);
    return true;
}

// Threads take bands of at least this much work: bytes read and written plus two per tap of
// each kernel. The 16-bit path of 8-bit images does a pixel in a fraction of the float paths'
// time, so its bands are larger for the same hand-off cost. Measured with the smoothing on
// Zen 4 (AVX3): a 512 x 512 image takes 6.5 us on one thread and 7.5 to 10 us in 3 bands on 2
// to 15 threads, so it stays whole; 1024 x 1024 gains from bands (31 us on one thread, 24 us
// on two).
constexpr std::int64_t kMinBandWork = 256 << 10;
constexpr std::int64_t kMinWordBandWork = 2 << 20;

// Whether two images of `count` elements share memory (std::less orders any two pointers).
template <typename Pixel>
bool overlap(const Pixel* a, const Pixel* b, Index count) {
    const std::less<const Pixel*> before;
    return before(a, b + count) && before(b, a + count);
}

template <typename Pixel, typename Tap>
bool separableChecked(const Pixel* source, Pixel* destination, int width, int height,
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
    if (count > kMaxBufferElements) return false;
    if (height == 0) return true;
    if (ny <= 0) {
        // No vertical taps: every sum stays +0.
        const Pixel zero = conversion::Store<Pixel>::from(Acc(0));
        std::fill(destination, destination + count, zero);
        return true;
    }
    bool words = false;
    if constexpr (std::is_same_v<Pixel, std::uint8_t>) {
        WordKernels kernels;
        words = wordKernels(horizontal, nx, vertical, ny, kernels);
    }
    bands::Split split = bands::split(
        height, bands::rowsForBytes(Index{width} * (2 * Index{sizeof(Pixel)} + 2 * (nx + ny)),
                                    words ? kMinWordBandWork : kMinBandWork));
    // A band reads source rows beyond its own, which a neighbouring band may already have
    // overwritten when the destination is the source: such bands read a copy of the source
    // (one band, reading ahead of its writes, needs none). Without memory for the copy the
    // call keeps to one band.
    std::unique_ptr<Pixel[]> copy;
    const Pixel* from = source;
    if (split.bands > 1 && overlap(source, static_cast<const Pixel*>(destination), count)) {
        copy.reset(new (std::nothrow) Pixel[static_cast<std::size_t>(count)]);
        if (copy) {
            bands::forEachBand(height, split, [&](int y0, int y1) {
                std::copy(source + Index{y0} * width, source + Index{y1} * width,
                          copy.get() + Index{y0} * width);
            });
            from = copy.get();
        } else {
            split = bands::Split{};
        }
    }
    bands::forEachBand(height, split, [&](int y0, int y1) {
        if (!separableFast(from, destination, width, height, horizontal, nx, vertical, ny, y0, y1))
            separablePlain(from, destination, width, height, horizontal, nx, vertical, ny,
                           Index{y0}, Index{y1});
    });
    return true;
}

}  // namespace

bool convolveSeparable(const std::uint8_t* source, std::uint8_t* destination, int width, int height,
                       const float* horizontal, int nx, const float* vertical, int ny) {
    return separableChecked(source, destination, width, height, horizontal, nx, vertical, ny);
}
bool convolveSeparable(const std::uint16_t* source, std::uint16_t* destination, int width,
                       int height, const float* horizontal, int nx, const float* vertical, int ny) {
    return separableChecked(source, destination, width, height, horizontal, nx, vertical, ny);
}
bool convolveSeparable(const std::int32_t* source, std::int32_t* destination, int width, int height,
                       const float* horizontal, int nx, const float* vertical, int ny) {
    return separableChecked(source, destination, width, height, horizontal, nx, vertical, ny);
}
bool convolveSeparable(const float* source, float* destination, int width, int height,
                       const float* horizontal, int nx, const float* vertical, int ny) {
    return separableChecked(source, destination, width, height, horizontal, nx, vertical, ny);
}
bool convolveSeparable(const double* source, double* destination, int width, int height,
                       const double* horizontal, int nx, const float* vertical, int ny) {
    return separableChecked(source, destination, width, height, horizontal, nx, vertical, ny);
}

}  // namespace edgeview
