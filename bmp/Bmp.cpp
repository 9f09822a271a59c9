#include "bmp/Bmp.h"

#include <algorithm>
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
        const std::size_t n = dataSize > 0 ? static_cast<std::size_t>(dataSize) : 0;
        return std::vector<unsigned char>(from.begin(), from.begin() + std::min(n, from.size()));
    };
    filePixels = copyImage(other.filePixels);
    rgbPixels = copyImage(other.rgbPixels);
}

Bmp& Bmp::operator=(const Bmp& other) {
    if (this == &other) return *this;
    Bmp copy(other);
    width = copy.width;
    height = copy.height;
    bitCount = copy.bitCount;
    dataSize = copy.dataSize;
    filePixels = std::move(copy.filePixels);
    rgbPixels = std::move(copy.rgbPixels);
    lastError = std::move(copy.lastError);
    return *this;
}

void Bmp::reset() {
    width = height = bitCount = dataSize = 0;
    filePixels = {};
    rgbPixels = {};
    lastError = "No error.";
}

void Bmp::printHeader() {
    std::cout << "===== Bmp =====\n"
              << "Width: " << width << " pixels\n"
              << "Height: " << height << " pixels\n"
              << "Bit Count: " << bitCount << " bits\n"
              << "Data Size: " << dataSize << " bytes\n"
              << "\n"
              << std::flush;
}

bool Bmp::read(const char*) {
    reset();
    lastError = "Reading is not built yet.";
    return false;
}

bool Bmp::write(const char*, int, int, int, const unsigned char*) {
    lastError = "Writing is not built yet.";
    return false;
}

}  // namespace edgeview
