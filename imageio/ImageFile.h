#pragma once

// Pictures in the formats people have: BMP (through the library's own reader), PNG (libpng)
// and JPEG (libjpeg-turbo), read into 8-bit pixels, and encoded into memory. The format of a
// file is told by its first bytes, never by its name. Every file is opened once and read in
// order (pipes and FIFOs work); no picture of more than maxPixels() pixels is decoded.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <edgeview/bmp/Bmp.h>
#include <edgeview/edgeview_export.h>
#include <edgeview/runtime/image.h>

namespace edgeview {

enum class ImageFormat { Unknown, Bmp, Png, Jpeg };

// "BMP", "PNG", "JPEG" or "unknown".
EDGEVIEW_API const char* imageFormatName(ImageFormat format);

// The format whose signature the bytes start with: "BM", the eight PNG signature bytes, or
// the JPEG start-of-image marker FF D8 FF.
EDGEVIEW_API ImageFormat detectImageFormat(const std::uint8_t* bytes, std::size_t length);

// 8-bit samples; channels 1 (gray), 3 (red, green, blue) or 4 (and alpha); rows top to bottom
// with no padding, width x height x channels bytes. Moved, never copied: copyImage makes a copy
// where one is wanted.
using Image = ImageBuffer<std::uint8_t>;

// The image's pixels as a view (rows back to back); it lasts as long as the pixels do.
inline ImageView<const std::uint8_t> viewOf(const Image& image) {
    return image.view();
}

// Why a read failed, beside its message, for callers that map failures to their own kinds:
// the bytes are no picture the readers take (Invalid), the picture has more pixels than
// maxPixels() (TooLarge; PNG and JPEG), or the file could not be opened or read (Input).
// Memory running out is no failure of these: it is thrown as std::bad_alloc.
enum class ReadFailure { None, Invalid, TooLarge, Input };

// A decoded file: its format, its pixels and how the file stored them.
struct ImageFile {
    ImageFormat format = ImageFormat::Unknown;
    Image image;
    // The picture's size: image's, or the stored one after a ReadOptions::headerOnly read,
    // which leaves image empty.
    int width = 0;
    int height = 0;
    // BMP: the reader's bit count and data size (Bmp::printHeader's summary).
    int bitCount = 0;
    int dataSize = 0;
    // The channels the file's pixels decode to (image.channels(), unless ReadOptions::gray made
    // them one).
    int fileChannels = 0;
    // PNG and JPEG: the stored layout, e.g. "16-bit gray + alpha, interlaced".
    std::string storage;
    // The EXIF orientation the file gives (JPEG APP1, PNG eXIf), 1 to 8; 0 when it has none.
    int orientation = 0;
    // True when the pixels were turned upright by it.
    bool oriented = false;
    // After a failed read, why (everything else is left empty).
    ReadFailure failure = ReadFailure::None;
};

struct ReadOptions {
    // Keep the rows as the file stores them, ignoring its EXIF orientation.
    bool keepOrientation = false;
    // Read only as far as the header: format, size, channels, storage and orientation, with
    // no pixels (PNG and JPEG; BMP files are read whole). The size is the stored one.
    bool headerOnly = false;
    // Decode into one gray channel (toGray's rule). PNG and JPEG rows are made gray as they
    // come, so the colour picture is never held whole.
    bool gray = false;
    // PNG and JPEG: called once, on the reading thread, when the first rows are decoded and
    // the picture's storage is made, so that from then on its size is backed by data. For a
    // caller that prepares for the picture beside the decode (made on the header's word, a
    // small file claiming a huge picture would cost that memory for nothing).
    std::function<void()> onFirstRows;
};

// The format a file's first bytes name; Unknown when it names none or cannot be read.
EDGEVIEW_API ImageFormat detectImageFileFormat(const char* path);

// What a file that is neither BMP, PNG nor JPEG looks like by its first bytes: "TIFF",
// "WebP", "GIF", "PNM", "QOI", "HEIF/AVIF", or nullptr for none of them.
EDGEVIEW_API const char* recognisedOtherFormat(const std::uint8_t* bytes, std::size_t length);

// Reads a BMP, PNG or JPEG file, told by its first bytes, opening it once. A file that starts
// with "BM" gets the BMP reader's own messages; one that cannot be opened or read gets the
// BMP reader's "Failed to open a BMP file to read." with the system's reason after it; any
// other is refused as not a BMP, PNG or JPEG file, naming the format it looks like. The
// picture is turned upright by its EXIF orientation unless options.keepOrientation. On
// failure file is left empty and error says why, in a phrase that follows "PATH: ". Images of
// more than maxPixels() pixels are refused from their header, before anything is allocated.
// Memory running out is no refusal: std::bad_alloc reaches the caller (as from every routine
// of the library), with file left empty.
EDGEVIEW_API bool readImageFile(const char* path, ImageFile& file, std::string& error);
EDGEVIEW_API bool readImageFile(const char* path, ImageFile& file, const ReadOptions& options,
                                std::string& error);

// The same from a descriptor open for reading (standard input is 0), read from where it
// stands; it is not closed. A pipe is read in order; a BMP from a pipe is read into memory
// (its reader seeks), at most what an image of maxPixels() pixels can take.
EDGEVIEW_API bool readImage(int descriptor, ImageFile& file, const ReadOptions& options,
                            std::string& error);

// Decodes BMP, PNG or JPEG bytes held in memory.
EDGEVIEW_API bool decodeImage(const std::uint8_t* bytes, std::size_t length, ImageFile& file,
                              std::string& error);
EDGEVIEW_API bool decodeImage(const std::uint8_t* bytes, std::size_t length, ImageFile& file,
                              const ReadOptions& options, std::string& error);

// The pixels of a loaded Bmp: 8-bit images as one gray channel (the colour table is not
// read), 24- and 32-bit ones as 3 or 4 channels. Other bit counts are refused.
EDGEVIEW_API bool imageFromBmp(const Bmp& bmp, Image& image, std::string& error);

// One gray level per pixel: gray as it stands, colour through the luma weights 0.299, 0.587,
// 0.114 rounded to nearest; alpha is ignored.
EDGEVIEW_API bool toGray(const Image& image, std::vector<std::uint8_t>& gray, std::string& error);
// The same into gray, which holds width x height bytes and is written in full (so it need not
// be cleared first). Large images are converted in bands on the library's threads.
EDGEVIEW_API bool toGray(const Image& image, std::uint8_t* gray, std::string& error);
// The same from a view of rows back to back (1, 3 or 4 channels).
EDGEVIEW_API bool toGray(ImageView<const std::uint8_t> picture, std::uint8_t* gray,
                         std::string& error);

// Turns the image into one gray channel in place, by toGray's rule (a gray one stays as it
// is); the colour is released. False, the image unchanged, when it cannot be made gray.
EDGEVIEW_API bool makeGray(Image& image, std::string& error);

// What edgetool info shows: for BMP files Bmp::headerSummary, for the others the format,
// size, channels, stored layout and the EXIF orientation; lines end in a newline, then an
// empty line.
EDGEVIEW_API std::string imageSummary(const ImageFile& file);

// How pictures are encoded. The defaults are the ones edgetool and Python's imwrite use.
struct EncodeOptions {
    // The PNG level: 0 stored (no compression); 1 runs only (zlib's Z_RLE strategy, as
    // OpenCV's imwrite does), the fastest and, on photographs and the views made of them, as
    // small as libpng's default; 2 to 9 zlib's levels, which search ever harder for repeats
    // (that pays on drawn pictures, screenshots, text).
    int pngLevel = 1;
    // libjpeg's quality for JPEG files, 1 to 100.
    int jpegQuality = 90;
};

// Encodes 8-bit pixels (rows top to bottom, width x channels bytes each; channels 1, 3 or 4)
// as a PNG file in memory: 8-bit gray, RGB or RGBA. The rows are filtered and deflated in
// strips on the library's threads and joined into one zlib stream; the bytes depend on the
// pixels and the level alone, never on the thread count. On failure bytes is empty and error
// says why; memory running out throws std::bad_alloc.
EDGEVIEW_API bool encodePng(const std::uint8_t* pixels, int width, int height, int channels,
                            std::vector<std::uint8_t>& bytes, std::string& error);
EDGEVIEW_API bool encodePng(const std::uint8_t* pixels, int width, int height, int channels,
                            const EncodeOptions& options, std::vector<std::uint8_t>& bytes,
                            std::string& error);

// The same as a baseline JPEG file through libjpeg-turbo, at quality 1 to 100: one gray
// component for 1 channel, YCbCr (chroma halved both ways) for 3 and 4; alpha is not kept.
// Sides up to 65500 pixels.
EDGEVIEW_API bool encodeJpeg(const std::uint8_t* pixels, int width, int height, int channels,
                             int quality, std::vector<std::uint8_t>& bytes, std::string& error);

// Encodes in the format named: BMP (what Bmp::write stores for a negative height: a top-down
// file, so the rows read back as given), PNG or JPEG.
EDGEVIEW_API bool encodeImage(ImageFormat format, const std::uint8_t* pixels, int width, int height,
                              int channels, const EncodeOptions& options,
                              std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace edgeview
