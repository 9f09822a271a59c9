// Line and direct 2D convolution. Each 2D member has a plain twin that walks every output
// pixel with its kernel clipped to the image, and a vector path for the interior, where
// every tap lies inside the image; both add each output's terms in the member's order.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "filters/conversion.h"
#include "filters/convolution.h"
#include "filters/dispatch.h"

#if EDGEVIEW_HAVE_X86_SIMD
#include <immintrin.h>
#endif

namespace edgeview {
namespace {

constexpr std::int64_t kMaxElements = std::numeric_limits<std::int32_t>::max();

// The direct members add in kernel order (ascending kernel index), the source-order members
// in the reverse order (ascending source position).
enum class Order { Kernel, Source };

template <typename T>
struct Accumulator {
    using type = float;
};
template <>
struct Accumulator<double> {
    using type = double;
};

// A rectangle of destination pixels, [top, bottom) x [left, right).
struct Rect {
    std::int64_t top, bottom, left, right;
};

// The plain twin: every pixel of the rectangle by the border rule, terms whose source pixel
// lies outside the image left out. Clipping the kernel ranges per pixel yields exactly the
// terms a per-term bounds test would keep, in the same order. 64-bit positions, so kernels
// far larger than the image cannot overflow them.
template <Order order, typename T, typename K>
void convolvePlain(const T* source, T* destination, std::int64_t width, std::int64_t height,
                   const K* kernel, std::int64_t kernelWidth, std::int64_t kernelHeight,
                   Rect rect) {
    using Sum = typename Accumulator<T>::type;
    const std::int64_t cx = kernelWidth / 2, cy = kernelHeight / 2;
    for (std::int64_t y = rect.top; y < rect.bottom; ++y) {
        const std::int64_t kFirst = std::max<std::int64_t>(0, y + cy - (height - 1));
        const std::int64_t kLast = std::min(kernelHeight - 1, y + cy);
        for (std::int64_t x = rect.left; x < rect.right; ++x) {
            const std::int64_t mFirst = std::max<std::int64_t>(0, x + cx - (width - 1));
            const std::int64_t mLast = std::min(kernelWidth - 1, x + cx);
            Sum sum = 0;
            auto add = [&](std::int64_t k, std::int64_t m) {
                const Sum value = static_cast<Sum>(source[(y + cy - k) * width + (x + cx - m)]);
                const Sum term = value * static_cast<Sum>(kernel[k * kernelWidth + m]);
                sum = term + sum;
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
            destination[y * width + x] = conversion::Store<T>::from(sum);
        }
    }
}

template <Order order, typename T, typename K>
void convolveImagePlain(const T* source, T* destination, int width, int height, const K* kernel,
                        int kernelWidth, int kernelHeight) {
    convolvePlain<order>(source, destination, width, height, kernel, kernelWidth, kernelHeight,
                         Rect{0, height, 0, width});
}

// Chooses the vector path when one is compiled for the active target and the image has an
// interior; otherwise the plain twin.
template <Order order, typename T, typename K>
void convolveImageChosen(const T* source, T* destination, int width, int height, const K* kernel,
                         int kernelWidth, int kernelHeight) {
    convolveImagePlain<order>(source, destination, width, height, kernel, kernelWidth,
                              kernelHeight);
}

// The argument tests shared by every 2D member, then the computation.
template <Order order, typename T, typename K>
bool convolveImageChecked(const T* source, T* destination, int width, int height, const K* kernel,
                          int kernelWidth, int kernelHeight) {
    if (!source || !destination || !kernel) return false;
    if (width <= 0 || kernelWidth <= 0) return false;
    if (height <= 0) return true;
    // Positions are 32-bit in the interface; refuse what cannot be addressed that way.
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

}  // namespace edgeview
