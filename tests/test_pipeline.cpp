/*
 * Runs the edge pipeline from source bytes to its smoothed picture, 32-bit Laplacian, two 8-bit
 * views and extremes, and compares each result with a separately computed reference. A run has a
 * fixed order: attach a picture, give the pipeline its buffers, smooth, then compute the
 * Laplacian, which reads the smoothed picture and not the source. The lower-level tests call the
 * view and vector passes directly on rows, with sentinels around the outputs to catch stray
 * writes. The thread count and the split-everything switch outlive a single pipeline, so tests
 * that change them set them back. The last part covers raw file reading and starts edgetool as a
 * child process, checking its exit status, printed text and written pictures.
 */
#include <edgeview/app/pipeline.h>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <edgeview/app/view_kernels.h>
#include <edgeview/bmp/Bmp.h>
#include <edgeview/filters/convolution_internal.h>
#include <edgeview/runtime/bands.h>
#include <edgeview/runtime/threads.h>
#include "target_test.h"
#include "tests/pipeline_reference.h"

namespace {

using edgeview::KeyResult;
using edgeview::LaplacianExtremes;
using edgeview::Pipeline;
using edgeview::testing::kWideRow;
using edgeview::testing::Output;
using edgeview::testing::randomImage;
using edgeview::testing::referenceLaplacian;
using edgeview::testing::referenceSmoothing;
using edgeview::testing::ReferenceViews;
using edgeview::testing::referenceViews;
using edgeview::testing::sameImage;

// Attaches, allocates, smooths and widens: the state the Laplacian step needs.
void prepare(Pipeline& pipeline, const std::vector<std::uint8_t>& pixels, int width, int height,
             edgeview::PipelineBuffers buffers = edgeview::PipelineBuffers::All) {
    // An ASSERT in a void helper leaves only the helper, so after a failure here the calling test
    // still goes on. The pixels must stay alive and unchanged until smoothing is done.
    std::string error;
    ASSERT_TRUE(pipeline.attach(pixels.data(), pixels.size(), width, height, error)) << error;
    // With PipelineBuffers::Views neither the widened smoothed picture nor the 32-bit Laplacian
    // gets storage, yet the calls that follow stay the same.
    ASSERT_TRUE(pipeline.allocateBuffers(error, buffers)) << error;
    pipeline.smooth();
    pipeline.widen();
}

// Takes a snapshot, because the pipeline writes each run into the same buffers and a bare pointer
// would show the later run.
template <typename T>
std::vector<T> copyOf(const T* data, std::int64_t count) {
    return std::vector<T>(data, data + count);
}

// Splits at newlines with getline, which keeps empty lines but adds none after a final newline.
// "a\nb\n\n" gives "a", "b" and "", which is why a printed Laplacian report counts as three lines.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Output lines with their timings replaced by T, so they can be compared exactly.
std::string withoutTimes(std::string text) {
    std::string out;
    for (const std::string& line : linesOf(text)) {
        // The last ": " is the one before the time, so "Laplacian mode=3: 1.25 ms" becomes
        // "Laplacian mode=3: T ms". A line such as "Min Max: -5, 0" does not end in " ms" and
        // keeps its numbers.
        const std::size_t colon = line.rfind(": ");
        // The length is tested first: for a shorter line size() - 3 would wrap round and compare
        // would throw.
        const bool timed = line.size() > 3 && line.compare(line.size() - 3, 3, " ms") == 0;
        // A newline goes after each line, so a report that ends in an empty line comes back with
        // the same ending.
        out +=
            (timed && colon != std::string::npos ? line.substr(0, colon) + ": T ms" : line) + "\n";
    }
    return out;
}

// ---- the view pass -----------------------------------------------------------------------

EDGEVIEW_TARGET_SUITE(LaplacianViewsTargets);

// The views of `laplacian` into fresh sentinel-filled outputs, against the reference.
void expectViews(const std::vector<std::int32_t>& laplacian) {
    const int count = static_cast<int>(laplacian.size());
    // The reference is taken from the same values, so it stays right for rows filled at random and
    // for a row of no elements.
    const ReferenceViews reference = referenceViews(laplacian);
    Output<std::uint8_t> view(laplacian.size()), magnitude(laplacian.size());
    const LaplacianExtremes got =
        edgeview::deriveLaplacianViews(laplacian.data(), view.data(), magnitude.data(), count);
    // The expected row is passed as a picture count wide and one row high.
    EXPECT_TRUE(view.holds(reference.view, count, 1)) << "view";
    EXPECT_TRUE(magnitude.holds(reference.magnitude, count, 1)) << "magnitude";
    EXPECT_EQ(got.minimum, reference.minimum);
    EXPECT_EQ(got.maximum, reference.maximum);
}

// The view is the value plus 127 clamped to 0 .. 255, and the magnitude is the absolute value
// capped at 255. So -126 gives 1 and 126, 128 gives 255 and 128, and 129 would give 256 and stays
// at 255.
TEST_P(LaplacianViewsTargets, ValuesClampAroundTheOffsetAndTheMagnitude) {
    struct Case {
        std::int32_t laplacian;
        int view;
        int magnitude;
    };
    // The cases sit on both sides of the limits of 8 and 16 bits. 65536 + 3 has 3 in its low 16
    // bits, so narrowing that cut bits off instead of saturating would give 130 and 3. INT_MIN has
    // no positive counterpart in 32 bits and must still give magnitude 255.
    const Case cases[] = {
        {-200, 0, 200},    {-127, 0, 127},        {0, 127, 0},           {128, 255, 128},
        {300, 255, 255},   {-128, 0, 128},        {129, 255, 129},       {255, 255, 255},
        {-255, 0, 255},    {256, 255, 255},       {-256, 0, 255},        {32767, 255, 255},
        {-32768, 0, 255},  {32768, 255, 255},     {-32769, 0, 255},      {INT_MAX, 255, 255},
        {INT_MIN, 0, 255}, {INT_MIN + 1, 0, 255}, {65536 + 3, 255, 255}, {-65536 - 3, 0, 255},
        {-126, 1, 126},    {127, 254, 127},       {1, 128, 1},           {-1, 126, 1},
    };
    // Each case at every lane position of the widest vector, and in the scalar remainder.
    const int count = kWideRow;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.laplacian);
        // A row of one repeated value makes a wrong lane stand out, since each output element must
        // be the same.
        const std::vector<std::int32_t> laplacian(count, c.laplacian);
        Output<std::uint8_t> view(count), magnitude(count);
        edgeview::deriveLaplacianViews(laplacian.data(), view.data(), magnitude.data(), count);
        EXPECT_TRUE(view.holds(std::vector<std::uint8_t>(count, static_cast<std::uint8_t>(c.view)),
                               count, 1));
        EXPECT_TRUE(magnitude.holds(
            std::vector<std::uint8_t>(count, static_cast<std::uint8_t>(c.magnitude)), count, 1));
    }
    // All the cases mixed in one row, each at many lane positions.
    std::vector<std::int32_t> mixed(count);
    // The step of 7 visits all 24 cases, but alone it would repeat every 24 elements, and one lane
    // of eight would meet only three of them. Adding i / 3 stretches the period to 72, so such a
    // lane meets nine.
    for (int i = 0; i < count; ++i)
        mixed[i] = cases[(i * 7 + i / 3) % std::size(cases)].laplacian;
    expectViews(mixed);
}

