#include <edgeview/runtime/threads.h>

#include <sys/resource.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include <edgeview/runtime/bands.h>
#include <edgeview/runtime/dispatch.h>

#if EDGEVIEW_TSAN_ANNOTATIONS
#include <sanitizer/tsan_interface.h>
#endif

namespace edgeview {
namespace {

// Up to this many bands per thread, each no smaller than its routine's hand-off threshold:
// small bands keep every thread busy to the end of a memory-bound call (a thread slowed by
// other work on the machine holds up only its current band) and keep each band's rows in
// cache; the threshold keeps small images in few bands, where handing off costs more.
constexpr int kBandsPerThread = 16;
// No call asks for more than this; larger requests (and EDGEVIEW_THREADS values) are cut.
constexpr int kMaxThreads = 1024;
constexpr int kUnset = -1;

std::atomic<int> requestedCount{kUnset};
std::atomic<bool> splitEverything{false};

int fromEnvironment() {
    const char* text = std::getenv("EDGEVIEW_THREADS");
    if (text == nullptr) return 0;
    int count = 0;
    const char* end = text + std::strlen(text);
    const auto [rest, error] = std::from_chars(text, end, count);
    if (error != std::errc() || rest != end || count < 0) return 0;
    return std::min(count, kMaxThreads);
}

int requested() {
    int count = requestedCount.load(std::memory_order_relaxed);
    if (count != kUnset) return count;
    // The first reader decides; a setThreadCount racing with it wins either way.
    int expected = kUnset;
    requestedCount.compare_exchange_strong(expected, fromEnvironment(), std::memory_order_relaxed);
    return requestedCount.load(std::memory_order_relaxed);
}

int hardwareThreads() {
    // The threads of this process's affinity mask (taskset, cgroups), as TBB itself counts.
    static const int count = std::max(1, tbb::info::default_concurrency());
    return count;
}

// The most threads a run has had: their workers exist and cost nothing more.
std::atomic<int> threadsStarted{1};

// What one more worker thread takes of the address space: its stack, and the malloc arena
// glibc reserves for a new thread.
std::int64_t bytesPerNewThread() {
    const std::int64_t stack = static_cast<std::int64_t>(
        tbb::global_control::active_value(tbb::global_control::thread_stack_size));
    return stack + (std::int64_t{64} << 20);
}

// Under an address-space limit (ulimit -v) TBB ends the process when it cannot make a worker
// thread; a run asks only for the new threads the room left can hold (the same bits
// whatever the count). Without a limit, or where the room cannot be told, nothing changes.
int threadsThatFit(int threads) {
    const int started = threadsStarted.load(std::memory_order_relaxed);
    if (threads <= started) return threads;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return threads;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return threads;
    long long pages = 0;
    const bool known = std::fscanf(statm, "%lld", &pages) == 1;
    std::fclose(statm);
    if (!known) return threads;
    // A margin for what the run's own work allocates meanwhile.
    constexpr std::int64_t kMargin = std::int64_t{32} << 20;
    const std::int64_t room = static_cast<std::int64_t>(limit.rlim_cur) -
                              static_cast<std::int64_t>(pages) * sysconf(_SC_PAGESIZE) - kMargin;
    const std::int64_t more = std::max<std::int64_t>(room, 0) / bytesPerNewThread();
    return static_cast<int>(std::min<std::int64_t>(threads, started + more));
}

// Each user thread has its own arenas, one for each of the last few thread counts its calls
// used (a call takes no more threads than it has bands, so images of different sizes use
// different counts): user threads never wait for each other's slots, and no global_control is
// needed (which would change the limit for every thread of the process).
struct ThreadArena {
    int threads = 0;
    std::unique_ptr<tbb::task_arena> arena;
};
constexpr int kArenasPerThread = 4;
thread_local ThreadArena callerArenas[kArenasPerThread];
// Set while a band body runs, so that a routine called from a body does not split again.
thread_local bool insideBand = false;

// TBB is asked for no more threads than the process may run on (it would warn and cut them
// anyway) and than fit; the count asked is recorded as started.
int threadsToAsk(int wanted) {
    const int threads = threadsThatFit(std::min(wanted, hardwareThreads()));
    int started = threadsStarted.load(std::memory_order_relaxed);
    while (started < threads &&
           !threadsStarted.compare_exchange_weak(started, threads, std::memory_order_relaxed)) {
    }
    return threads;
}

tbb::task_arena& arenaFor(int threads) {
    // The most recently used first; a new count takes the place of the least recent.
    ThreadArena* arenas = callerArenas;
    int found = kArenasPerThread - 1;
    for (int i = 0; i < kArenasPerThread; ++i)
        if (arenas[i].threads == threads) {
            found = i;
            break;
        }
    if (arenas[found].threads != threads) {
        arenas[found].arena = std::make_unique<tbb::task_arena>(threads);
        arenas[found].threads = threads;
    }
    std::rotate(arenas, arenas + found, arenas + found + 1);
    return *arenas[0].arena;
}

// What TBB guarantees, told to ThreadSanitizer in its build: everything before a run happens
// before each of its bands, and each band before the run returns; and a thread that takes an
// arena slot comes after the slot's last holder, so per-slot scratch (threadSlot) handed from
// one thread to the next is ordered too. Nothing orders two bands that run at once, so races
// between them are still reported.
struct RunOrder {
    char start = 0;
    char end = 0;
#if EDGEVIEW_TSAN_ANNOTATIONS
    std::unique_ptr<char[]> slots;
    int slotCount = 0;
    char* slot() {
        const int index = tbb::this_task_arena::current_thread_index();
        return index >= 0 && index < slotCount ? &slots[index] : nullptr;
    }
#endif
};
inline void release([[maybe_unused]] char* token) {
#if EDGEVIEW_TSAN_ANNOTATIONS
    __tsan_release(token);
#endif
}
inline void acquire([[maybe_unused]] char* token) {
#if EDGEVIEW_TSAN_ANNOTATIONS
    __tsan_acquire(token);
#endif
}

// Marks the thread as inside a band for the band's duration (also when it throws).
struct BandScope {
    RunOrder& order;
    bool outer;
    explicit BandScope(RunOrder& o) : order(o), outer(insideBand) {
        acquire(&order.start);
#if EDGEVIEW_TSAN_ANNOTATIONS
        if (char* slot = order.slot()) acquire(slot);
#endif
        insideBand = true;
    }
    ~BandScope() {
        insideBand = outer;
#if EDGEVIEW_TSAN_ANNOTATIONS
        if (char* slot = order.slot()) release(slot);
#endif
        release(&order.end);
    }
};

}  // namespace

void setThreadCount(int count) {
    requestedCount.store(std::clamp(count, 0, kMaxThreads), std::memory_order_relaxed);
}

int threadCount() {
    const int count = requested();
    return count == 0 ? hardwareThreads() : count;
}

namespace bands {

int rowsForBytes(std::int64_t bytesPerRow, std::int64_t minBandBytes) {
    const std::int64_t perRow = std::max<std::int64_t>(bytesPerRow, 1);
    const std::int64_t rows = (minBandBytes + perRow - 1) / perRow;
    return static_cast<int>(std::clamp<std::int64_t>(rows, 1, 1 << 30));
}

Split split(int rows, int minRowsPerBand) {
    const int threads = insideBand ? 1 : threadCount();
    const int minRows =
        splitEverything.load(std::memory_order_relaxed) ? 1 : std::max(minRowsPerBand, 1);
    const int worthwhile = rows / minRows;
    if (threads <= 1 || worthwhile < 2) return {};
    // No more threads than bands: a thread with no band of its own costs its wake-up and
    // saves nothing (at 512², 3 bands on all 15 threads of a Zen 4 took 1.5 times as long as
    // on 3).
    const int count = std::min<std::int64_t>(worthwhile, std::int64_t{threads} * kBandsPerThread);
    return {count, std::min(threads, count)};
}

void run(int rows, Split split, Body body, const void* context) {
    if (rows <= 0) return;
    const int count = std::clamp(split.bands, 1, rows);
    if (count == 1 || split.threads <= 1 || insideBand) {
        body(context, 0, rows);
        return;
    }
    // Band i is rows [rows * i / count, rows * (i + 1) / count): fixed by the sizes alone.
    const auto bandStart = [rows, count](int i) {
        return static_cast<int>(std::int64_t{rows} * i / count);
    };
    RunOrder order;
#if EDGEVIEW_TSAN_ANNOTATIONS
    order.slotCount = split.threads;
    order.slots = std::make_unique<char[]>(split.threads);
#endif
    release(&order.start);
    // Also on the way out of a throwing band, so the caller's handler is ordered after it.
    struct Joined {
        RunOrder& order;
        ~Joined() { acquire(&order.end); }
    } joined{order};
    // The bands stay as split; fewer threads take more bands each.
    const int threads = threadsToAsk(split.threads);
    // A band's own exception passes as it is (the first one, the rest cancelled); any other is
    // oneTBB's, and the one it throws is a thread it could not start (pthread_create fails once
    // the address space is used up), which is memory running out: std::bad_alloc, as the
    // library's rule has it, never an exception the programs do not expect.
    struct BandFailed {};
    std::exception_ptr bandFailure;
    std::mutex failureLock;
    try {
        arenaFor(threads).execute([&] {
            tbb::parallel_for(
                tbb::blocked_range<int>(0, count, 1),
                [&](const tbb::blocked_range<int>& range) {
                    BandScope scope(order);
                    try {
                        for (int i = range.begin(); i != range.end(); ++i)
                            body(context, bandStart(i), bandStart(i + 1));
                    } catch (...) {
                        const std::lock_guard<std::mutex> lock(failureLock);
                        if (!bandFailure) bandFailure = std::current_exception();
                        throw BandFailed{};
                    }
                },
                tbb::simple_partitioner());
        });
    } catch (const BandFailed&) {
        std::rethrow_exception(bandFailure);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        if (bandFailure) std::rethrow_exception(bandFailure);
        throw std::bad_alloc();
    }
}

std::int64_t lastLevelCacheBytes() {
    static const std::int64_t bytes = [] {
        std::int64_t largest = 0;
        for (int i = 0; i < 8; ++i) {
            const std::string path =
                "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(i) + "/size";
            std::FILE* file = std::fopen(path.c_str(), "r");
            if (file == nullptr) continue;
            long long size = 0;
            char unit = 0;
            const int read = std::fscanf(file, "%lld%c", &size, &unit);
            std::fclose(file);
            if (read < 1 || size <= 0) continue;
            const std::int64_t found = unit == 'K' ? size << 10 : unit == 'M' ? size << 20 : size;
            largest = std::max(largest, found);
        }
        return largest > 0 ? largest : std::int64_t{32} << 20;
    }();
    return bytes;
}

void startWorkers() {
    simd::activeTarget();
    if (threadCount() <= 1 || insideBand) return;
    const int threads = threadsToAsk(threadCount());
    if (threads <= 1) return;
    // One task per thread, each waiting until all have arrived, so that none of them can take
    // a second one: every worker has then started. The wait is bounded in case oneTBB gives
    // fewer threads still.
    const int expected = threads;
    std::atomic<int> arrived{0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    try {
        arenaFor(threads).execute([&] {
            tbb::parallel_for(
                tbb::blocked_range<int>(0, expected, 1),
                [&](const tbb::blocked_range<int>&) {
                    arrived.fetch_add(1, std::memory_order_acq_rel);
                    while (arrived.load(std::memory_order_acquire) < expected &&
                           std::chrono::steady_clock::now() < deadline)
                        std::this_thread::yield();
                },
                tbb::simple_partitioner());
        });
    } catch (...) {
        // Threads that could not be started: the work runs on those there are.
    }
}

int threadSlot() {
    if (!insideBand) return 0;
    const int slot = tbb::this_task_arena::current_thread_index();
    return slot < 0 ? 0 : slot;
}

// An arena of its own, with one slot for a worker: the work never waits for the caller's
// runs, nor they for it, and no arena of the caller's is kept alive in it.
struct Aside::State {
    tbb::task_arena arena{2, 1};
    tbb::task_group group;
    std::function<void()> work;
    bool queued = false;
    bool waited = false;
    std::exception_ptr failure;  // what the work threw
    // ThreadSanitizer's view of the hand-offs: the caller's writes before the work, the
    // work's before wait() returns.
    char start = 0;
    char end = 0;

    void runWork() noexcept {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    }
};

Aside::Aside(std::function<void()> work) : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.work = std::move(work);
    if (threadCount() <= 1 || insideBand || threadsToAsk(2) < 2) {
        state.runWork();
        return;
    }
    // Enqueued, not spawned: a worker takes it up at once, the caller not being in the arena.
    // Where oneTBB cannot take it (no thread to be had), the work is done here and now.
    release(&state.start);
    try {
        state.arena.enqueue(state.group.defer([&state] {
            acquire(&state.start);
            struct Done {
                State& state;
                ~Done() { release(&state.end); }
            } done{state};
            state.runWork();
        }));
        state.queued = true;
    } catch (...) {
        state.runWork();
    }
}

Aside::~Aside() {
    try {
        wait();
    } catch (...) {
    }
}

void Aside::wait() {
    State& state = *state_;
    if (state.waited) return;
    state.waited = true;
    if (state.queued) {
        struct Joined {
            State& state;
            ~Joined() { acquire(&state.end); }
        } joined{state};
        // The work's own exceptions are kept in failure; one from here is oneTBB's (a thread
        // it could not start), memory running out as in run().
        try {
            state.arena.execute([&] { state.group.wait(); });
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            throw std::bad_alloc();
        }
    }
    if (state.failure) std::rethrow_exception(state.failure);
}

void setSplitEverything(bool on) {
    splitEverything.store(on, std::memory_order_relaxed);
}

}  // namespace bands
}  // namespace edgeview
