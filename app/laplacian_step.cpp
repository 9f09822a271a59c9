// The Laplacian step: the mode's 3x3 Laplacian of the smoothed image as 32-bit integers, its
// two 8-bit views and the extremes, in one pass over cache-sized bands.
//
// The step convolves the 8-bit smoothed image (smoothedImage), not its 32-bit copy
// (smoothedInts). widen() fills smoothedInts with exactly the same values, so the sums and
// their conversion are the same bits either way; reading one byte a pixel in place of four
// lets the 3x3 sum run in exact 16-bit lanes and moves a quarter of the memory.
// smoothedInts is still filled, as the pipeline's record of the widened image.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <new>

#include <edgeview/app/pipeline.h>
#include <edgeview/app/view_kernels.h>
#include <edgeview/filters/convolution_internal.h>
#include <edgeview/runtime/bands.h>
#include <edgeview/runtime/dispatch.h>

namespace edgeview {
namespace {

// 127, not 128: zero shows as 127.
constexpr std::int32_t kViewOffset = 127;

// About this many bytes of Laplacian per band: at home in a core's share of the cache, and
// at least 64 rows, so the two extra rows per band cost little.
constexpr std::int64_t kBandBytes = 1 << 20;
constexpr std::int64_t kMinBandRows = 64;

// Threads take bands of at least this many bytes read and written; smaller steps stay on the
// calling thread, where they cost less than handing them off.
constexpr std::int64_t kMinViewBandBytes = 256 << 10;
// The Laplacian step's own bands: a 512 x 512 image is best in two to four.
constexpr std::int64_t kMinLaplacianBandBytes = 512 << 10;
constexpr int kThreadsWithinCache = 2;

int defaultBandRows(int width) {
    const std::int64_t rows = kBandBytes / (4 * std::max<std::int64_t>(width, 1));
    return static_cast<int>(std::clamp<std::int64_t>(rows, kMinBandRows, INT_MAX));
}

// Whether the fused pass stores the 32-bit Laplacian past the caches: from the size of the
// last-level cache on, where ordinary stores would first read every line they fill and the
// next reader finds little of it there anyway. Zen 4, 11 threads free, µs for 1 / 2 / 4 / 8
// threads: 4096² 3605-3657 / 1435-1781 / 1006-1167 / 633-775 streamed against not, 8192²
// 13803-15444 / - / 4466-5535 / 2390-3535; but at 2048² (16 MiB of it) 848-567 / 387-142 /
// 283-199, and the views (stored or not) gained nothing from streaming anywhere.
bool streamLaplacian(std::int64_t pixels) {
    return 4 * pixels >= bands::lastLevelCacheBytes();
}

inline std::uint8_t viewLevel(std::int32_t v) {
    if (v < -kViewOffset) return 0;
    if (v > 255 - kViewOffset) return 255;
    return static_cast<std::uint8_t>(v + kViewOffset);
}

// Compared before negating, so the most negative value does not overflow.
inline std::uint8_t magnitudeLevel(std::int32_t v) {
    if (v < -255 || v > 255) return 255;
    return static_cast<std::uint8_t>(v < 0 ? -v : v);
}

// The plain pass over [begin, end), folding into the extremes found so far.
void deriveRange(const std::int32_t* laplacian, std::uint8_t* view, std::uint8_t* magnitude,
                 std::int64_t begin, std::int64_t end, LaplacianExtremes& extremes) {
    for (std::int64_t i = begin; i < end; ++i) {
        const std::int32_t v = laplacian[i];
        extremes.maximum = std::max(extremes.maximum, v);
        extremes.minimum = std::min(extremes.minimum, v);
        view[i] = viewLevel(v);
        magnitude[i] = magnitudeLevel(v);
    }
}

}  // namespace

LaplacianExtremes deriveLaplacianViewsPlain(const std::int32_t* laplacian, std::uint8_t* view,
                                            std::uint8_t* magnitude, std::int64_t count) {
    LaplacianExtremes extremes;
    deriveRange(laplacian, view, magnitude, 0, count, extremes);
    return extremes;
}

LaplacianExtremes deriveLaplacianViews(const std::int32_t* laplacian, std::uint8_t* view,
                                       std::uint8_t* magnitude, std::int64_t count) {
    // Threads take runs of chunks; the extremes of the runs are merged (in any order: the
    // minimum and maximum do not depend on it). Chunks grow past 4096 elements only where
    // their number would not fit an int.
    const std::int64_t elements = std::max<std::int64_t>(count, 0);
    const std::int64_t chunk = std::max<std::int64_t>(4096, (elements + INT_MAX - 1) / INT_MAX);
    const std::int64_t chunks = (elements + chunk - 1) / chunk;
    LaplacianExtremes extremes;
    std::mutex merge;
    bands::forEachBand(static_cast<int>(chunks), bands::rowsForBytes(5 * chunk, kMinViewBandBytes),
                       [&](int first, int last) {
                           const std::int64_t begin = first * chunk;
                           const std::int64_t end = std::min(count, last * chunk);
                           LaplacianExtremes found;
                           std::int64_t done = begin;
                           // The vector kernel does whole blocks of vectors; the plain pass
                           // finishes the rest.
                           if (simd::activeTarget() != simd::Target::Scalar)
                               done =
                                   deriveViewsVector(laplacian, view, magnitude, begin, end, found);
                           deriveRange(laplacian, view, magnitude, done, end, found);
                           const std::lock_guard<std::mutex> lock(merge);
                           extremes.minimum = std::min(extremes.minimum, found.minimum);
                           extremes.maximum = std::max(extremes.maximum, found.maximum);
                       });
    return extremes;
}

// Cache lines: each slot starts on one when the width allows.
constexpr std::size_t kScratchAlignment = 64;

void Pipeline::allocateBandScratch(int threads) {
    const int rows = bandRows > 0 ? bandRows : defaultBandRows(imageWidth);
    const std::int64_t scratchRows = std::min<std::int64_t>(rows, imageHeight) + 2;
    // A slot for each thread the step's split can use, none for an empty picture: a picture
    // of one row and 2^28 pixels must not take a slot of its width for every thread.
    const int minRows = bands::rowsForBytes(std::int64_t{7} * imageWidth, kMinLaplacianBandBytes);
    const int slots =
        pixelCount() > 0
            ? std::max(std::min(threads, bands::split(imageHeight, minRows).threads), 1)
            : 0;
    if (slots == bandScratchSlots && scratchRows == bandScratchRows) return;
    if (slots == 0) {
        bandScratch.reset();
        bandScratchRows = scratchRows;
        bandScratchSlots = 0;
        return;
    }
    if (scratchRows * slots > INT_MAX) throw std::bad_alloc();
    const std::size_t bytes = static_cast<std::size_t>(imageWidth) *
                              static_cast<std::size_t>(scratchRows * slots) * sizeof(std::int32_t);
    bandScratch.reset();
    // On small pages: a band that writes two rows of it brings in those rows, not a huge page
    // (clearing 2 MiB cost the first timed step milliseconds).
    void* memory = nullptr;
    if (posix_memalign(&memory, kScratchAlignment, std::max<std::size_t>(bytes, 1)) != 0)
        throw std::bad_alloc();
    bandScratch.reset(static_cast<std::int32_t*>(memory));
    bandScratchRows = scratchRows;
    bandScratchSlots = slots;
}

// Each band of the split runs the fused vector pass (view_kernels.h) over its rows inside the
// image; the first and last rows of the image, and every row where that pass does not apply
// (the plain code, narrow images), are convolved and viewed in small bands (bandRows each), so
// that each is still in cache when its views are derived. The extremes of the bands are merged
// at the end (minimum and maximum do not depend on the order). Without laplacianImage such a
// band is convolved into its thread's scratch as the rows from the one above it to the one
// below it: a 3x3 kernel sees the same pixels there as in the whole image, so the band's rows
// come out the same.
LaplacianExtremes Pipeline::computeLaplacian(int mode) {
    const float* kernel = laplacianKernelFor(mode);
    const int width = imageWidth;
    const int height = imageHeight;
    if (pixelCount() <= 0) return {};
    const int rows = bandRows > 0 ? bandRows : defaultBandRows(width);
    // Each pixel reads one byte and writes the Laplacian and both views.
    const int minRows = bands::rowsForBytes(std::int64_t{7} * width, kMinLaplacianBandBytes);
    bands::Split split = bands::split(height, minRows);
    int bandStep = rows;
    if (laplacianImage.pixels == nullptr) {
        if (bandScratchSlots == 0) return {};
        // The scratch made with the buffers bounds the threads and the band height, so the
        // step never allocates (the thread count may have grown since).
        split.threads = std::min(split.threads, bandScratchSlots);
        bandStep = static_cast<int>(std::min<std::int64_t>(rows, bandScratchRows - 2));
    }
    // While what the step writes fits the last-level cache, threads past two cost more in
    // hand-off than they save (Zen 4, the one pass, µs: 1024² 44-50 on 2 threads, 55-65 on 4
    // to 11; 2048² 142-148 on 2, 162-200 on 4 and 8).
    const std::int64_t bytesWritten = pixelCount() * (laplacianImage.pixels != nullptr ? 6 : 2);
    if (bytesWritten <= bands::lastLevelCacheBytes())
        split.threads = std::min(split.threads, kThreadsWithinCache);
    const bool vector = simd::activeTarget() != simd::Target::Scalar;
    const bool stream = laplacianImage.pixels != nullptr && streamLaplacian(pixelCount());
    LaplacianExtremes extremes;
    std::mutex merge;
    bands::forEachBand(height, split, [&](int first, int last) {
        LaplacianExtremes found;
        // Rows [first, last) in cache bands, convolved and then viewed.
        const auto convolveAndView = [&](int from, int to) {
            std::int32_t* scratch =
                laplacianImage.pixels == nullptr
                    ? bandScratch.get() +
                          (split.bands > 1 ? bands::threadSlot() : 0) * bandScratchRows * width
                    : nullptr;
            for (int top = from; top < to; top += bandStep) {
                const int bottom = std::min(to, top + bandStep);
                const std::size_t topElement = std::size_t(top) * width;
                const std::int32_t* laplacian = nullptr;
                if (scratch == nullptr) {
                    detail::convolveImageFromBytes(smoothedImage.pixels, laplacianImage.pixels,
                                                   width, height, kernel, 3, 3, top, bottom);
                    laplacian = laplacianImage.pixels + topElement;
                } else {
                    const int above = top > 0 ? 1 : 0;
                    const int below = bottom < height ? 1 : 0;
                    detail::convolveImageFromBytes(
                        smoothedImage.pixels + topElement - above * width, scratch, width,
                        bottom - top + above + below, kernel, 3, 3, above, above + bottom - top);
                    laplacian = scratch + above * width;
                }
                const LaplacianExtremes band = deriveLaplacianViews(
                    laplacian, laplacianView.pixels + topElement, magnitudeView.pixels + topElement,
                    std::int64_t(bottom - top) * width);
                found.minimum = std::min(found.minimum, band.minimum);
                found.maximum = std::max(found.maximum, band.maximum);
            }
        };
        const int inFirst = std::max(first, 1), inLast = std::min(last, height - 1);
        if (vector && inFirst < inLast &&
            laplacianViewsVector(smoothedImage.pixels, laplacianImage.pixels, laplacianView.pixels,
                                 magnitudeView.pixels, width, height, kernel, inFirst, inLast,
                                 stream, found)) {
            convolveAndView(first, inFirst);
            convolveAndView(inLast, last);
        } else {
            convolveAndView(first, last);
        }
        const std::lock_guard<std::mutex> lock(merge);
        extremes.minimum = std::min(extremes.minimum, found.minimum);
        extremes.maximum = std::max(extremes.maximum, found.maximum);
    });
    return extremes;
}

}  // namespace edgeview