// The extremes are those of the values together with 0: a row of 5, 6, 7 has minimum 0, not 5. The
// largest distance from 0 is put in the last element, so with 33 elements the maximum 37 is found
// only if the remainder after the full vectors is counted too.
TEST_P(LaplacianViewsTargets, ExtremesStartAtZero) {
    for (int count : {1, 15, 16, 33, 100, kWideRow}) {
        SCOPED_TRACE(count);
        std::vector<std::int32_t> positive(count), negative(count);
        for (int i = 0; i < count; ++i) {
            positive[i] = 5 + i;
            negative[i] = -5 - i;
        }
        Output<std::uint8_t> view(count), magnitude(count);
        LaplacianExtremes e =
            edgeview::deriveLaplacianViews(positive.data(), view.data(), magnitude.data(), count);
        EXPECT_EQ(e.minimum, 0);
        EXPECT_EQ(e.maximum, 5 + count - 1);
        e = edgeview::deriveLaplacianViews(negative.data(), view.data(), magnitude.data(), count);
        EXPECT_EQ(e.minimum, -5 - (count - 1));
        EXPECT_EQ(e.maximum, 0);
    }
}

TEST_P(LaplacianViewsTargets, MatchTheReferenceOnRandomRows) {
    std::mt19937 rng(20261221);
    // This range passes the clamps on both sides: the view is exact from -127 to 128, and the
    // magnitude up to 255 either way.
    std::uniform_int_distribution<std::int32_t> nearRange(-400, 400);
    // Positions are drawn for the longest row, 4099 elements, and reduced modulo the row's own
    // length.
    std::uniform_int_distribution<int> position(0, 4098);
    // The lengths lie just below, at and just above multiples of 16, where a vector loop hands
    // over to its remainder. 0 must leave the outputs untouched.
    for (int count : {0, 1, 7, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 70, kWideRow, 1000, 4099}) {
        SCOPED_TRACE(count);
        // The whole int32 range (mostly saturated) and the range a Laplacian of 8-bit pixels
        // takes (mostly exact), with the extremes, +-2^31 among them, somewhere random.
        for (bool fullRange : {true, false}) {
            std::vector<std::int32_t> laplacian = randomImage<std::int32_t>(rng, count, 1);
            if (!fullRange)
                for (std::int32_t& v : laplacian)
                    v = nearRange(rng);
            // The count is tested because a modulo by 0 is undefined. Both extremes may land on
            // one element, as they must in a row of one; the later then wins, and the reference
            // sees the same row.
            if (count > 0 && fullRange) {
                laplacian[position(rng) % count] = INT_MIN;
                laplacian[position(rng) % count] = INT_MAX;
            }
            expectViews(laplacian);
        }
    }
}

// The step with the extremes of a rectangle only: the same three pictures as the whole step,
// the rectangle's extremes (from 0), whatever the bands and threads; halo rows and columns
// hold the image's steepest edges, which must not count.
TEST_P(LaplacianViewsTargets, ExtremesWithinARectangleOnly) {
    const int width = kWideRow + 40, height = 131;
    std::mt19937 rng(27);
    std::vector<std::uint8_t> pixels = randomImage<std::uint8_t>(rng, width, height);
    // Low contrast inside, stripes of 0 and 255 in the halo.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t& p = pixels[std::size_t(y) * width + x];
            // p % 40 keeps the random texture but holds it to 100 .. 139.
            p = static_cast<std::uint8_t>(100 + p % 40);
            // The stripes replace the texture in the top two rows and the last two columns. The
            // columns are written second, so they decide the top right corner.
            if (y < 2) p = (x / 4) % 2 ? 255 : 0;
            if (x >= width - 2) p = (y / 4) % 2 ? 255 : 0;
        }
    Pipeline whole;
    prepare(whole, pixels, width, height);
    // The whole step gives the three pictures which each rectangle run must repeat in full, and
    // the extremes used at the end.
    const LaplacianExtremes all = whole.computeLaplacian(3);
    const std::int64_t count = whole.pixelCount();
    const auto lap = copyOf(whole.laplacianImage.pixels, count);
    const auto view = copyOf(whole.laplacianView.pixels, count);
    const auto magnitude = copyOf(whole.magnitudeView.pixels, count);
    // Rows run from top up to but not including bottom, and columns from left up to but not
    // including right. The flag says whether the rectangle is accepted.
    struct Case {
        edgeview::LaplacianInterior r;
        bool ok;
    };
    // An empty rectangle inside the picture, 10 .. 10 by 5 .. 5, is accepted and has the extremes
    // 0 and 0. One that begins before row 0, ends past the last row, or has its left beyond its
    // right is refused.
    const Case cases[] = {
        {{2, height - 2, 2, width - 2}, true},
        {{0, height, 0, width}, true},
        {{0, 1, 0, 1}, true},
        {{64, 66, 3, width}, true},
        {{10, 10, 5, 5}, true},
        {{-1, 3, 0, 3}, false},
        {{0, height + 1, 0, 3}, false},
        {{0, 3, 4, 3}, false},
    };
    for (int threads : {1, 3}) {
        edgeview::setThreadCount(threads);
        for (int bandRows : {0, 5}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(::testing::Message() << threads << " threads, bands " << bandRows
                                                  << ", rows " << c.r.top << ".." << c.r.bottom
                                                  << ", columns " << c.r.left << ".." << c.r.right);
                // A new pipeline for each case starts with buffers of its own, so the pictures
                // compared cannot be left from the case before.
                Pipeline within;
                prepare(within, pixels, width, height);
                within.bandRows = bandRows;
                // Starts away from 0, so that the empty rectangle passes only if the call really
                // stores its result.
                LaplacianExtremes got{-9, 9};
                ASSERT_EQ(edgeview::computeLaplacianWithin(within, 3, c.r, got), c.ok);
                if (!c.ok) continue;
                // The rectangle limits the extremes alone: the pictures are still compared over
                // the whole image, outside the rectangle as well.
                EXPECT_EQ(copyOf(within.laplacianImage.pixels, count), lap);
                EXPECT_EQ(copyOf(within.laplacianView.pixels, count), view);
                EXPECT_EQ(copyOf(within.magnitudeView.pixels, count), magnitude);
                // Collects the extremes from the whole step's Laplacian, starting from 0 as the
                // step does, so a rectangle of positive values has minimum 0.
                LaplacianExtremes expected;
                for (int y = c.r.top; y < c.r.bottom; ++y)
                    for (int x = c.r.left; x < c.r.right; ++x) {
                        expected.minimum = std::min(expected.minimum, lap[y * width + x]);
                        expected.maximum = std::max(expected.maximum, lap[y * width + x]);
                    }
                EXPECT_EQ(got.minimum, expected.minimum);
                EXPECT_EQ(got.maximum, expected.maximum);
            }
        }
    }
    // The thread count is not part of a pipeline. Without this the tests that run later in the
    // same process would keep three threads.
    edgeview::setThreadCount(0);
    // The halo's edges are the image's extremes, so leaving them out is seen.
    LaplacianExtremes inner;
    Pipeline check;
    prepare(check, pixels, width, height);
    ASSERT_TRUE(edgeview::computeLaplacianWithin(check, 3, cases[0].r, inner));
    // Both comparisons are strict. If the inner extremes equalled the image's, the rectangle cases
    // above could pass even with the halo counted.
    EXPECT_TRUE(inner.minimum > all.minimum && inner.maximum < all.maximum);
}

