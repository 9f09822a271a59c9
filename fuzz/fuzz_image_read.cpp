// readImageFile on arbitrary bytes: PNG through libpng, JPEG through libjpeg-turbo, BMP through
// the library's reader. The input goes to an in-memory file (memfd) opened by path, so the
// whole reading path runs as it does on disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "imageio/ImageFile.h"

namespace {

int memoryFile() {
    static const int fd = memfd_create("image-fuzz-input", 0);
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

    edgeview::ImageFile file;
    std::string error;
    if (edgeview::readImageFile(path.c_str(), file, error)) {
        // A decoded image holds exactly what its size promises, and turns gray.
        const edgeview::Image& image = file.image;
        const std::size_t bytes = static_cast<std::size_t>(image.width) *
                                  static_cast<std::size_t>(image.height) *
                                  static_cast<std::size_t>(image.channels);
        if (image.width < 0 || image.height < 0 || image.pixels.size() != bytes ||
            static_cast<std::int64_t>(bytes) > edgeview::kMaxDecodedImageBytes)
            std::abort();
        std::vector<std::uint8_t> gray;
        if (!edgeview::toGray(image, gray, error)) std::abort();
    } else if (error.empty() || !file.image.pixels.empty() ||
               file.format != edgeview::ImageFormat::Unknown) {
        std::abort();
    }
    return 0;
}
