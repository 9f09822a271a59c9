#pragma once

#include <cstddef>
#include <cstdint>

// The gradient magnitude's vector kernel (gradient/magnitude_kernels.cpp), for the entry point
// in gradient.cpp. Internal to the library.
namespace edgeview {

// Rows [y0, y1) of the magnitude of width-wide gradient images: sqrt(dx^2 + dy^2) + 0.5 in
// single precision, truncated by the family's rule. Runs the active vector target; never
// called on the Scalar target.
void magnitudeRowsVector(const std::int32_t* dx, const std::int32_t* dy, std::int32_t* magnitude,
                         std::ptrdiff_t width, std::ptrdiff_t y0, std::ptrdiff_t y1);

}  // namespace edgeview