// The plain twin against the same reference (the scalar instance above runs the dispatcher
// with the plain path forced; this is the twin called directly).
TEST(LaplacianViews, ThePlainTwinMatchesTheReference) {
    std::mt19937 rng(5);
    for (int count : {0, 1, 33, kWideRow}) {
        std::vector<std::int32_t> laplacian = randomImage<std::int32_t>(rng, count, 1);
        // The remainder keeps its sign, so every other value falls in -399 .. 399, where the views
        // are partly exact. Those between keep the full range and mostly saturate, which mixes
        // both kinds in one vector.
        for (int i = 0; i < count; i += 2)
            laplacian[i] %= 400;
        const ReferenceViews reference = referenceViews(laplacian);
        Output<std::uint8_t> view(count), magnitude(count);
        const LaplacianExtremes got = edgeview::deriveLaplacianViewsPlain(
            laplacian.data(), view.data(), magnitude.data(), count);
        EXPECT_TRUE(view.holds(reference.view, count, 1));
        EXPECT_TRUE(magnitude.holds(reference.magnitude, count, 1));
        EXPECT_EQ(got.minimum, reference.minimum);
        EXPECT_EQ(got.maximum, reference.maximum);
    }
}

// ---- the step's one pass from the smoothed bytes ------------------------------------------

EDGEVIEW_TARGET_SUITE(LaplacianPassTargets);

// count elements `offset` past a 64-byte boundary, the rest of the storage a sentinel.
template <typename T>
struct Placed {
    // Allocates 256 bytes more than the elements and the offset need. Reaching the boundary takes
    // at most 63 of them, so at least 193 bytes of sentinel remain behind the last element to show
    // writes past the end.
    Placed(std::size_t count, std::size_t offset, T sentinel)
        : storage(count + 256 / sizeof(T) + offset, sentinel), count(count), sentinel(sentinel) {
        const auto address = reinterpret_cast<std::uintptr_t>(storage.data());
        // The outer modulo turns a distance of 64 into 0 when the storage is aligned already. For
        // 4-byte elements at an address 16 past a boundary, 48 bytes are missing, which is 12
        // elements, and the offset is added to that.
        start = storage.data() + (64 - address % 64) % 64 / sizeof(T) + offset;
    }
    std::vector<T> storage;
    std::size_t count;
    T sentinel;
    // Points into this object's own storage. A copied Placed would still point into the first
    // one's, so objects of this type are to be used in place.
    T* start;

    // Elements [first, last) hold expected's, and nothing else of the storage was written.
    ::testing::AssertionResult holdsOnly(const std::vector<T>& expected, std::size_t first,
                                         std::size_t last) const {
        // The check walks the whole storage and not just the picture, so writes before the start
        // and behind the end are seen. An empty range, such as 0 to 0, asks that nothing at all
        // was written.
        const std::size_t begin = start - storage.data();
        for (std::size_t i = 0; i < storage.size(); ++i) {
            const bool inside = i >= begin + first && i < begin + last;
            // The expected value is looked up only inside the range. Elsewhere the index could lie
            // before or beyond the vector.
            const T want = inside ? expected[i - begin] : sentinel;
            // The position reported is counted from start, so a negative number means a write in
            // front of the picture.
            if (storage[i] != want)
                return ::testing::AssertionFailure()
                       << "element " << (std::int64_t(i) - std::int64_t(begin)) << ": expected "
                       << std::int64_t(want) << ", got " << std::int64_t(storage[i]);
        }
        return ::testing::AssertionSuccess();
    }
};

// Every walk of a row (widths below, at and past a vector of bytes and two, rows that start
// aligned or not), every kind of weights, bands of rows, with and without the 32-bit Laplacian,
// streamed or not and aligned for it or not: the bits of the convolution and the view pass on
// the plain path, in the pass's rows only.
TEST_P(LaplacianPassTargets, EveryWalkGivesThePlainBits) {
    // With the plain path forced there is no vector pass to compare.
    if (isPlain()) GTEST_SKIP() << "the vector pass";
    std::mt19937 rng(31);
    // Corners, edges and middle all differ and the weights add up to 1, not 0, so mixing up two
    // groups of taps or assuming a zero sum would change the result.
    const float weighted[9] = {2, -3, 2, -3, 5, -3, 2, -3, 2};
    const float* kernels[] = {edgeview::laplacianKernels[0], edgeview::laplacianKernels[1],
                              edgeview::laplacianKernels[2], weighted};
    const int height = 9;
    // Widths below 66 may be declined; from 66 on the pass has to take the row.
    for (const int width : {17, 35, 65, 66, 67, 130, 256, 301}) {
        const std::vector<std::uint8_t> smoothed = randomImage<std::uint8_t>(rng, width, height);
        const std::size_t count = smoothed.size();
        for (const float* kernel : kernels) {
            struct Expected {
                std::vector<std::int32_t> laplacian;
                std::vector<std::uint8_t> view, magnitude;
            };
            // Worked out once for each width and kernel on the plain path, then used for every
            // combination of streaming, alignment and band height below.
            const Expected expected = plain([&] {
                Expected e{std::vector<std::int32_t>(count), std::vector<std::uint8_t>(count),
                           std::vector<std::uint8_t>(count)};
                // Convolves all rows, the first and last included, although the vector pass is
                // compared on the inner rows only.
                edgeview::detail::convolveImageFromBytes(smoothed.data(), e.laplacian.data(), width,
                                                         height, kernel, 3, 3, 0, height);
                edgeview::deriveLaplacianViewsPlain(e.laplacian.data(), e.view.data(),
                                                    e.magnitude.data(), std::int64_t(count));
                return e;
            });
            for (const bool stream : {false, true})
                for (const int ints : {0, 1, 2})  // none, aligned, one element past
                    for (const int rows : {height - 2, 1, 3}) {
                        // Names the combination in a failure message; without it the nested loops
                        // would not tell which one failed.
                        SCOPED_TRACE(std::to_string(width) + " wide, kernel middle " +
                                     std::to_string(kernel[4]) + (stream ? ", streamed" : "") +
                                     ", Laplacian " + std::to_string(ints) + ", bands of " +
                                     std::to_string(rows));
                        // With ints at 2 the Laplacian begins 4 bytes past a 64-byte boundary, so
                        // asking for streaming meets an unaligned target. The views begin 1 and 3
                        // bytes past one, so the two byte outputs are never aligned together.
                        Placed<std::int32_t> laplacian(count, ints == 2 ? 1 : 0, 0x5A5A5A5A);
                        Placed<std::uint8_t> view(count, 1, 0x5A), magnitude(count, 3, 0x5A);
                        // got is handed from band to band and has to gather the extremes of them
                        // all. want starts from the same pair and is widened in the same way.
                        LaplacianExtremes got{7, -7}, want{7, -7};
                        bool took = true;
                        // The inner rows of a picture 9 high are 1 .. 7. Bands of 3 cover 1 .. 3,
                        // 4 .. 6 and then 7 alone, cut off by the minimum. The call stands left of
                        // && so that each band runs even after an earlier one was declined.
                        for (int y0 = 1; y0 < height - 1; y0 += rows)
                            took = edgeview::laplacianViewsVector(
                                       smoothed.data(), ints > 0 ? laplacian.start : nullptr,
                                       view.start, magnitude.start, width, height, kernel, y0,
                                       std::min(height - 1, y0 + rows), stream, got) &&
                                   took;
                        if (!took) {
                            // Only narrow rows are declined, and then with nothing written.
                            EXPECT_LT(width, 66);
                            EXPECT_TRUE(view.holdsOnly(expected.view, 0, 0));
                            continue;
                        }
                        // Skips one row's worth of elements at either end, which leaves rows 1 ..
                        // 7 with their first and last columns included.
                        for (std::size_t i = width; i < count - width; ++i) {
                            want.minimum = std::min(want.minimum, expected.laplacian[i]);
                            want.maximum = std::max(want.maximum, expected.laplacian[i]);
                        }
                        const std::size_t first = width, last = count - width;
                        // When no Laplacian was asked for the range is empty, so its storage must
                        // still be all sentinel.
                        EXPECT_TRUE(laplacian.holdsOnly(expected.laplacian, first,
                                                        ints > 0 ? last : first));
                        EXPECT_TRUE(view.holdsOnly(expected.view, first, last));
                        EXPECT_TRUE(magnitude.holdsOnly(expected.magnitude, first, last));
                        EXPECT_EQ(got.minimum, want.minimum);
                        EXPECT_EQ(got.maximum, want.maximum);
                    }
        }
    }
}

