// Threads: the count control, the row bands, and the same bits for every thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <edgeview/app/pipeline.h>
#include <edgeview/filters/convolution.h>
#include <edgeview/gradient/gradient.h>
#include <edgeview/runtime/bands.h>
#include <edgeview/runtime/dispatch.h>
#include <edgeview/runtime/threads.h>
#include "tests/target_test.h"
#include "tests/test_support.h"

namespace edgeview {
namespace {

using testing::randomImage;
using testing::sameImage;

// 0 is every hardware thread; 7 is more than the CI machine has.
constexpr int kThreadCounts[] = {1, 2, 3, 7, 0};

// Leaves the default count and the normal split behind, whatever the test did.
class ThreadsTest : public ::testing::Test {
  protected:
    // googletest calls TearDown even when a fatal assertion has left the test body early, so a
    // test that stops halfway with a count of 7 or a forced split still hands the defaults to the
    // next one.
    void TearDown() override {
        setThreadCount(0);
        bands::setSplitEverything(false);
        simd::clearForcedTarget();
    }
};

TEST_F(ThreadsTest, CountControl) {
    setThreadCount(1);
    EXPECT_EQ(threadCount(), 1);
    setThreadCount(7);
    EXPECT_EQ(threadCount(), 7);
    setThreadCount(0);
    // What 0 stands for depends on the machine, so the value is read back and kept; the negative
    // count below must then resolve to the same number.
    const int all = threadCount();
    EXPECT_GE(all, 1);
    setThreadCount(-3);
    EXPECT_EQ(threadCount(), all);
    // 1 << 30 is 1073741824; a request that large is cut down to the ceiling of 1024 and is not
    // refused.
    setThreadCount(1 << 30);
    EXPECT_EQ(threadCount(), 1024);
}

// EDGEVIEW_THREADS is read once, as the default: the test binary runs itself with the
// variable set and only the check below selected, so that nothing has read the count before.
TEST(ThreadsEnvironment, ChildReadsTheDefault) {
    // The parent test sets this variable for its child process. In an ordinary run it is absent
    // and there is nothing to compare with, so the test skips itself.
    const char* expected = std::getenv("EDGEVIEW_THREADS_EXPECTED");
    if (expected == nullptr) GTEST_SKIP() << "run by DefaultComesFromTheVariable";
    const int count = std::atoi(expected);
    // This read must come before any setThreadCount call in the process, because only an untouched
    // count shows the default taken from the environment.
    const int initial = threadCount();
    setThreadCount(0);
    // An expected 0 means "every hardware thread", whose number is known only after
    // setThreadCount(0). With the value "3" the check is initial == 3; with "abc" it is initial ==
    // threadCount() as read after the reset.
    EXPECT_EQ(initial, count == 0 ? threadCount() : count);
}

// Each value needs a process of its own, since the variable is read only once. The test therefore
// starts its own binary seven times and judges each child by its exit status.
TEST(ThreadsEnvironment, DefaultComesFromTheVariable) {
    if (std::getenv("EDGEVIEW_THREADS_EXPECTED") != nullptr) GTEST_SKIP();
    // The link is resolved here, in this process. Passed on unresolved, /proc/self/exe would be
    // looked up by the shell that runs the command and would name the shell instead.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const struct {
        // Only a whole, non-negative number counts as a setting. Text, a negative number, trailing
        // characters as in "4x" and an empty value all expect 0, the same as asking for every
        // hardware thread.
        const char* value;
        int expected;
    } cases[] = {{"3", 3}, {"1", 1}, {"0", 0}, {"abc", 0}, {"-2", 0}, {"4x", 0}, {"", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("EDGEVIEW_THREADS=") + c.value);
        // The assignments stand before the command, so they reach the child alone and this process
        // keeps its environment. The quotes let the empty case set the variable to nothing instead
        // of breaking the command.
        const std::string command = std::string("EDGEVIEW_THREADS='") + c.value +
                                    "' EDGEVIEW_THREADS_EXPECTED=" + std::to_string(c.expected) +
                                    " '" + self + "' --gtest_filter=ThreadsEnvironment.Child* " +
                                    ">/dev/null 2>&1";
        // A googletest binary exits with 0 only when no test failed. The child's output is thrown
        // away, so the trace above is what names the value that went wrong.
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
}

// Records every band a run hands out.
struct Bands {
    // Guards seen while bands are being added from several threads. cover() and the direct reads
    // of seen take no lock, so they must wait until forEachBand has returned.
    std::mutex lock;
    std::vector<std::pair<int, int>> seen;
    std::atomic<int> calls{0};
    void add(int first, int last) {
        // The counter is atomic and needs no lock; it counts calls apart from the list, so "no
        // call at all" can be checked too.
        ++calls;
        const std::lock_guard<std::mutex> guard(lock);
        seen.emplace_back(first, last);
    }
    // Disjoint, in order once sorted, and covering [0, rows) exactly.
    ::testing::AssertionResult cover(int rows) {
        // Bands are recorded in the order the threads reach add(), which changes from run to run;
        // sorting by first row makes the walk below independent of it.
        std::sort(seen.begin(), seen.end());
        int next = 0;
        for (const auto& [first, last] : seen) {
            // One comparison finds both gaps and overlaps, and the second finds empty bands. For 7
            // rows, [0, 3) and [3, 7) move next from 0 to 3 to 7; [0, 3) and [4, 7) fail because 4
            // is not 3.
            if (first != next || last <= first)
                return ::testing::AssertionFailure()
                       << "band [" << first << ", " << last << ") after row " << next;
            next = last;
        }
        // The loop can't notice rows missing at the end, or a run that handed out no band at all;
        // both leave next short of rows.
        if (next != rows)
            return ::testing::AssertionFailure() << "bands end at " << next << " of " << rows;
        return ::testing::AssertionSuccess();
    }
};

TEST_F(ThreadsTest, BandsCoverEveryRowOnceAndSmallWorkStaysOnTheCaller) {
    // The pairs lie on both sides of the splitting limit: 5 rows with at least 1000 each can't be
    // split, 100 rows with at least 30 have room for three bands, and 7 with at least 2 leave a
    // remainder to place.
    const struct {
        int rows, minRows;
    } cases[] = {{1, 1}, {2, 1}, {3, 1}, {7, 2}, {100, 1}, {100, 30}, {1000, 3}, {5, 1000}};
    for (const int count : kThreadCounts) {
        setThreadCount(count);
        for (const auto& c : cases) {
            SCOPED_TRACE("threads " + std::to_string(count) + ", rows " + std::to_string(c.rows) +
                         ", at least " + std::to_string(c.minRows));
            Bands bands;
            const std::thread::id caller = std::this_thread::get_id();
            // Several bands may set this at the same moment, hence the atomic. It is only ever set
            // to true, so the order of the writes doesn't matter.
            std::atomic<bool> elsewhere{false};
            bands::forEachBand(c.rows, c.minRows, [&](int first, int last) {
                if (std::this_thread::get_id() != caller) elsewhere = true;
                bands.add(first, last);
            });
            EXPECT_TRUE(bands.cover(c.rows));
            // One band when there is one thread or not enough rows for two bands.
            const bool single = threadCount() == 1 || c.rows / c.minRows < 2;
            // threadCount() is asked rather than count, because 0 may resolve to one thread on a
            // small machine. The division rounds down: 5 / 1000 is 0 and 1 / 1 is 1, both single,
            // while 7 / 2 is 3 and must be split.
            if (single) {
                EXPECT_EQ(bands.calls, 1);
                EXPECT_FALSE(elsewhere);
            } else {
                // The exact number of bands is left open; what is required is that the work was
                // split and that no band is shorter than minRows. 100 rows at 30 may not come as
                // 30, 30, 30 and 10.
                EXPECT_GE(bands.calls, 2);
                for (const auto& [first, last] : bands.seen)
                    EXPECT_GE(last - first, c.minRows);
            }
        }
    }
    // With zero rows the callback must not be called, not even with an empty band [0, 0).
    Bands none;
    bands::forEachBand(0, 1, [&](int first, int last) { none.add(first, last); });
    EXPECT_EQ(none.calls, 0);
}

TEST_F(ThreadsTest, NestedBandsRunOnTheirOwnThreadAndExceptionsReachTheCaller) {
    setThreadCount(4);
    std::atomic<int> inner{0};
    bands::forEachBand(64, 1, [&](int, int) {
        const std::thread::id band = std::this_thread::get_id();
        // A call from inside a band must not split again: it gets all 64 rows as a single band on
        // the thread it is already on. The three checks hold only in that case.
        bands::forEachBand(64, 1, [&](int first, int last) {
            EXPECT_EQ(std::this_thread::get_id(), band);
            EXPECT_EQ(first, 0);
            EXPECT_EQ(last, 64);
            ++inner;
        });
    });
    // Each outer band adds one to inner, so this also proves that the outer call was split;
    // otherwise the nested checks would have run on an undivided range.
    EXPECT_GE(inner, 2);
    EXPECT_THROW(bands::forEachBand(64, 1,
                                    [](int first, int) {
                                        // The band starting at row 0 never throws, so the
                                        // exception has to come from a later band and still reach
                                        // the calling thread. An undivided run would throw nothing
                                        // and fail the check.
                                        if (first > 0) throw std::runtime_error("band");
                                    }),
                 std::runtime_error);
}

// Starting the workers returns (its wait is bounded even where fewer threads come) for one
// thread, several and more than the machine has, and from inside a band, and leaves the bands
// as they were.
TEST_F(ThreadsTest, StartingTheWorkersReturnsAndChangesNoBand) {
    for (const int count : {1, 4, 64}) {
        SCOPED_TRACE("threads " + std::to_string(count));
        setThreadCount(count);
        bands::startWorkers();
        std::atomic<int> rows{0};
        bands::forEachBand(64, 1, [&](int first, int last) {
            // Called again from within a running band, where waiting for workers that are
            // themselves busy with bands could block forever; reaching the sum below shows that it
            // returned.
            bands::startWorkers();
            rows += last - first;
        });
        // The bands' lengths add up to 64 when no row is dropped or handed out twice, however many
        // bands there were.
        EXPECT_EQ(rows, 64);
    }
}

// Awkward sizes: one row, one column, heights below the thread count, and enough rows for
// bands of one row each (the split is forced down to single rows in the comparisons).
constexpr int kSizes[][2] = {{1, 1}, {5, 1}, {1, 9}, {17, 2}, {3, 6}, {33, 5}, {70, 13}, {64, 71}};

// Runs compute(result) on the plain path with one thread for the reference, then under the
// instance's target for every thread count with bands split down to single rows; every result
// must match the reference bit for bit.
EDGEVIEW_TARGET_SUITE(ThreadCounts);

// compute receives an empty Result and is run six times: once for the reference and once for each
// entry of kThreadCounts. It must give the same answer each time, so callers draw their random
// input beforehand and only read it inside.
template <typename Result, typename Compute, typename Compare>
void expectSameForEveryCount(simd::Target target, Compute compute, Compare compare) {
    setThreadCount(1);
    simd::forceTarget(simd::Target::Scalar);
    Result expected;
    compute(expected);
    simd::forceTarget(target);
    // Switched on only after the reference is done. Without it the small images could stay on one
    // thread, and the comparison would say nothing about band borders.
    bands::setSplitEverything(true);
    // The list starts with 1, so a difference between the target and the scalar path already shows
    // at one thread, and a failure that begins at 2 points to the bands.
    for (const int count : kThreadCounts) {
        SCOPED_TRACE("threads " + std::to_string(count));
        setThreadCount(count);
        // A fresh object for each count, because the compute functions append their planes; a
        // reused one would grow with every pass.
        Result got;
        compute(got);
        compare(expected, got);
    }
    // A fatal assertion inside compute leaves only that lambda, so these resets still run. The
    // forced target is not cleared here.
    bands::setSplitEverything(false);
    setThreadCount(0);
}

template <typename T>
using Planes = std::vector<std::vector<T>>;

template <typename T>
void expectSamePlanes(const Planes<T>& expected, const Planes<T>& got, int width, int height) {
    // A fatal check, because the loop indexes got by the size of expected; a compute that stopped
    // early has fewer planes and would be read past its end.
    ASSERT_EQ(expected.size(), got.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("plane " + std::to_string(i));
        EXPECT_TRUE(sameImage(expected[i], got[i], width, height));
    }
}

// Every gradient routine, with and without the edge sum, into fresh sentinel-filled outputs
// whose guards no band may touch.
template <typename Gradient, typename Sum, typename Routine>
void gradientPlanes(Routine routine, const std::vector<std::uint8_t>& source, int width, int height,
                    bool withSum, Planes<std::int64_t>& planes) {
    // All three buffers exist even when no sum is wanted. The routine then gets a null pointer,
    // and the untouched sum plane is still recorded, so the number of planes is the same with and
    // without a sum.
    const std::size_t count = source.size();
    testing::Output<Gradient> dx(count), dy(count);
    testing::Output<Sum> sum(count);
    ASSERT_TRUE(routine(source.data(), width, height, dx.data(), dy.data(),
                        withSum ? sum.data() : nullptr));
    EXPECT_TRUE(dx.guardsIntact());
    EXPECT_TRUE(dy.guardsIntact());
    EXPECT_TRUE(sum.guardsIntact());
    // std::int64_t holds every value of the 8-bit and 32-bit output types exactly, so routines
    // with different types can share one list and one comparison.
    planes.emplace_back(dx.data(), dx.data() + count);
    planes.emplace_back(dy.data(), dy.data() + count);
    planes.emplace_back(sum.data(), sum.data() + count);
}

TEST_P(ThreadCounts, GradientsAreTheSameForEveryThreadCount) {
    // The seed is fixed and the generator's sequence is laid down by the standard, so the engine
    // gives the same numbers in every run.
    std::mt19937 rng(8);
    for (const auto& size : kSizes) {
        const int width = size[0], height = size[1];
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const std::vector<std::uint8_t> source = randomImage<std::uint8_t>(rng, width, height);
        expectSameForEveryCount<Planes<std::int64_t>>(
            GetParam(),
            [&](Planes<std::int64_t>& planes) {
                // Each call adds dx, dy and sum, which makes 18 planes. A trace of "plane 13" is 4
                // x 3 + 1: the fifth call, computeGradient32 with the sum, and its dy.
                for (const bool withSum : {false, true}) {
                    gradientPlanes<std::int8_t, std::uint8_t>(computeGradient8, source, width,
                                                              height, withSum, planes);
                    gradientPlanes<std::int32_t, std::int32_t>(computeGradient32, source, width,
                                                               height, withSum, planes);
                    gradientPlanes<std::uint8_t, std::uint8_t>(computeGradient8Offset, source,
                                                               width, height, withSum, planes);
                }
            },
            [&](const Planes<std::int64_t>& expected, const Planes<std::int64_t>& got) {
                expectSamePlanes(expected, got, width, height);
            });
    }
}

template <typename T>
std::vector<std::int64_t> widened(const std::vector<T>& values) {
    return std::vector<std::int64_t>(values.begin(), values.end());
}

// The viewer's steps: smoothing, widening and the Laplacian of every mode with its views and
// extremes, for cache bands of one row, a few rows and the default.
struct PipelineResult {
    Planes<std::int64_t> planes;
    // Two entries for each Laplacian call, the minimum and then the maximum, in the order the
    // calls were made.
    std::vector<std::int32_t> extremes;
};

TEST_P(ThreadCounts, PipelineStepsAreTheSameForEveryThreadCount) {
    std::mt19937 rng(9);
    for (const auto& size : kSizes) {
        const int width = size[0], height = size[1];
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        // Wide values, so that the views clamp at both ends.
        const std::vector<std::uint8_t> source = randomImage<std::uint8_t>(rng, width, height);
        expectSameForEveryCount<PipelineResult>(
            GetParam(),
            [&](PipelineResult& result) {
                // A new pipeline for every thread count, so that no buffer or setting of an
                // earlier run can hide a difference.
                Pipeline pipeline;
                std::string error;
                ASSERT_TRUE(pipeline.attach(source.data(), source.size(), width, height, error));
                ASSERT_TRUE(pipeline.allocateBuffers(error));
                const std::size_t count = source.size();
                // Gives the buffer known contents: a pixel that one run fails to write keeps the
                // fill value and differs from a run that wrote something else there.
                std::fill_n(pipeline.smoothedInts.pixels, count, 0x5A5A5A5A);
                pipeline.smooth();
                pipeline.widen();
                result.planes.emplace_back(pipeline.smoothedImage.pixels,
                                           pipeline.smoothedImage.pixels + count);
                result.planes.emplace_back(pipeline.smoothedInts.pixels,
                                           pipeline.smoothedInts.pixels + count);
                for (const int rows : {1, 3, 0})
                    for (int mode = kFirstLaplacianMode; mode <= kLastLaplacianMode; ++mode) {
                        // The cache band height is set apart from the thread bands, so each of its
                        // three settings is combined with every mode and every thread count.
                        pipeline.bandRows = rows;
                        // Filled again before every call. Otherwise a pixel left out in this mode
                        // would still hold the previous mode's result and could pass as computed.
                        std::fill_n(pipeline.laplacianImage.pixels, count, 0x5A5A5A5A);
                        std::fill_n(pipeline.laplacianView.pixels, count, 0x5A);
                        std::fill_n(pipeline.magnitudeView.pixels, count, 0x5A);
                        const LaplacianExtremes extremes = pipeline.computeLaplacian(mode);
                        result.extremes.push_back(extremes.minimum);
                        result.extremes.push_back(extremes.maximum);
                        result.planes.emplace_back(pipeline.laplacianImage.pixels,
                                                   pipeline.laplacianImage.pixels + count);
                        result.planes.emplace_back(pipeline.laplacianView.pixels,
                                                   pipeline.laplacianView.pixels + count);
                        result.planes.emplace_back(pipeline.magnitudeView.pixels,
                                                   pipeline.magnitudeView.pixels + count);
                    }
            },
            [&](const PipelineResult& expected, const PipelineResult& got) {
                expectSamePlanes(expected.planes, got.planes, width, height);
                EXPECT_EQ(expected.extremes, got.extremes);
            });
    }
}

// Kernels of every shape the members treat apart: 3 x 3 (with the symmetric integer Laplacian
// the fast paths single out), wide, tall, and taller than the image and than any band.
struct KernelShape {
    int width, height;
    bool integer;  // small integer weights
};
constexpr KernelShape kKernelShapes[] = {{3, 3, true},  {3, 3, false}, {5, 5, false},
                                         {7, 1, false}, {1, 7, true},  {9, 11, false}};

std::vector<float> randomKernel(std::mt19937& rng, const KernelShape& shape) {
    // The weights are stored in one run, width x height of them. Callers also take the first width
    // and the first height weights as one-dimensional kernels, which fits as both sides are at
    // least 1.
    std::vector<float> kernel(static_cast<std::size_t>(shape.width) * shape.height);
    std::uniform_real_distribution<float> weight(-1.0f, 1.0f);
    std::uniform_int_distribution<int> small(-4, 4);
    for (float& w : kernel)
        w = shape.integer ? static_cast<float>(small(rng)) : weight(rng);
    // The random weights have already been drawn when the fixed ones replace them, so the
    // generator moves on as it does for any other integer kernel. The nine values add up to 0.
    if (shape.integer && shape.width == 3 && shape.height == 3) {
        const float laplacian[9] = {0, 1, 0, 1, -4, 1, 0, 1, 0};
        kernel.assign(laplacian, laplacian + 9);
    }
    return kernel;
}

// One member's output on a fresh sentinel-filled buffer; false results and writes outside the
// image fail the test.
template <typename T, typename Call>
std::vector<T> outputOf(std::size_t count, Call call) {
    testing::Output<T> out(count);
    // These checks are not fatal, because the function has to return a value; after a failure the
    // buffer is still handed back and compared.
    EXPECT_TRUE(call(out.data()));
    EXPECT_TRUE(out.guardsIntact());
    return out.values();
}

// T is the sample type and K the type of the kernel weights. Every T records three planes; float
// adds one for a total of four, and std::uint8_t adds three for a total of six.
template <typename T, typename K>
void expectConvolutionsTheSame(simd::Target target, std::mt19937& rng) {
    for (const auto& size : kSizes) {
        const int width = size[0], height = size[1];
        const std::vector<T> source = randomImage<T>(rng, width, height);
        const std::size_t count = source.size();
        for (const KernelShape& shape : kKernelShapes) {
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + ", kernel " +
                         std::to_string(shape.width) + " x " + std::to_string(shape.height));
            const std::vector<float> taps = randomKernel(rng, shape);
            // The weights are drawn as float and then converted, so the double kernel holds
            // exactly the values of the float one.
            const std::vector<K> kernel(taps.begin(), taps.end());
            // The vertical weights stay float even where K is double. A 9 x 11 shape takes the
            // first 11 of its 99 weights here and the first 9 for the horizontal pass; the 3 x 3
            // Laplacian gives 0, 1, 0 for both.
            const std::vector<float> vertical(taps.begin(), taps.begin() + shape.height);
            const std::vector<K> horizontal(kernel.begin(), kernel.begin() + shape.width);
            expectSameForEveryCount<Planes<T>>(
                target,
                [&](Planes<T>& planes) {
                    planes.push_back(outputOf<T>(count, [&](T* out) {
                        return convolveImage(source.data(), out, width, height, kernel.data(),
                                             shape.width, shape.height);
                    }));
                    planes.push_back(outputOf<T>(count, [&](T* out) {
                        return convolveSeparable(source.data(), out, width, height,
                                                 horizontal.data(), shape.width, vertical.data(),
                                                 shape.height);
                    }));
                    // The separable member in place: no band may overwrite rows that another
                    // band still reads.
                    std::vector<T> inPlace = source;
                    // The call overwrites its own source, so each run starts from a new copy;
                    // source itself must stay unchanged for the other members and the other thread
                    // counts.
                    EXPECT_TRUE(convolveSeparable(inPlace.data(), inPlace.data(), width, height,
                                                  horizontal.data(), shape.width, vertical.data(),
                                                  shape.height));
                    planes.push_back(inPlace);
                    // For other sample types the branch is dropped at compile time, so the member
                    // is called for std::uint8_t and float only.
                    if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, float>)
                        planes.push_back(outputOf<T>(count, [&](T* out) {
                            return convolveImageSourceOrder(source.data(), out, width, height,
                                                            kernel.data(), shape.width,
                                                            shape.height);
                        }));
                    if constexpr (std::is_same_v<T, std::uint8_t>) {
                        planes.push_back(outputOf<T>(count, [&](T* out) {
                            return convolveImageZoned(source.data(), out, width, height,
                                                      kernel.data(), shape.width, shape.height);
                        }));
                        // Conversion to an integer cuts off the fraction, so the whole weights of
                        // the integer shapes, from -4 to 4, pass through unchanged.
                        const std::vector<std::int32_t> integers(taps.begin(), taps.end());
                        planes.push_back(outputOf<T>(count, [&](T* out) {
                            return convolveImageZoned(source.data(), out, width, height,
                                                      integers.data(), 0.125f, shape.width,
                                                      shape.height);
                        }));
                    }
                },
                [&](const Planes<T>& expected, const Planes<T>& got) {
                    expectSamePlanes(expected, got, width, height);
                });
        }
    }
}

