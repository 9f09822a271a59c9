/*
 * Copying and clearing of a bitmap object, plus stand-alone helpers that work on raw pixel, mask
 * and palette data. The BMP reader calls flipRows to put bottom-up rows in top-down order, then
 * swapRedBlue on the copy kept as rgbPixels. The helpers keep no state between calls, and those
 * given a pointer return early on null or a length that is not positive.
 */
#include <edgeview/bmp/Bmp.h>

#include <algorithm>
#include <cstring>
#include <iostream>

namespace edgeview {

Bmp::Bmp() = default;
Bmp::~Bmp() = default;

Bmp::Bmp(const Bmp& other)
    : width(other.width),
      height(other.height),
      bitCount(other.bitCount),
      dataSize(other.dataSize),
      lastError(other.lastError) {
    // A copy holds exactly the image's dataSize bytes of each array the other has.
    auto copyImage = [this](const std::vector<unsigned char>& from) {
        // filePixels can be longer than dataSize, since the reader loads row padding into it too:
        // two rows of three 24-bit pixels take 24 stored bytes, of which a copy keeps 18. A
        // negative dataSize counts as 0 instead of becoming a huge unsigned length.
        const std::size_t n = dataSize > 0 ? static_cast<std::size_t>(dataSize) : 0;
        return std::vector<unsigned char>(from.begin(), from.begin() + std::min(n, from.size()));
    };
    filePixels = copyImage(other.filePixels);
    rgbPixels = copyImage(other.rgbPixels);
}

// The temporary is complete before it is moved in, so a failed allocation leaves this object
// unchanged.
Bmp& Bmp::operator=(const Bmp& other) {
    if (this == &other) return *this;
    *this = Bmp(other);
    return *this;
}

void Bmp::reset() {
    width = height = bitCount = dataSize = 0;
    filePixels = {};
    rgbPixels = {};
    lastError = "No error.";
}

std::string Bmp::headerSummary() const {
    return "===== Bmp =====\nWidth: " + std::to_string(width) +
           " pixels\nHeight: " + std::to_string(height) +
           " pixels\nBit Count: " + std::to_string(bitCount) +
           " bits\nData Size: " + std::to_string(dataSize) + " bytes\n\n";
}

void Bmp::printHeader() {
    std::cout << headerSummary() << std::flush;
}

void flipRows(unsigned char* pixels, int width, int rows, int bytesPerPixel) {
    // Multiplied in 64 bits, as the product of two ints can overflow an int.
    const std::int64_t rowBytes = static_cast<std::int64_t>(width) * bytesPerPixel;
    if (pixels == nullptr || rows <= 1 || rowBytes <= 0) return;
    const std::size_t length = static_cast<std::size_t>(rowBytes);
    std::vector<unsigned char> scratch(length);
    // With five rows, 0 and 4 then 1 and 3 trade places; the middle row stays.
    for (int i = 0; i < rows / 2; ++i) {
        unsigned char* top = pixels + static_cast<std::size_t>(i) * length;
        unsigned char* bottom = pixels + static_cast<std::size_t>(rows - 1 - i) * length;
        std::memcpy(scratch.data(), top, length);
        std::memcpy(top, bottom, length);
        std::memcpy(bottom, scratch.data(), length);
    }
}

void swapRedBlue(unsigned char* pixels, int length, int bytesPerPixel) {
    // Whole pixels of at least three bytes keep i + 2 inside the buffer.
    if (pixels == nullptr || bytesPerPixel < 3 || length <= 0 || length % bytesPerPixel != 0)
        return;
    for (int i = 0; i < length; i += bytesPerPixel)
        std::swap(pixels[i], pixels[i + 2]);
}

std::string componentOrder(std::uint32_t redMask, std::uint32_t greenMask, std::uint32_t blueMask,
                           std::uint32_t alphaMask) {
    std::string letters = "RGBA";
    std::uint32_t masks[4] = {redMask, greenMask, blueMask, alphaMask};
    // A sorting network of five compare-exchanges, largest mask first; ties keep their place.
    constexpr int kSteps[5][2] = {{0, 2}, {1, 3}, {0, 1}, {2, 3}, {1, 2}};
    // Masks 0xFF, 0xFF00, 0xFF0000, 0xFF000000 take the letters through BGRA, BARG, ABRG and ABGR,
    // where the last step changes nothing.
    for (const auto& step : kSteps) {
        if (masks[step[0]] < masks[step[1]]) {
            std::swap(masks[step[0]], masks[step[1]]);
            std::swap(letters[step[0]], letters[step[1]]);
        }
    }
    return letters;
}

void fillGrayPalette(unsigned char* palette, int length) {
    if (palette == nullptr || length <= 0) return;
    // An entry that does not fit is cut short at length.
    for (int i = 0; i < length; ++i)
        palette[i] = i % 4 == 3 ? 0 : static_cast<unsigned char>((i / 4) % 256);
}

int countDistinctValues(const unsigned char* data, int length) {
    if (data == nullptr || length <= 0) return 0;
    // One flag per byte value, so 7, 7, 9 counts as 2.
    bool seen[256] = {};
    for (int i = 0; i < length; ++i)
        seen[data[i]] = true;
    return static_cast<int>(std::count(std::begin(seen), std::end(seen), true));
}

}  // namespace edgeview