// Kernels whose sums could leave 16 bits, or that are not symmetric, and rows outside the
// image's inner ones are left to the general path, with nothing written.
TEST_P(LaplacianPassTargets, DeclinesWhatItCannotSumExactly) {
    if (isPlain()) GTEST_SKIP() << "the vector pass";
    const int width = 200, height = 6;
    // Pixels of 255 drive the sums as far as the weights allow, so a kernel wrongly accepted would
    // really overflow.
    const std::vector<std::uint8_t> smoothed(std::size_t(width) * height, 255);
    const float large[9] = {16, 16, 16, 16, -1, 16, 16, 16, 16};  // 255 * 129 + 127 > 2^15 - 1
    // The tap below the middle is 2 and the one above is 1, so rows above and below cannot be
    // added before weighting.
    const float lopsided[9] = {0, 1, 0, 1, -4, 1, 0, 2, 0};
    // Differs from a plain whole-number kernel only in its middle weight of -4.5, which integer
    // sums cannot hold.
    const float fraction[9] = {0, 1, 0, 1, -4.5f, 1, 0, 1, 0};
    struct Case {
        const float* kernel;
        int y0, y1;
    };
    // The last three cases use a good kernel with bad rows: one begins at the top border row, one
    // takes in the bottom border row, and one is the empty range 3 .. 3, which is declined as
    // well.
    const Case cases[] = {{large, 1, 5},
                          {lopsided, 1, 5},
                          {fraction, 1, 5},
                          {edgeview::laplacianKernels[0], 0, 5},
                          {edgeview::laplacianKernels[0], 1, 6},
                          {edgeview::laplacianKernels[0], 3, 3}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> view(smoothed.size(), 0x5A), magnitude(smoothed.size(), 0x5A);
        LaplacianExtremes extremes;
        EXPECT_FALSE(edgeview::laplacianViewsVector(smoothed.data(), nullptr, view.data(),
                                                    magnitude.data(), width, height, c.kernel, c.y0,
                                                    c.y1, false, extremes));
        // Both the sentinel count and the size cover the whole view, border rows included, so one
        // changed byte is enough to fail.
        EXPECT_EQ(std::count(view.begin(), view.end(), 0x5A), std::ptrdiff_t(view.size()));
    }
    // The largest weights that fit: 255 * 128 + 127 = 2^15 - 1.
    const float fits[9] = {16, 16, 16, 16, 0, 16, 16, 16, 16};
    std::vector<std::uint8_t> view(smoothed.size()), magnitude(smoothed.size());
    LaplacianExtremes extremes;
    // Eight weights of 16 on pixels of 255 add up to 32640, and the view's offset of 127 brings
    // that to 32767, the largest 16-bit value.
    EXPECT_TRUE(edgeview::laplacianViewsVector(smoothed.data(), nullptr, view.data(),
                                               magnitude.data(), width, height, fits, 1, 5, false,
                                               extremes));
    EXPECT_EQ(extremes.maximum, 255 * 128);
}

// ---- modes and keys ----------------------------------------------------------------------

TEST(LaplacianModes, KernelTableAndWrapping) {
    // Modes count from 1 and the table from 0. Any number other than 2 and 3 gets the first
    // kernel, even 0, negatives and the ends of int, so no mode can index outside the table.
    EXPECT_EQ(edgeview::laplacianKernelFor(2), edgeview::laplacianKernels[1]);
    EXPECT_EQ(edgeview::laplacianKernelFor(3), edgeview::laplacianKernels[2]);
    for (int mode : {1, 0, 4, 7, -1, INT_MIN, INT_MAX})
        EXPECT_EQ(edgeview::laplacianKernelFor(mode), edgeview::laplacianKernels[0]) << mode;
    // Stepping from 3 leads back to 1, so the modes reached by stepping stay within 1 .. 3.
    EXPECT_EQ(edgeview::nextLaplacianMode(1), 2);
    EXPECT_EQ(edgeview::nextLaplacianMode(2), 3);
    EXPECT_EQ(edgeview::nextLaplacianMode(3), 1);
}

// Gives each test its own prepared pipeline on a random picture. The width of 37 and the height of
// 23 are no multiple of a vector length, so rows end in a remainder. pixels is a member, declared
// before the pipeline, so it outlives the pipeline attached to it.
class PipelineOnImage : public ::testing::Test {
  protected:
    void SetUp() override {
        std::mt19937 rng(7);
        pixels = randomImage<std::uint8_t>(rng, width, height);
        prepare(pipeline, pixels, width, height);
    }
    // The cast comes before the multiplication, so the product is formed in 64 bits.
    std::int64_t count() const { return static_cast<std::int64_t>(width) * height; }

    static constexpr int width = 37;
    static constexpr int height = 23;
    std::vector<std::uint8_t> pixels;
    Pipeline pipeline;
};

// Mode 1's views are saved first and each odd mode must reproduce them. The printed line still
// carries the number that was asked for, not the 1 that was used.
TEST_F(PipelineOnImage, ModesOtherThanTwoAndThreeUseModeOneAndPrintTheirNumber) {
    pipeline.computeLaplacian(1);
    const auto modeOneView = copyOf(pipeline.laplacianView.pixels, count());
    const auto modeOneMagnitude = copyOf(pipeline.magnitudeView.pixels, count());
    for (int mode : {0, 7}) {
        SCOPED_TRACE(mode);
        pipeline.computeLaplacian(3);  // something else in the buffers first
        ::testing::internal::CaptureStdout();
        pipeline.runLaplacian(mode);
        const std::vector<std::string> lines = linesOf(::testing::internal::GetCapturedStdout());
        // The lines are the time, the extremes and an empty one that closes the report.
        ASSERT_EQ(lines.size(), 3u);
        // rfind with position 0 looks at the start of the line only, so a result of 0 means that
        // the line begins with this text.
        EXPECT_EQ(lines[0].rfind("Laplacian mode=" + std::to_string(mode) + ": ", 0), 0u)
            << lines[0];
        EXPECT_EQ(lines[0].substr(lines[0].size() - 3), " ms");
        EXPECT_EQ(lines[2], "");
        EXPECT_TRUE(sameImage(modeOneView.data(), pipeline.laplacianView.pixels, width, height));
        EXPECT_TRUE(
            sameImage(modeOneMagnitude.data(), pipeline.magnitudeView.pixels, width, height));
    }
}

