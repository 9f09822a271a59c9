// Bmp::read on arbitrary bytes. The input goes to an in-memory file (memfd) opened by path, so
// the reader runs exactly as it does on disk, without touching the disk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <edgeview/bmp/Bmp.h>
#include <edgeview/runtime/limits.h>
#include "fuzz/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int fd = edgeview::fuzz::memoryFile("bmp-fuzz-input");
    // RLE8 codes of a few bytes can declare as many pixels as the limit allows, each cleared
    // and copied: at the default 2^28 one run takes a second. A limit of 512 x 512 pixels
    // keeps every path (the limit's own refusal too) at a fraction of a millisecond.
    static const bool limited = (edgeview::setMaxPixels(std::int64_t{1} << 18), true);
    (void)limited;
    const std::string path = edgeview::fuzz::fill(fd, data, size);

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
