// The EXIF Orientation tag and the turn it asks for.
#include <cstring>
#include <utility>

#include <edgeview/imageio/codecs.h>

namespace edgeview::imageio {
namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;

// Multi-byte values in the block's own byte order, each read only inside the block.
struct TiffBytes {
    const std::uint8_t* data;
    std::size_t length;
    bool bigEndian;

    bool u16(std::size_t at, std::uint16_t& value) const {
        if (at > length || length - at < 2) return false;
        value = bigEndian ? static_cast<std::uint16_t>(data[at] << 8 | data[at + 1])
                          : static_cast<std::uint16_t>(data[at + 1] << 8 | data[at]);
        return true;
    }
    bool u32(std::size_t at, std::uint32_t& value) const {
        std::uint16_t high, low;
        if (!u16(at, bigEndian ? high : low) || !u16(at + 2, bigEndian ? low : high)) return false;
        value = std::uint32_t{high} << 16 | low;
        return true;
    }
};

}  // namespace

bool findExifOrientation(const std::uint8_t* tiff, std::size_t length, int& orientation) {
    orientation = 0;
    if (tiff == nullptr || length < 8) return false;
    TiffBytes bytes{tiff, length, false};
    if (std::memcmp(tiff, "MM\0*", 4) == 0)
        bytes.bigEndian = true;
    else if (std::memcmp(tiff, "II*\0", 4) != 0)
        return false;
    // The first directory (the main picture's) holds the tag.
    std::uint32_t directory;
    std::uint16_t entries;
    if (!bytes.u32(4, directory) || !bytes.u16(directory, entries)) return false;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t entry = std::size_t{directory} + 2 + 12 * std::size_t{i};
        std::uint16_t tag;
        if (!bytes.u16(entry, tag)) return false;
        if (tag != kOrientationTag) continue;
        std::uint16_t type, value;
        std::uint32_t count;
        if (bytes.u16(entry + 2, type) && bytes.u32(entry + 4, count) &&
            bytes.u16(entry + 8, value) && type == kShortType && count == 1 && value >= 1 &&
            value <= 8)
            orientation = value;
        return true;
    }
    return false;
}

int exifOrientation(const std::uint8_t* tiff, std::size_t length) {
    int orientation = 0;
    findExifOrientation(tiff, length, orientation);
    return orientation;
}

void applyOrientation(Image& image, int orientation) {
    if (orientation < 2 || orientation > 8) return;
    const std::size_t width = static_cast<std::size_t>(image.width());
    const std::size_t height = static_cast<std::size_t>(image.height());
    const std::size_t channels = static_cast<std::size_t>(image.channels());
    if (width == 0 || height == 0) return;
    // 5 to 8 exchange the sides.
    const bool transposed = orientation >= 5;
    const std::size_t outWidth = transposed ? height : width;
    const std::size_t outHeight = transposed ? width : height;
    Image turned(static_cast<int>(outWidth), static_cast<int>(outHeight), image.channels());
    const std::uint8_t* const source = image.data();
    // Output pixel (x, y) comes from source pixel (sx, sy): for each orientation, the turn that
    // makes the stored picture upright.
    for (std::size_t y = 0; y < outHeight; ++y) {
        std::uint8_t* const row = turned.view().row(static_cast<int>(y));
        for (std::size_t x = 0; x < outWidth; ++x) {
            std::size_t sx = x, sy = y;
            switch (orientation) {
                case 2:  // mirrored left to right
                    sx = width - 1 - x;
                    break;
                case 3:  // turned half round
                    sx = width - 1 - x;
                    sy = height - 1 - y;
                    break;
                case 4:  // mirrored top to bottom
                    sy = height - 1 - y;
                    break;
                case 5:  // mirrored along the main diagonal
                    sx = y;
                    sy = x;
                    break;
                case 6:  // stored a quarter turn anticlockwise: turn it clockwise
                    sx = y;
                    sy = height - 1 - x;
                    break;
                case 7:  // mirrored along the other diagonal
                    sx = width - 1 - y;
                    sy = height - 1 - x;
                    break;
                default:  // 8: stored a quarter turn clockwise: turn it anticlockwise
                    sx = width - 1 - y;
                    sy = x;
                    break;
            }
            std::memcpy(row + x * channels, source + (sy * width + sx) * channels, channels);
        }
    }
    image = std::move(turned);
}

}  // namespace edgeview::imageio
