#pragma once

// Row bands for the library's routines (internal). A routine hands forEachBand its row count
// and the least number of rows a band must have to be worth another thread; the body computes
// destination rows [first, last) exactly as the whole-image pass would, so the split never
// changes a bit. Bands are disjoint, cover every row, and run on at most threadCount()
// threads; with one thread or too few rows the body runs once, on the calling thread, with
// [0, rows). A body called from inside a band runs on its own thread (no nested split).
// Exceptions thrown by a body reach the caller.
#include <cstdint>
#include <functional>
#include <memory>

namespace edgeview::bands {

// How a run of `rows` rows is split: into `bands` bands (1: the body runs once, on the
// calling thread) on at most `threads` threads. Decided once, from the thread count of the
// moment; a routine that must know the split beforehand (to prepare for it) takes one and
// runs with it, so a concurrent setThreadCount cannot change it in between.
struct Split {
    int bands = 1;
    int threads = 1;
};
Split split(int rows, int minRowsPerBand);

using Body = void (*)(const void* context, int first, int last);
void run(int rows, Split split, Body body, const void* context);

template <typename Fn>
void forEachBand(int rows, Split split, const Fn& fn) {
    run(
        rows, split,
        [](const void* context, int first, int last) {
            (*static_cast<const Fn*>(context))(first, last);
        },
        &fn);
}

template <typename Fn>
void forEachBand(int rows, int minRowsPerBand, const Fn& fn) {
    forEachBand(rows, split(rows, minRowsPerBand), fn);
}

// Which thread of a run split over several bands calls, from a band body: 0 to
// split.threads - 1 (0 on the calling thread). For state kept per thread, allocated before the
// run; meaningless for a run of one band (a body run inline may see an enclosing run's slot).
int threadSlot();

// The rows a band needs so that it moves at least minBandBytes: the unit in which routines
// state their hand-off threshold, given the bytes each row reads and writes.
int rowsForBytes(std::int64_t bytesPerRow, std::int64_t minBandBytes);

// The largest cache of the first CPU in bytes, as the kernel reports it (sysconf's figure is
// that of the whole host on some VMs: 384 MiB for a 32 MiB L3); 32 MiB where it cannot be
// told. Read once. For routines that store past the caches what would not stay in them.
std::int64_t lastLevelCacheBytes();

// For programs, once at start: starts the worker threads that the calling thread's runs use
// at the current thread count (oneTBB starts them lazily, at the first split, and that call
// would pay for it) and settles the vector target. Returns once every worker has run or after
// a short bound; computes nothing.
void startWorkers();

// Work done on one of the runtime's threads while the calling thread goes on with its own
// (on the calling thread itself, at once, when the thread count is 1): for a program to make
// ready what its single-threaded part will need next. wait() returns once the work is done
// and passes on what it threw; the destructor waits too (and drops what it threw).
class Aside {
  public:
    explicit Aside(std::function<void()> work);
    ~Aside();
    Aside(const Aside&) = delete;
    Aside& operator=(const Aside&) = delete;
    void wait();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Tests: while on, every routine splits down to bands of one row wherever there are threads
// to run them, whatever its minimum, so that small images cross every band edge.
void setSplitEverything(bool on);

}  // namespace edgeview::bands
