#pragma once

// The PNG and JPEG codecs behind ImageFile.h. Each keeps its library's setjmp frame inside
// one function whose locals are all trivial, so a longjmp never skips a destructor.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <edgeview/imageio/ImageFile.h>

namespace edgeview::imageio {

// The pixel bytes an image of this size and channel count needs, or -1 past the limit.
std::int64_t decodedBytes(std::uint64_t width, std::uint64_t height, int channels);

// The refusal of an image too large to decode, naming its size.
std::string tooLargeMessage(std::uint64_t width, std::uint64_t height, int channels);

bool decodePng(const std::uint8_t* bytes, std::size_t length, ImageFile& file, std::string& error);
bool decodeJpeg(const std::uint8_t* bytes, std::size_t length, ImageFile& file, std::string& error);

}  // namespace edgeview::imageio
