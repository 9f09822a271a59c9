// readImageFile on arbitrary bytes: PNG through libpng, JPEG through libjpeg-turbo, BMP through
// the library's reader. The input goes to an in-memory file (memfd) opened by path, so the
// whole reading path runs as it does on disk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <edgeview/imageio/ImageFile.h>
#include <edgeview/runtime/limits.h>
#include <edgeview/runtime/threads.h>
#include "fuzz/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int fd = edgeview::fuzz::memoryFile("image-fuzz-input");
    // A picture of 4 megapixels decodes in milliseconds; the limits and budgets scale with it,
    // so the seeds in tests/data/image-hostile are made for it.
    // One worker, one core: the gray conversion of a large picture would otherwise wake
    // threads for its bands.
    static const bool limited =
        (edgeview::setMaxPixels(std::int64_t{1} << 22), edgeview::setThreadCount(1), true);
    (void)limited;
    const std::string path = edgeview::fuzz::fill(fd, data, size);

    edgeview::ImageFile file;
    std::string error;
    if (edgeview::readImageFile(path.c_str(), file, error)) {
        // A decoded image holds exactly what its size promises, and turns gray.
        const edgeview::Image& image = file.image;
        const std::size_t bytes = static_cast<std::size_t>(image.width) *
                                  static_cast<std::size_t>(image.height) *
                                  static_cast<std::size_t>(image.channels);
        if (image.width < 0 || image.height < 0 || image.pixels.size() != bytes ||
            static_cast<std::int64_t>(image.width) * image.height > edgeview::maxPixels())
            std::abort();
        std::vector<std::uint8_t> gray;
        if (!edgeview::toGray(image, gray, error)) std::abort();
    } else if (error.empty() || !file.image.pixels.empty() ||
               file.format != edgeview::ImageFormat::Unknown) {
        std::abort();
    }
    return 0;
}
