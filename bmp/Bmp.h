#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <edgeview/edgeview_export.h>

namespace edgeview {

// One bitmap image: its dimensions, two owned copies of its pixels and the reason of the
// last failure. An absent pixel array is an empty vector.
class EDGEVIEW_API Bmp {
  public:
    Bmp();
    Bmp(const Bmp& other);
    Bmp& operator=(const Bmp& other);
    Bmp(Bmp&& other) noexcept = default;
    Bmp& operator=(Bmp&& other) noexcept = default;
    ~Bmp();

    // Loads a BMP file (uncompressed, RLE8 or bit-field, 8 or more bits per pixel).
    // Always starts from the empty state; on failure the object stays empty and
    // lastError says why. Images of more than maxPixels() pixels are refused from the header.
    bool read(const char* path);
    // Writes a buffer of |height| rows of width * channels bytes (red first for 3 and 4
    // channels) as an uncompressed BMP; a negative height writes a top-down file. Changes
    // only lastError.
    bool write(const char* path, int width, int height, int channels, const unsigned char* pixels);
    void reset();
    // The header summary, five lines and an empty one; printHeader writes it to standard output.
    std::string headerSummary() const;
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

// Bmp::read from a file already open for reading (descriptor, which must be able to seek; it
// is read with pread and neither moved nor closed), or from a whole file held in memory. The
// same checks and messages as Bmp::read after it opens the file.
EDGEVIEW_API bool readBmp(int descriptor, Bmp& image);
EDGEVIEW_API bool decodeBmp(const std::uint8_t* bytes, std::size_t length, Bmp& image);

// The bytes of the uncompressed BMP file that Bmp::write stores for the same arguments (null
// pixels, a zero or negative width, a zero height and sizes past 31 bits are refused; error
// says why, in Bmp::write's words). bytes is replaced only on success.
EDGEVIEW_API bool encodeBmp(int width, int height, int channels, const unsigned char* pixels,
                            std::vector<std::uint8_t>& bytes, std::string& error);

// What encodeBmp stores before the rows (the headers, and the colour table of an 8-bit file),
// and the zero bytes that pad each row to 4; the same refusals. The rows follow, each
// width x channels bytes (blue, green, red order) and its padding, the last row first for a
// positive height.
EDGEVIEW_API bool encodeBmpHeader(int width, int height, int channels,
                                  std::vector<std::uint8_t>& header, int& rowPadding,
                                  std::string& error);

// Decodes BI_RLE8 codes from input (inputLength bytes) into output, rows of rowBytes bytes in
// the file's row order, outputLength bytes in all. End of line moves to the start of the next
// row; delta moves right and on by rows; bytes the codes never reach are left as they are.
// Returns true at the end-of-bitmap code; false for a null pointer, a code that would write
// past the output, or codes that end without end-of-bitmap (error says which; it is left
// as it was on success).
// Never reads past the input nor writes past outputLength bytes.
EDGEVIEW_API bool decodeRle8(const unsigned char* input, int inputLength, unsigned char* output,
                             int outputLength, int rowBytes, std::string& error);

// Reverses the order of rows of width * bytesPerPixel bytes in place.
EDGEVIEW_API void flipRows(unsigned char* pixels, int width, int rows, int bytesPerPixel);
// Exchanges the first and third byte of every pixel of a buffer of length bytes.
EDGEVIEW_API void swapRedBlue(unsigned char* pixels, int length, int bytesPerPixel);
// The letters R, G, B, A ordered from the largest mask to the smallest.
EDGEVIEW_API std::string componentOrder(std::uint32_t redMask, std::uint32_t greenMask,
                                        std::uint32_t blueMask, std::uint32_t alphaMask);
// Gray colour-table entries k, k, k, 0; never writes past length bytes.
EDGEVIEW_API void fillGrayPalette(unsigned char* palette, int length);
// How many of the 256 byte values occur among the first length bytes.
EDGEVIEW_API int countDistinctValues(const unsigned char* data, int length);

}  // namespace edgeview
