#include <edgeview/gradient/gradient.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>

#include <edgeview/gradient/magnitude_kernels.h>
#include <edgeview/runtime/bands.h>
#include <edgeview/runtime/dispatch.h>

namespace edgeview {

namespace {

// Indices are formed in ptrdiff_t: width * height may exceed the range of int.
using Index = std::ptrdiff_t;

// The floor of half the difference; >> on a negative int is an arithmetic shift in C++20.
inline int halved(int difference) {
    return difference >> 1;
}

// What each encoding stores. difference() turns a full difference into the stored gradient
// before any offset; store() adds the offset; sum() is the edge sum of two such gradients.
struct Signed8 {
    using Gradient = std::int8_t;
    using Sum = std::uint8_t;
    static int difference(int full) { return halved(full); }
    static Gradient store(int gradient) { return static_cast<Gradient>(gradient); }
    // Each term is at most 128: the sum is kept modulo 256, so 128 + 128 gives 0.
    static Sum sum(int a, int b) { return static_cast<Sum>(std::abs(a) + std::abs(b)); }
};

struct Full32 {
    using Gradient = std::int32_t;
    using Sum = std::int32_t;
    static int difference(int full) { return full; }
    static Gradient store(int gradient) { return gradient; }
    static Sum sum(int a, int b) { return std::abs(a) + std::abs(b); }
};

struct Offset8 {
    using Gradient = std::uint8_t;
    using Sum = std::uint8_t;
    static int difference(int full) { return halved(full); }
    static Gradient store(int gradient) { return static_cast<Gradient>(gradient + 128); }
    static Sum sum(int a, int b) { return static_cast<Sum>(std::abs(a) + std::abs(b)); }
};

// One row of the interior: columns 1 to width - 2. The outputs never overlap the source or
// each other; the restrict qualifiers say so, and the compiler vectorises the loop without
// run-time overlap tests.
template <typename Encoding, bool kWithSum>
inline void interiorRow(const std::uint8_t* __restrict above, const std::uint8_t* __restrict row,
                        const std::uint8_t* __restrict below, Index width,
                        typename Encoding::Gradient* __restrict dx,
                        typename Encoding::Gradient* __restrict dy,
                        typename Encoding::Sum* __restrict edgeSum) {
    for (Index x = 1; x < width - 1; ++x) {
        const int horizontal = Encoding::difference(int{row[x + 1]} - int{row[x - 1]});
        const int vertical = Encoding::difference(int{below[x]} - int{above[x]});
        dx[x] = Encoding::store(horizontal);
        dy[x] = Encoding::store(vertical);
        if constexpr (kWithSum) edgeSum[x] = Encoding::sum(horizontal, vertical);
    }
}

// Interior rows [first, last) of the whole image's interior (rows 1 to height - 2).
template <typename Encoding, bool kWithSum>
void interiorRows(const std::uint8_t* source, int width, int first, int last,
                  typename Encoding::Gradient* dx, typename Encoding::Gradient* dy,
                  typename Encoding::Sum* edgeSum) {
    const Index w = width;
    for (Index y = first; y < last; ++y) {
        const Index start = y * w;
        interiorRow<Encoding, kWithSum>(source + start - w, source + start, source + start + w, w,
                                        dx + start, dy + start,
                                        kWithSum ? edgeSum + start : nullptr);
    }
}

// Bands are worth another thread from about this many bytes read and written; below it the
// start-up of a band costs more than it saves.
constexpr std::int64_t kMinBandBytes = 256 << 10;

template <typename Encoding>
int minBandRows(int width, bool withSum) {
    const std::int64_t written =
        sizeof(typename Encoding::Gradient) * 2 + (withSum ? sizeof(typename Encoding::Sum) : 0);
    return bands::rowsForBytes(std::int64_t{width} * (1 + written), kMinBandBytes);
}

template <typename Encoding, bool kWithSum>
void interiorPass(const std::uint8_t* source, int width, int height,
                  typename Encoding::Gradient* dx, typename Encoding::Gradient* dy,
                  typename Encoding::Sum* edgeSum) {
    if (width < 3 || height < 3) return;
    bands::forEachBand(
        height - 2, minBandRows<Encoding>(width, kWithSum), [&](int first, int last) {
            interiorRows<Encoding, kWithSum>(source, width, first + 1, last + 1, dx, dy, edgeSum);
        });
}

// The border pixels among rows [first, last): all of rows 0 and height - 1, the first and
// last column of the others. Needs width and height of 1 or more.
template <typename T>
void clearBorderRows(T* image, int width, int height, int first, int last) {
    const Index w = width;
    for (Index y = first; y < last; ++y) {
        if (y == 0 || y == height - 1) {
            std::fill_n(image + y * w, w, T{0});
        } else {
            image[y * w] = T{0};
            image[y * w + w - 1] = T{0};
        }
    }
}

// Each band clears its part of the border and fills its interior rows, so that every row is
// written by one thread while it is in that thread's cache.
template <typename Encoding>
bool computeGradient(const std::uint8_t* source, int width, int height,
                     typename Encoding::Gradient* dx, typename Encoding::Gradient* dy,
                     typename Encoding::Sum* edgeSum) {
    if (source == nullptr || dx == nullptr || dy == nullptr) return false;
    // An empty image has no border to clear; clearing row height - 1 would write before dx.
    if (width < 1 || height < 1) return true;
    const bool withSum = edgeSum != nullptr;
    bands::forEachBand(height, minBandRows<Encoding>(width, withSum), [&](int first, int last) {
        clearBorderRows(dx, width, height, first, last);
        clearBorderRows(dy, width, height, first, last);
        if (withSum) clearBorderRows(edgeSum, width, height, first, last);
        if (width < 3) return;
        const int top = std::max(first, 1);
        const int bottom = std::min(last, height - 1);
        if (withSum)
            interiorRows<Encoding, true>(source, width, top, bottom, dx, dy, edgeSum);
        else
            interiorRows<Encoding, false>(source, width, top, bottom, dx, dy, nullptr);
    });
    return true;
}

// sqrt(dx^2 + dy^2) + 0.5 in single precision, truncated. Beyond the int32 range (dx or dy
// near 2^31) the result is -2^31, as the x86 conversion gives, instead of undefined behaviour.
inline std::int32_t roundedLength(std::int32_t dx, std::int32_t dy) {
    const float x = static_cast<float>(dx);
    const float y = static_cast<float>(dy);
    const float length = std::sqrt(x * x + y * y) + 0.5f;
    return length < 2147483648.0f ? static_cast<std::int32_t>(length) : INT32_MIN;
}

// The plain magnitude pass over rows [y0, y1). Rows are contiguous with stride width, so row
// order is one run over their elements.
void magnitudeRowsPlain(const std::int32_t* dx, const std::int32_t* dy, std::int32_t* magnitude,
                        Index width, Index y0, Index y1) {
    for (Index i = y0 * width; i < y1 * width; ++i)
        magnitude[i] = roundedLength(dx[i], dy[i]);
}

// The only vector kernel here (gradient/magnitude_kernels.cpp): the gradient passes are plain
// loops that the compiler vectorises and that run near memory speed; the magnitude is bound by
// sqrt, where wider vectors pay off.
void magnitudePass(const std::int32_t* dx, const std::int32_t* dy, Index width, Index height,
                   std::int32_t* magnitude) {
    const bool plain = simd::activeTarget() == simd::Target::Scalar;
    bands::forEachBand(height, bands::rowsForBytes(12 * width, kMinBandBytes), [&](int y0, int y1) {
        if (plain)
            magnitudeRowsPlain(dx, dy, magnitude, width, y0, y1);
        else
            magnitudeRowsVector(dx, dy, magnitude, width, y0, y1);
    });
}

}  // namespace

void gradient8Interior(const std::uint8_t* source, int width, int height, std::int8_t* dx,
                       std::int8_t* dy) {
    interiorPass<Signed8, false>(source, width, height, dx, dy, nullptr);
}

void gradient8InteriorSum(const std::uint8_t* source, int width, int height, std::int8_t* dx,
                          std::int8_t* dy, std::uint8_t* edgeSum) {
    interiorPass<Signed8, true>(source, width, height, dx, dy, edgeSum);
}

void gradient32Interior(const std::uint8_t* source, int width, int height, std::int32_t* dx,
                        std::int32_t* dy) {
    interiorPass<Full32, false>(source, width, height, dx, dy, nullptr);
}

void gradient32InteriorSum(const std::uint8_t* source, int width, int height, std::int32_t* dx,
                           std::int32_t* dy, std::int32_t* edgeSum) {
    interiorPass<Full32, true>(source, width, height, dx, dy, edgeSum);
}

void gradient8OffsetInterior(const std::uint8_t* source, int width, int height, std::uint8_t* dx,
                             std::uint8_t* dy) {
    interiorPass<Offset8, false>(source, width, height, dx, dy, nullptr);
}

void gradient8OffsetInteriorSum(const std::uint8_t* source, int width, int height, std::uint8_t* dx,
                                std::uint8_t* dy, std::uint8_t* edgeSum) {
    interiorPass<Offset8, true>(source, width, height, dx, dy, edgeSum);
}

bool computeGradient8(const std::uint8_t* source, int width, int height, std::int8_t* dx,
                      std::int8_t* dy, std::uint8_t* edgeSum) {
    return computeGradient<Signed8>(source, width, height, dx, dy, edgeSum);
}

bool computeGradient32(const std::uint8_t* source, int width, int height, std::int32_t* dx,
                       std::int32_t* dy, std::int32_t* edgeSum) {
    return computeGradient<Full32>(source, width, height, dx, dy, edgeSum);
}

bool computeGradient8Offset(const std::uint8_t* source, int width, int height, std::uint8_t* dx,
                            std::uint8_t* dy, std::uint8_t* edgeSum) {
    return computeGradient<Offset8>(source, width, height, dx, dy, edgeSum);
}

bool gradientMagnitude(const std::int32_t* dx, const std::int32_t* dy, int width, int height,
                       std::int32_t* magnitude) {
    if (dy == nullptr || magnitude == nullptr || dx == nullptr) return false;
    if (height <= 0 || width <= 0) return true;
    magnitudePass(dx, dy, width, height, magnitude);
    return true;
}

}  // namespace edgeview
