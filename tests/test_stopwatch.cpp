#include <edgeview/app/Stopwatch.h>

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

TEST(Stopwatch, RunningReadOutsDoNotGoBack) {
    Stopwatch watch;
    double previous = watch.elapsedNanoseconds();
    for (int i = 0; i < 1000; ++i) {
        const double now = watch.elapsedNanoseconds();
        EXPECT_GE(now, previous);
        previous = now;
    }
}

// Reads the running watch until it shows at least `nanoseconds` (bounded by a read count, so
// a clock that does not move fails instead of hanging).
double runFor(Stopwatch& watch, double nanoseconds) {
    double shown = watch.elapsedNanoseconds();
    for (long reads = 0; shown < nanoseconds && reads < 400000000L; ++reads)
        shown = watch.elapsedNanoseconds();
    return shown;
}

TEST(Stopwatch, StartRestartsFromNow) {
    // `whole` shares the start time; `watch` restarts after `before` has passed, so the
    // two stopped times differ by at least `before`, however the thread is scheduled.
    Stopwatch watch;
    Stopwatch whole = watch;
    const double before = runFor(watch, 20e6);
    ASSERT_GE(before, 20e6);
    watch.stop();
    watch.start();
    watch.stop();
    whole.stop();
    EXPECT_GE(whole.elapsedNanoseconds() - watch.elapsedNanoseconds(), before);
    EXPECT_GE(watch.elapsedNanoseconds(), 0.0);
    // Started again after a stop, the read-outs run once more.
    watch.start();
    EXPECT_GE(runFor(watch, 1e6), 1e6);
}

TEST(Stopwatch, CopiesCarryTheState) {
    Stopwatch watch;
    watch.stop();
    Stopwatch copy = watch;
    EXPECT_EQ(copy.elapsedNanoseconds(), watch.elapsedNanoseconds());
}

}  // namespace
