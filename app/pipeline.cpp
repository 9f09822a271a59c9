/*
 * Runs a gray picture through smoothing, widening and the Laplacian step, and manages the memory
 * these write to. A picture is attached first, because its size fixes that of the buffers; then
 * allocateBuffers, allocateViewsOver or useBuffers points the output views at storage. smooth
 * comes before widen and computeLaplacian, which work from its result. The run functions wrap two
 * of the steps with timing and console lines, and onKey drives the Laplacian from the keyboard.
 * Setup failures come back as false, mostly with a text in error.
 */
#include <edgeview/app/pipeline.h>

#include <cstdio>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <edgeview/app/Stopwatch.h>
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
    if (mode == 2) return laplacianKernels[1];
    if (mode == 3) return laplacianKernels[2];
    return laplacianKernels[0];
}

// Testing with >= sends a mode above the last one back to the first as well, not just 3.
int nextLaplacianMode(int mode) {
    return mode >= kLastLaplacianMode ? kFirstLaplacianMode : mode + 1;
}

// The members are set only after every check has passed, so a refused picture leaves the earlier
// one attached. The pixels are borrowed, not copied, and must outlive the steps that read them.
// Buffers are not resized here: allocate them after attaching.
bool Pipeline::attach(ImageView<const std::uint8_t> gray, std::string& error) {
    if (gray.pixels == nullptr) {
        error = "the image has no pixels";
        return false;
    }
    if (gray.width < 0 || gray.height < 0) {
        error = "the image size " + std::to_string(gray.width) + " x " +
                std::to_string(gray.height) + " is negative";
        return false;
    }
    if (gray.elementCount() > kMaxBufferElements) {
        error = "the image is " + std::to_string(gray.width) + " x " + std::to_string(gray.height) +
                " pixels; at most " + std::to_string(kMaxBufferElements) + " pixels fit";
        return false;
    }
    if (gray.channels != 1 || !gray.contiguous()) {
        error = "the image is not one channel of rows back to back";
        return false;
    }
    sourcePixels = gray;
    imageWidth = gray.width;
    imageHeight = gray.height;
    return true;
}

bool Pipeline::attach(const std::uint8_t* pixels, std::size_t available, int width, int height,
                      std::string& error) {
    const ImageView<const std::uint8_t> gray(pixels, width, height);
    // Only a short buffer is refused here; a null picture or a bad size falls through to the other
    // overload, which has its own message for it. The sign tests come first, since a negative
    // count cast to size_t would look huge.
    if (pixels != nullptr && width >= 0 && height >= 0 &&
        gray.elementCount() <= kMaxBufferElements &&
        available < static_cast<std::size_t>(gray.elementCount())) {
        error = "the image holds fewer pixels than its size says";
        return false;
    }
    return attach(gray, error);
}

// Resident from the start, so that the first timed steps do not pay the page faults.
bool Pipeline::allocateBuffers(std::string& error, PipelineBuffers which) {
    const bool all = which == PipelineBuffers::All;
    // Letting go of the old buffers first keeps two sets from being held at once.
    releaseBuffers();
    try {
        if (all) ownedSmoothedInts = ImageBuffer<std::int32_t>(imageWidth, imageHeight);
        ownedSmoothedImage = ImageBuffer<std::uint8_t>(imageWidth, imageHeight);
        if (all) ownedLaplacianImage = ImageBuffer<std::int32_t>(imageWidth, imageHeight);
        ownedLaplacianView = ImageBuffer<std::uint8_t>(imageWidth, imageHeight);
        ownedMagnitudeView = ImageBuffer<std::uint8_t>(imageWidth, imageHeight);
        // Inside the try, since making the scratch can also run out of memory. The handler then
        // frees whatever was already made, so a failure leaves no half-built set.
        if (!all) allocateBandScratch(threadCount());
    } catch (const std::bad_alloc&) {
        releaseBuffers();
        error = "not enough memory for the image buffers";
        return false;
    }
    smoothedInts = ownedSmoothedInts.view();
    smoothedImage = ownedSmoothedImage.view();
    laplacianImage = ownedLaplacianImage.view();
    laplacianView = ownedLaplacianView.view();
    magnitudeView = ownedMagnitudeView.view();
    return true;
}

bool Pipeline::allocateViewsOver(ImageView<std::uint8_t> source, std::string& error) {
    // Checked before anything is released, so a refusal keeps the buffers already in place;
    // useBuffers releases first and keeps none.
    if (source.pixels != sourcePixels.pixels || source.width != imageWidth ||
        source.height != imageHeight || source.channels != 1 || !source.contiguous()) {
        error = "the views can go only over the attached picture";
        return false;
    }
    releaseBuffers();
    try {
        ownedSmoothedImage = ImageBuffer<std::uint8_t>(imageWidth, imageHeight);
        ownedMagnitudeView = ImageBuffer<std::uint8_t>(imageWidth, imageHeight);
        allocateBandScratch(threadCount());
    } catch (const std::bad_alloc&) {
        releaseBuffers();
        error = "not enough memory for the image buffers";
        return false;
    }
    smoothedImage = ownedSmoothedImage.view();
    // The Laplacian step writes its view over the picture from here on. Running smooth again after
    // it would smooth that view, unless the picture's pixels have been filled in anew.
    laplacianView = source;
    magnitudeView = ownedMagnitudeView.view();
    return true;
}

