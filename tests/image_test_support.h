#pragma once

// Decoded pictures in tests: their pixels as a vector to compare with, and pictures made from
// one.
#include <cstdint>
#include <cstring>
#include <vector>

#include <edgeview/imageio/ImageFile.h>

namespace edgeview::testing {

inline std::vector<std::uint8_t> pixelsOf(const Image& image) {
    const std::uint8_t* first = image.data();
    return first == nullptr ? std::vector<std::uint8_t>{}
                            : std::vector<std::uint8_t>(first, first + image.elementCount());
}

// width x height x channels pixels, rows back to back.
inline Image imageOf(int width, int height, int channels, const std::vector<std::uint8_t>& pixels) {
    Image image(width, height, channels);
    if (!pixels.empty()) std::memcpy(image.data(), pixels.data(), pixels.size());
    return image;
}

}  // namespace edgeview::testing
