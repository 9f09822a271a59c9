// Line, direct, source-order and zoned 2D convolution: the members' argument rules, the plan
// of each call (direct_plan.h), carried out by the vector kernels of the active target
// (convolution_direct_dispatch.cpp) or by the plain twins (convolution_plain.h).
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
#include <edgeview/runtime/limits.h>

namespace edgeview {
namespace {

using detail::DirectMember;
using detail::DirectPlan;
using detail::Order;
using detail::Rect;

// Element positions are 32-bit in the interface; larger images or kernels are refused.
constexpr std::int64_t kMaxElements = kMaxBufferElements;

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

// The call's plan on the active target.
template <typename T, typename K>
DirectPlan planFor(const K* kernel, std::int64_t width, std::int64_t height,
                   std::int64_t kernelWidth, std::int64_t kernelHeight) {
    return detail::planDirect(detail::directMember<T>(), kernel, width, height, kernelWidth,
                              kernelHeight, detail::directVectorBytes());
}

// Rows [y0, y1) by the plan's vector kernel, else the plain twin.
template <Order order, typename T, typename K>
void convolveRows(const DirectPlan& plan, const T* source, T* destination, std::int64_t width,
                  std::int64_t height, const K* kernel, std::int64_t kernelWidth,
                  std::int64_t kernelHeight, std::int64_t y0, std::int64_t y1) {
    if (detail::convolveDirectVector(plan, order, source, destination, width, height, kernel,
                                     kernelWidth, kernelHeight, y0, y1))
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
    const DirectPlan plan = planFor<T>(kernel, width, height, kernelWidth, kernelHeight);
    bands::forEachBand(height, minBandRows(width, sizeof(T), kernelWidth, kernelHeight),
                       [&](int y0, int y1) {
                           convolveRows<order>(plan, source, destination, width, height, kernel,
                                               kernelWidth, kernelHeight, y0, y1);
                       });
    return true;
}

// The zoned members' argument tests and tap table; `plan()` plans the call once the sizes are
// known to be valid, and `fast(y0, y1)` carries the plan out on rows [y0, y1), false when
// its kernel does not apply. Each thread of a split has its own tap table
// (the plain form advances it as it goes); kernels whose table is large stay in one band.
constexpr std::int64_t kMaxBandTaps = 1 << 12;
template <typename Terms, typename Plan, typename Fast>
bool convolveZonedChecked(const std::uint8_t* source, std::uint8_t* destination, int width,
                          int height, const void* kernel, const Terms& terms, int kernelWidth,
                          int kernelHeight, Plan&& plan, Fast&& fast) {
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
    plan();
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
    DirectPlan plan;
    return convolveZonedChecked(
        source, destination, width, height, kernel, detail::FloatTerms<std::uint8_t, float>{kernel},
        kernelWidth, kernelHeight,
        [&] { plan = planFor<std::uint8_t>(kernel, width, height, kernelWidth, kernelHeight); },
        [&](int y0, int y1) {
            return detail::convolveDirectVector(plan, Order::Kernel, source, destination, width,
                                                height, kernel, kernelWidth, kernelHeight, y0, y1);
        });
}

bool convolveImageZoned(const std::uint8_t* source, std::uint8_t* destination, int width,
                        int height, const std::int32_t* kernel, float scale, int kernelWidth,
                        int kernelHeight) {
    DirectPlan plan;
    return convolveZonedChecked(
        source, destination, width, height, kernel, detail::IntegerTerms{kernel, scale},
        kernelWidth, kernelHeight,
        [&] {
            plan = detail::planDirect(DirectMember::ZonedScaled, kernel, width, height, kernelWidth,
                                      kernelHeight, detail::directVectorBytes());
        },
        [&](int y0, int y1) {
            return detail::convolveZonedVector(plan, source, destination, width, height, kernel,
                                               scale, kernelWidth, kernelHeight, y0, y1);
        });
}

namespace detail {

void convolveImageFromBytes(const std::uint8_t* source, std::int32_t* destination, int width,
                            int height, const float* kernel, int kernelWidth, int kernelHeight,
                            int y0, int y1) {
    const DirectPlan plan = planDirect(DirectMember::FromBytes, kernel, width, height, kernelWidth,
                                       kernelHeight, directVectorBytes());
    if (fromBytesVector(plan, source, destination, width, height, kernel, kernelWidth, kernelHeight,
                        y0, y1))
        return;
    convolvePlain<Order::Kernel>(FloatTerms<std::uint8_t, float, std::int32_t>{kernel}, source,
                                 destination, width, height, kernelWidth, kernelHeight,
                                 Rect{y0, y1, 0, width});
}

}  // namespace detail

}  // namespace edgeview
