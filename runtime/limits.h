#pragma once

#include <cstdint>
#include <string>

#include <edgeview/edgeview_export.h>

// How large a picture the readers decode. A few bytes of RLE8 codes or of compressed PNG or
// JPEG data can declare gigapixels, so every reader checks the size its header declares
// against this limit before it allocates anything for the pixels. Like Pillow's and
// ImageMagick's, the limit counts pixels (whatever their channels) and the user may raise it.
namespace edgeview {

// The most elements one buffer of the raw-pointer routines may hold: their positions are
// 32-bit signed. It bounds what the filters and the pipeline take, whatever maxPixels() lets
// the readers decode (a limit raised past it reads the picture, which the pipeline refuses).
inline constexpr std::int64_t kMaxBufferElements = 0x7fffffff;

// 2^28 pixels: a 150-megapixel medium-format photograph loads.
inline constexpr std::int64_t kDefaultMaxPixels = std::int64_t{1} << 28;
// The most a limit may be set to: an 8-bit gray picture of this many pixels, with the 32-bit
// and float buffers the filters need beside it, still has sizes that fit their types.
inline constexpr std::int64_t kMaxSettablePixels = std::int64_t{1} << 40;

// At most this many pixels per decoded picture; values below 1 restore the default, values
// above kMaxSettablePixels are cut to it. Safe to call from any thread at any time.
EDGEVIEW_API void setMaxPixels(std::int64_t pixels);

// The limit in force. Until setMaxPixels is called, the default comes from the environment
// variable EDGEVIEW_MAX_PIXELS (read once, a decimal count of 1 or more; anything else means
// kDefaultMaxPixels).
EDGEVIEW_API std::int64_t maxPixels();

// The most work a JPEG's scans may ask for, in coefficient blocks decoded (each scan passes
// over the blocks of the components it holds): kJpegScanPassesAtLimit passes over the 8 x 8
// blocks of a picture of maxPixels() pixels, i.e. three full-size components passed over 16
// times each. Real progressive files pass 6 to 14 times over their blocks; a file of
// hundreds of scans over a large picture is refused before its scans are decoded.
inline constexpr std::int64_t kJpegScanPassesAtLimit = 48;
EDGEVIEW_API std::int64_t maxJpegScanBlocks();

// The refusal of a picture of width x height pixels over the limit: it names the size, the
// limit and how to raise it.
EDGEVIEW_API std::string pixelLimitMessage(std::uint64_t width, std::uint64_t height);

}  // namespace edgeview
