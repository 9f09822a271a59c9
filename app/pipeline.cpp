#include <edgeview/app/pipeline.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <mutex>
#include <new>

#include <edgeview/app/Stopwatch.h>
#include <edgeview/app/resident.h>
#include <edgeview/app/view_kernels.h>
#include <edgeview/filters/convolution.h>
#include <edgeview/filters/convolution_internal.h>
#include <edgeview/runtime/bands.h>
#include <edgeview/runtime/dispatch.h>
#include <edgeview/runtime/threads.h>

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

// Threads take bands of at least this many bytes read and written; smaller steps stay on the
// calling thread, where they cost less than handing them off.
constexpr std::int64_t kMinViewBandBytes = 256 << 10;
constexpr std::int64_t kMinWidenBandBytes = 256 << 10;
constexpr std::int64_t kMinLaplacianBandBytes = 256 << 10;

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
bool Pipeline::allocateBuffers(std::string& error, PipelineBuffers which) {
    const std::size_t count = static_cast<std::size_t>(pixelCount());
    const bool all = which == PipelineBuffers::All;
    try {
        if (all) smoothedInts = allocateResidentArray<std::int32_t>(count);
        smoothedImage = allocateResidentArray<std::uint8_t>(count);
        if (all) laplacianImage = allocateResidentArray<std::int32_t>(count);
        laplacianView = allocateResidentArray<std::uint8_t>(count);
        magnitudeView = allocateResidentArray<std::uint8_t>(count);
        if (!all) allocateBandScratch(threadCount());
    } catch (const std::bad_alloc&) {
        releaseBuffers();
        error = "not enough memory for the image buffers";
        return false;
    }
    return true;
}

void Pipeline::allocateBandScratch(int threads) {
    const int rows = bandRows > 0 ? bandRows : defaultBandRows(imageWidth);
    bandScratchRows = std::min<std::int64_t>(rows, imageHeight) + 2;
    const std::size_t elements = static_cast<std::size_t>(bandScratchRows) * imageWidth;
    bandScratch.reserve(static_cast<std::size_t>(threads));
    while (static_cast<int>(bandScratch.size()) < threads)
        bandScratch.push_back(allocateResidentArray<std::int32_t>(elements));
}

// The pointers are cleared so that a second release (destruction after Escape) is harmless.
void Pipeline::releaseBuffers() {
    releaseResident(smoothedInts);
    releaseResident(smoothedImage);
    releaseResident(laplacianImage);
    releaseResident(laplacianView);
    releaseResident(magnitudeView);
    for (std::int32_t* scratch : bandScratch)
        releaseResident(scratch);
    bandScratch.clear();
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
    if (smoothedInts == nullptr) return;
    const std::int64_t width = imageWidth;
    const std::uint8_t* in = smoothedImage;
    std::int32_t* out = smoothedInts;
    bands::forEachBand(imageHeight, bands::rowsForBytes(5 * width, kMinWidenBandBytes),
                       [=](int first, int last) {
                           for (std::int64_t i = first * width; i < last * width; ++i)
                               out[i] = in[i];
                       });
}

// The Laplacian is convolved and viewed in small bands (bandRows each), so that each is still
// in cache when its views are derived; threads take runs of such bands, and the extremes of
// the runs are merged at the end (minimum and maximum do not depend on the order). The
// convolution reads the smoothed bytes, which hold the values of smoothedInts: the same sums
// from a quarter of the bytes. Without laplacianImage each band is convolved into its
// thread's scratch as the rows from the one above it to the one below it: a 3x3 kernel sees
// the same pixels there as in the whole image, so the band's rows come out the same.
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
    if (laplacianImage == nullptr) {
        if (bandScratch.empty()) return {};
        // The scratch made with the buffers bounds the threads and the band height, so the
        // step never allocates (the thread count may have grown since).
        split.threads = std::min(split.threads, static_cast<int>(bandScratch.size()));
        bandStep = static_cast<int>(std::min<std::int64_t>(rows, bandScratchRows - 2));
    }
    LaplacianExtremes extremes;
    std::mutex merge;
    bands::forEachBand(height, split, [&](int first, int last) {
        std::int32_t* scratch = laplacianImage == nullptr
                                    ? bandScratch[split.bands > 1 ? bands::threadSlot() : 0]
                                    : nullptr;
        LaplacianExtremes found;
        for (int top = first; top < last; top += bandStep) {
            const int bottom = std::min(last, top + bandStep);
            const std::size_t topElement = std::size_t(top) * width;
            const std::int32_t* laplacian = nullptr;
            if (scratch == nullptr) {
                detail::convolveImageFromBytes(smoothedImage, laplacianImage, width, height, kernel,
                                               3, 3, top, bottom);
                laplacian = laplacianImage + topElement;
            } else {
                const int above = top > 0 ? 1 : 0;
                const int below = bottom < height ? 1 : 0;
                detail::convolveImageFromBytes(smoothedImage + topElement - above * width, scratch,
                                               width, bottom - top + above + below, kernel, 3, 3,
                                               above, above + bottom - top);
                laplacian = scratch + above * width;
            }
            const LaplacianExtremes band = deriveLaplacianViews(
                laplacian, laplacianView + topElement, magnitudeView + topElement,
                std::int64_t(bottom - top) * width);
            found.minimum = std::min(found.minimum, band.minimum);
            found.maximum = std::max(found.maximum, band.maximum);
        }
        const std::lock_guard<std::mutex> lock(merge);
        extremes.minimum = std::min(extremes.minimum, found.minimum);
        extremes.maximum = std::max(extremes.maximum, found.maximum);
    });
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

bool warmUpSteps(PipelineBuffers buffers) {
    bands::startWorkers();
    // Large enough for the steps to split over the threads as a real picture's would.
    constexpr int kSide = 512;
    try {
        std::vector<std::uint8_t> pixels(std::size_t{kSide} * kSide);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint8_t>(i * 37 / 5);
        Pipeline pipeline;
        std::string error;
        if (!pipeline.attach(pixels.data(), pixels.size(), kSide, kSide, error) ||
            !pipeline.allocateBuffers(error, buffers))
            return false;
        pipeline.smooth();
        pipeline.widen();
        pipeline.computeLaplacian(kFirstLaplacianMode);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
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
