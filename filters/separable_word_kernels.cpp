// The separable member's exact 16-bit integer path for 8-bit images with dyadic kernels, on
// Highway: one body for every target. When every tap is m * 2^-e with a small integer m, the
// float arithmetic makes no rounding at all, and the same values come out of 16-bit integer
// arithmetic on the numerators, in any order, with the conversion done as a rounding shift
// (convolution_separable.cpp decides when that holds). Pixels are widened to 16-bit lanes in
// the order packUnsignedBytes undoes (runtime/pack-inl.h); intermediate rows keep that order.
// The smoothing's kernel, 1 2 1 both ways, has a shorter form of its own (binomial_kernels.cpp).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "edgeview/filters/separable_word_kernels.cpp"
#include <edgeview/runtime/simd_targets.h>  // before any Highway header

#include <hwy/cache_control.h>
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include <edgeview/filters/separable_kernels.h>
#include <edgeview/runtime/pack-inl.h>

HWY_BEFORE_NAMESPACE();
namespace edgeview::HWY_NAMESPACE {
namespace {

using separable::Index;
using separable::WordKernels;

// Bytes in whole vectors, 16-bit lanes for the arithmetic (wrapping, as the bounds allow).
using BytesTag = hn::ScalableTag<std::uint8_t>;
using WordsTag = hn::Repartition<std::int16_t, BytesTag>;
using Words = hn::VFromD<WordsTag>;

HWY_INLINE Words lowerWords(BytesTag d8, hn::VFromD<BytesTag> bytes) {
    return hn::BitCast(WordsTag(), widenLowerBytes(d8, bytes));
}
HWY_INLINE Words upperWords(BytesTag d8, hn::VFromD<BytesTag> bytes) {
    return hn::BitCast(WordsTag(), widenUpperBytes(d8, bytes));
}

// (v + bias) >> shift in unsigned 16-bit lanes.
HWY_INLINE Words roundShift(Words v, Words bias, int shift) {
    const hn::RebindToUnsigned<WordsTag> du;
    return hn::BitCast(WordsTag(), hn::ShiftRightSame(hn::BitCast(du, hn::Add(v, bias)), shift));
}

HWY_INLINE Words roundingBias(int shift) {
    return hn::Set(WordsTag(), static_cast<std::int16_t>(shift > 0 ? 1 << (shift - 1) : 0));
}

// Stores one block of result bytes, the last one of a row only up to the width.
HWY_INLINE void storeBlock(std::uint8_t* out, Index x, Index width, Words low, Words high) {
    const BytesTag d8;
    const auto bytes = packUnsignedBytes(WordsTag(), low, high);
    const Index block = static_cast<Index>(hn::Lanes(d8));
    if (x + block <= width) {
        hn::StoreU(bytes, d8, out + x);
    } else {
        HWY_ALIGN std::uint8_t tail[HWY_MAX_BYTES];
        hn::StoreU(bytes, d8, tail);
        std::memcpy(out + x, tail, static_cast<std::size_t>(width - x));
    }
}

// Horizontal pass of one row of numerators from a zero-padded copy of the source row (the
// padding stands for the left-out taps: adding exact zeros changes nothing). padded[x + n-1-j]
// is sample x + cx - j.
template <int fixedTaps>
void horizontalWords(const std::uint8_t* padded, std::int16_t* out, Index span,
                     const std::int16_t* numerators, Index n) {
    const BytesTag d8;
    const WordsTag d16;
    const Index count = fixedTaps ? fixedTaps : n;
    const Index half = static_cast<Index>(hn::Lanes(d16));
    for (Index x = 0; x < span; x += 2 * half) {
        auto bytes = hn::LoadU(d8, padded + x + count - 1);
        auto tap = hn::Set(d16, numerators[0]);
        Words low = hn::Mul(lowerWords(d8, bytes), tap);
        Words high = hn::Mul(upperWords(d8, bytes), tap);
        for (Index j = 1; j < count; ++j) {
            bytes = hn::LoadU(d8, padded + x + count - 1 - j);
            tap = hn::Set(d16, numerators[j]);
            low = hn::Add(low, hn::Mul(lowerWords(d8, bytes), tap));
            high = hn::Add(high, hn::Mul(upperWords(d8, bytes), tap));
        }
        hn::StoreU(low, d16, out + x);
        hn::StoreU(high, d16, out + x + half);
    }
}

// The symmetric 3-tap sum (a, m, a) of three vectors: (first + last) * a + centre * m, with
// the multiplication by a left out when a = 1.
template <bool unitOuter>
HWY_INLINE Words symmetric3(Words first, Words centre, Words last, Words outer, Words middle) {
    Words sum = hn::Add(first, last);
    if constexpr (!unitOuter) sum = hn::Mul(sum, outer);
    return hn::Add(sum, hn::Mul(centre, middle));
}

// Horizontal numerators of one block of bytes, padded[x .. x + 2 + block), in its two halves.
template <bool unitOuter>
HWY_INLINE void horizontalBlock3(const std::uint8_t* padded, Words outer, Words middle, Words& low,
                                 Words& high) {
    const BytesTag d8;
    const auto left = hn::LoadU(d8, padded), centre = hn::LoadU(d8, padded + 1),
               right = hn::LoadU(d8, padded + 2);
    low = symmetric3<unitOuter>(lowerWords(d8, left), lowerWords(d8, centre), lowerWords(d8, right),
                                outer, middle);
    high = symmetric3<unitOuter>(upperWords(d8, left), upperWords(d8, centre),
                                 upperWords(d8, right), outer, middle);
}

template <bool unitOuter>
void horizontalSymmetric3(const std::uint8_t* padded, std::int16_t* out, Index span,
                          const std::int16_t* numerators) {
    const WordsTag d16;
    const Words outer = hn::Set(d16, numerators[0]), middle = hn::Set(d16, numerators[1]);
    const Index half = static_cast<Index>(hn::Lanes(d16));
    for (Index x = 0; x < span; x += 2 * half) {
        Words low, high;
        horizontalBlock3<unitOuter>(padded + x, outer, middle, low, high);
        hn::StoreU(low, d16, out + x);
        hn::StoreU(high, d16, out + x + half);
    }
}

// One destination row from `count` rows of numerators in ascending order: the magnitude
// (sums of non-negative numerators are unsigned and have none), the rounding shift and the
// low byte.
template <int fixedTaps, bool nonNegative>
void verticalWords(const std::int16_t* const* rows, const std::int16_t* numerators, Index n,
                   std::uint8_t* out, Index width, int shift) {
    const WordsTag d16;
    const Index count = fixedTaps ? fixedTaps : n;
    const Words bias = roundingBias(shift), lowByte = hn::Set(d16, 0xFF);
    const Index half = static_cast<Index>(hn::Lanes(d16));
    for (Index x = 0; x < width; x += 2 * half) {
        auto tap = hn::Set(d16, numerators[0]);
        Words low = hn::Mul(hn::LoadU(d16, rows[0] + x), tap);
        Words high = hn::Mul(hn::LoadU(d16, rows[0] + x + half), tap);
        for (Index j = 1; j < count; ++j) {
            tap = hn::Set(d16, numerators[j]);
            low = hn::Add(low, hn::Mul(hn::LoadU(d16, rows[j] + x), tap));
            high = hn::Add(high, hn::Mul(hn::LoadU(d16, rows[j] + x + half), tap));
        }
        if constexpr (!nonNegative) {
            low = hn::Abs(low);
            high = hn::Abs(high);
        }
        storeBlock(out, x, width, hn::And(roundShift(low, bias, shift), lowByte),
                   hn::And(roundShift(high, bias, shift), lowByte));
    }
}

template <bool unitOuter>
void verticalSymmetric3(const std::int16_t* top, const std::int16_t* centre,
                        const std::int16_t* bottom, const std::int16_t* numerators,
                        std::uint8_t* out, Index width, int shift) {
    const WordsTag d16;
    const Words outer = hn::Set(d16, numerators[0]), middle = hn::Set(d16, numerators[1]);
    const Words bias = roundingBias(shift);
    const Index half = static_cast<Index>(hn::Lanes(d16));
    for (Index x = 0; x < width; x += 2 * half) {
        const Words low = symmetric3<unitOuter>(hn::LoadU(d16, top + x), hn::LoadU(d16, centre + x),
                                                hn::LoadU(d16, bottom + x), outer, middle);
        const Words high =
            symmetric3<unitOuter>(hn::LoadU(d16, top + x + half), hn::LoadU(d16, centre + x + half),
                                  hn::LoadU(d16, bottom + x + half), outer, middle);
        storeBlock(out, x, width, roundShift(low, bias, shift), roundShift(high, bias, shift));
    }
}

// The 3-tap form with both passes in one loop: each block makes the new row of numerators
// (below the destination row), stores it for the next two rows, and finishes the destination
// block with the two rows above, so the rows are touched while in the first-level cache. The
// source row after next is prefetched: rows of whole pages defeat the hardware prefetcher.
template <bool unitOuter>
void fusedSymmetric3(const std::uint8_t* padded, std::int16_t* newRow, const std::int16_t* top,
                     const std::int16_t* centre, const std::int16_t* numeratorsX,
                     const std::int16_t* numeratorsY, std::uint8_t* out, Index width, int shift,
                     const std::uint8_t* ahead) {
    const WordsTag d16;
    const Words outerX = hn::Set(d16, numeratorsX[0]), middleX = hn::Set(d16, numeratorsX[1]);
    const Words outerY = hn::Set(d16, numeratorsY[0]), middleY = hn::Set(d16, numeratorsY[1]);
    const Words bias = roundingBias(shift);
    const Index half = static_cast<Index>(hn::Lanes(d16));
    for (Index x = 0; x < width; x += 2 * half) {
        hwy::Prefetch(ahead + x);
        Words low, high;
        horizontalBlock3<unitOuter>(padded + x, outerX, middleX, low, high);
        hn::StoreU(low, d16, newRow + x);
        hn::StoreU(high, d16, newRow + x + half);
        low = symmetric3<unitOuter>(hn::LoadU(d16, top + x), hn::LoadU(d16, centre + x), low,
                                    outerY, middleY);
        high = symmetric3<unitOuter>(hn::LoadU(d16, top + x + half),
                                     hn::LoadU(d16, centre + x + half), high, outerY, middleY);
        storeBlock(out, x, width, roundShift(low, bias, shift), roundShift(high, bias, shift));
    }
}

// Destination rows [y0, y1), both passes row by row over a ring of rows of numerators (rows
// outside the image are a shared zero row). Row r is made before destination row r is
// written, so within one band the destination may be the source.
template <int fixedTaps, bool symmetric3, bool unitOuter>
void bytesInWords(const std::uint8_t* source, std::uint8_t* destination, Index width, Index height,
                  const WordKernels& kernels, Index y0, Index y1) {
    const Index nx = static_cast<Index>(kernels.x.numerators.size());
    const Index ny = static_cast<Index>(kernels.y.numerators.size());
    const Index cx = nx >> 1, cy = ny >> 1;
    const Index block = static_cast<Index>(hn::Lanes(BytesTag()));
    const Index span = (width + block - 1) / block * block;
    // Sample i of the row sits at padded[nx - 1 - cx + i]; everything else stays zero.
    std::vector<std::uint8_t> padded(static_cast<std::size_t>(span + nx - 1), 0);
    const Index ringRows = symmetric3 ? 3 : std::min(ny, height);
    std::vector<std::int16_t> ring(static_cast<std::size_t>((ringRows + 1) * span), 0);
    const std::int16_t* zeroRow = ring.data() + ringRows * span;
    const auto slot = [&](Index r) { return ring.data() + (r % ringRows) * span; };
    const auto copyRow = [&](Index r) {
        std::memcpy(padded.data() + nx - 1 - cx, source + r * width,
                    static_cast<std::size_t>(width));
    };
    if constexpr (symmetric3) {
        const std::int16_t* kx = kernels.x.numerators.data();
        const std::int16_t* ky = kernels.y.numerators.data();
        for (Index r = std::max<Index>(0, y0 - 1); r <= y0; ++r) {
            copyRow(r);
            horizontalSymmetric3<unitOuter>(padded.data(), slot(r), span, kx);
        }
        for (Index y = y0; y < y1; ++y) {
            const std::int16_t* top = y > 0 ? slot(y - 1) : zeroRow;
            if (y + 1 < height) {
                copyRow(y + 1);
                fusedSymmetric3<unitOuter>(padded.data(), slot(y + 1), top, slot(y), kx, ky,
                                           destination + y * width, width, kernels.shift,
                                           source + std::min(y + 2, height - 1) * width);
            } else {
                verticalSymmetric3<unitOuter>(top, slot(y), zeroRow, ky, destination + y * width,
                                              width, kernels.shift);
            }
        }
        return;
    }
    // The vertical loop takes rows in ascending order, so its taps are reversed.
    const std::vector<std::int16_t> tapsY(kernels.y.numerators.rbegin(),
                                          kernels.y.numerators.rend());
    std::vector<const std::int16_t*> rows(static_cast<std::size_t>(ny));
    Index nextRow = separable::verticalRows(y0, height, ny).first;
    for (Index y = y0; y < y1; ++y) {
        for (; nextRow <= std::min(height - 1, y + cy); ++nextRow) {
            copyRow(nextRow);
            horizontalWords<fixedTaps>(padded.data(), slot(nextRow), span,
                                       kernels.x.numerators.data(), nx);
        }
        for (Index i = 0; i < ny; ++i) {
            const Index r = y + cy - ny + 1 + i;
            rows[i] = r < 0 || r >= height ? zeroRow : slot(r);
        }
        if (kernels.nonNegative)
            verticalWords<fixedTaps, true>(rows.data(), tapsY.data(), ny, destination + y * width,
                                           width, kernels.shift);
        else
            verticalWords<fixedTaps, false>(rows.data(), tapsY.data(), ny, destination + y * width,
                                            width, kernels.shift);
    }
}

// Whether the images share memory (std::less orders any two pointers).
bool overlap(const std::uint8_t* a, const std::uint8_t* b, Index count) {
    const std::less<const std::uint8_t*> before;
    return before(a, b + count) && before(b, a + count);
}

void bytesInWordsRows(const std::uint8_t* source, std::uint8_t* destination, Index width,
                      Index height, const WordKernels& k, Index y0, Index y1) {
    // The walk down the columns overwrites source bytes a neighbouring block still needs, so
    // a destination in the source takes the ring of rows.
    if (k.unitOuter && k.x.numerators[1] == 2 && k.y.numerators[1] == 2 &&
        !overlap(source, destination, width * height))
        separable::binomialRowsVector(source, destination, width, height, k.shift, y0, y1);
    else if (k.unitOuter)
        bytesInWords<3, true, true>(source, destination, width, height, k, y0, y1);
    else if (k.symmetric3)
        bytesInWords<3, true, false>(source, destination, width, height, k, y0, y1);
    else if (k.x.numerators.size() == 3 && k.y.numerators.size() == 3)
        bytesInWords<3, false, false>(source, destination, width, height, k, y0, y1);
    else if (k.x.numerators.size() == 5 && k.y.numerators.size() == 5)
        bytesInWords<5, false, false>(source, destination, width, height, k, y0, y1);
    else
        bytesInWords<0, false, false>(source, destination, width, height, k, y0, y1);
}

}  // namespace
}  // namespace edgeview::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace edgeview::separable {
HWY_EXPORT(bytesInWordsRows);

void bytesInWordsRowsVector(const std::uint8_t* source, std::uint8_t* destination, Index width,
                            Index height, const WordKernels& kernels, Index y0, Index y1) {
    EDGEVIEW_DISPATCH(bytesInWordsRows)(source, destination, width, height, kernels, y0, y1);
}

}  // namespace edgeview::separable
#endif  // HWY_ONCE
