// BMP files through the library's own reader (bmp/), handed over as the file's image.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <edgeview/bmp/bmp_input.h>
#include <edgeview/imageio/codecs.h>
#include <edgeview/imageio/gray.h>
#include <edgeview/runtime/limits.h>

namespace edgeview::imageio {
namespace {

// A BMP from a stream is held in memory whole, since its reader seeks: at most what a picture
// of the pixel limit can take at 4 bytes a pixel (row padding and RLE8 codes included), plus
// room for the headers and a colour table, and below the 2 GiB every BMP file is under.
constexpr std::int64_t kStreamedBmpExtraBytes = std::int64_t{1} << 20;
constexpr std::int64_t kMaxBmpFileBytes = std::numeric_limits<std::int32_t>::max();

std::int64_t maxStreamedBmpBytes() {
    return std::min(kMaxBmpFileBytes, 4 * maxPixels() + kStreamedBmpExtraBytes);
}

bool bmpLayout(const Bmp& bmp, int& channels, const std::vector<unsigned char>*& source,
               std::size_t& bytes, std::string& error) {
    if (bmp.width < 0 || bmp.height < 0) {
        error = "the image has a negative size";
        return false;
    }
    switch (bmp.bitCount) {
        case 8:
            channels = 1;
            source = &bmp.filePixels;
            break;
        case 24:
        case 32:
            channels = bmp.bitCount / 8;
            source = &bmp.rgbPixels;
            break;
        default:
            error = std::to_string(bmp.bitCount) +
                    "-bit images are not supported (8-, 24- and 32-bit ones are)";
            return false;
    }
    bytes = static_cast<std::size_t>(bmp.width) * static_cast<std::size_t>(bmp.height) *
            static_cast<std::size_t>(channels);
    if (source->size() < bytes) {
        error = "the image holds fewer pixels than its size says";
        return false;
    }
    return true;
}

// A Bmp the reader loaded, handed over as the file's image; for the header alone any depth
// the reader takes will do.
bool takeBmp(Bmp& bmp, const ReadOptions& options, ImageFile& file, std::string& error) {
    file.format = ImageFormat::Bmp;
    file.width = bmp.width;
    file.height = bmp.height;
    file.bitCount = bmp.bitCount;
    file.dataSize = bmp.dataSize;
    if (options.headerOnly) return true;
    // The reader's other copy goes first, so no more than two are held while the picture is
    // copied out.
    (bmp.bitCount == 8 ? bmp.rgbPixels : bmp.filePixels) = {};
    int channels = 0;
    const std::vector<unsigned char>* source = nullptr;
    std::size_t bytes = 0;
    if (!bmpLayout(bmp, channels, source, bytes, error)) return false;
    file.fileChannels = channels;
    // Colour asked as gray is made gray from the reader's rows, never copied as colour first.
    if (options.gray && channels != 1) {
        Image gray(bmp.width, bmp.height, 1);
        grayFromPicture(
            ImageView<const std::uint8_t>(source->data(), bmp.width, bmp.height, channels),
            gray.data());
        file.image = std::move(gray);
        return true;
    }
    return imageFromBmp(bmp, file.image, error);
}

// A stream for the BMP reader, which reads at offsets: held in memory, up to the streamed
// limit. A header the reader refuses is refused from the first bytes, and an uncompressed
// file is read only as far as its rows.
bool readStreamedBmp(Input& input, Bmp& bmp, std::string& error) {
    const std::int64_t limit = maxStreamedBmpBytes();
    constexpr std::size_t kHeaderBytes = 70;
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[DescriptorInput::kBufferBytes];
    std::int64_t needed = -1;
    bool headerChecked = false;
    for (;;) {
        std::size_t want = sizeof chunk;
        if (!headerChecked) want = kHeaderBytes - bytes.size();
        if (needed >= 0)
            want = static_cast<std::size_t>(
                std::min<std::int64_t>(want, needed - static_cast<std::int64_t>(bytes.size())));
        const std::ptrdiff_t got = want > 0 ? input.read(chunk, want) : 0;
        if (got < 0) {
            error = withReason("Failed to read the BMP file.", input.errorNumber);
            return false;
        }
        if (static_cast<std::int64_t>(bytes.size()) + got > limit) {
            error = "a BMP file read from a stream is held in memory, at most " +
                    std::to_string(limit) + " bytes for the limit of " +
                    std::to_string(maxPixels()) +
                    " pixels; --max-pixels N or EDGEVIEW_MAX_PIXELS=N raises it";
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (!headerChecked && (bytes.size() == kHeaderBytes || got == 0)) {
            headerChecked = true;
            if (!bmpStreamBytes(bytes.data(), bytes.size(), needed, error)) return false;
        }
        if (got == 0 || (needed >= 0 && static_cast<std::int64_t>(bytes.size()) >= needed)) break;
    }
    if (!decodeBmp(bytes.data(), bytes.size(), bmp)) {
        error = bmp.lastError;
        return false;
    }
    return true;
}

}  // namespace

bool decodeBmpInput(Input& input, const ReadOptions& options, ImageFile& file, std::string& error) {
    Bmp bmp;
    bool read = false;
    // The reader reads at offsets: memory and a regular file in place, a stream from memory.
    if (input.size() >= 0) {
        read = readBmp(input, bmp);
        if (!read) error = bmp.lastError;
    } else {
        read = readStreamedBmp(input, bmp, error);
    }
    return read && takeBmp(bmp, options, file, error);
}

// Bmp::write's bytes: rows top to bottom in the file, as in the picture.
bool encodeBmpView(ImageView<const std::uint8_t> pixels, std::vector<std::uint8_t>& bytes,
                   std::string& error) {
    if (!pixels.contiguous()) {
        error = "the rows of a picture to encode follow one another";
        return false;
    }
    return encodeBmp(pixels.width, -pixels.height, pixels.channels, pixels.pixels, bytes, error);
}

}  // namespace edgeview::imageio

namespace edgeview {

bool imageFromBmp(const Bmp& bmp, Image& image, std::string& error) {
    image = Image{};
    int channels = 0;
    const std::vector<unsigned char>* source = nullptr;
    std::size_t bytes = 0;
    if (!imageio::bmpLayout(bmp, channels, source, bytes, error)) return false;
    Image pixels(bmp.width, bmp.height, channels);
    if (bytes > 0) std::memcpy(pixels.data(), source->data(), bytes);
    image = std::move(pixels);
    return true;
}

}  // namespace edgeview
