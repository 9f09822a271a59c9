#pragma once

// The bytes of a file as the readers pull them (the BMP reader, libpng, libjpeg): from memory
// or from an open descriptor, a pipe too. A descriptor is read 64 KiB at a time, so a decoder
// that asks for a few bytes at once makes no system call per request.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace edgeview {

class Input {
  public:
    virtual ~Input() = default;
    // Up to count bytes; 0 at the end of the file, -1 on a read error (errorNumber says which).
    virtual std::ptrdiff_t read(std::uint8_t* into, std::size_t count) = 0;
    // Bytes at an offset from the file's start, without moving the reading position; false
    // where the file cannot seek (a pipe).
    virtual bool canReadAt() const { return false; }
    virtual std::ptrdiff_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t count);
    // Exactly count bytes at offset, or false (at the end of the file or on an error).
    bool readAllAt(std::uint64_t offset, std::uint8_t* into, std::size_t count);
    // The file's length in bytes from its start; -1 where it cannot be told (a pipe).
    virtual std::int64_t size() const { return -1; }
    int errorNumber = 0;
};

class MemoryInput final : public Input {
  public:
    MemoryInput(const std::uint8_t* bytes, std::size_t length)
        : bytes_(bytes), length_(bytes != nullptr ? length : 0) {}
    std::ptrdiff_t read(std::uint8_t* into, std::size_t count) override;
    bool canReadAt() const override { return true; }
    std::ptrdiff_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) override;
    std::int64_t size() const override;

  private:
    const std::uint8_t* bytes_;
    std::size_t length_;
    std::size_t position_ = 0;
};

// What is left to read of a descriptor, after the bytes already taken from it (its
// signature); a seekable file also reads at offsets from start, where it was when first read.
// Its length is told for a regular file only.
class DescriptorInput final : public Input {
  public:
    static constexpr std::size_t kBufferBytes = std::size_t{1} << 16;
    DescriptorInput(int descriptor, const std::uint8_t* taken, std::size_t takenLength,
                    bool seekable, std::uint64_t start);
    std::ptrdiff_t read(std::uint8_t* into, std::size_t count) override;
    bool canReadAt() const override { return seekable_; }
    std::ptrdiff_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) override;
    std::int64_t size() const override;

  private:
    std::ptrdiff_t readDescriptor(std::uint8_t* into, std::size_t count);
    int descriptor_;
    bool seekable_;
    std::uint64_t start_;
    // Bytes read ahead, [begin_, end_) of buffer_; allocated at the first refill.
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace edgeview
