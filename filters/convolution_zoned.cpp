// Zoned 2D convolution of 8-bit images: a tap table designates the source pixel of every
// kernel entry, and nine zones clip the kernel only along the border. The float-kernel member
// equals convolveImage's 8-bit member bit for bit; the integer-kernel member sums in wrapping
// 32-bit integers and scales once per pixel.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include "filters/conversion.h"
#include "filters/convolution.h"
#include "filters/dispatch.h"

#if EDGEVIEW_HAVE_X86_SIMD
#include <immintrin.h>
#endif

namespace edgeview {
namespace {

constexpr std::int64_t kMaxElements = std::numeric_limits<std::int32_t>::max();

// Float kernel: float terms and sums, the 8-bit conversion of the direct members.
struct FloatTerms {
    using Sum = float;
    const float* kernel;
    Sum term(std::uint8_t pixel, std::int64_t t) const {
        return static_cast<float>(pixel) * kernel[t];
    }
    static Sum add(Sum sum, Sum term) { return term + sum; }
    std::uint8_t store(Sum sum) const { return conversion::toUint8(sum); }
};

// Integer kernel: the products and sums wrap modulo 2^32, so they are formed unsigned.
struct IntegerTerms {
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

// Kernel rows (or columns) [first, last] whose taps lie inside a line of `size` samples for
// output position p: the border rule, which is what the three bands (zones) amount to.
struct Span {
    std::int64_t first, last;
};

Span bandSpan(std::int64_t p, std::int64_t size, std::int64_t kernelSize) {
    const std::int64_t anchor = kernelSize / 2;
    if (p < anchor) return {0, p + anchor};             // top, left
    if (p < size - anchor) return {0, kernelSize - 1};  // middle
    return {p + anchor - size + 1, kernelSize - 1};     // bottom, right
}

Span clippedSpan(std::int64_t p, std::int64_t size, std::int64_t kernelSize) {
    const std::int64_t anchor = kernelSize / 2;
    return {std::max<std::int64_t>(0, p + anchor - (size - 1)),
            std::min(kernelSize - 1, p + anchor)};
}

// The plain twin. Within the limits (width >= 2 cx, height >= 2 cy) it follows the tap table
// and the zones; outside them the zones would overlap, so each pixel's kernel is clipped
// directly to the image, which selects the same terms the border rule defines.
template <typename Terms>
void convolveZonedPlain(const std::uint8_t* source, std::uint8_t* destination, int width,
                        int height, const Terms& terms, int kernelWidth, int kernelHeight,
                        std::int64_t* taps) {
    const std::int64_t cx = kernelWidth / 2, cy = kernelHeight / 2;
    const bool zoned = width >= 2 * cx && height >= 2 * cy;
    for (std::int64_t k = 0; k < kernelHeight; ++k)
        for (std::int64_t m = 0; m < kernelWidth; ++m)
            taps[k * kernelWidth + m] = (cy - k) * width + (cx - m);
    const std::int64_t tapCount = std::int64_t{kernelWidth} * kernelHeight;
    std::uint8_t* out = destination;
    for (std::int64_t y = 0; y < height; ++y) {
        const Span rows =
            zoned ? bandSpan(y, height, kernelHeight) : clippedSpan(y, height, kernelHeight);
        for (std::int64_t x = 0; x < width; ++x) {
            const Span columns =
                zoned ? bandSpan(x, width, kernelWidth) : clippedSpan(x, width, kernelWidth);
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
    convolveZonedPlain(source, destination, width, height, terms, kernelWidth, kernelHeight,
                       taps.get());
    return true;
}

}  // namespace

bool convolveImageZoned(const std::uint8_t* source, std::uint8_t* destination, int width,
                        int height, const float* kernel, int kernelWidth, int kernelHeight) {
    // Same terms, order and conversion as convolveImage's 8-bit member, so its vector path
    // serves here.
    return convolveZonedChecked(source, destination, width, height, kernel, FloatTerms{kernel},
                                kernelWidth, kernelHeight, [&] {
                                    return convolveImage(source, destination, width, height, kernel,
                                                         kernelWidth, kernelHeight);
                                });
}

bool convolveImageZoned(const std::uint8_t* source, std::uint8_t* destination, int width,
                        int height, const std::int32_t* kernel, float scale, int kernelWidth,
                        int kernelHeight) {
    return convolveZonedChecked(source, destination, width, height, kernel,
                                IntegerTerms{kernel, scale}, kernelWidth, kernelHeight,
                                [] { return false; });
}

}  // namespace edgeview
