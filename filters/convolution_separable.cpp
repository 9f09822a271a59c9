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

// Vector paths: none yet.
template <typename Pixel, typename Tap>
bool separableFast(const Pixel*, Pixel*, Index, Index, const Tap*, Index, const float*, Index) {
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
