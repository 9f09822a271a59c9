#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace edgeview {

// One bitmap image: its dimensions, two owned copies of its pixels and the reason of the
// last failure. An absent pixel array is an empty vector.
class Bmp {
  public:
    Bmp();
    Bmp(const Bmp& other);
    Bmp& operator=(const Bmp& other);
    ~Bmp();

    // Loads a BMP file (uncompressed, RLE8 or bit-field, 8 or more bits per pixel).
    // Always starts from the empty state; on failure the object stays empty and
    // lastError says why.
    bool read(const char* path);
    // Writes a buffer of |height| rows of width * channels bytes (red first for 3 and 4
    // channels) as an uncompressed BMP; a negative height writes a top-down file. Changes
    // only lastError.
    bool write(const char* path, int width, int height, int channels, const unsigned char* pixels);
    void reset();
    void printHeader();

    int width = 0;
    int height = 0;
    int bitCount = 0;
    int dataSize = 0;
    // Rows top to bottom, no padding, components in the file's order.
    std::vector<unsigned char> filePixels;
    // The first dataSize bytes of filePixels, red and blue exchanged for 24 and 32 bits.
    std::vector<unsigned char> rgbPixels;
    std::string lastError = "No error.";
};

void flipRows(unsigned char* pixels, int width, int rows, int bytesPerPixel);
void swapRedBlue(unsigned char* pixels, int length, int bytesPerPixel);
std::string componentOrder(std::uint32_t redMask, std::uint32_t greenMask, std::uint32_t blueMask,
                           std::uint32_t alphaMask);
void fillGrayPalette(unsigned char* palette, int length);
int countDistinctValues(const unsigned char* data, int length);

}  // namespace edgeview
