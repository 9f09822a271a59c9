#include <edgeview/runtime/resident.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include <edgeview/runtime/bands.h>

namespace edgeview {
namespace {

// A cache line: small buffers need no more.
constexpr std::size_t kSmallAlignment = 64;
// Huge pages a thread faults in at least: fewer are not worth handing off.
constexpr int kMinChunksPerThread = 2;

std::size_t pageBytes() {
    static const std::size_t bytes = [] {
        const long page = sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
    }();
    return bytes;
}

// A write to the first byte and to each later page start faults the range in (a huge page at
// its first write); volatile keeps the compiler from dropping the stores.
void touchPages(unsigned char* start, std::size_t bytes) {
    volatile unsigned char* touch = start;
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(start);
    const std::size_t step = pageBytes();
    for (std::size_t offset = 0; offset < bytes; offset += step - (address + offset) % step)
        touch[offset] = 0;
}

}  // namespace

void* allocateResident(std::size_t bytes) {
    const bool huge = bytes >= kHugePageBytes;
    void* memory = nullptr;
    // posix_memalign, not aligned new: free() releases it whatever the alignment was.
    if (posix_memalign(&memory, huge ? kHugePageBytes : kSmallAlignment, bytes ? bytes : 1) != 0)
        throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    // Only a hint: without transparent huge pages (or with them off) it fails, harmlessly,
    // and the buffer stays on ordinary pages.
    if (huge) madvise(memory, bytes, MADV_HUGEPAGE);
#endif
    // The system clears each page as it first comes in, which costs more than the work done
    // on it later: large buffers are faulted in by the library's threads side by side, a run
    // of huge pages each.
    unsigned char* start = static_cast<unsigned char*>(memory);
    const std::int64_t chunks =
        static_cast<std::int64_t>((bytes + kHugePageBytes - 1) / kHugePageBytes);
    if (chunks > INT_MAX) {
        touchPages(start, bytes);
        return memory;
    }
    bands::forEachBand(static_cast<int>(chunks), kMinChunksPerThread, [&](int first, int last) {
        const std::size_t from = static_cast<std::size_t>(first) * kHugePageBytes;
        const std::size_t to = std::min(bytes, static_cast<std::size_t>(last) * kHugePageBytes);
        touchPages(start + from, to - from);
    });
    return memory;
}

void adviseHugePages(void* memory, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t first = (start + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    const std::uintptr_t last = (start + bytes) / kHugePageBytes * kHugePageBytes;
    if (memory != nullptr && first < last)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)memory;
    (void)bytes;
#endif
}

void releaseResident(void* memory) noexcept {
    std::free(memory);
}

}  // namespace edgeview
