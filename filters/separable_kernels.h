#pragma once

// What the separable member's entry points (convolution_separable.cpp) share with its vector
// kernels (separable_float_kernels.cpp, separable_word_kernels.cpp). Internal to the library.
#include <algorithm>
#include <cstdint>
#include <vector>

namespace edgeview::separable {

// Positions and counts are formed in 64 bits so that no kernel length or image size can
// overflow them; the image itself is limited to 2^31 - 1 elements.
using Index = std::int64_t;

// The intermediate rows that destination row y combines, ascending: the top border, interior
// and bottom border groups in one formula. Outside the documented limits (height < 2 cy) the
// same clamping keeps to the rows that exist.
struct RowRange {
    Index first;
    Index last;
};
inline RowRange verticalRows(Index y, Index height, Index ny) {
    const Index cy = ny >> 1;
    return {std::max<Index>(0, y + cy - ny + 1), std::min<Index>(height - 1, y + cy)};
}

// A dyadic kernel: taps = numerators * 2^-shift.
struct DyadicTaps {
    std::vector<std::int16_t> numerators;
    int shift = 0;
    std::int64_t weight = 0;  // sum of |numerators|
};

constexpr Index kMaxWordTaps = 16;

// The kernels as the 16-bit integer path uses them: numerators, and for 3-tap kernels of the
// form (a, m, a) with non-negative numerators whose results never pass 255, a shorter form
// that adds the outer samples first and needs neither the magnitude nor the low-byte mask.
struct WordKernels {
    DyadicTaps x, y;
    bool nonNegative = false;  // sums in unsigned lanes, no magnitude needed
    bool symmetric3 = false;
    bool unitOuter = false;  // a = 1 in both kernels
    int shift = 0;
};

// The vector kernels, on the active target (never the Scalar one). Each computes destination
// rows [y0, y1) of a width x height image, reading the source rows those need; within the
// documented limits (width >= 2 (nx/2), height >= 2 (ny/2), ny > 0). Row y0 - 1 and above of
// the source are read, so a destination that is the source must be one band (0, height).
void separableRowsVector(const std::uint8_t* source, std::uint8_t* destination, Index width,
                         Index height, const float* horizontal, Index nx, const float* vertical,
                         Index ny, Index y0, Index y1);
void separableRowsVector(const std::uint16_t* source, std::uint16_t* destination, Index width,
                         Index height, const float* horizontal, Index nx, const float* vertical,
                         Index ny, Index y0, Index y1);
void separableRowsVector(const std::int32_t* source, std::int32_t* destination, Index width,
                         Index height, const float* horizontal, Index nx, const float* vertical,
                         Index ny, Index y0, Index y1);
void separableRowsVector(const float* source, float* destination, Index width, Index height,
                         const float* horizontal, Index nx, const float* vertical, Index ny,
                         Index y0, Index y1);
void separableRowsVector(const double* source, double* destination, Index width, Index height,
                         const double* horizontal, Index nx, const float* vertical, Index ny,
                         Index y0, Index y1);

// 8-bit images with kernels for which wordKernels() holds, in 16-bit integer lanes.
void bytesInWordsRowsVector(const std::uint8_t* source, std::uint8_t* destination, Index width,
                            Index height, const WordKernels& kernels, Index y0, Index y1);

// The kernel 1 2 1 both ways (unit outer taps, a shift of 4 to 15) on 8-bit images, for a
// destination apart from the source. Large destinations are stored past the caches where
// their rows allow it; the second form takes that choice from the caller (tests).
void binomialRowsVector(const std::uint8_t* source, std::uint8_t* destination, Index width,
                        Index height, int shift, Index y0, Index y1);
void binomialRowsVector(const std::uint8_t* source, std::uint8_t* destination, Index width,
                        Index height, int shift, Index y0, Index y1, bool stream);

}  // namespace edgeview::separable
