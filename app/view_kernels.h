#pragma once

#include <cstdint>

#include <edgeview/app/pipeline.h>

// The Laplacian view pass's vector kernel (app/view_kernels.cpp), for deriveLaplacianViews.
namespace edgeview {

// Elements [begin, end) in whole blocks of four vectors, folding into extremes; returns where
// it stopped (the plain pass finishes). Runs the active vector target; never called on the
// Scalar target.
std::int64_t deriveViewsVector(const std::int32_t* laplacian, std::uint8_t* view,
                               std::uint8_t* magnitude, std::int64_t begin, std::int64_t end,
                               LaplacianExtremes& extremes);

}  // namespace edgeview
