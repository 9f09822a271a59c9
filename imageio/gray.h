#pragma once

// Colour to gray (internal): the luma rule of toGray, its vector kernel and its plain twin.
#include <cstdint>

#include <edgeview/runtime/image.h>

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

// toGray's work: the rows of a picture of 1, 3 or 4 channels, rows back to back, into width x
// height gray bytes; large pictures in bands on the library's threads.
void grayFromPicture(ImageView<const std::uint8_t> picture, std::uint8_t* gray);

}  // namespace edgeview::imageio
