// Outputs whose rows are stored from the picture they are in: written and compared without a
// copy of the whole file.
#include <fcntl.h>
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

// A file's contents in order, to fd. With write-back, each part of this size is handed to the
// disk as soon as it is in the page cache, so that the disk works while the rest is copied
// and the flush finds little left to wait for (one start at the end left it all to the flush).
constexpr std::size_t kWriteBackBytes = std::size_t{1} << 20;

class Sink {
  public:
    Sink(int fd, bool writeBack) : fd_(fd), writeBack_(writeBack) {}

    bool put(const std::uint8_t* bytes, std::size_t length) {
        while (length > 0) {
            const std::size_t part = writeBack_ ? std::min(length, kWriteBackBytes) : length;
            if (!writeAll(fd_, bytes, part)) return false;
            bytes += part;
            length -= part;
            written_ += part;
            if (written_ - started_ >= kWriteBackBytes) startWriteBack();
        }
        return true;
    }

    void finish() {
        if (written_ > started_) startWriteBack();
    }

  private:
    void startWriteBack() {
#ifdef SYNC_FILE_RANGE_WRITE
        // Only a start: the flush is what makes the file durable.
        if (writeBack_)
            sync_file_range(fd_, static_cast<off_t>(started_),
                            static_cast<off_t>(written_ - started_), SYNC_FILE_RANGE_WRITE);
#endif
        started_ = written_;
    }

    int fd_;
    bool writeBack_;
    std::size_t written_ = 0;
    std::size_t started_ = 0;
};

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

bool imageio::writeOutputTo(int fd, const FileOutput& output, bool startWriteBack) {
    Sink sink(fd, startWriteBack);
    if (!sink.put(output.bytes.data(), output.bytes.size())) return false;
    const ImageView<const std::uint8_t>& rows = output.rows;
    // Rows back to back in file order need no gathering: written from the picture itself.
    const bool written =
        !rows.empty() && rows.contiguous() && output.rowPadding == 0 &&
                (!output.bottomUp || rows.height == 1)
            ? sink.put(rows.pixels, static_cast<std::size_t>(rows.elementCount()))
            : forEachRowChunk(output, [&sink](const std::uint8_t* chunk, std::size_t length) {
                  return sink.put(chunk, length);
              });
    if (written) sink.finish();
    return written;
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
