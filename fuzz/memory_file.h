#pragma once

// The fuzz input as an in-memory file (memfd) opened by path, so the readers run exactly as
// they do on disk, without touching the disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace edgeview::fuzz {

inline int memoryFile(const char* name) {
    const int fd = memfd_create(name, 0);
    if (fd < 0) std::abort();
    return fd;
}

// The bytes as the content of fd, and the path that opens it.
inline std::string fill(int fd, const std::uint8_t* data, std::size_t size) {
    if (ftruncate(fd, 0) != 0) std::abort();
    for (std::size_t written = 0; written < size;) {
        const ssize_t n = pwrite(fd, data + written, size - written, static_cast<off_t>(written));
        if (n <= 0) std::abort();
        written += static_cast<std::size_t>(n);
    }
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace edgeview::fuzz
