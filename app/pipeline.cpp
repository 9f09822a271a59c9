#include "app/pipeline.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <new>

#include "app/Stopwatch.h"
#include "app/resident.h"
#include "app/view_kernels.h"
#include "filters/convolution.h"
#include "filters/convolution_internal.h"
#include "filters/dispatch.h"

namespace edgeview {
namespace {

constexpr unsigned char kEscape = 27;
constexpr unsigned char kSpace = 32;

// 127, not 128: zero shows as 127.
constexpr std::int32_t kViewOffset = 127;

// About this many bytes of Laplacian per band: at home in a core's share of the cache, and
// at least 64 rows, so the two extra rows per band cost little.
constexpr std::int64_t kBandBytes = 1 << 20;
constexpr std::int64_t kMinBandRows = 64;

int defaultBandRows(int width) {
    const std::int64_t rows = kBandBytes / (4 * std::max<std::int64_t>(width, 1));
    return static_cast<int>(std::clamp<std::int64_t>(rows, kMinBandRows, INT_MAX));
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

const float* laplacianKernelFor(int mode) {
    if (mode == 2) return laplacianKernels[1];
    if (mode == 3) return laplacianKernels[2];
    return laplacianKernels[0];
}

int nextLaplacianMode(int mode) {
    return mode >= kLastLaplacianMode ? kFirstLaplacianMode : mode + 1;
}

LaplacianExtremes deriveLaplacianViewsPlain(const std::int32_t* laplacian, std::uint8_t* view,
                                            std::uint8_t* magnitude, std::int64_t count) {
    LaplacianExtremes extremes;
    deriveRange(laplacian, view, magnitude, 0, count, extremes);
    return extremes;
}

LaplacianExtremes deriveLaplacianViews(const std::int32_t* laplacian, std::uint8_t* view,
                                       std::uint8_t* magnitude, std::int64_t count) {
    LaplacianExtremes extremes;
    std::int64_t done = 0;
    // The vector kernel does whole blocks of vectors; the plain pass finishes the rest.
    if (simd::activeTarget() != simd::Target::Scalar)
        done = deriveViewsVector(laplacian, view, magnitude, 0, count, extremes);
    deriveRange(laplacian, view, magnitude, done, count, extremes);
    return extremes;
}

bool Pipeline::attach(const std::uint8_t* pixels, std::size_t available, int width, int height,
                      std::string& error) {
    const std::int64_t count = static_cast<std::int64_t>(width) * height;
    if (pixels == nullptr) {
        error = "the image has no pixels";
        return false;
    }
    if (width < 0 || height < 0) {
        error = "the image size " + std::to_string(width) + " x " + std::to_string(height) +
                " is negative";
        return false;
    }
    if (count > kMaxPixels) {
        error = "the image is " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels; at most " + std::to_string(kMaxPixels) + " pixels fit";
        return false;
    }
    if (available < static_cast<std::size_t>(count)) {
        error = "the image holds fewer pixels than its size says";
        return false;
    }
    sourcePixels = pixels;
    imageWidth = width;
    imageHeight = height;
    return true;
}

// Resident from the start, so that the first timed steps do not pay the page faults.
bool Pipeline::allocateBuffers(std::string& error) {
    const std::size_t count = static_cast<std::size_t>(pixelCount());
    try {
        smoothedInts = allocateResidentArray<std::int32_t>(count);
        smoothedImage = allocateResidentArray<std::uint8_t>(count);
        laplacianImage = allocateResidentArray<std::int32_t>(count);
        laplacianView = allocateResidentArray<std::uint8_t>(count);
        magnitudeView = allocateResidentArray<std::uint8_t>(count);
    } catch (const std::bad_alloc&) {
        releaseBuffers();
        error = "not enough memory for the image buffers";
        return false;
    }
    return true;
}

// The pointers are cleared so that a second release (destruction after Escape) is harmless.
void Pipeline::releaseBuffers() {
    releaseResident(smoothedInts);
    releaseResident(smoothedImage);
    releaseResident(laplacianImage);
    releaseResident(laplacianView);
    releaseResident(magnitudeView);
    smoothedInts = nullptr;
    smoothedImage = nullptr;
    laplacianImage = nullptr;
    laplacianView = nullptr;
    magnitudeView = nullptr;
}

void Pipeline::smooth() {
    convolveSeparable(sourcePixels, smoothedImage, imageWidth, imageHeight, smoothingKernel, 3,
                      smoothingKernel, 3);
}

void Pipeline::widen() {
    const std::int64_t count = pixelCount();
    for (std::int64_t i = 0; i < count; ++i)
        smoothedInts[i] = smoothedImage[i];
}

// The Laplacian is convolved and viewed band by band, so that each band is still in cache when
// its views are derived. The convolution reads the smoothed bytes, which hold the values of
// smoothedInts: the same sums from a quarter of the bytes.
LaplacianExtremes Pipeline::computeLaplacian(int mode) {
    const float* kernel = laplacianKernelFor(mode);
    const int width = imageWidth;
    const int height = imageHeight;
    if (pixelCount() <= 0) return {};
    const int rows = bandRows > 0 ? bandRows : defaultBandRows(width);
    LaplacianExtremes extremes;
    for (int top = 0; top < height; top += rows) {
        const int bottom = std::min(height, top + rows);
        detail::convolveImageFromBytes(smoothedImage, laplacianImage, width, height, kernel, 3, 3,
                                       top, bottom);
        const std::size_t topElement = std::size_t(top) * width;
        const LaplacianExtremes band =
            deriveLaplacianViews(laplacianImage + topElement, laplacianView + topElement,
                                 magnitudeView + topElement, std::int64_t(bottom - top) * width);
        extremes.minimum = std::min(extremes.minimum, band.minimum);
        extremes.maximum = std::max(extremes.maximum, band.maximum);
    }
    return extremes;
}

// Flushed at once, so that a console behind a pipe sees each step as it ends.
void Pipeline::runSmoothing() {
    Stopwatch watch;
    watch.start();
    smooth();
    watch.stop();
    std::printf("Smoothing: %f ms\n", watch.elapsedMilliseconds());
    std::fflush(stdout);
}

void Pipeline::runLaplacian(int mode) {
    Stopwatch watch;
    watch.start();
    const LaplacianExtremes extremes = computeLaplacian(mode);
    watch.stop();
    std::printf("Laplacian mode=%d: %f ms\n", mode, watch.elapsedMilliseconds());
    std::printf("Min Max: %d, %d\n\n", extremes.minimum, extremes.maximum);
    std::fflush(stdout);
}

KeyResult Pipeline::onKey(unsigned char key) {
    if (key == kEscape) {
        releaseBuffers();
        return KeyResult::Quit;
    }
    if (key == kSpace) {
        laplacianMode = nextLaplacianMode(laplacianMode);
        runLaplacian(laplacianMode);
    }
    return KeyResult::Redraw;
}

bool readRawImage(const char* path, int width, int height, std::uint8_t* buffer) {
    if (path == nullptr || buffer == nullptr) return false;
    const std::int64_t count = static_cast<std::int64_t>(width) * height;
    if (width < 0 || height < 0 || count > kMaxPixels) return false;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::printf("Cannot open %s.\n", path);
        return false;
    }
    std::fread(buffer, 1, static_cast<std::size_t>(count), file);
    std::fclose(file);
    return true;
}

}  // namespace edgeview
