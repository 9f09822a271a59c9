/*
 * Reads bytes in sequence or at a given offset, from memory or from a file descriptor. A read
 * returns the number of bytes delivered, which may be fewer than asked, 0 at the end and -1 on
 * failure. Sequential descriptor reads go through a buffer whose unread part is [begin_, end_) and
 * which may start out holding bytes taken earlier. Reads at an offset use pread, so they disturb
 * neither that buffer nor the descriptor's position.
 */
#include <edgeview/runtime/byte_input.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace edgeview {

// The answer of an input without random access; readAllAt then fails for any count above 0.
std::ptrdiff_t Input::readAt(std::uint64_t, std::uint8_t*, std::size_t) {
    return -1;
}

bool Input::readAllAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    while (count > 0) {
        const std::ptrdiff_t got = readAt(offset, into, count);
        // Reaching the end early is a failure like any error, and part of the range may already
        // have been written to into.
        if (got <= 0) return false;
        into += got;
        offset += static_cast<std::uint64_t>(got);
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

std::ptrdiff_t MemoryInput::read(std::uint8_t* into, std::size_t count) {
    const std::size_t n = std::min(count, length_ - position_);
    if (n > 0) std::memcpy(into, bytes_ + position_, n);
    position_ += n;
    return static_cast<std::ptrdiff_t>(n);
}

std::ptrdiff_t MemoryInput::readAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    // Also keeps the subtraction below from wrapping round.
    if (offset >= length_) return 0;
    const std::size_t n = std::min<std::size_t>(count, length_ - offset);
    std::memcpy(into, bytes_ + offset, n);
    return static_cast<std::ptrdiff_t>(n);
}

std::int64_t MemoryInput::size() const {
    return length_ > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())
               ? -1
               : static_cast<std::int64_t>(length_);
}

DescriptorInput::DescriptorInput(int descriptor, const std::uint8_t* taken, std::size_t takenLength,
                                 bool seekable, std::uint64_t start)
    : descriptor_(descriptor), seekable_(seekable), start_(start) {
    if (taken == nullptr || takenLength == 0) return;
    takenLength = std::min(takenLength, kBufferBytes);
    buffer_.reset(new std::uint8_t[kBufferBytes]);
    std::memcpy(buffer_.get(), taken, takenLength);
    end_ = takenLength;
}

std::ptrdiff_t DescriptorInput::readDescriptor(std::uint8_t* into, std::size_t count) {
    for (;;) {
        const ssize_t got = ::read(descriptor_, into, count);
        if (got >= 0) return got;
        if (errno != EINTR) {
            errorNumber = errno;
            return -1;
        }
    }
}

std::ptrdiff_t DescriptorInput::read(std::uint8_t* into, std::size_t count) {
    if (count == 0) return 0;
    // Refills only once the buffer is empty: with 10 bytes left, a request for 100 returns those
    // 10 without a system call.
    if (begin_ == end_) {
        // A request as large as the buffer goes straight to the caller's memory.
        if (count >= kBufferBytes) return readDescriptor(into, count);
        if (!buffer_) buffer_.reset(new std::uint8_t[kBufferBytes]);
        const std::ptrdiff_t got = readDescriptor(buffer_.get(), kBufferBytes);
        if (got <= 0) return got;
        begin_ = 0;
        end_ = static_cast<std::size_t>(got);
    }
    const std::size_t n = std::min(count, end_ - begin_);
    std::memcpy(into, buffer_.get() + begin_, n);
    begin_ += n;
    return static_cast<std::ptrdiff_t>(n);
}

std::ptrdiff_t DescriptorInput::readAt(std::uint64_t offset, std::uint8_t* into,
                                       std::size_t count) {
    if (!seekable_) return -1;
    // Compared by subtraction, so that start_ + offset can neither wrap nor exceed off_t in the
    // call below.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - start_) return 0;
    for (;;) {
        const ssize_t got = pread(descriptor_, into, count, static_cast<off_t>(start_ + offset));
        if (got >= 0) return got;
        if (errno != EINTR) {
            errorNumber = errno;
            return -1;
        }
    }
}

std::int64_t DescriptorInput::size() const {
    struct stat status {};
    // Pipes and devices have no meaningful st_size, so their length is reported as unknown, -1.
    if (!seekable_ || fstat(descriptor_, &status) != 0 || !S_ISREG(status.st_mode)) return -1;
    const auto length = static_cast<std::uint64_t>(status.st_size);
    // A file now shorter than start_ counts as empty.
    return length >= start_ ? static_cast<std::int64_t>(length - start_) : 0;
}

}  // namespace edgeview
