#pragma once

// Colour to gray (internal): the luma rule of toGray, its vector kernel and its plain twin.
#include <cstdint>

namespace edgeview::imageio {

// gray[i] from the first three samples of pixel i (channels 3 or 4), for i in [begin, end):
// 0.299 r + 0.587 g + 0.114 b in double, summed left to right, plus 0.5, truncated.
void grayFromColourPlain(const std::uint8_t* pixels, int channels, std::uint8_t* gray,
                         std::int64_t begin, std::int64_t end);

// The same on the active vector target, in whole vectors; returns where it stopped (the plain
// twin finishes). Never called on the Scalar target.
std::int64_t grayFromColourVector(const std::uint8_t* pixels, int channels, std::uint8_t* gray,
                                  std::int64_t begin, std::int64_t end);

// The pixels [begin, end) on the active target: the vector kernel, then the plain twin.
void grayFromColour(const std::uint8_t* pixels, int channels, std::uint8_t* gray,
                    std::int64_t begin, std::int64_t end);

}  // namespace edgeview::imageio
