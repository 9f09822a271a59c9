#pragma once

// The direct family's vector kernels on the active target. Each computes destination rows
// [y0, y1) and returns true, or returns false having written nothing when no vector kernel
// applies to the call (the Scalar target, or sizes too small for one vector): the caller then
// runs the plain twin.
#include <cstdint>

#include <edgeview/filters/convolution_plain.h>

namespace edgeview::detail {

bool convolveDirectVector(Order order, const std::uint8_t* source, std::uint8_t* destination,
                          std::int64_t width, std::int64_t height, const float* kernel,
                          std::int64_t kernelWidth, std::int64_t kernelHeight, std::int64_t y0,
                          std::int64_t y1);
bool convolveDirectVector(Order order, const std::uint16_t* source, std::uint16_t* destination,
                          std::int64_t width, std::int64_t height, const float* kernel,
                          std::int64_t kernelWidth, std::int64_t kernelHeight, std::int64_t y0,
                          std::int64_t y1);
bool convolveDirectVector(Order order, const std::int32_t* source, std::int32_t* destination,
                          std::int64_t width, std::int64_t height, const float* kernel,
                          std::int64_t kernelWidth, std::int64_t kernelHeight, std::int64_t y0,
                          std::int64_t y1);
bool convolveDirectVector(Order order, const float* source, float* destination, std::int64_t width,
                          std::int64_t height, const float* kernel, std::int64_t kernelWidth,
                          std::int64_t kernelHeight, std::int64_t y0, std::int64_t y1);
bool convolveDirectVector(Order order, const double* source, double* destination,
                          std::int64_t width, std::int64_t height, const double* kernel,
                          std::int64_t kernelWidth, std::int64_t kernelHeight, std::int64_t y0,
                          std::int64_t y1);

// The integer-kernel zoned member.
bool convolveZonedVector(const std::uint8_t* source, std::uint8_t* destination, std::int64_t width,
                         std::int64_t height, const std::int32_t* kernel, float scale,
                         std::int64_t kernelWidth, std::int64_t kernelHeight, std::int64_t y0,
                         std::int64_t y1);

// convolveLine's samples [first, last), all with every tap inside the signal.
bool convolveLineVector(const float* source, float* destination, std::int64_t first,
                        std::int64_t last, const float* kernel, std::int64_t kernelLength);

// Rows [y0, y1) of [1, height - 1) of a symmetric 3 x 3 kernel of integer weights on 8-bit
// pixels into 32-bit sums, where 255 times the weights' magnitudes stays below 2^15.
bool symmetric3x3FromBytesVector(const std::uint8_t* source, std::int32_t* destination,
                                 std::int64_t width, std::int64_t height, const float* kernel,
                                 std::int64_t y0, std::int64_t y1);

// Rows [y0, y1) of any kernel of integer weights on 8-bit pixels into 32-bit sums, where 255
// times the weights' magnitudes stays below 2^15; false when the kernel is not such a kernel.
bool wordsFromBytesVector(const std::uint8_t* source, std::int32_t* destination, std::int64_t width,
                          std::int64_t height, const float* kernel, std::int64_t kernelWidth,
                          std::int64_t kernelHeight, std::int64_t y0, std::int64_t y1);

}  // namespace edgeview::detail
