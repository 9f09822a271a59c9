#pragma once

// The direct family's vector kernels on the active target, each carrying out a plan of
// direct_plan.h made for the call on this target. Each computes destination rows [y0, y1) and
// returns true, or returns false having written nothing when the plan is the plain twin's (or
// the band has no rows for its kernel): the caller then runs the plain twin.
#include <cstdint>

#include <edgeview/filters/convolution_plain.h>
#include <edgeview/filters/direct_plan.h>

namespace edgeview::detail {

// The active target's vector size in bytes for planDirect; 0 for the plain code.
std::int64_t directVectorBytes();

bool convolveDirectVector(const DirectPlan& plan, Order order, const std::uint8_t* source,
                          std::uint8_t* destination, std::int64_t width, std::int64_t height,
                          const float* kernel, std::int64_t kernelWidth, std::int64_t kernelHeight,
                          std::int64_t y0, std::int64_t y1);
bool convolveDirectVector(const DirectPlan& plan, Order order, const std::uint16_t* source,
                          std::uint16_t* destination, std::int64_t width, std::int64_t height,
                          const float* kernel, std::int64_t kernelWidth, std::int64_t kernelHeight,
                          std::int64_t y0, std::int64_t y1);
bool convolveDirectVector(const DirectPlan& plan, Order order, const std::int32_t* source,
                          std::int32_t* destination, std::int64_t width, std::int64_t height,
                          const float* kernel, std::int64_t kernelWidth, std::int64_t kernelHeight,
                          std::int64_t y0, std::int64_t y1);
bool convolveDirectVector(const DirectPlan& plan, Order order, const float* source,
                          float* destination, std::int64_t width, std::int64_t height,
                          const float* kernel, std::int64_t kernelWidth, std::int64_t kernelHeight,
                          std::int64_t y0, std::int64_t y1);
bool convolveDirectVector(const DirectPlan& plan, Order order, const double* source,
                          double* destination, std::int64_t width, std::int64_t height,
                          const double* kernel, std::int64_t kernelWidth, std::int64_t kernelHeight,
                          std::int64_t y0, std::int64_t y1);

// The integer-kernel zoned member.
bool convolveZonedVector(const DirectPlan& plan, const std::uint8_t* source,
                         std::uint8_t* destination, std::int64_t width, std::int64_t height,
                         const std::int32_t* kernel, float scale, std::int64_t kernelWidth,
                         std::int64_t kernelHeight, std::int64_t y0, std::int64_t y1);

// The 32-bit integer member read from 8-bit pixels (convolveImageFromBytes).
bool fromBytesVector(const DirectPlan& plan, const std::uint8_t* source, std::int32_t* destination,
                     std::int64_t width, std::int64_t height, const float* kernel,
                     std::int64_t kernelWidth, std::int64_t kernelHeight, std::int64_t y0,
                     std::int64_t y1);

// convolveLine's samples [first, last), all with every tap inside the signal.
bool convolveLineVector(const float* source, float* destination, std::int64_t first,
                        std::int64_t last, const float* kernel, std::int64_t kernelLength);

}  // namespace edgeview::detail
