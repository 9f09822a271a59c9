// Outputs whose rows are stored from the picture they are in: written and compared without a
// copy of the whole file.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include <edgeview/imageio/file_output_steps.h>

namespace edgeview {
namespace {

// The whole buffer, through short writes and interruptions; false with errno set.
bool writeAll(int fd, const std::uint8_t* bytes, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Rows are gathered with their padding into a small buffer that stays in cache, a few hundred
// kilobytes a write.
constexpr std::size_t kRowChunkBytes = 256 << 10;

// Calls take(chunk, length) with the output's rows and padding, in file order.
template <typename Take>
bool forEachRowChunk(const FileOutput& output, Take&& take) {
    const ImageView<const std::uint8_t>& rows = output.rows;
    if (rows.empty()) return true;
    const std::size_t rowBytes = static_cast<std::size_t>(rows.rowElements());
    const std::size_t padding = static_cast<std::size_t>(output.rowPadding);
    std::vector<std::uint8_t> chunk;
    chunk.reserve(std::max(kRowChunkBytes, rowBytes + padding));
    for (int i = 0; i < rows.height; ++i) {
        const std::uint8_t* row = rows.row(output.bottomUp ? rows.height - 1 - i : i);
        if (chunk.size() + rowBytes + padding > chunk.capacity()) {
            if (!take(chunk.data(), chunk.size())) return false;
            chunk.clear();
        }
        chunk.insert(chunk.end(), row, row + rowBytes);
        chunk.insert(chunk.end(), padding, std::uint8_t{0});
    }
    return take(chunk.data(), chunk.size());
}

}  // namespace

bool imageio::writeOutputTo(int fd, const FileOutput& output) {
    if (!writeAll(fd, output.bytes.data(), output.bytes.size())) return false;
    const ImageView<const std::uint8_t>& rows = output.rows;
    // Rows back to back in file order need no gathering: written from the picture itself.
    if (!rows.empty() && rows.contiguous() && output.rowPadding == 0 &&
        (!output.bottomUp || rows.height == 1))
        return writeAll(fd, rows.pixels, static_cast<std::size_t>(rows.elementCount()));
    return forEachRowChunk(output, [fd](const std::uint8_t* chunk, std::size_t length) {
        return writeAll(fd, chunk, length);
    });
}

std::vector<std::uint8_t> FileOutput::contents() const {
    std::vector<std::uint8_t> all = bytes;
    forEachRowChunk(*this, [&all](const std::uint8_t* chunk, std::size_t length) {
        all.insert(all.end(), chunk, chunk + length);
        return true;
    });
    return all;
}

}  // namespace edgeview
