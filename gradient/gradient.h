#pragma once

#include <cstdint>

// Central-difference gradients of 8-bit gray images. The border of every output is 0.
namespace edgeview {

bool computeGradient8(const std::uint8_t* source, int width, int height, std::int8_t* dx,
                      std::int8_t* dy, std::uint8_t* edgeSum);
bool computeGradient32(const std::uint8_t* source, int width, int height, std::int32_t* dx,
                       std::int32_t* dy, std::int32_t* edgeSum);
bool computeGradient8Offset(const std::uint8_t* source, int width, int height, std::uint8_t* dx,
                            std::uint8_t* dy, std::uint8_t* edgeSum);
bool gradientMagnitude(const std::int32_t* dx, const std::int32_t* dy, int width, int height,
                       std::int32_t* magnitude);

}  // namespace edgeview