// The caller keeps ownership and must keep the images alive while the steps use them. smoothedInts
// stays empty on this path, so widen does nothing.
bool Pipeline::useBuffers(ImageView<std::uint8_t> smoothed, ImageView<std::int32_t> laplacian,
                          ImageView<std::uint8_t> view, ImageView<std::uint8_t> magnitude,
                          std::string& error) {
    releaseBuffers();
    auto fits = [&](const auto& image, bool optional) {
        if (optional && image.pixels == nullptr) return true;
        return image.pixels != nullptr && image.width == imageWidth &&
               image.height == imageHeight && image.channels == 1 && image.contiguous();
    };
    if (!fits(smoothed, false) || !fits(laplacian, true) || !fits(view, false) ||
        !fits(magnitude, false)) {
        error = "an output image has not the size of the input, one channel and rows back to back";
        return false;
    }
    // Made before the views are set, so that if it throws, the pipeline does not point at the
    // caller's images.
    if (laplacian.pixels == nullptr) allocateBandScratch(threadCount());
    smoothedImage = smoothed;
    laplacianImage = laplacian;
    laplacianView = view;
    magnitudeView = magnitude;
    return true;
}

// The views are cleared along with their owners so that none points at freed memory; storage of
// the caller's is merely forgotten. The attached picture, its size and the mode stay, so buffers
// can be made again without a new attach.
void Pipeline::releaseBuffers() {
    ownedSmoothedInts.reset();
    ownedSmoothedImage.reset();
    ownedLaplacianImage.reset();
    ownedLaplacianView.reset();
    ownedMagnitudeView.reset();
    bandScratch.reset();
    bandScratchSlots = 0;
    smoothedInts = {};
    smoothedImage = {};
    laplacianImage = {};
    laplacianView = {};
    magnitudeView = {};
}

// The weights add up to 1, so flat areas keep their level: across one row, 10, 20, 10 gives 2.5 +
// 10 + 2.5 = 15 in the middle.
void Pipeline::smooth() {
    convolveSeparable(sourcePixels.pixels, smoothedImage.pixels, imageWidth, imageHeight,
                      smoothingKernel, 3, smoothingKernel, 3);
}

void Pipeline::widen() {
    if (smoothedInts.pixels == nullptr) return;
    const std::int64_t width = imageWidth;
    const std::uint8_t* in = smoothedImage.pixels;
    std::int32_t* out = smoothedInts.pixels;
    // Five bytes a pixel: one read and four written. The width is 64-bit so that the index
    // products are too, and bands write separate rows, so they need no locking.
    bands::forEachBand(imageHeight, bands::rowsForBytes(5 * width, kMinWidenBandBytes),
                       [=](int first, int last) {
                           for (std::int64_t i = first * width; i < last * width; ++i)
                               out[i] = in[i];
                       });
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

// Takes the mode as given and does not store it in laplacianMode; onKey does that. Printing starts
// after the watch has stopped, so console time is not counted.
void Pipeline::runLaplacian(int mode) {
    Stopwatch watch;
    watch.start();
    // Both extremes start at 0, so a Laplacian that is nowhere negative reports a minimum of 0,
    // not its smallest value.
    const LaplacianExtremes extremes = computeLaplacian(mode);
    watch.stop();
    std::printf("Laplacian mode=%d: %f ms\n", mode, watch.elapsedMilliseconds());
    std::printf("Min Max: %d, %d\n\n", extremes.minimum, extremes.maximum);
    std::fflush(stdout);
}

KeyResult Pipeline::onKey(unsigned char key) {
    if (key == kEscape) {
        // The views are empty after this, so no step may run until buffers are set again.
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
        // Widening 512 x 512 pixels touches 1,310,720 bytes, five times the least band of 262,144.
        // The vector is declared before the pipeline that borrows it, and so is destroyed after
        // it.
        std::vector<std::uint8_t> pixels(std::size_t{kSide} * kSide);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint8_t>(i * 37 / 5);
        Pipeline pipeline;
        std::string error;
        if (!pipeline.attach(pixels.data(), pixels.size(), kSide, kSide, error) ||
            !pipeline.allocateBuffers(error, buffers))
            return false;
        pipeline.smooth();
        // Returns at once when buffers is Views, as there is no smoothedInts to fill.
        pipeline.widen();
        pipeline.computeLaplacian(kFirstLaplacianMode);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The buffer must have room for width * height bytes; that cannot be checked here.
bool readRawImage(const char* path, int width, int height, std::uint8_t* buffer) {
    if (path == nullptr || buffer == nullptr) return false;
    // The product is taken in 64 bits so that it cannot overflow. The sides are tested one by one
    // as well, because two negative ones would give a positive count.
    const std::int64_t count = static_cast<std::int64_t>(width) * height;
    if (width < 0 || height < 0 || count > kMaxBufferElements) return false;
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
