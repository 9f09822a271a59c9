#pragma once

// The PNG encoder behind encodePng (internal): the filtered rows cut into strips of whole
// rows, each strip deflated on its own thread with the previous strip's last 32 KiB as its
// dictionary and ended by a sync flush (the last one by the stream's end), the strips joined
// into one zlib stream with their Adler-32 checksums combined, as pigz does. The strips
// follow from the picture's size alone, so the bytes are the same for every thread count.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace edgeview::imageio {

// The row filters of PNG (filter type 0 to 4), and Adaptive: each row the filter whose bytes,
// taken as signed, have the least sum of magnitudes (libpng's heuristic).
enum class PngFilter { None, Sub, Up, Average, Paeth, Adaptive };

// The defaults were chosen on the pictures edgetool writes (bench/png_filters.cpp): Average on
// every row is as small as the per-row heuristic there, and cheaper. Their filtered rows are
// noise with little that repeats, so coding runs only (level 1) makes files smaller than
// libpng's default (level 6, which searches for repeats) at a fifth of level 4's time.
struct PngSettings {
    int level = 1;  // 0 stored; 1 runs only (zlib's Z_RLE); 2 to 9 zlib's levels
    PngFilter filter = PngFilter::Average;
    // Rows a strip holds; 0: as many as make about kStripBytes of filtered rows.
    int stripRows = 0;
};

inline constexpr std::int64_t kStripBytes = 512 * 1024;

// The rows a strip of this picture holds.
int pngStripRows(int width, int channels, const PngSettings& settings);

// A PNG file of 8-bit pixels (channels 1, 3 or 4, rows top to bottom, rowStride bytes apart)
// into bytes. Refusals set error; memory running out throws std::bad_alloc.
bool encodePngStrips(const std::uint8_t* pixels, int width, int height, int channels,
                     std::size_t rowStride, const PngSettings& settings,
                     std::vector<std::uint8_t>& bytes, std::string& error);

// Several PNG files in one run: every strip of every image side by side, so that no thread
// waits at the end of one file while another is still to be made. files gets one file an
// image; false with error for the first image refused (nothing is encoded then).
struct PngImage {
    const std::uint8_t* pixels;
    int width;
    int height;
    int channels;
    std::size_t rowStride;
};
bool encodePngImages(const std::vector<PngImage>& images, const PngSettings& settings,
                     std::vector<std::vector<std::uint8_t>>& files, std::string& error);

// The filtered row (filter byte first, then width x channels bytes) of row, whose row above is
// previous (null for the first row). Exposed for the tests.
void filterPngRow(PngFilter filter, const std::uint8_t* row, const std::uint8_t* previous,
                  std::size_t rowBytes, int bytesPerPixel, std::uint8_t* out);

// libpng's own writer at its default settings: one zlib stream on one thread. The reference
// the strips are measured and tested against.
bool encodePngLibpng(const std::uint8_t* pixels, int width, int height, int channels,
                     std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace edgeview::imageio
