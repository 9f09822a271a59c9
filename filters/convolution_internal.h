#pragma once

// Library-internal convolution entries for the application's pipeline.
#include <cstdint>

namespace edgeview::detail {

// convolveImage's 32-bit integer member on destination rows [y0, y1), read from 8-bit pixels
// that hold the same values as its 32-bit source would: the same bits, a quarter of the bytes
// read. Arguments as that member takes them, already tested (positive sizes, 0 <= y0 <= y1
// <= height).
void convolveImageFromBytes(const std::uint8_t* source, std::int32_t* destination, int width,
                            int height, const float* kernel, int kernelWidth, int kernelHeight,
                            int y0, int y1);

}  // namespace edgeview::detail
