#pragma once

// Memory for buffers that are written soon after they are made: allocated, placed on
// transparent huge pages where the system offers them, and faulted in at once, so that the
// first pass over a buffer pays for its work and not for its page faults.
#include <cstddef>
#include <limits>
#include <new>

#include <edgeview/edgeview_export.h>

namespace edgeview {

// Buffers of at least this many bytes start on a huge-page boundary and are advised onto
// transparent huge pages (2 MiB on x86-64 and on aarch64 with 4 KiB pages).
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// bytes of resident memory (contents unspecified); throws std::bad_alloc when none is left.
// A zero size gives a unique pointer. Release it with releaseResident.
EDGEVIEW_API void* allocateResident(std::size_t bytes);
// Advises the whole huge pages inside [memory, memory + bytes) onto transparent huge pages,
// for storage from elsewhere (a vector's reserve) not yet written: its first writes then
// fault in a huge page each, not 512 small ones. Only a hint; nothing happens where it fails.
EDGEVIEW_API void adviseHugePages(void* memory, std::size_t bytes) noexcept;
// Releases memory from allocateResident; null is ignored.
EDGEVIEW_API void releaseResident(void* memory) noexcept;

// count elements of T, as allocateResident; a count whose bytes overflow throws
// std::bad_array_new_length, as new[] does.
template <typename T>
T* allocateResidentArray(std::size_t count) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T))
        throw std::bad_array_new_length();
    return static_cast<T*>(allocateResident(count * sizeof(T)));
}

}  // namespace edgeview