// The pipeline starts in mode 1, and a space steps on before it computes, so the first press shows
// mode 2. A key without a meaning prints nothing and leaves the mode alone, but still asks for a
// redraw.
TEST_F(PipelineOnImage, ThreeSpacesRunModesTwoThreeOneAndOtherKeysOnlyRedraw) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(pipeline.onKey('a'), KeyResult::Redraw);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(pipeline.laplacianMode, 1);

    std::vector<int> modes;
    ::testing::internal::CaptureStdout();
    for (int press = 0; press < 3; ++press) {
        EXPECT_EQ(pipeline.onKey(' '), KeyResult::Redraw);
        // Read after the key was handled, so it holds the mode just run and can be set against the
        // printed one.
        modes.push_back(pipeline.laplacianMode);
    }
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(modes, (std::vector<int>{2, 3, 1}));
    std::vector<std::string> modeLines;
    // The first 17 characters are "Laplacian mode=" and one digit with its colon, which cuts the
    // changing time off.
    for (const std::string& line : linesOf(printed))
        if (line.rfind("Laplacian mode=", 0) == 0) modeLines.push_back(line.substr(0, 17));
    EXPECT_EQ(modeLines, (std::vector<std::string>{
                             "Laplacian mode=2:", "Laplacian mode=3:", "Laplacian mode=1:"}));

    // 27 is the ASCII code of Escape. Quitting also gives up the buffers, so no picture may be
    // read from the pipeline afterwards.
    EXPECT_EQ(pipeline.onKey(27), KeyResult::Quit);
    EXPECT_EQ(pipeline.smoothedInts.pixels, nullptr);
    EXPECT_EQ(pipeline.magnitudeView.pixels, nullptr);
}

TEST_F(PipelineOnImage, MinMaxLineShowsTheExtremes) {
    // A flat image: the Laplacian is negative only along the border (taps left out), so the
    // maximum is 0 although no value is positive.
    std::vector<std::uint8_t> flat(static_cast<std::size_t>(count()), 200);
    Pipeline flatPipeline;
    prepare(flatPipeline, flat, width, height);
    const std::vector<std::int32_t> expected =
        referenceLaplacian(referenceSmoothing(flat.data(), width, height), width, height, 0);
    const ReferenceViews reference = referenceViews(expected);
    // Makes sure that the flat picture has a negative value at its border; otherwise the printed
    // minimum would prove nothing.
    ASSERT_LT(reference.minimum, 0);
    ::testing::internal::CaptureStdout();
    flatPipeline.runLaplacian(1);
    const std::vector<std::string> lines = linesOf(::testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 3u);
    // The maximum is written out as 0 and not taken from the reference, since that is the point
    // being tested.
    EXPECT_EQ(lines[1], "Min Max: " + std::to_string(reference.minimum) + ", 0");
}

// ---- sizes -------------------------------------------------------------------------------

TEST(PipelineSizes, RefusesSizesThatDoNotFitBeforeAllocating) {
    struct Case {
        int width;
        int height;
        std::size_t available;
    };
    // One byte is enough because attach has to judge a size from its numbers alone, without
    // touching the pixels.
    const std::uint8_t byte = 0;
    // 65536 times 32768 is 2147483648, one more than an int holds, and 46341 squared is
    // 2147488281. The available size is SIZE_MAX in these cases, so the refusal must come from the
    // pixel count and not from a short buffer.
    const Case refused[] = {
        {65536, 32768, SIZE_MAX},  // 2^31 pixels
        {46341, 46341, SIZE_MAX},  // just past 2^31 - 1
        {INT_MAX, 2, SIZE_MAX},   {-1, 5, SIZE_MAX},
        {5, -1, SIZE_MAX},        {4, 4, 15},  // buffer one byte short
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        Pipeline pipeline;
        std::string error;
        EXPECT_FALSE(pipeline.attach(&byte, c.available, c.width, c.height, error));
        EXPECT_FALSE(error.empty());
        // A refused attach leaves the pipeline as it was, with no width and no source pointer that
        // a later step could use.
        EXPECT_EQ(pipeline.imageWidth, 0);
        EXPECT_EQ(pipeline.sourcePixels.pixels, nullptr);
    }
    Pipeline pipeline;
    std::string error;
    EXPECT_FALSE(pipeline.attach(nullptr, 16, 4, 4, error));
    // 46340 squared is 2147395600, which is still below 2^31, so the size is accepted.
    EXPECT_TRUE(pipeline.attach(&byte, SIZE_MAX, 46340, 46340, error)) << error;  // fits
}

// The Laplacian, both views and the extremes, against the reference, for every band height.
void expectLaplacianStep(Pipeline& pipeline, const std::vector<std::uint8_t>& smoothed, int mode) {
    // Expects a pipeline that has its buffers and is already smoothed. The step can be repeated
    // for each band height because it reads the smoothed picture and leaves it unchanged.
    const int width = pipeline.imageWidth, height = pipeline.imageHeight;
    // The reference takes the kernel's index, which is one less than the mode.
    const std::vector<std::int32_t> laplacian =
        referenceLaplacian(smoothed, width, height, mode - 1);
    const ReferenceViews reference = referenceViews(laplacian);
    for (int rows : {0, 1, 2, 5, 64}) {
        SCOPED_TRACE("band rows " + std::to_string(rows));
        pipeline.bandRows = rows;
        const LaplacianExtremes got = pipeline.computeLaplacian(mode);
        // With views only there is no 32-bit picture to compare, and the views and extremes have
        // to stand for it.
        if (pipeline.laplacianImage.pixels != nullptr) {
            EXPECT_TRUE(sameImage(laplacian.data(), pipeline.laplacianImage.pixels, width, height));
        }
        EXPECT_TRUE(sameImage(reference.view.data(), pipeline.laplacianView.pixels, width, height));
        EXPECT_TRUE(
            sameImage(reference.magnitude.data(), pipeline.magnitudeView.pixels, width, height));
        EXPECT_EQ(got.minimum, reference.minimum);
        EXPECT_EQ(got.maximum, reference.maximum);
    }
    // Puts the band height back, so that the caller's next use of this pipeline does not run in
    // bands of 64.
    pipeline.bandRows = 0;
}

// With the views only, each band goes through its thread's scratch: bands of one row (split
// everywhere) and of a few rows cross every band edge.
TEST(PipelineSizes, TinyAndOddImagesMatchTheReference) {
    std::mt19937 rng(3);
    // In a picture of 1 x 1 every neighbour lies outside, and at 2 x 2 every pixel is a border
    // pixel. The larger sizes add a long row and a tall odd shape.
    const int sizes[][2] = {{1, 1}, {1, 6}, {6, 1},   {2, 2},   {2, 5},
                            {3, 3}, {5, 2}, {301, 7}, {37, 131}};
    struct Run {
        edgeview::PipelineBuffers buffers;
        bool splitEverything;
        const char* name;
    };
    const Run runs[] = {{edgeview::PipelineBuffers::All, false, "all buffers"},
                        {edgeview::PipelineBuffers::Views, false, "views only"},
                        {edgeview::PipelineBuffers::Views, true, "views only, split everywhere"}};
    for (const Run& run : runs)
        for (const auto& size : sizes) {
            const int width = size[0], height = size[1];
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + ", " + run.name);
            const std::vector<std::uint8_t> pixels = randomImage<std::uint8_t>(rng, width, height);
            // Set before prepare, so the smoothing is split as well as the Laplacian.
            edgeview::bands::setSplitEverything(run.splitEverything);
            Pipeline pipeline;
            prepare(pipeline, pixels, width, height, run.buffers);
            if (run.buffers == edgeview::PipelineBuffers::Views) {
                EXPECT_EQ(pipeline.smoothedInts.pixels, nullptr);
                EXPECT_EQ(pipeline.laplacianImage.pixels, nullptr);
            }
            const std::vector<std::uint8_t> smoothed =
                referenceSmoothing(pixels.data(), width, height);
            // Checked first and fatal: the Laplacian below starts from this picture, so a wrong
            // one would make each later comparison fail too.
            ASSERT_TRUE(sameImage(smoothed.data(), pipeline.smoothedImage.pixels, width, height));
            for (int mode = 1; mode <= 3; ++mode) {
                SCOPED_TRACE("mode " + std::to_string(mode));
                expectLaplacianStep(pipeline, smoothed, mode);
            }
            edgeview::bands::setSplitEverything(false);
        }
}

