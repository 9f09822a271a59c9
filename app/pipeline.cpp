#include "app/pipeline.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <new>

#include "app/Stopwatch.h"
#include "app/resident.h"
#include "filters/convolution.h"
#include "filters/dispatch.h"

#if EDGEVIEW_HAVE_X86_SIMD
#include <immintrin.h>
#endif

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

#if EDGEVIEW_HAVE_X86_SIMD

// Saturating packs do the clamping: each int32 is first narrowed to int16 with saturation,
// which keeps every value inside -32768..32767 on the same side of the 0..255 limits; the
// 127 is added with int16 saturation and the final pack clamps to 0..255. The magnitude is
// the int16 absolute value taken as unsigned (so -32768 counts as 32768) capped at 255.
EDGEVIEW_TARGET_SSE41 inline __m128i viewBytesSse41(__m128i ab, __m128i cd) {
    const __m128i offset = _mm_set1_epi16(kViewOffset);
    return _mm_packus_epi16(_mm_adds_epi16(ab, offset), _mm_adds_epi16(cd, offset));
}

EDGEVIEW_TARGET_SSE41 inline __m128i magnitudeBytesSse41(__m128i ab, __m128i cd) {
    const __m128i limit = _mm_set1_epi16(255);
    return _mm_packus_epi16(_mm_min_epu16(_mm_abs_epi16(ab), limit),
                            _mm_min_epu16(_mm_abs_epi16(cd), limit));
}

EDGEVIEW_TARGET_SSE41 inline std::int32_t horizontalMinSse41(__m128i v) {
    v = _mm_min_epi32(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_min_epi32(v, _mm_shuffle_epi32(v, 0xB1));
    return _mm_cvtsi128_si32(v);
}

EDGEVIEW_TARGET_SSE41 inline std::int32_t horizontalMaxSse41(__m128i v) {
    v = _mm_max_epi32(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_max_epi32(v, _mm_shuffle_epi32(v, 0xB1));
    return _mm_cvtsi128_si32(v);
}

// Returns how many elements it did (a multiple of 16); the plain pass finishes the rest.
EDGEVIEW_TARGET_SSE41 std::int64_t deriveSse41(const std::int32_t* laplacian, std::uint8_t* view,
                                               std::uint8_t* magnitude, std::int64_t count,
                                               LaplacianExtremes& extremes) {
    __m128i low = _mm_setzero_si128();
    __m128i high = _mm_setzero_si128();
    std::int64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i* in = reinterpret_cast<const __m128i*>(laplacian + i);
        const __m128i a = _mm_loadu_si128(in);
        const __m128i b = _mm_loadu_si128(in + 1);
        const __m128i c = _mm_loadu_si128(in + 2);
        const __m128i d = _mm_loadu_si128(in + 3);
        low = _mm_min_epi32(low, _mm_min_epi32(_mm_min_epi32(a, b), _mm_min_epi32(c, d)));
        high = _mm_max_epi32(high, _mm_max_epi32(_mm_max_epi32(a, b), _mm_max_epi32(c, d)));
        const __m128i ab = _mm_packs_epi32(a, b);
        const __m128i cd = _mm_packs_epi32(c, d);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(view + i), viewBytesSse41(ab, cd));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(magnitude + i), magnitudeBytesSse41(ab, cd));
    }
    extremes.minimum = std::min(extremes.minimum, horizontalMinSse41(low));
    extremes.maximum = std::max(extremes.maximum, horizontalMaxSse41(high));
    return i;
}

