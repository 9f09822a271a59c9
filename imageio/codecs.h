#pragma once

// The codecs behind ImageFile.h, in one table (Codec), over one byte input (Input). The PNG
// and JPEG ones keep their library's setjmp frame inside one function whose locals are all
// trivial, so a longjmp never skips a destructor.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <edgeview/imageio/ImageFile.h>
#include <edgeview/runtime/byte_input.h>

namespace edgeview::imageio {

// The byte input every reader pulls from (runtime/byte_input.h).
using edgeview::DescriptorInput;
using edgeview::Input;
using edgeview::MemoryInput;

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

// Rows are decoded a band of this many at a time.
inline constexpr std::size_t kBandRows = 16;

// Where a decoder's rows go: the picture's own rows, colour turned gray first when asked
// (toGray's rule, row by row), so that the whole colour picture is never held. The picture is
// allocated at the first rows, once they are there, not on the header's word: those come in a
// band buffer, and the rest straight into the picture's rows where they can.
class RowSink {
  public:
    RowSink(Image& image, std::size_t width, std::size_t height, int channels, bool gray,
            const std::function<void()>* onFirstRows = nullptr);
    // Where row y can be decoded in place, lineBytes long: null before the picture is
    // allocated, when the rows are made gray, or when lineBytes is more than a row holds.
    std::uint8_t* place(std::size_t y, std::size_t lineBytes);
    // count rows from row y, decoded elsewhere (the first width x channels bytes of each),
    // copied or made gray into the picture, which the first of them allocate.
    void put(std::size_t y, const std::uint8_t* const* rows, std::size_t count);
    // The channels of the pixels kept: 1 when made gray.
    int channels() const { return gray_ ? 1 : channels_; }

  private:
    Image& image_;
    std::size_t width_;
    std::size_t height_;
    int channels_;
    bool gray_;
    const std::function<void()>* onFirstRows_;
};

// A band of rows outside the picture: contents unspecified.
using BandBuffer = std::unique_ptr<std::uint8_t[]>;
inline BandBuffer bandBuffer(std::size_t bytes) {
    return std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
}

// height rows of lineBytes each, decoded kBandRows at a time by readBand(rows, count), into
// the picture's rows where the sink allows, else into a band buffer handed to it; false as
// soon as readBand fails.
template <typename ReadBand>
bool decodeBands(std::size_t lineBytes, std::size_t height, RowSink& sink, ReadBand&& readBand) {
    BandBuffer band;
    std::uint8_t* rows[kBandRows];
    for (std::size_t y = 0; y < height; y += kBandRows) {
        const std::size_t count = std::min(kBandRows, height - y);
        const bool inPlace = sink.place(y, lineBytes) != nullptr;
        if (!inPlace && !band) band = bandBuffer(lineBytes * std::min(height, kBandRows));
        for (std::size_t i = 0; i < count; ++i)
            rows[i] = inPlace ? sink.place(y + i, lineBytes) : band.get() + i * lineBytes;
        if (!readBand(rows, count)) return false;
        if (!inPlace) sink.put(y, rows, count);
        // Once the rows go in place the first band's buffer is done with.
        if (inPlace) band.reset();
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
// Whether the block's first directory holds an Orientation tag; orientation is its value when
// that is valid (1 to 8), else 0. The first block with the tag decides, valid or not.
bool findExifOrientation(const std::uint8_t* tiff, std::size_t length, int& orientation);

// Turns the image upright for an EXIF orientation of 2 to 8 (1 and 0 leave it as it is).
void applyOrientation(Image& image, int orientation);

}  // namespace edgeview::imageio