// The views-only scratch holds one slot per thread: threads working side by side in short
// bands (each filling its whole slot) must not write into each other's slots.
TEST(PipelineSizes, ThreadsKeepToTheirOwnScratch) {
    std::mt19937 rng(7);
    const int width = 256, height = 600;
    const std::vector<std::uint8_t> pixels = randomImage<std::uint8_t>(rng, width, height);
    const std::vector<std::uint8_t> smoothed = referenceSmoothing(pixels.data(), width, height);
    const std::vector<std::int32_t> laplacian = referenceLaplacian(smoothed, width, height, 0);
    const ReferenceViews reference = referenceViews(laplacian);
    // Four threads share 600 rows, which makes 600 bands of one row or 150 bands of four, so the
    // threads keep changing rows while they work side by side.
    edgeview::setThreadCount(4);
    // The plain path takes every row through the scratch, the vector one only the edge rows.
    for (int rows : {1, 4})
        edgeview::testing::withPlainPath([&] {
            SCOPED_TRACE("band rows " + std::to_string(rows));
            Pipeline pipeline;
            // The band height is set before prepare, so that it already holds when the buffers are
            // allocated.
            pipeline.bandRows = rows;
            prepare(pipeline, pixels, width, height, edgeview::PipelineBuffers::Views);
            ASSERT_TRUE(sameImage(smoothed.data(), pipeline.smoothedImage.pixels, width, height));
            // Two threads writing into one slot would spoil a result only when their timing
            // happens to meet, so the step runs 20 times and each run is compared.
            for (int repeat = 0; repeat < 20; ++repeat) {
                const LaplacianExtremes got = pipeline.computeLaplacian(1);
                ASSERT_TRUE(
                    sameImage(reference.view.data(), pipeline.laplacianView.pixels, width, height));
                ASSERT_TRUE(sameImage(reference.magnitude.data(), pipeline.magnitudeView.pixels,
                                      width, height));
                ASSERT_EQ(got.minimum, reference.minimum);
                ASSERT_EQ(got.maximum, reference.maximum);
            }
        });
    edgeview::setThreadCount(0);
}

// The steps over storage the pipeline does not own: the Laplacian view over the source
// picture (read only by the smoothing), and the caller's images, with and without the 32-bit
// Laplacian; views that do not fit are refused with nothing kept.
TEST(PipelineBuffers, ViewsOverTheSourceOrTheCallersImagesMatchTheReference) {
    // The reference is taken from the untouched original. Each round works on a copy, because the
    // Laplacian view is written over the picture it came from.
    std::mt19937 rng(5);
    const int width = 37, height = 131;
    const std::vector<std::uint8_t> original = randomImage<std::uint8_t>(rng, width, height);
    const std::vector<std::uint8_t> smoothed = referenceSmoothing(original.data(), width, height);
    const std::size_t count = original.size();
    using edgeview::ImageView;
    for (const bool splitEverything : {false, true}) {
        SCOPED_TRACE(splitEverything ? "split everywhere" : "default bands");
        edgeview::bands::setSplitEverything(splitEverything);
        std::vector<std::uint8_t> source = original;
        const ImageView<std::uint8_t> picture(source.data(), width, height);
        Pipeline over;
        std::string error;
        ASSERT_TRUE(over.attach(picture, error)) << error;
        std::vector<std::uint8_t> other(count);
        // Storage of the right size is not enough: the picture given must be the one attached. The
        // refusal leaves no smoothed buffer behind either.
        EXPECT_FALSE(over.allocateViewsOver({other.data(), width, height}, error));
        EXPECT_EQ(over.smoothedImage.pixels, nullptr);
        ASSERT_TRUE(over.allocateViewsOver(picture, error)) << error;
        // Here the view and the source are the same memory. Smoothing therefore has to be finished
        // before the first Laplacian, and smoothing again afterwards would read the view in place
        // of the picture.
        EXPECT_EQ(over.laplacianView.pixels, source.data());
        over.smooth();
        ASSERT_TRUE(sameImage(smoothed.data(), over.smoothedImage.pixels, width, height));
        expectLaplacianStep(over, smoothed, 3);

        for (const bool withLaplacian : {true, false}) {
            SCOPED_TRACE(withLaplacian ? "caller's Laplacian" : "scratch Laplacian");
            std::vector<std::uint8_t> smooth(count), view(count), magnitude(count);
            std::vector<std::int32_t> laplacian(count);
            Pipeline pipeline;
            ASSERT_TRUE(pipeline.attach(original.data(), count, width, height, error)) << error;
            // An empty image stands for no 32-bit Laplacian. The step then works through its own
            // scratch, and expectLaplacianStep skips that comparison.
            const ImageView<std::int32_t> laplacianImage =
                withLaplacian ? ImageView<std::int32_t>(laplacian.data(), width, height)
                              : ImageView<std::int32_t>();
            // Each refused call differs from the good one below in a single image: first a
            // smoothed picture one row short, then a view with two further numbers, 1 and width +
            // 1.
            EXPECT_FALSE(pipeline.useBuffers({smooth.data(), width, height - 1}, laplacianImage,
                                             {view.data(), width, height},
                                             {magnitude.data(), width, height}, error));
            EXPECT_FALSE(pipeline.useBuffers({smooth.data(), width, height}, laplacianImage,
                                             {view.data(), width, height, 1, width + 1},
                                             {magnitude.data(), width, height}, error));
            EXPECT_EQ(pipeline.smoothedImage.pixels, nullptr);
            // The same pipeline succeeds after two refusals, so a failed try must not block a
            // later one.
            ASSERT_TRUE(pipeline.useBuffers({smooth.data(), width, height}, laplacianImage,
                                            {view.data(), width, height},
                                            {magnitude.data(), width, height}, error))
                << error;
            pipeline.smooth();
            // Looks at the caller's vector itself, which shows that the result was written there
            // and not into a buffer of the pipeline.
            ASSERT_TRUE(sameImage(smoothed.data(), smooth.data(), width, height));
            expectLaplacianStep(pipeline, smoothed, 2);
        }
    }
    edgeview::bands::setSplitEverything(false);
}

// ---- the shipped image -------------------------------------------------------------------

