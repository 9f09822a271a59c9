#pragma once

// Pictures in the formats people have: BMP (through the library's own reader), PNG (libpng)
// and JPEG (libjpeg-turbo), read into 8-bit pixels; PNG encoded into memory. The format of a
// file is told by its first bytes, never by its name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <edgeview/bmp/Bmp.h>
#include <edgeview/edgeview_export.h>

namespace edgeview {

enum class ImageFormat { Unknown, Bmp, Png, Jpeg };

// "BMP", "PNG", "JPEG" or "unknown".
EDGEVIEW_API const char* imageFormatName(ImageFormat format);

// The format whose signature the bytes start with: "BM", the eight PNG signature bytes, or
// the JPEG start-of-image marker FF D8 FF.
EDGEVIEW_API ImageFormat detectImageFormat(const std::uint8_t* bytes, std::size_t length);

// 8-bit samples; channels 1 (gray), 3 (red, green, blue) or 4 (and alpha); rows top to bottom
// with no padding, width x height x channels bytes.
struct Image {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<std::uint8_t> pixels;
};

// A decoded file: its format, its pixels and how the file stored them.
struct ImageFile {
    ImageFormat format = ImageFormat::Unknown;
    Image image;
    // BMP: the reader's bit count and data size (Bmp::printHeader's summary).
    int bitCount = 0;
    int dataSize = 0;
    // PNG and JPEG: the stored layout, e.g. "16-bit gray + alpha, interlaced".
    std::string storage;
};

// The format a file's first bytes name; Unknown when it names none or cannot be read.
EDGEVIEW_API ImageFormat detectImageFileFormat(const char* path);

// Reads a PNG or JPEG file (told by its signature); any other file goes to Bmp::read, whose
// messages stand (also for a file that cannot be opened). On failure file is left empty and
// error says why, in a phrase that follows "PATH: ". Never more than kMaxDecodedImageBytes
// of pixels are allocated: larger images are refused from their header. Memory running out
// is no refusal: std::bad_alloc reaches the caller (as from every routine of the library).
EDGEVIEW_API bool readImageFile(const char* path, ImageFile& file, std::string& error);

// Decodes PNG or JPEG bytes held in memory (BMP data are read from files, by Bmp::read).
EDGEVIEW_API bool decodeImage(const std::uint8_t* bytes, std::size_t length, ImageFile& file,
                              std::string& error);

// The pixels of a loaded Bmp: 8-bit images as one gray channel (the colour table is not
// read), 24- and 32-bit ones as 3 or 4 channels. Other bit counts are refused.
EDGEVIEW_API bool imageFromBmp(const Bmp& bmp, Image& image, std::string& error);

// One gray level per pixel: gray as it stands, colour through the luma weights 0.299, 0.587,
// 0.114 rounded to nearest; alpha is ignored.
EDGEVIEW_API bool toGray(const Image& image, std::vector<std::uint8_t>& gray, std::string& error);

// What edgetool info shows: for BMP files Bmp::headerSummary, for the others the format,
// size, channels and stored layout; lines end in a newline, then an empty line.
EDGEVIEW_API std::string imageSummary(const ImageFile& file);

// Encodes 8-bit pixels (rows top to bottom, width x channels bytes each; channels 1, 3 or 4)
// as a PNG file in memory.
EDGEVIEW_API bool encodePng(const std::uint8_t* pixels, int width, int height, int channels,
                            std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace edgeview
