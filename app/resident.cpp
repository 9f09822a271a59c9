#include <edgeview/app/resident.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace edgeview {
namespace {

// A cache line: small buffers need no more.
constexpr std::size_t kSmallAlignment = 64;

std::size_t pageBytes() {
    static const std::size_t bytes = [] {
        const long page = sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
    }();
    return bytes;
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
    // A write to the first byte and to each later page start faults the whole buffer in (a
    // huge page at its first write); volatile keeps the compiler from dropping the stores.
    volatile unsigned char* touch = static_cast<unsigned char*>(memory);
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(memory);
    const std::size_t step = pageBytes();
    for (std::size_t offset = 0; offset < bytes; offset += step - (address + offset) % step)
        touch[offset] = 0;
    return memory;
}

void releaseResident(void* memory) noexcept {
    std::free(memory);
}

}  // namespace edgeview
