#pragma once

// The PNG and JPEG codecs behind ImageFile.h. Each keeps its library's setjmp frame inside
// one function whose locals are all trivial, so a longjmp never skips a destructor.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <edgeview/imageio/ImageFile.h>
#include <edgeview/runtime/byte_input.h>

namespace edgeview::imageio {

// The byte input every reader pulls from (runtime/byte_input.h).
using edgeview::DescriptorInput;
using edgeview::Input;
using edgeview::MemoryInput;

// The pixel bytes an image of this size and channel count needs, or -1 when it has more
// pixels than maxPixels() or cannot be held at all.
std::int64_t decodedBytes(std::uint64_t width, std::uint64_t height, int channels);

// The refusal of an image too large to decode, naming its size and the limit.
std::string tooLargeMessage(std::uint64_t width, std::uint64_t height);

// Decoded rows go a band at a time into storage reserved for the whole image, so no byte is
// written before the decoder produces it (nothing is zero-filled first).
inline constexpr std::size_t kBandRows = 16;

// Decoders. With options.headerOnly they fill in everything but the pixels. The EXIF
// orientation found is put in file.orientation; it is not applied here.
bool decodePng(Input& input, const ReadOptions& options, ImageFile& file, std::string& error);
bool decodeJpeg(Input& input, const ReadOptions& options, ImageFile& file, std::string& error);

// The Orientation tag (1 to 8) of an EXIF block in TIFF layout, or 0 when it has none.
int exifOrientation(const std::uint8_t* tiff, std::size_t length);
// Whether the block's first directory holds an Orientation tag; orientation is its value when
// that is valid (1 to 8), else 0. The first block with the tag decides, valid or not.
bool findExifOrientation(const std::uint8_t* tiff, std::size_t length, int& orientation);

// Turns the image upright for an EXIF orientation of 2 to 8 (1 and 0 leave it as it is).
void applyOrientation(Image& image, int orientation);

}  // namespace edgeview::imageio
