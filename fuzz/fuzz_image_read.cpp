// readImageFile on arbitrary bytes: PNG through libpng, JPEG through libjpeg-turbo, BMP through
// the library's reader. The input goes to an in-memory file (memfd) opened by path, so the
// whole reading path runs as it does on disk; then through a pipe, which must give the same
// outcome and the same pixels (a pipe is read in order only, a BMP from it into memory).
#include <fcntl.h>
#include <unistd.h>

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
    const bool fromFile = edgeview::readImageFile(path.c_str(), file, error);
    if (fromFile) {
        // A decoded image holds exactly what its size promises, and turns gray.
        const edgeview::Image& image = file.image;
        if (!image || image.width() != file.width || image.height() != file.height ||
            image.elementCount() !=
                std::int64_t{image.width()} * image.height() * image.channels() ||
            std::int64_t{image.width()} * image.height() > edgeview::maxPixels())
            std::abort();
        std::vector<std::uint8_t> gray;
        if (!edgeview::toGray(image, gray, error)) std::abort();
    } else if (error.empty() || file.image || file.format != edgeview::ImageFormat::Unknown) {
        std::abort();
    }

    int pipe[2];
    if (pipe2(pipe, O_CLOEXEC) != 0) std::abort();
    fcntl(pipe[1], F_SETPIPE_SZ, 1 << 20);
    // An input the pipe cannot hold whole (a -max_len past 1 MiB) would block the write.
    const int capacity = fcntl(pipe[1], F_GETPIPE_SZ);
    if (capacity > 0 && size <= static_cast<std::size_t>(capacity)) {
        for (std::size_t written = 0; written < size;) {
            const ssize_t n = write(pipe[1], data + written, size - written);
            if (n <= 0) std::abort();
            written += static_cast<std::size_t>(n);
        }
        close(pipe[1]);
        edgeview::ImageFile streamed;
        const bool fromPipe = edgeview::readImage(pipe[0], streamed, {}, error);
        if (fromPipe != fromFile || !edgeview::samePixels(streamed.image, file.image)) std::abort();
    } else {
        close(pipe[1]);
    }
    close(pipe[0]);
    return 0;
}