// The same as the SSE4.1 body on 256-bit vectors. The packs work within each 128-bit half,
// so the bytes come out in groups of four in the order a0 b0 c0 d0 a1 b1 c1 d1 (aN: half N
// of input a); one permutation restores a0 a1 b0 b1 c0 c1 d0 d1.
EDGEVIEW_TARGET_AVX2 std::int64_t deriveAvx2(const std::int32_t* laplacian, std::uint8_t* view,
                                             std::uint8_t* magnitude, std::int64_t count,
                                             LaplacianExtremes& extremes) {
    const __m256i offset = _mm256_set1_epi16(kViewOffset);
    const __m256i limit = _mm256_set1_epi16(255);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    __m256i low = _mm256_setzero_si256();
    __m256i high = _mm256_setzero_si256();
    std::int64_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i* in = reinterpret_cast<const __m256i*>(laplacian + i);
        const __m256i a = _mm256_loadu_si256(in);
        const __m256i b = _mm256_loadu_si256(in + 1);
        const __m256i c = _mm256_loadu_si256(in + 2);
        const __m256i d = _mm256_loadu_si256(in + 3);
        low =
            _mm256_min_epi32(low, _mm256_min_epi32(_mm256_min_epi32(a, b), _mm256_min_epi32(c, d)));
        high = _mm256_max_epi32(high,
                                _mm256_max_epi32(_mm256_max_epi32(a, b), _mm256_max_epi32(c, d)));
        const __m256i ab = _mm256_packs_epi32(a, b);
        const __m256i cd = _mm256_packs_epi32(c, d);
        const __m256i viewBytes =
            _mm256_packus_epi16(_mm256_adds_epi16(ab, offset), _mm256_adds_epi16(cd, offset));
        const __m256i magnitudeBytes =
            _mm256_packus_epi16(_mm256_min_epu16(_mm256_abs_epi16(ab), limit),
                                _mm256_min_epu16(_mm256_abs_epi16(cd), limit));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(view + i),
                            _mm256_permutevar8x32_epi32(viewBytes, order));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(magnitude + i),
                            _mm256_permutevar8x32_epi32(magnitudeBytes, order));
    }
    const __m128i low128 =
        _mm_min_epi32(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
    const __m128i high128 =
        _mm_max_epi32(_mm256_castsi256_si128(high), _mm256_extracti128_si256(high, 1));
    extremes.minimum = std::min(extremes.minimum, horizontalMinSse41(low128));
    extremes.maximum = std::max(extremes.maximum, horizontalMaxSse41(high128));
    return i;
}

#endif  // EDGEVIEW_HAVE_X86_SIMD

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
#if EDGEVIEW_HAVE_X86_SIMD
    // Worth a vector pass only when at least one full vector block is there.
    const simd::Target target = simd::activeTarget();
    if (target == simd::Target::Avx2 && count >= 32)
        done = deriveAvx2(laplacian, view, magnitude, count, extremes);
    else if (target != simd::Target::Scalar && count >= 16)
        done = deriveSse41(laplacian, view, magnitude, count, extremes);
#endif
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
        savedRow.assign(static_cast<std::size_t>(imageWidth), 0);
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
    std::vector<std::int32_t>().swap(savedRow);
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
// its views are derived. A band's rows need their neighbours above and below: the convolution
// covers one more row on each side, and the row above, already final, is kept aside across
// the call (the row below is redone by the next band).
LaplacianExtremes Pipeline::computeLaplacian(int mode) {
    const float* kernel = laplacianKernelFor(mode);
    const int width = imageWidth;
    const int height = imageHeight;
    const int rows = bandRows > 0 ? bandRows : defaultBandRows(width);
    if (pixelCount() <= 0 || rows >= height || savedRow.size() < std::size_t(width)) {
        convolveImage(smoothedInts, laplacianImage, width, height, kernel, 3, 3);
        if (pixelCount() <= 0) return {};
        return deriveLaplacianViews(laplacianImage, laplacianView, magnitudeView, pixelCount());
    }
    LaplacianExtremes extremes;
    for (int top = 0; top < height; top += rows) {
        const int bottom = std::min(height, top + rows);
        const int first = top > 0 ? top - 1 : 0;
        const int last = bottom < height ? bottom + 1 : height;
        const std::size_t firstElement = std::size_t(first) * width;
        std::int32_t* rowAbove = laplacianImage + firstElement;
        if (top > 0) std::copy(rowAbove, rowAbove + width, savedRow.begin());
        convolveImage(smoothedInts + firstElement, laplacianImage + firstElement, width,
                      last - first, kernel, 3, 3);
        if (top > 0) std::copy(savedRow.begin(), savedRow.begin() + width, rowAbove);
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
