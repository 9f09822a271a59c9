/*
 * Carries a gray picture through smoothing, widening and the Laplacian, times and prints the
 * steps, and answers the viewer's keys. attach() comes first, since it sets the size by which
 * allocateBuffers() allocates; smoothing then fills the 8-bit image that both later steps read.
 * The source pixels are borrowed and must outlive the steps, while the buffers belong to the
 * pipeline until releaseBuffers(). A key press can rerun the Laplacian alone, because the smoothed
 * image stays in place.
 */
#include <edgeview/app/pipeline.h>

#include <cstdio>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <edgeview/app/Stopwatch.h>
#include <edgeview/app/resident.h>
#include <edgeview/filters/convolution.h>
#include <edgeview/runtime/bands.h>
#include <edgeview/runtime/threads.h>

namespace edgeview {
namespace {

constexpr unsigned char kEscape = 27;
constexpr unsigned char kSpace = 32;

// Threads take bands of at least this many bytes read and written; smaller steps stay on the
// calling thread, where they cost less than handing them off.
constexpr std::int64_t kMinWidenBandBytes = 256 << 10;

}  // namespace

const float* laplacianKernelFor(int mode) {
    // A mode other than 2 or 3, even one out of range, gets the first kernel.
    if (mode == 2) return laplacianKernels[1];
    if (mode == 3) return laplacianKernels[2];
    return laplacianKernels[0];
}

int nextLaplacianMode(int mode) {
    return mode >= kLastLaplacianMode ? kFirstLaplacianMode : mode + 1;
}

bool Pipeline::attach(const std::uint8_t* pixels, std::size_t available, int width, int height,
                      std::string& error) {
    // Multiplied in 64 bits: 65536 x 65536 would overflow an int.
    const std::int64_t count = static_cast<std::int64_t>(width) * height;
    if (pixels == nullptr) {
        error = "the image has no pixels";
        return false;
    }
    // Tested before the count is used, since two negative sides have a positive product.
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
    // Set only after every check has passed, so a refused picture leaves the previous one
    // attached.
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
        // Without All, smoothedInts and laplacianImage get no memory. A null smoothedInts makes
        // widen() return at once, and a null laplacianImage sends computeLaplacian() to the band
        // scratch allocated below.
        if (all) smoothedInts = allocateResidentArray<std::int32_t>(count);
        smoothedImage = allocateResidentArray<std::uint8_t>(count);
        if (all) laplacianImage = allocateResidentArray<std::int32_t>(count);
        laplacianView = allocateResidentArray<std::uint8_t>(count);
        magnitudeView = allocateResidentArray<std::uint8_t>(count);
        if (!all) allocateBandScratch(threadCount());
    } catch (const std::bad_alloc&) {
        // Gives back what was obtained before the failure, so no half set of buffers remains.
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
    for (std::int32_t* scratch : bandScratch)
        releaseResident(scratch);
    // With the list empty and laplacianImage null, computeLaplacian() returns before it touches
    // any buffer.
    bandScratch.clear();
    smoothedInts = nullptr;
    smoothedImage = nullptr;
    laplacianImage = nullptr;
    laplacianView = nullptr;
    magnitudeView = nullptr;
}

void Pipeline::smooth() {
    // The same three weights serve both directions, as two one-dimensional passes in place of one
    // 3x3 sum.
    convolveSeparable(sourcePixels, smoothedImage, imageWidth, imageHeight, smoothingKernel, 3,
                      smoothingKernel, 3);
}

void Pipeline::widen() {
    if (smoothedInts == nullptr) return;
    const std::int64_t width = imageWidth;
    const std::uint8_t* in = smoothedImage;
    std::int32_t* out = smoothedInts;
    // Five bytes a pixel: one read and four written.
    bands::forEachBand(imageHeight, bands::rowsForBytes(5 * width, kMinWidenBandBytes),
                       [=](int first, int last) {
                           // width is 64-bit here, so the products with the row numbers are too.
                           for (std::int64_t i = first * width; i < last * width; ++i)
                               out[i] = in[i];
                       });
}

// Flushed at once, so that a console behind a pipe sees each step as it ends.
void Pipeline::runSmoothing() {
    Stopwatch watch;
    watch.start();
    smooth();
    // Fixes the end time before printing; a watch still running would take a new reading when
    // asked for the elapsed time.
    watch.stop();
    std::printf("Smoothing: %f ms\n", watch.elapsedMilliseconds());
    std::fflush(stdout);
}

void Pipeline::runLaplacian(int mode) {
    Stopwatch watch;
    watch.start();
    const LaplacianExtremes extremes = computeLaplacian(mode);
    // Stopped before either line is printed, so console output is not part of the time.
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
        // The mode is stored before the run, so the next Space goes on from it.
        laplacianMode = nextLaplacianMode(laplacianMode);
        runLaplacian(laplacianMode);
    }
    return KeyResult::Redraw;
}

bool takeGray(Image& image, GrayPixels& gray, std::string& error) {
    // Drops the previous picture first, so on failure gray is empty rather than stale.
    gray = GrayPixels{};
    if (image.width < 0 || image.height < 0) {
        error = "the image has a negative size";
        return false;
    }
    const std::size_t pixels =
        static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    // A one-channel picture is moved, not copied. The vector may be longer than the picture;
    // gray.size below still counts only width x height.
    if (image.channels == 1 && image.pixels.size() >= pixels) {
        gray.taken = std::move(image.pixels);
        gray.data = gray.taken.data();
    } else {
        gray.converted = std::make_unique_for_overwrite<std::uint8_t[]>(pixels);
        if (!toGray(image, gray.converted.get(), error)) {
            gray = GrayPixels{};
            return false;
        }
        gray.data = gray.converted.get();
    }
    gray.size = pixels;
    // Swapping with an empty vector frees the memory at once, where clear() would keep the
    // capacity. The image's width and height stay readable.
    std::vector<std::uint8_t>().swap(image.pixels);
    return true;
}

// Runs the steps once on a made-up picture, without timing or printing. False means only that this
// run could not be completed.
bool warmUpSteps(PipelineBuffers buffers) {
    bands::startWorkers();
    // Large enough for the steps to split over the threads as a real picture's would.
    constexpr int kSide = 512;
    try {
        std::vector<std::uint8_t> pixels(std::size_t{kSide} * kSide);
        // A varied pattern that wraps at 256: 0, 7, 14, 22, and at i = 35 the value 259 is stored
        // as 3.
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint8_t>(i * 37 / 5);
        // Declared after the pixels it borrows, so it is destroyed before them.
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
    // The signs are checked before the count is converted to size_t, where a negative one would
    // become huge. The buffer's capacity is not passed in, so the caller must provide width x
    // height bytes.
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
