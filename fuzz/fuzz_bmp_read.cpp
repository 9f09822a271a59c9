// Bmp::read on arbitrary bytes. The input goes to an in-memory file (memfd) opened by path, so
// the reader runs exactly as it does on disk, without touching the disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bmp/Bmp.h"

namespace {

int memoryFile() {
    static const int fd = memfd_create("bmp-fuzz-input", 0);
    if (fd < 0) std::abort();
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = memoryFile();
    if (ftruncate(fd, 0) != 0) std::abort();
    for (std::size_t written = 0; written < size;) {
        const ssize_t n = pwrite(fd, data + written, size - written, static_cast<off_t>(written));
        if (n <= 0) std::abort();
        written += static_cast<std::size_t>(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    edgeview::Bmp image;
    if (image.read(path.c_str())) {
        // A loaded image holds what its fields promise.
        if (image.rgbPixels.size() != static_cast<std::size_t>(image.dataSize) ||
            image.filePixels.size() < image.rgbPixels.size() || image.width < 0 ||
            image.height < 0 || image.lastError != "No error.")
            std::abort();
        edgeview::Bmp copy(image);
        if (copy.rgbPixels != image.rgbPixels) std::abort();
    } else if (!image.filePixels.empty() || !image.rgbPixels.empty() || image.dataSize != 0 ||
               image.lastError == "No error.") {
        std::abort();
    }
    return 0;
}
