/*
 * Declares the entry points of a line filter and of direct, source-order, separable and zoned
 * image filters, with overloads by pixel and kernel type. Images are contiguous rows of width
 * elements. The bool result reports whether the arguments were accepted; the line, direct,
 * source-order and zoned members test theirs before writing any output.
 */
#pragma once

#include <cstdint>

#include <edgeview/edgeview_export.h>

// The convolution family. All members are true convolutions (the kernel applied reversed),
// anchored at size/2, with taps outside the image left out (no rescaling). Results are
// reproducible bit for bit: every fast path adds each output's terms in the same order as
// the plain path, and multiplications are never fused with additions.
namespace edgeview {

// Output i sums kernel[j] * source[i - j], so it looks backwards only: with 3 taps, output 1 adds
// just taps 0 and 1. The buffers must not overlap, because the first outputs are computed last,
// after later ones have been written.
EDGEVIEW_API bool convolveLine(const float* source, float* destination, int length,
                               const float* kernel, int kernelLength);

// A height of 0 or less succeeds and writes nothing; a kernelHeight of 0 or less fills the
// destination with zeros. More than 2^31 - 1 pixels or taps gives false. Sums wrap: -3.2 is stored
// as 3, and 300 as 44.
EDGEVIEW_API bool convolveImage(const std::uint8_t* source, std::uint8_t* destination, int width,
                                int height, const float* kernel, int kernelWidth, int kernelHeight);
EDGEVIEW_API bool convolveImage(const std::uint16_t* source, std::uint16_t* destination, int width,
                                int height, const float* kernel, int kernelWidth, int kernelHeight);
// The sign survives here: -3.2 is stored as -3.
EDGEVIEW_API bool convolveImage(const std::int32_t* source, std::int32_t* destination, int width,
                                int height, const float* kernel, int kernelWidth, int kernelHeight);
EDGEVIEW_API bool convolveImage(const float* source, float* destination, int width, int height,
                                const float* kernel, int kernelWidth, int kernelHeight);
EDGEVIEW_API bool convolveImage(const double* source, double* destination, int width, int height,
                                const double* kernel, int kernelWidth, int kernelHeight);

// Takes the same argument rules as convolveImage; the order of the float additions differs, so
// rounding can too.
EDGEVIEW_API bool convolveImageSourceOrder(const std::uint8_t* source, std::uint8_t* destination,
                                           int width, int height, const float* kernel,
                                           int kernelWidth, int kernelHeight);
EDGEVIEW_API bool convolveImageSourceOrder(const float* source, float* destination, int width,
                                           int height, const float* kernel, int kernelWidth,
                                           int kernelHeight);

// Source and destination may be the same buffer.
EDGEVIEW_API bool convolveSeparable(const std::uint8_t* source, std::uint8_t* destination,
                                    int width, int height, const float* horizontal, int nx,
                                    const float* vertical, int ny);
EDGEVIEW_API bool convolveSeparable(const std::uint16_t* source, std::uint16_t* destination,
                                    int width, int height, const float* horizontal, int nx,
                                    const float* vertical, int ny);
EDGEVIEW_API bool convolveSeparable(const std::int32_t* source, std::int32_t* destination,
                                    int width, int height, const float* horizontal, int nx,
                                    const float* vertical, int ny);
EDGEVIEW_API bool convolveSeparable(const float* source, float* destination, int width, int height,
                                    const float* horizontal, int nx, const float* vertical, int ny);
// The vertical weights are float even though the pixels and horizontal weights are double.
EDGEVIEW_API bool convolveSeparable(const double* source, double* destination, int width,
                                    int height, const double* horizontal, int nx,
                                    const float* vertical, int ny);

// A negative kernelHeight throws std::bad_array_new_length instead of returning false.
EDGEVIEW_API bool convolveImageZoned(const std::uint8_t* source, std::uint8_t* destination,
                                     int width, int height, const float* kernel, int kernelWidth,
                                     int kernelHeight);
// The integer sum is scaled before rounding: a sum of 1000 with scale 0.5 gives 500, stored as
// 244.
EDGEVIEW_API bool convolveImageZoned(const std::uint8_t* source, std::uint8_t* destination,
                                     int width, int height, const std::int32_t* kernel, float scale,
                                     int kernelWidth, int kernelHeight);

}  // namespace edgeview