TEST(PipelineShippedImage, ViewsOfQuoltMatchTheReferenceInEveryMode) {
    edgeview::Bmp image;
    ASSERT_TRUE(image.read(EDGEVIEW_DATA_DIR "/quolt_512.bmp")) << image.lastError;
    // The size and depth are checked before the copy, because it takes 512 * 512 bytes and would
    // run past the end of a smaller picture.
    ASSERT_EQ(image.width, 512);
    ASSERT_EQ(image.height, 512);
    ASSERT_EQ(image.bitCount, 8);
    std::vector<std::uint8_t> pixels(image.filePixels.begin(),
                                     image.filePixels.begin() + 512 * 512);
    const std::vector<std::uint8_t> smoothed = referenceSmoothing(pixels.data(), 512, 512);

    Pipeline pipeline;
    prepare(pipeline, pixels, 512, 512);
    ASSERT_TRUE(sameImage(smoothed.data(), pipeline.smoothedImage.pixels, 512, 512));
    for (int mode = 1; mode <= 3; ++mode) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const ReferenceViews reference =
            referenceViews(referenceLaplacian(smoothed, 512, 512, mode - 1));
        ::testing::internal::CaptureStdout();
        pipeline.runLaplacian(mode);
        const std::vector<std::string> lines = linesOf(::testing::internal::GetCapturedStdout());
        ASSERT_EQ(lines.size(), 3u);
        // The printed extremes must match exactly; the time on the line before changes from run to
        // run and is not looked at here.
        EXPECT_EQ(lines[1], "Min Max: " + std::to_string(reference.minimum) + ", " +
                                std::to_string(reference.maximum));
        // Runs the step again for the same mode in several band heights, now comparing the
        // pictures as well.
        expectLaplacianStep(pipeline, smoothed, mode);
    }
}

// ---- readRawImage ------------------------------------------------------------------------

class TempDirectory {
  public:
    // mkdtemp replaces the six X characters in place and creates the directory, so the pattern
    // must be writable text. On failure path_ stays empty, and a test has to ask valid() before it
    // uses the directory.
    TempDirectory() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "edgeview-pipeline-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    // Removes the directory with all its contents. The error code overload keeps a failed removal
    // from throwing out of a destructor. A copy of this object would delete the same directory, so
    // it is passed by reference.
    ~TempDirectory() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    // Only joins the names and creates nothing. An empty name gives the directory itself, which
    // one test uses to list it.
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    bool valid() const { return !path_.empty(); }

  private:
    std::filesystem::path path_;
};