TEST_P(ThreadCounts, ConvolutionMembersAreTheSameForEveryThreadCount) {
    // One generator serves all five types in turn, so each type's images and kernels depend on the
    // draws before it; adding or moving a block changes the data of those that follow.
    std::mt19937 rng(11);
    {
        SCOPED_TRACE("8-bit");
        expectConvolutionsTheSame<std::uint8_t, float>(GetParam(), rng);
    }
    {
        SCOPED_TRACE("16-bit");
        expectConvolutionsTheSame<std::uint16_t, float>(GetParam(), rng);
    }
    {
        SCOPED_TRACE("32-bit");
        expectConvolutionsTheSame<std::int32_t, float>(GetParam(), rng);
    }
    {
        SCOPED_TRACE("float");
        expectConvolutionsTheSame<float, float>(GetParam(), rng);
    }
    {
        SCOPED_TRACE("double");
        expectConvolutionsTheSame<double, double>(GetParam(), rng);
    }
}

// The line member (runs of samples), the magnitude and the view pass on their own.
TEST_P(ThreadCounts, LineMagnitudeAndViewsAreTheSameForEveryThreadCount) {
    std::mt19937 rng(12);
    for (const int length : {1, 2, 7, 64, 301}) {
        SCOPED_TRACE("line of " + std::to_string(length));
        const std::vector<float> line = randomImage<float>(rng, length, 1);
        // 400 taps are more than the longest line of 301 samples, so the kernel reaches past both
        // ends of every line; 8 covers an even length.
        for (const int taps : {1, 3, 8, 400}) {
            const std::vector<float> kernel = randomImage<float>(rng, taps, 1);
            expectSameForEveryCount<std::vector<float>>(
                GetParam(),
                [&](std::vector<float>& out) {
                    out = outputOf<float>(line.size(), [&](float* d) {
                        return convolveLine(line.data(), d, length, kernel.data(), taps);
                    });
                },
                [&](const std::vector<float>& expected, const std::vector<float>& got) {
                    EXPECT_TRUE(sameImage(expected, got, length, 1));
                });
        }
    }
    // Also one image of several view chunks.
    std::vector<std::array<int, 2>> sizes;
    for (const auto& size : kSizes)
        sizes.push_back({size[0], size[1]});
    // 300 x 100 is 30000 samples, far more than the largest entry of kSizes, 64 x 71 with 4544.
    sizes.push_back({300, 100});
    for (const auto& size : sizes) {
        const int width = size[0], height = size[1];
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const std::vector<std::int32_t> dx = randomImage<std::int32_t>(rng, width, height);
        std::vector<std::int32_t> dy = randomImage<std::int32_t>(rng, width, height);
        // Mostly small values, so that the views take every level, not only the limits.
        std::vector<std::int32_t> laplacian = dy;
        // Every second value is brought into -399 to 399 with its sign kept, as -1000 becomes
        // -200; the values between keep their full range. The change is made on a copy, so dy
        // still feeds the magnitude unaltered.
        for (std::size_t i = 0; i < laplacian.size(); i += 2)
            laplacian[i] %= 400;
        const std::size_t count = dx.size();
        expectSameForEveryCount<PipelineResult>(
            GetParam(),
            [&](PipelineResult& result) {
                result.planes.push_back(
                    widened(outputOf<std::int32_t>(count, [&](std::int32_t* out) {
                        return gradientMagnitude(dx.data(), dy.data(), width, height, out);
                    })));
                testing::Output<std::uint8_t> view(count), magnitude(count);
                // This pass takes a plain number of samples and no width or height, so its work
                // may be divided in the middle of a row.
                const LaplacianExtremes extremes = deriveLaplacianViews(
                    laplacian.data(), view.data(), magnitude.data(), std::int64_t(count));
                EXPECT_TRUE(view.guardsIntact());
                EXPECT_TRUE(magnitude.guardsIntact());
                result.planes.emplace_back(view.data(), view.data() + count);
                result.planes.emplace_back(magnitude.data(), magnitude.data() + count);
                result.extremes = {extremes.minimum, extremes.maximum};
            },
            [&](const PipelineResult& expected, const PipelineResult& got) {
                expectSamePlanes(expected.planes, got.planes, width, height);
                EXPECT_EQ(expected.extremes, got.extremes);
            });
    }
}

