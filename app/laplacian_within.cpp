// The Laplacian step with the extremes of an inner rectangle only: a Dask chunk's step runs on
// the chunk with its halo, whose outer rows and columns are not final, so only the chunk's own
// part may count. The views and the Laplacian are those of computeLaplacian; the extremes are
// taken in the same pass over each band, while its Laplacian is still in cache.
#include <algorithm>
#include <climits>
#include <mutex>

#include <edgeview/app/pipeline.h>
#include <edgeview/app/view_kernels.h>
#include <edgeview/filters/convolution_internal.h>
#include <edgeview/runtime/bands.h>
#include <edgeview/runtime/dispatch.h>

namespace edgeview {
namespace {

// About a megabyte of Laplacian per band, at least 64 rows (as computeLaplacian's bands).
constexpr std::int64_t kBandBytes = 1 << 20;
constexpr std::int64_t kMinBandRows = 64;
constexpr std::int64_t kMinLaplacianBandBytes = 512 << 10;

// The views of [begin, end), the vector kernel on whole blocks and the plain pass on the rest,
// folding the extremes into found.
void deriveRun(const std::int32_t* laplacian, std::uint8_t* view, std::uint8_t* magnitude,
               std::int64_t begin, std::int64_t end, LaplacianExtremes& found) {
    std::int64_t done = begin;
    if (end > begin && simd::activeTarget() != simd::Target::Scalar)
        done = deriveViewsVector(laplacian, view, magnitude, begin, end, found);
    if (done >= end) return;
    const LaplacianExtremes rest =
        deriveLaplacianViewsPlain(laplacian + done, view + done, magnitude + done, end - done);
    found.minimum = std::min(found.minimum, rest.minimum);
    found.maximum = std::max(found.maximum, rest.maximum);
}

}  // namespace

bool computeLaplacianWithin(Pipeline& pipeline, int mode, const LaplacianInterior& interior,
                            LaplacianExtremes& extremes) {
    extremes = {};
    const int width = pipeline.imageWidth;
    const int height = pipeline.imageHeight;
    const LaplacianInterior& r = interior;
    if (pipeline.laplacianImage.pixels == nullptr || pipeline.smoothedImage.pixels == nullptr ||
        pipeline.pixelCount() <= 0 || r.top < 0 || r.left < 0 || r.top > r.bottom ||
        r.left > r.right || r.bottom > height || r.right > width)
        return false;
    const float* kernel = laplacianKernelFor(mode);
    const int rows = pipeline.bandRows > 0
                         ? pipeline.bandRows
                         : static_cast<int>(std::clamp<std::int64_t>(
                               kBandBytes / (4 * std::int64_t{width}), kMinBandRows, INT_MAX));
    const int minRows = bands::rowsForBytes(std::int64_t{7} * width, kMinLaplacianBandBytes);
    std::int32_t* laplacian = pipeline.laplacianImage.pixels;
    std::uint8_t* view = pipeline.laplacianView.pixels;
    std::uint8_t* magnitude = pipeline.magnitudeView.pixels;
    std::mutex merge;
    bands::forEachBand(height, bands::split(height, minRows), [&](int first, int last) {
        LaplacianExtremes found;
        for (int top = first; top < last; top += rows) {
            const int bottom = std::min(last, top + rows);
            detail::convolveImageFromBytes(pipeline.smoothedImage.pixels, laplacian, width, height,
                                           kernel, 3, 3, top, bottom);
            // Rows outside the rectangle in one run each side, its own rows in three runs:
            // only the middle one counts.
            LaplacianExtremes ignored;
            const std::int64_t w = width;
            const int inFirst = std::clamp(r.top, top, bottom);
            const int inLast = std::clamp(r.bottom, inFirst, bottom);
            deriveRun(laplacian, view, magnitude, top * w, inFirst * w, ignored);
            for (int y = inFirst; y < inLast; ++y) {
                deriveRun(laplacian, view, magnitude, y * w, y * w + r.left, ignored);
                deriveRun(laplacian, view, magnitude, y * w + r.left, y * w + r.right, found);
                deriveRun(laplacian, view, magnitude, y * w + r.right, (y + 1) * w, ignored);
            }
            deriveRun(laplacian, view, magnitude, inLast * w, bottom * w, ignored);
        }
        const std::lock_guard<std::mutex> lock(merge);
        extremes.minimum = std::min(extremes.minimum, found.minimum);
        extremes.maximum = std::max(extremes.maximum, found.maximum);
    });
    return true;
}

}  // namespace edgeview
