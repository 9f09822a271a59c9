#pragma once

// The plain twins of the direct, source-order and zoned members: every output pixel from its
// kernel clipped to the image, one term at a time in the member's order. The vector kernels
// hand their border pixels to these, and the Scalar target runs nothing else.
#include <algorithm>
#include <cstdint>
#include <type_traits>

#include <edgeview/filters/conversion.h>

namespace edgeview::detail {

// The direct members add in kernel order (ascending kernel index), the source-order members
// in the reverse order (ascending source position).
enum class Order { Kernel, Source };

// Destination pixels [top, bottom) x [left, right).
struct Rect {
    std::int64_t top, bottom, left, right;
};

// One term at a time in the accumulator type: float, or double for double images. The
// destination type D is the source type, except for the Laplacian read from 8-bit pixels.
template <typename T, typename K, typename D = T>
struct FloatTerms {
    using Source = T;
    using Destination = D;
    using Sum = std::conditional_t<std::is_same_v<T, double>, double, float>;
    const K* kernel;
    Sum term(T pixel, std::int64_t t) const {
        return static_cast<Sum>(pixel) * static_cast<Sum>(kernel[t]);
    }
    // The float and double members keep the sum in the destination element and add the
    // product to it; with distinct buffers a sum held apart gives the same value.
    static Sum add(Sum sum, Sum term) { return term + sum; }
    D store(Sum sum) const { return conversion::Store<D>::from(sum); }
};

// The integer-kernel zoned member: products and sums wrap modulo 2^32, so they are formed
// unsigned; the scale is applied once per pixel.
struct IntegerTerms {
    using Source = std::uint8_t;
    using Destination = std::uint8_t;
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
                   typename Terms::Destination* destination, std::int64_t width,
                   std::int64_t height, std::int64_t kernelWidth, std::int64_t kernelHeight,
                   Rect rect) {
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

// The zoned members' own plain form, destination rows [y0, y1): a tap table designating each
// entry's source pixel, advanced by one after every pixel, and nine zones that clip the kernel
// only along the border. Below the limits (width < 2 cx, height < 2 cy) the zones would
// overlap or run past the image, so such calls take the border rule per pixel, which selects
// the same terms.
template <typename Terms>
void convolveZonedPlain(const Terms& terms, const std::uint8_t* source, std::uint8_t* destination,
                        std::int64_t width, std::int64_t height, std::int64_t kernelWidth,
                        std::int64_t kernelHeight, std::int64_t* taps, std::int64_t y0,
                        std::int64_t y1) {
    const std::int64_t cx = kernelWidth / 2, cy = kernelHeight / 2;
    if (width < 2 * cx || height < 2 * cy) {
        convolvePlain<Order::Kernel>(terms, source, destination, width, height, kernelWidth,
                                     kernelHeight, Rect{y0, y1, 0, width});
        return;
    }
    // The table as it stands at destination pixel (y0, 0).
    const std::int64_t tapCount = kernelWidth * kernelHeight;
    for (std::int64_t k = 0; k < kernelHeight; ++k)
        for (std::int64_t m = 0; m < kernelWidth; ++m)
            taps[k * kernelWidth + m] = (y0 + cy - k) * width + (cx - m);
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
    std::uint8_t* out = destination + y0 * width;
    for (std::int64_t y = y0; y < y1; ++y) {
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

}  // namespace edgeview::detail
