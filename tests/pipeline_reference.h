#pragma once

// An independent computation of the viewer's pipeline, straight from its definition: the
// smoothing, the three Laplacians and the two views with their extremes. The pipeline tests,
// the command-line tests and the end-to-end test take their expected images from here.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace edgeview::testing {

// 0.25, 0.5, 0.25 across, then down; taps outside the image left out. Every partial sum is a
// multiple of 1/16 below 256, exact in float whatever the order.
inline std::vector<std::uint8_t> referenceSmoothing(const std::uint8_t* source, int width,
                                                    int height) {
    const float taps[3] = {0.25f, 0.5f, 0.25f};
    std::vector<float> across(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float sum = 0;
            for (int d = -1; d <= 1; ++d)
                if (x + d >= 0 && x + d < width) sum += taps[d + 1] * source[y * width + x + d];
            across[y * width + x] = sum;
        }
    std::vector<std::uint8_t> smoothed(across.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float sum = 0;
            for (int d = -1; d <= 1; ++d)
                if (y + d >= 0 && y + d < height) sum += taps[d + 1] * across[(y + d) * width + x];
            smoothed[y * width + x] = static_cast<std::uint8_t>(static_cast<int>(sum + 0.5f));
        }
    return smoothed;
}

// The three kernels written out here, so the pipeline's table is checked too. Symmetric, so
// convolution and correlation agree.
inline constexpr int referenceKernels[3][3][3] = {
    {{0, 1, 0}, {1, -4, 1}, {0, 1, 0}},
    {{0, -1, 0}, {-1, 4, -1}, {0, -1, 0}},
    {{1, 1, 1}, {1, -8, 1}, {1, 1, 1}},
};

inline std::vector<std::int32_t> referenceLaplacian(const std::vector<std::uint8_t>& smoothed,
                                                    int width, int height, int kernelIndex) {
    std::vector<std::int32_t> laplacian(smoothed.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (y + dy >= 0 && y + dy < height && x + dx >= 0 && x + dx < width)
                        sum += referenceKernels[kernelIndex][dy + 1][dx + 1] *
                               smoothed[(y + dy) * width + x + dx];
            laplacian[y * width + x] = sum;
        }
    return laplacian;
}

struct ReferenceViews {
    std::vector<std::uint8_t> view;
    std::vector<std::uint8_t> magnitude;
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
};

inline ReferenceViews referenceViews(const std::vector<std::int32_t>& laplacian) {
    ReferenceViews r;
    for (std::int32_t value : laplacian) {
        const std::int64_t v = value;
        r.view.push_back(static_cast<std::uint8_t>(std::clamp<std::int64_t>(v + 127, 0, 255)));
        r.magnitude.push_back(
            static_cast<std::uint8_t>(std::min<std::int64_t>(std::llabs(v), 255)));
        r.minimum = std::min(r.minimum, v);
        r.maximum = std::max(r.maximum, v);
    }
    return r;
}

}  // namespace edgeview::testing