// Several user threads at once, each with its own count: every result as with one thread.
TEST_F(ThreadsTest, CallsFromSeveralThreadsAtOnce) {
    std::mt19937 rng(10);
    const int width = 300, height = 900;  // large enough to split without forcing
    const std::vector<std::uint8_t> source = randomImage<std::uint8_t>(rng, width, height);
    const std::size_t count = source.size();
    setThreadCount(1);
    std::vector<std::int32_t> dx(count), dy(count), sum(count);
    // The single-thread reference is finished before any other thread starts; afterwards the
    // threads only read these three vectors, so they need no lock.
    ASSERT_TRUE(computeGradient32(source.data(), width, height, dx.data(), dy.data(), sum.data()));
    setThreadCount(0);
    std::vector<std::thread> users;
    std::atomic<int> mismatches{0};
    for (int user = 0; user < 4; ++user)
        users.emplace_back([&, user] {
            // user is captured by value because the loop changes it while threads are starting.
            // Everything else is captured by reference and outlives the threads, which are joined
            // before the test ends.
            for (int round = 0; round < 8; ++round) {
                // The first thread switches between 3 in even rounds and 0 in odd ones while the
                // other three are computing, so a change of count may fall into the middle of
                // their calls.
                if (user == 0) setThreadCount(round % 2 == 0 ? 3 : 0);
                // Outputs belong to one thread and one round; a band writing into another caller's
                // image would show up as a mismatch.
                std::vector<std::int32_t> gx(count), gy(count), gs(count);
                computeGradient32(source.data(), width, height, gx.data(), gy.data(), gs.data());
                if (gx != dx || gy != dy || gs != sum) ++mismatches;
            }
        });
    // Joining comes before the count is read, so every round of every thread is included.
    for (std::thread& user : users)
        user.join();
    EXPECT_EQ(mismatches, 0);
}

