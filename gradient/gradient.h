#pragma once

#include <cstdint>

#include <edgeview/edgeview_export.h>

// Central-difference gradients of 8-bit gray images. The border of every output is 0.
namespace edgeview {

EDGEVIEW_API bool computeGradient8(const std::uint8_t* source, int width, int height,
                                   std::int8_t* dx, std::int8_t* dy, std::uint8_t* edgeSum);
EDGEVIEW_API bool computeGradient32(const std::uint8_t* source, int width, int height,
                                    std::int32_t* dx, std::int32_t* dy, std::int32_t* edgeSum);
EDGEVIEW_API bool computeGradient8Offset(const std::uint8_t* source, int width, int height,
                                         std::uint8_t* dx, std::uint8_t* dy, std::uint8_t* edgeSum);
EDGEVIEW_API bool gradientMagnitude(const std::int32_t* dx, const std::int32_t* dy, int width,
                                    int height, std::int32_t* magnitude);

// The interior passes behind the three routines above: they fill rows 1 to height - 2,
// columns 1 to width - 2, and do nothing when either size is below 3. They check no pointer
// and leave the border alone. Outputs must not overlap the source.
EDGEVIEW_API void gradient8Interior(const std::uint8_t* source, int width, int height,
                                    std::int8_t* dx, std::int8_t* dy);
EDGEVIEW_API void gradient8InteriorSum(const std::uint8_t* source, int width, int height,
                                       std::int8_t* dx, std::int8_t* dy, std::uint8_t* edgeSum);
EDGEVIEW_API void gradient32Interior(const std::uint8_t* source, int width, int height,
                                     std::int32_t* dx, std::int32_t* dy);
EDGEVIEW_API void gradient32InteriorSum(const std::uint8_t* source, int width, int height,
                                        std::int32_t* dx, std::int32_t* dy, std::int32_t* edgeSum);
EDGEVIEW_API void gradient8OffsetInterior(const std::uint8_t* source, int width, int height,
                                          std::uint8_t* dx, std::uint8_t* dy);
EDGEVIEW_API void gradient8OffsetInteriorSum(const std::uint8_t* source, int width, int height,
                                             std::uint8_t* dx, std::uint8_t* dy,
                                             std::uint8_t* edgeSum);

}  // namespace edgeview
