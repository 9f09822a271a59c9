#pragma once

#include <cstdint>

#include <edgeview/app/pipeline.h>

// The Laplacian step's vector kernels (app/view_kernels.cpp), for laplacian_step.cpp. Both run
// the active vector target; never called on the Scalar target.
namespace edgeview {

// Elements [begin, end) in whole blocks of four vectors, folding into extremes; returns where
// it stopped (the plain pass finishes).
std::int64_t deriveViewsVector(const std::int32_t* laplacian, std::uint8_t* view,
                               std::uint8_t* magnitude, std::int64_t begin, std::int64_t end,
                               LaplacianExtremes& extremes);

// The whole step for rows [y0, y1) of [1, height - 1) in one pass: each pixel's 3 x 3 sum of
// the smoothed bytes (kernel: one corner, one edge and the middle weight, small integers),
// stored as a 32-bit integer into laplacian (skipped when null) and as both views, folding
// into extremes. The same bits as convolveImageFromBytes followed by the view pass. False,
// nothing written, for kernels or widths it does not take (the caller goes that way).
// `stream`: the rows are stored past the caches where the images are aligned for it.
bool laplacianViewsVector(const std::uint8_t* smoothed, std::int32_t* laplacian, std::uint8_t* view,
                          std::uint8_t* magnitude, std::int64_t width, std::int64_t height,
                          const float* kernel, std::int64_t y0, std::int64_t y1, bool stream,
                          LaplacianExtremes& extremes);

// The fused pass's arguments, checked (internal to view_kernels.cpp).
struct StepRows {
    const std::uint8_t* smoothed;
    std::int32_t* laplacian;  // null: not stored
    std::uint8_t* view;
    std::uint8_t* magnitude;
    std::int64_t width, y0, y1;
    std::int16_t corner, edge, middle;
};

}  // namespace edgeview