// Work set aside runs while the caller goes on (on the caller, at once, with one thread), and
// what it throws reaches wait() either way.
TEST_F(ThreadsTest, WorkAsideRunsBesideTheCallerAndPassesOnItsFailure) {
    setThreadCount(1);
    // A plain bool is enough: with one thread the work has already run on this thread when the
    // constructor returns, which is why it is checked without a wait().
    bool ran = false;
    {
        bands::Aside aside([&] { ran = true; });
        EXPECT_TRUE(ran);
    }
    setThreadCount(4);
    // The work can end only once the caller has gone past the constructor.
    // Plain values on either side of the hand-offs (for ThreadSanitizer's build).
    std::atomic<bool> callerPast{false};
    // Written before the work is handed over and read inside it, while sawCaller goes the other
    // way and may be read only after wait(). Neither is atomic, so both rely on the hand-over
    // itself for their ordering.
    int before = 1;
    bool sawCaller = false;
    {
        bands::Aside aside([&] {
            // If the work ran inside the constructor, callerPast could never become true and the
            // loop would not end. The ten-second limit turns that into a failed check.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!callerPast.load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            sawCaller = callerPast.load() && before == 1;
        });
        callerPast = true;
        aside.wait();
        EXPECT_TRUE(sawCaller);
    }
    for (int threads : {1, 4}) {
        setThreadCount(threads);
        // With one thread the work throws while the object is being built, with four perhaps on
        // another thread. In both cases the constructor returns normally and the exception is kept
        // for wait().
        bands::Aside aside([] { throw std::runtime_error("aside"); });
        EXPECT_THROW(aside.wait(), std::runtime_error) << threads;
        // The first wait() has used up the exception, so a second one returns quietly; if it threw
        // again, the exception would leave the test body and fail it.
        aside.wait();  // once only
    }
}

}  // namespace
}  // namespace edgeview
