#pragma once

// The viewer's processing pipeline without any window: smoothing, widening, the Laplacian
// step with its two 8-bit views, the console report and the key logic. edgetool and the
// tests run it without a display; the viewer only draws what it holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <edgeview/imageio/ImageFile.h>
#include <edgeview/runtime/image.h>
#include <edgeview/runtime/limits.h>

namespace edgeview {

// Separable 3-tap smoothing, both directions.
inline constexpr float smoothingKernel[3] = {0.25f, 0.5f, 0.25f};

// The three 3x3 Laplacian kernels, row-major, for modes 1, 2 and 3.
inline constexpr float laplacianKernels[3][9] = {
    {0, 1, 0, 1, -4, 1, 0, 1, 0},
    {0, -1, 0, -1, 4, -1, 0, -1, 0},
    {1, 1, 1, 1, -8, 1, 1, 1, 1},
};

inline constexpr int kFirstLaplacianMode = 1;
inline constexpr int kLastLaplacianMode = 3;

// The kernel of a mode: 2 and 3 have their own, every other value takes mode 1's.
const float* laplacianKernelFor(int mode);
// The mode after this one: 1 -> 2 -> 3 -> 1.
int nextLaplacianMode(int mode);

struct LaplacianExtremes {
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
};

// One pass over the Laplacian: view = v + 127 clamped to 0..255, magnitude = |v| clamped to
// 255, and the extremes, both starting at 0. Vector paths where the machine has them.
LaplacianExtremes deriveLaplacianViews(const std::int32_t* laplacian, std::uint8_t* view,
                                       std::uint8_t* magnitude, std::int64_t count);
// The plain twin, for the tests.
LaplacianExtremes deriveLaplacianViewsPlain(const std::int32_t* laplacian, std::uint8_t* view,
                                            std::uint8_t* magnitude, std::int64_t count);

// The rectangle of rows [top, bottom) and columns [left, right) whose extremes
// computeLaplacianWithin reports.
struct LaplacianInterior {
    int top = 0;
    int bottom = 0;
    int left = 0;
    int right = 0;
};

// What a key press asks of the window: redraw the panes or end the process.
enum class KeyResult { Redraw, Quit };

// Which buffers allocateBuffers makes: all five (the viewer), or only the three 8-bit images
// (a command that writes them): the Laplacian then goes through a small scratch per thread,
// and the 32-bit images, which nothing would read, are neither made nor filled.
enum class PipelineBuffers { All, Views };

// The pipeline's state for the whole run. The steps read source and write the five views,
// each of imageWidth x imageHeight elements with rows back to back; allocateBuffers points
// them at images the pipeline owns (made once, in the order of the members), useBuffers at
// storage of the caller's. releaseBuffers (or destruction) lets go of both.
struct Pipeline {
    Pipeline() = default;
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Borrows a gray picture (one channel, rows back to back). Refuses, allocating nothing,
    // sizes whose pixel count does not fit 31 bits, strided rows and a null picture; error
    // says why.
    bool attach(ImageView<const std::uint8_t> gray, std::string& error);
    // The same for width x height bytes (available: bytes the buffer holds), refusing buffers
    // too short for the size.
    bool attach(const std::uint8_t* pixels, std::size_t available, int width, int height,
                std::string& error);
    // The five buffers of pixelCount() elements each (with Views only smoothedImage,
    // laplacianView and magnitudeView); false (none kept) when memory runs out. Their
    // contents are unspecified until the steps write them.
    bool allocateBuffers(std::string& error, PipelineBuffers which = PipelineBuffers::All);
    // The buffers of Views, with laplacianView over source, the attached picture itself: the
    // steps do not read it after the smoothing, so a command that smooths once needs one
    // picture less. False, nothing made, when source is not the attached picture or memory
    // runs out.
    bool allocateViewsOver(ImageView<std::uint8_t> source, std::string& error);
    // The steps write into the caller's images instead (laplacian may be empty: the Laplacian
    // then goes through the scratch, which is made here); each must have the source's size, one
    // channel and rows back to back. False, nothing kept, when one does not, error saying which;
    // std::bad_alloc when the scratch cannot be made.
    bool useBuffers(ImageView<std::uint8_t> smoothed, ImageView<std::int32_t> laplacian,
                    ImageView<std::uint8_t> view, ImageView<std::uint8_t> magnitude,
                    std::string& error);
    void releaseBuffers();

