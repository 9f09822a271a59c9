#pragma once

// The viewer's pixel readout, without a window: the values of the three views at one image
// pixel, read from the pipeline's buffers.
#include <cstdint>
#include <string>

#include <edgeview/app/pipeline.h>

namespace edgeview {

// The Laplacian of the smoothed image at (x, y) in the pipeline's current mode, as the
// Laplacian step computes it (taps outside the picture left out); it needs no 32-bit buffer.
std::int32_t laplacianAt(const Pipeline& pipeline, int x, int y);

// "x 12 y 7  input 130  Laplacian -4  magnitude 4": the pixel's smoothed level, its
// Laplacian and the magnitude pane's level (clamped to 255).
std::string readoutText(const Pipeline& pipeline, int x, int y);

}  // namespace edgeview
