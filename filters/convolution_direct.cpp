// Line, direct, source-order and zoned 2D convolution: the members' argument rules, and the
// choice between the vector kernels of the active target (convolution_direct_dispatch.cpp)
// and the plain twins (convolution_plain.h).
//
// A vector kernel computes several neighbouring outputs in its lanes, each output adding its
// own terms one at a time in the member's order, so the bits are the plain twin's.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include <edgeview/filters/convolution.h>
#include <edgeview/filters/convolution_direct_vector.h>
#include <edgeview/filters/convolution_internal.h>
#include <edgeview/filters/convolution_plain.h>
#include <edgeview/runtime/bands.h>

namespace edgeview {
namespace {

using detail::Order;
using detail::Rect;

// Element positions are 32-bit in the interface; larger images or kernels are refused.
constexpr std::int64_t kMaxElements = std::numeric_limits<std::int32_t>::max();

// Threads take bands of at least this much work, counted as bytes read and written plus eight
// per kernel term (a term costs about as much as moving eight bytes: measured on 3 x 3 kernels,
// where bands pay off from about 128 x 128 pixels); smaller calls stay on the calling thread.
constexpr std::int64_t kMinBandWork = 256 << 10;
constexpr std::int64_t kTermWork = 8;

int minBandRows(std::int64_t width, std::int64_t pixelBytes, std::int64_t kernelWidth,
                std::int64_t kernelHeight) {
    return bands::rowsForBytes(width * (2 * pixelBytes + kTermWork * kernelWidth * kernelHeight),
                               kMinBandWork);
}

// Rows [y0, y1) by the active target's vector kernel when one applies, else the plain twin.
template <Order order, typename T, typename K>
void convolveRows(const T* source, T* destination, std::int64_t width, std::int64_t height,
                  const K* kernel, std::int64_t kernelWidth, std::int64_t kernelHeight,
                  std::int64_t y0, std::int64_t y1) {
    if (detail::convolveDirectVector(order, source, destination, width, height, kernel, kernelWidth,
                                     kernelHeight, y0, y1))
        return;
    detail::convolvePlain<order>(detail::FloatTerms<T, K>{kernel}, source, destination, width,
                                 height, kernelWidth, kernelHeight, Rect{y0, y1, 0, width});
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
    bands::forEachBand(height, minBandRows(width, sizeof(T), kernelWidth, kernelHeight),
                       [&](int y0, int y1) {
                           convolveRows<order>(source, destination, width, height, kernel,
                                               kernelWidth, kernelHeight, y0, y1);
                       });
    return true;
}

// The zoned members' argument tests and tap table; `fast(y0, y1)` runs a vector kernel on rows
// [y0, y1) and returns false when none applies. Each thread of a split has its own tap table
// (the plain form advances it as it goes); kernels whose table is large stay in one band.
constexpr std::int64_t kMaxBandTaps = 1 << 12;
template <typename Terms, typename Fast>
bool convolveZonedChecked(const std::uint8_t* source, std::uint8_t* destination, int width,
                          int height, const void* kernel, const Terms& terms, int kernelWidth,
                          int kernelHeight, Fast&& fast) {
    if (!source || !destination || !kernel) return false;
    if (width <= 0 || kernelWidth <= 0) return false;
    const std::int64_t tapCount = std::int64_t{kernelWidth} * kernelHeight;
    if (tapCount > kMaxElements) return false;
    // A negative kernel height is an invalid array length. Raised here, not left to the
    // allocation: not every compiler's new[] checks a negative count.
    if (tapCount < 0) throw std::bad_array_new_length();
    std::unique_ptr<std::int64_t[]> taps(new std::int64_t[tapCount]);
    if (height <= 0) return true;
    if (std::int64_t{width} * height > kMaxElements) return false;
    if (kernelHeight == 0) {
        std::fill(destination, destination + std::int64_t{width} * height, std::uint8_t{0});
        return true;
    }
    const int minRows =
        tapCount > kMaxBandTaps ? height : minBandRows(width, 1, kernelWidth, kernelHeight);
    const bands::Split split = bands::split(height, minRows);
    // One table per thread of the split, all allocated before any pixel is written, so that
    // running out of memory leaves the destination untouched, as with one thread.
    if (split.bands > 1) taps.reset(new std::int64_t[tapCount * split.threads]);
    const auto slot = [&] { return split.bands > 1 ? bands::threadSlot() : 0; };
    bands::forEachBand(height, split, [&](int y0, int y1) {
        if (fast(y0, y1)) return;
        detail::convolveZonedPlain(terms, source, destination, width, height, kernelWidth,
                                   kernelHeight, taps.get() + tapCount * slot(), y0, y1);
    });
    return true;
}

// A symmetric 3 x 3 kernel of integer weights whose sums of 8-bit pixels fit 16-bit lanes.
bool fitsSixteenBits3x3(const float* kernel) {
    const float corner = kernel[0], edge = kernel[1], middle = kernel[4];
    if (kernel[2] != corner || kernel[6] != corner || kernel[8] != corner || kernel[3] != edge ||
        kernel[5] != edge || kernel[7] != edge)
        return false;
    for (const float w : {corner, edge, middle})
        if (!(std::fabs(w) <= 1024.0f) || w != std::trunc(w)) return false;
    return 255.0f * (4 * std::fabs(corner) + 4 * std::fabs(edge) + std::fabs(middle)) < 32768.0f;
}

}  // namespace

bool convolveLine(const float* source, float* destination, int length, const float* kernel,
                  int kernelLength) {
    if (!source || !destination || !kernel) return false;
    if (length <= 0 || kernelLength <= 0) return false;
    // Samples with every tap inside the signal first, in runs for the threads, then the partial
    // sums at its start; a signal shorter than the kernel has only partial sums.
    const std::int64_t plainFrom = kernelLength - 1;
    if (plainFrom < length) {
        const int minRun =
            bands::rowsForBytes(8 + kTermWork * std::int64_t{kernelLength}, kMinBandWork);
        bands::forEachBand(length - plainFrom, minRun, [&](int first, int last) {
            const std::int64_t begin = plainFrom + first, end = plainFrom + last;
            if (detail::convolveLineVector(source, destination, begin, end, kernel, kernelLength))
                return;
            for (std::int64_t i = begin; i < end; ++i) {
                float sum = 0.0f;
                for (std::int64_t j = 0; j < kernelLength; ++j)
                    sum = kernel[j] * source[i - j] + sum;
                destination[i] = sum;
            }
        });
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
    // Same terms, order and conversion as convolveImage's 8-bit member: its kernels serve here.
    return convolveZonedChecked(
        source, destination, width, height, kernel, detail::FloatTerms<std::uint8_t, float>{kernel},
        kernelWidth, kernelHeight, [&](int y0, int y1) {
            return detail::convolveDirectVector(Order::Kernel, source, destination, width, height,
                                                kernel, kernelWidth, kernelHeight, y0, y1);
        });
}

bool convolveImageZoned(const std::uint8_t* source, std::uint8_t* destination, int width,
                        int height, const std::int32_t* kernel, float scale, int kernelWidth,
                        int kernelHeight) {
    return convolveZonedChecked(
        source, destination, width, height, kernel, detail::IntegerTerms{kernel, scale},
        kernelWidth, kernelHeight, [&](int y0, int y1) {
            return detail::convolveZonedVector(source, destination, width, height, kernel, scale,
                                               kernelWidth, kernelHeight, y0, y1);
        });
}

namespace detail {

void convolveImageFromBytes(const std::uint8_t* source, std::int32_t* destination, int width,
                            int height, const float* kernel, int kernelWidth, int kernelHeight,
                            int y0, int y1) {
    const FloatTerms<std::uint8_t, float, std::int32_t> terms{kernel};
    auto plain = [&](std::int64_t from, std::int64_t to) {
        convolvePlain<Order::Kernel>(terms, source, destination, width, height, kernelWidth,
                                     kernelHeight, Rect{from, to, 0, width});
    };
    if (kernelWidth == 3 && kernelHeight == 3 && fitsSixteenBits3x3(kernel) &&
        detail::symmetric3x3FromBytesVector(source, destination, width, height, kernel, y0, y1)) {
        // It leaves the first and last rows, which the 16-bit kernel for any weights takes.
        for (const int row : {0, height - 1})
            if (row >= y0 && row < y1 &&
                !wordsFromBytesVector(source, destination, width, height, kernel, 3, 3, row,
                                      row + 1))
                plain(row, row + 1);
        return;
    }
    if (!wordsFromBytesVector(source, destination, width, height, kernel, kernelWidth, kernelHeight,
                              y0, y1))
        plain(y0, y1);
}

}  // namespace detail

}  // namespace edgeview
