#include "cli/common.h"

#include <cstring>

namespace edgeview::cli {

bool isHelp(const char* argument) {
    return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0;
}

bool toGray(const Bmp& image, std::vector<std::uint8_t>& gray, std::string& error) {
    const std::int64_t pixels = static_cast<std::int64_t>(image.width) * image.height;
    if (pixels < 0) {
        error = "the image has a negative size";
        return false;
    }
    if (image.bitCount == 8) {
        if (image.filePixels.size() < static_cast<std::size_t>(pixels)) {
            error = "the image holds fewer pixels than its size says";
            return false;
        }
        gray.assign(image.filePixels.begin(), image.filePixels.begin() + pixels);
        return true;
    }
    if (image.bitCount != 24 && image.bitCount != 32) {
        error = std::to_string(image.bitCount) +
                "-bit images are not supported here (8-, 24- and 32-bit ones are)";
        return false;
    }
    const int bytesPerPixel = image.bitCount / 8;
    if (image.rgbPixels.size() < static_cast<std::size_t>(pixels * bytesPerPixel)) {
        error = "the image holds fewer pixels than its size says";
        return false;
    }
    gray.resize(static_cast<std::size_t>(pixels));
    const unsigned char* rgb = image.rgbPixels.data();
    for (std::int64_t i = 0; i < pixels; ++i, rgb += bytesPerPixel) {
        const double luma = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
        const int level = static_cast<int>(luma + 0.5);
        gray[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(level > 255 ? 255 : level);
    }
    return true;
}

std::string joinPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    if (directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

}  // namespace edgeview::cli
