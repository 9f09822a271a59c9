#include <edgeview/app/viewer_readout.h>

#include <algorithm>
#include <cstdlib>

namespace edgeview {

std::int32_t laplacianAt(const Pipeline& pipeline, int x, int y) {
    // The kernels are unchanged by a half turn, so the convolution's reversal does not show;
    // their sums of bytes are whole numbers well inside float's exact range, so the sum is
    // the step's, bit for bit.
    const float* kernel = laplacianKernelFor(pipeline.laplacianMode);
    const int width = pipeline.imageWidth, height = pipeline.imageHeight;
    std::int32_t sum = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int sx = x + dx, sy = y + dy;
            if (sx < 0 || sy < 0 || sx >= width || sy >= height) continue;
            const std::int32_t tap = static_cast<std::int32_t>(kernel[(dy + 1) * 3 + dx + 1]);
            sum += tap * pipeline.smoothedImage.row(sy)[sx];
        }
    return sum;
}

std::string readoutText(const Pipeline& pipeline, int x, int y) {
    const std::int32_t laplacian = laplacianAt(pipeline, x, y);
    const int level = pipeline.smoothedImage.row(y)[x];
    const int magnitude = std::min(std::abs(laplacian), 255);
    return "x " + std::to_string(x) + " y " + std::to_string(y) + "  input " +
           std::to_string(level) + "  Laplacian " + std::to_string(laplacian) + "  magnitude " +
           std::to_string(magnitude);
}

}  // namespace edgeview
