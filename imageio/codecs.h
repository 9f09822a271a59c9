#pragma once

// The codecs behind ImageFile.h, in one table (Codec), over one byte input (Input). The PNG
// and JPEG ones keep their library's setjmp frame inside one function whose locals are all
// trivial, so a longjmp never skips a destructor.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <edgeview/imageio/ImageFile.h>

namespace edgeview::imageio {

// The bytes of a file in order, as the codec libraries pull them: from memory or from an open
// descriptor (a pipe too), never more than asked for.
class Input {
  public:
    virtual ~Input() = default;
    // Up to count bytes; 0 at the end of the file, -1 on a read error (errorNumber says which).
    virtual std::ptrdiff_t read(std::uint8_t* into, std::size_t count) = 0;
    // Bytes at an offset from the file's start, without moving the reading position; false
    // where the file cannot seek (a pipe). Used to look ahead at a JPEG's scans.
    virtual bool canReadAt() const { return false; }
    virtual std::ptrdiff_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t count);
    // The whole file when it is held in memory; false otherwise.
    virtual bool inMemory(const std::uint8_t*&, std::size_t&) const { return false; }
    // A descriptor the file can be read from at any offset from its start (pread), or -1.
    virtual int descriptorFromStart() const { return -1; }
    int errorNumber = 0;
};

class MemoryInput final : public Input {
  public:
    MemoryInput(const std::uint8_t* bytes, std::size_t length) : bytes_(bytes), length_(length) {}
    std::ptrdiff_t read(std::uint8_t* into, std::size_t count) override;
    bool canReadAt() const override { return true; }
    std::ptrdiff_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) override;
    bool inMemory(const std::uint8_t*& bytes, std::size_t& length) const override {
        bytes = bytes_;
        length = length_;
        return true;
    }

  private:
    const std::uint8_t* bytes_;
    std::size_t length_;
    std::size_t position_ = 0;
};

// What is left to read of a descriptor, after the bytes already taken from it (its
// signature); a regular file also reads at offsets from start, where it was when first read.
class DescriptorInput final : public Input {
  public:
    DescriptorInput(int descriptor, const std::uint8_t* taken, std::size_t takenLength,
                    bool seekable, std::uint64_t start);
    std::ptrdiff_t read(std::uint8_t* into, std::size_t count) override;
    bool canReadAt() const override { return seekable_; }
    std::ptrdiff_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) override;
    int descriptorFromStart() const override { return seekable_ && start_ == 0 ? descriptor_ : -1; }

  private:
    int descriptor_;
    std::uint8_t taken_[16];
    std::size_t takenLength_;
    std::size_t takenPosition_ = 0;
    bool seekable_;
    std::uint64_t start_;
};

// The pixel bytes an image of this size and channel count needs, or -1 when it has more
// pixels than maxPixels() or cannot be held at all.
std::int64_t decodedBytes(std::uint64_t width, std::uint64_t height, int channels);

// The message, then the system's reason for errorNumber in brackets.
std::string withReason(const char* message, int errorNumber);

// Bmp::write's bytes for a picture, its rows top to bottom in the file as in the picture.
bool encodeBmpView(ImageView<const std::uint8_t> pixels, std::vector<std::uint8_t>& bytes,
                   std::string& error);

// The refusal of an image too large to decode, naming its size and the limit.
std::string tooLargeMessage(std::uint64_t width, std::uint64_t height);

// Decoded rows go a band at a time into storage reserved for the whole image, so no byte is
// written before the decoder produces it (nothing is zero-filled first).
inline constexpr std::size_t kBandRows = 16;

// Where a decoder's rows go: appended to pixels as they come, colour turned gray first when
// asked (toGray's rule, row by row), so that the whole colour picture is never held. The whole
// picture is reserved at the first rows, once they are there, not on the header's word.
class RowSink {
  public:
    RowSink(std::vector<std::uint8_t>& pixels, std::size_t width, std::size_t height, int channels,
            bool gray);
    // count rows, the first width x channels bytes of each.
    void append(const std::uint8_t* const* rows, std::size_t count);
    // The channels of the pixels kept: 1 when made gray.
    int channels() const { return gray_ ? 1 : channels_; }

  private:
    std::vector<std::uint8_t>& pixels_;
    std::size_t width_;
    std::size_t height_;
    int channels_;
    bool gray_;
    std::vector<std::uint8_t> grayRows_;
};

// height rows of lineBytes each, decoded kBandRows at a time by readBand(rows, count) into
// one band and handed to sink; false as soon as readBand fails.
template <typename ReadBand>
bool decodeBands(std::size_t lineBytes, std::size_t height, RowSink& sink, ReadBand&& readBand) {
    std::vector<std::uint8_t> band(lineBytes * std::min(height, kBandRows));
    std::uint8_t* rows[kBandRows];
    for (std::size_t y = 0; y < height; y += kBandRows) {
        const std::size_t count = std::min(kBandRows, height - y);
        for (std::size_t i = 0; i < count; ++i)
            rows[i] = band.data() + i * lineBytes;
        if (!readBand(rows, count)) return false;
        sink.append(rows, count);
    }
    return true;
}

// Decoders. With options.headerOnly they fill in everything but the pixels. The EXIF
// orientation found is put in file.orientation; it is not applied here.
bool decodePng(Input& input, const ReadOptions& options, ImageFile& file, std::string& error);
bool decodeJpeg(Input& input, const ReadOptions& options, ImageFile& file, std::string& error);
// BMP through the library's reader, with its own messages: in place from memory or from a
// descriptor it can read at offsets, else the rest of the stream read into memory first.
bool decodeBmpInput(Input& input, const ReadOptions& options, ImageFile& file, std::string& error);

// One format: how its files start, how they are decoded (the header alone with
// ReadOptions::headerOnly) and how 8-bit pixels are encoded into one (null where it is not).
struct Codec {
    ImageFormat format;
    bool (*matches)(const std::uint8_t* bytes, std::size_t length);
    bool (*decode)(Input& input, const ReadOptions& options, ImageFile& file, std::string& error);
    bool (*encode)(ImageView<const std::uint8_t> pixels, std::vector<std::uint8_t>& bytes,
                   std::string& error);
};

// The codec whose signature the bytes start with, or null.
const Codec* codecFor(const std::uint8_t* bytes, std::size_t length);
// The codec of a format, or null.
const Codec* codecOf(ImageFormat format);

// The Orientation tag (1 to 8) of an EXIF block in TIFF layout, or 0 when it has none.
int exifOrientation(const std::uint8_t* tiff, std::size_t length);

// Turns the image upright for an EXIF orientation of 2 to 8 (1 and 0 leave it as it is).
void applyOrientation(Image& image, int orientation);

}  // namespace edgeview::imageio