void writeFile(const std::string& path, const std::string& bytes) {
    // The unnamed stream is closed at the end of this statement, so the bytes are in the file
    // before the function returns. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string, with no error. Binary mode keeps the
    // bytes as they are.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ReadRawImage, ReadsUpToTheSizeAndRefusesBadArguments) {
    TempDirectory dir;
    ASSERT_TRUE(dir.valid());
    const std::string path = dir.file("raw.bin");
    writeFile(path, "abcdef");
    struct Case {
        const char* name;
        const char* path;
        int width;
        int height;
        bool result;
        std::string buffer;  // after the call, from eight bytes of '.'
    };
    // A short file counts as success and the rest of the buffer keeps its dots. Each side needs
    // its own sign check, since -2 times -2 is a plausible 4. 65536 times 65536 is 2^32, which
    // would wrap to 0 in 32 bits and pass for the accepted empty size.
    const Case cases[] = {
        {"exact", path.c_str(), 3, 2, true, "abcdef.."},
        {"file shorter than the size", path.c_str(), 4, 2, true, "abcdef.."},
        {"file longer than the size", path.c_str(), 2, 2, true, "abcd...."},
        {"zero size", path.c_str(), 0, 5, true, "........"},
        {"null path", nullptr, 2, 2, false, "........"},
        {"negative width", path.c_str(), -2, 2, false, "........"},
        {"negative height", path.c_str(), 2, -2, false, "........"},
        {"both negative", path.c_str(), -2, -2, false, "........"},
        {"overflowing product", path.c_str(), 65536, 65536, false, "........"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new buffer for each case, so that bytes read by the case before cannot count.
        std::string buffer(8, '.');
        EXPECT_EQ(edgeview::readRawImage(c.path, c.width, c.height,
                                         reinterpret_cast<std::uint8_t*>(buffer.data())),
                  c.result);
        EXPECT_EQ(buffer, c.buffer);
    }
    EXPECT_FALSE(edgeview::readRawImage(path.c_str(), 2, 2, nullptr));

    const std::string missing = dir.file("missing.bin");
    std::string buffer(8, '.');
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(edgeview::readRawImage(missing.c_str(), 2, 2,
                                        reinterpret_cast<std::uint8_t*>(buffer.data())));
    // This message goes to standard output, and its exact wording, full stop and newline are part
    // of the check.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Cannot open " + missing + ".\n");
    EXPECT_EQ(buffer, "........");
}

// ---- edgetool laplacian ------------------------------------------------------------------

// For the shell: the paths here hold no quote.
std::string quoted(const std::string& text) {
    // Between single quotes a shell takes spaces and dollar signs literally. A quote inside the
    // text would end the argument early, hence the condition above.
    std::string q(1, '\'');
    q.append(text);
    q.push_back('\'');
    return q;
}

struct ToolRun {
    // Stays at -1 when no normal exit status could be had, a value that cannot be mistaken for an
    // exit status, which is never negative.
    int status = -1;
    std::string out;
    std::string err;
};

// Sends both streams to files in dir and reads them back after the command ends. Each run
// overwrites them, so they hold the last run's output only. The arguments go to the shell as they
// are, and the caller has to quote paths.
ToolRun runEdgetool(const TempDirectory& dir, const std::string& arguments) {
    const std::string out = dir.file("stdout.txt"), err = dir.file("stderr.txt");
    const std::string command = quoted(EDGETOOL_PATH) + " laplacian " + arguments + " >" +
                                quoted(out) + " 2>" + quoted(err);
    ToolRun run;
    const int raw = std::system(command.c_str());
    // WEXITSTATUS has a meaning only when WIFEXITED holds, so the order of the two matters.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = readFile(out);
    run.err = readFile(err);
    return run;
}

// Builds the text that withoutTimes leaves of a complete report, with T for the times and an empty
// line at the end. The header is given by the caller because it describes the input file.
std::string reportFor(const std::string& header, int mode, int minimum, int maximum) {
    return header + "Smoothing: T ms\nLaplacian mode=" + std::to_string(mode) +
           ": T ms\nMin Max: " + std::to_string(minimum) + ", " + std::to_string(maximum) + "\n\n";
}

TEST(EdgetoolLaplacian, WritesTheViewsUprightAndPrintsTheReport) {
    TempDirectory dir;
    ASSERT_TRUE(dir.valid());
    edgeview::Bmp image;
    ASSERT_TRUE(image.read(EDGEVIEW_DATA_DIR "/quolt_512.bmp")) << image.lastError;
    std::vector<std::uint8_t> pixels(image.filePixels.begin(),
                                     image.filePixels.begin() + 512 * 512);
    const std::vector<std::uint8_t> smoothed = referenceSmoothing(pixels.data(), 512, 512);
    const ReferenceViews views = referenceViews(referenceLaplacian(smoothed, 512, 512, 2));

    // Neither views nor nested exists yet, so the tool has to create both levels.
    const std::string outDir = dir.file("views/nested");
    const ToolRun run = runEdgetool(
        dir, "--mode 3 " + quoted(EDGEVIEW_DATA_DIR "/quolt_512.bmp") + " --out " + quoted(outDir));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The data size is 512 * 512 = 262144 bytes, one for each pixel.
    const std::string header =
        "===== Bmp =====\nWidth: 512 pixels\nHeight: 512 pixels\nBit Count: 8 bits\n"
        "Data Size: 262144 bytes\n\n";
    EXPECT_EQ(withoutTimes(run.out), reportFor(header, 3, static_cast<int>(views.minimum),
                                               static_cast<int>(views.maximum)));

    const std::pair<const char*, const std::uint8_t*> files[] = {
        {"smoothed.bmp", smoothed.data()},
        {"laplacian.bmp", views.view.data()},
        {"magnitude.bmp", views.magnitude.data()},
    };
    for (const auto& [name, expected] : files) {
        SCOPED_TRACE(name);
        edgeview::Bmp written;
        ASSERT_TRUE(written.read((outDir + "/" + name).c_str())) << written.lastError;
        EXPECT_EQ(written.width, 512);
        EXPECT_EQ(written.height, 512);
        EXPECT_EQ(written.bitCount, 8);
        // Input and output are read by the same reader, so a picture written upside down would
        // come back with its rows reversed against the expected one.
        EXPECT_TRUE(sameImage(expected, written.filePixels.data(), 512, 512));
    }
}

TEST(EdgetoolLaplacian, RefusesBadArgumentsAndInputs) {
    TempDirectory dir;
    ASSERT_TRUE(dir.valid());
    const std::string quolt = quoted(EDGEVIEW_DATA_DIR "/quolt_512.bmp");
    // A 16-bit file: the writer stores two channels as 16 bits per pixel.
    const std::string deep = dir.file("deep.bmp");
    const std::vector<std::uint8_t> twoChannels(4 * 3 * 2, 9);
    edgeview::Bmp writer;
    ASSERT_TRUE(writer.write(deep.c_str(), 4, 3, 2, twoChannels.data())) << writer.lastError;
    const std::string notBmp = dir.file("text.bmp");
    writeFile(notBmp, std::string(100, 'x'));  // long enough for a header

    struct Case {
        const char* name;
        std::string arguments;
        int status;
        std::string errorPart;
    };
    // Mistakes on the command line end with status 2, and inputs that cannot be used with status
    // 1.
    const Case cases[] = {
        {"mode 4", quolt + " --mode 4", 2, "--mode takes 1, 2 or 3"},
        {"mode 0", quolt + " --mode 0", 2, "--mode takes 1, 2 or 3"},
        {"mode without value", quolt + " --mode", 2, "--mode needs a value"},
        {"no input", "--mode 2", 2, "no input file"},
        {"two inputs", quolt + " " + quolt, 2, "one input file only"},
        {"unknown option", quolt + " --fast", 2, "unknown option '--fast'"},
        {"missing file", quoted(dir.file("absent.bmp")), 1,
         dir.file("absent.bmp") +
             ": Failed to open a BMP file to read. (No such file or directory)"},
        {"not a BMP file", quoted(notBmp), 1, notBmp + ": not a BMP, PNG or JPEG file"},
        {"16-bit file", quoted(deep) + " --out " + quoted(dir.file("never")), 1,
         "16-bit images are not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = runEdgetool(dir, c.arguments);
        EXPECT_EQ(run.status, c.status);
        // Refusals print nothing on standard output, not even the header of a file that could be
        // read.
        EXPECT_EQ(run.out, "");
        // Looks for a part of the message only, so other text may stand around it.
        EXPECT_NE(run.err.find(c.errorPart), std::string::npos) << run.err;
    }
    // The 16-bit input was given this output directory, so the refusal has to come before the
    // directory is made.
    EXPECT_FALSE(std::filesystem::exists(dir.file("never")));

    // Asking for help is no mistake: it ends with status 0 and its text goes to standard output.
    const ToolRun help = runEdgetool(dir, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: edgetool laplacian IN", 0), 0u);
}

TEST(EdgetoolLaplacian, TurnsColourImagesGrayFirst) {
    TempDirectory dir;
    ASSERT_TRUE(dir.valid());
    // 5 x 3 pixels of one colour: gray 0.299 * 200 + 0.587 * 100 + 0.114 * 50 = 124.2 -> 124.
    const int width = 5, height = 3;
    // The three channels differ so that their order matters. With red and blue exchanged the gray
    // would be 0.299 * 50 + 0.587 * 100 + 0.114 * 200 = 96.45, which gives 96 and not 124.
    std::vector<std::uint8_t> rgb;
    for (int i = 0; i < width * height; ++i)
        rgb.insert(rgb.end(), {200, 100, 50});
    const std::string colour = dir.file("colour.bmp");
    edgeview::Bmp writer;
    ASSERT_TRUE(writer.write(colour.c_str(), width, height, 3, rgb.data())) << writer.lastError;

    const std::vector<std::uint8_t> gray(width * height, 124);
    const std::vector<std::uint8_t> smoothedGray = referenceSmoothing(gray.data(), width, height);
    // No mode is given on the command line, so index 0 and the 1 in the report below check the
    // default.
    const ReferenceViews views = referenceViews(referenceLaplacian(smoothedGray, width, height, 0));
    const ToolRun run = runEdgetool(dir, quoted(colour) + " --out " + quoted(dir.file("out")));
    ASSERT_EQ(run.status, 0) << run.err;
    // The header tells of the colour file as read, with 24 bits and 5 * 3 * 3 = 45 bytes, not of
    // the gray picture made from it.
    const std::string header =
        "===== Bmp =====\nWidth: 5 pixels\nHeight: 3 pixels\nBit Count: 24 bits\n"
        "Data Size: 45 bytes\n\n";
    EXPECT_EQ(withoutTimes(run.out), reportFor(header, 1, static_cast<int>(views.minimum),
                                               static_cast<int>(views.maximum)));
    const std::pair<const char*, const std::vector<std::uint8_t>*> files[] = {
        {"smoothed.bmp", &smoothedGray},
        {"laplacian.bmp", &views.view},
        {"magnitude.bmp", &views.magnitude},
    };
    for (const auto& [name, expected] : files) {
        SCOPED_TRACE(name);
        edgeview::Bmp written;
        ASSERT_TRUE(written.read(dir.file(std::string("out/") + name).c_str()))
            << written.lastError;
        // Guards the comparison that follows, which reads 15 bytes without knowing how many there
        // are. It takes the rows as 5 bytes each, without the padding to multiples of 4 that a BMP
        // file has.
        ASSERT_GE(written.filePixels.size(), expected->size());
        EXPECT_TRUE(sameImage(expected->data(), written.filePixels.data(), width, height));
    }
}

// The output directory cannot be made (a plain file stands in its path): status 1, the
// reason on standard error, and no file written anywhere.
TEST(EdgetoolLaplacian, AnOutputDirectoryThatCannotBeMadeFails) {
    TempDirectory dir;
    ASSERT_TRUE(dir.valid());
    const std::string plain = dir.file("plain");
    writeFile(plain, "x");
    // The plain file stands in turn as the parent of the output directory, as its grandparent and
    // as the directory itself.
    for (const std::string& outDir : {plain + "/views", plain + "/views/deeper", plain}) {
        SCOPED_TRACE(outDir);
        const ToolRun run = runEdgetool(
            dir, quoted(EDGEVIEW_DATA_DIR "/quolt_512.bmp") + " --out " + quoted(outDir));
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(outDir + ": "), std::string::npos) << run.err;
        // The file in the way must be neither replaced nor emptied.
        EXPECT_EQ(readFile(plain), "x");
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(dir.file("")))
            left.push_back(entry.path().filename().string());
        // A directory is listed in no fixed order, so the names are sorted before they are
        // compared.
        std::sort(left.begin(), left.end());
        // The two text files come from runEdgetool's own redirection. Anything else beside the
        // plain file would have been left by the tool.
        EXPECT_EQ(left, (std::vector<std::string>{"plain", "stderr.txt", "stdout.txt"}));
    }
}

}  // namespace