    // The steps, quiet: smoothing into smoothedImage; widening into smoothedInts (nothing
    // without it); the Laplacian (kernel choice, convolution, views, extremes), into
    // laplacianImage when there is one.
    void smooth();
    void widen();
    LaplacianExtremes computeLaplacian(int mode);

    // The same steps timed, with their console lines on standard output.
    void runSmoothing();
    void runLaplacian(int mode);

    // Escape releases the buffers and asks to quit; Space moves to the next mode and reruns
    // the Laplacian step; every key but Escape asks for a redraw.
    KeyResult onKey(unsigned char key);

    std::int64_t pixelCount() const { return static_cast<std::int64_t>(imageWidth) * imageHeight; }

    int imageWidth = 0;
    int imageHeight = 0;
    ImageView<const std::uint8_t> sourcePixels;
    ImageView<std::int32_t> smoothedInts;
    ImageView<std::uint8_t> smoothedImage;
    ImageView<std::int32_t> laplacianImage;
    ImageView<std::uint8_t> laplacianView;
    ImageView<std::uint8_t> magnitudeView;
    int laplacianMode = kFirstLaplacianMode;

    // Rows per cache band of the Laplacian step; 0 chooses by the width (tests set it small).
    int bandRows = 0;

  private:
    // Without laplacianImage: one band of the Laplacian (and the row on either side) per
    // thread, made with the buffers so that the timed step allocates nothing.
    void allocateBandScratch(int threads);
    ImageBuffer<std::int32_t> ownedSmoothedInts;
    ImageBuffer<std::uint8_t> ownedSmoothedImage;
    ImageBuffer<std::int32_t> ownedLaplacianImage;
    ImageBuffer<std::uint8_t> ownedLaplacianView;
    ImageBuffer<std::uint8_t> ownedMagnitudeView;
    // One block of bandScratchSlots slots of bandScratchRows rows each, not faulted in: each
    // thread brings in the pages of its own slot as it first writes them, and where the fused
    // vector pass covers the inner rows only the first and last bands write to it at all
    // (faulting the whole block in cost more than the step).
    struct ScratchRelease {
        void operator()(std::int32_t* scratch) const noexcept { std::free(scratch); }
    };
    std::unique_ptr<std::int32_t[], ScratchRelease> bandScratch;
    int bandScratchSlots = 0;
    std::int64_t bandScratchRows = 0;
};

// computeLaplacian into the pipeline's laplacianImage (which it must have), the same
// pictures, with extremes (starting at 0) over the interior's pixels only, taken in the same
// pass. False, nothing written, without laplacianImage or for a rectangle outside the image.
bool computeLaplacianWithin(Pipeline& pipeline, int mode, const LaplacianInterior& interior,
                            LaplacianExtremes& extremes);

// For programs, once at start: starts the threads' workers, then runs the steps once, quietly,
// on a small picture of their own with buffers as given, so that the first timed steps find
// the workers, the vector target and their own code ready. False only when memory runs out
// (nothing is kept either way).
bool warmUpSteps(PipelineBuffers buffers);

// Reads a headerless image of width x height bytes into buffer. A file shorter than that
// still succeeds (the rest of the buffer is kept). Refuses a null path or buffer and a
// negative or overflowing size (nothing read); prints "Cannot open %s.\n" when the file
// cannot be opened.
bool readRawImage(const char* path, int width, int height, std::uint8_t* buffer);

}  // namespace edgeview
