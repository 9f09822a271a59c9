#include "app/Stopwatch.h"

#include <gtest/gtest.h>

namespace {

using edgeview::Stopwatch;

TEST(Stopwatch, StopRightAfterConstructionIsSmallAndNonNegative) {
    Stopwatch watch;
    watch.stop();
    const double ns = watch.elapsedNanoseconds();
    EXPECT_GE(ns, 0.0);
    EXPECT_LT(ns, 1e9);
}

TEST(Stopwatch, StoppedReadOutsRepeatAndShareOneDifference) {
    Stopwatch watch;
    watch.start();
    volatile double sink = 0;
    for (int i = 0; i < 100000; ++i)
        sink = sink + i;
    watch.stop();
    const double ns = watch.elapsedNanoseconds();
    EXPECT_EQ(watch.elapsedMilliseconds(), watch.elapsedMilliseconds());
    // The read-outs are multiplications of the same integer difference by their factors.
    EXPECT_EQ(watch.elapsedMicroseconds(), ns * 0.001);
    EXPECT_EQ(watch.elapsedMilliseconds(), ns * 0.000001);
    EXPECT_EQ(watch.elapsedSeconds(), ns * 0.000000001);
    EXPECT_EQ(watch.elapsed(), watch.elapsedSeconds());
}

TEST(Stopwatch, RunningReadOutsDoNotGoBackAndStartRestarts) {
    Stopwatch watch;
    double previous = watch.elapsedNanoseconds();
    for (int i = 0; i < 1000; ++i) {
        const double now = watch.elapsedNanoseconds();
        EXPECT_GE(now, previous);
        previous = now;
    }
    watch.stop();
    const double stopped = watch.elapsedNanoseconds();
    watch.start();  // running again from a new start time
    watch.stop();
    EXPECT_LE(watch.elapsedNanoseconds(), stopped + 1e9);
    EXPECT_GE(watch.elapsedNanoseconds(), 0.0);
}

TEST(Stopwatch, CopiesCarryTheState) {
    Stopwatch watch;
    watch.stop();
    Stopwatch copy = watch;
    EXPECT_EQ(copy.elapsedNanoseconds(), watch.elapsedNanoseconds());
}

}  // namespace
