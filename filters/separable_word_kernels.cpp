// The separable member's exact 16-bit integer path for 8-bit images with dyadic kernels, on
// Highway: one body for every target. When every tap is m * 2^-e with a small integer m, the
// float arithmetic makes no rounding at all, and the same values come out of 16-bit integer
// arithmetic on the numerators, in any order, with the conversion done as a rounding shift
// (convolution_separable.cpp decides when that holds). Pixels are widened to 16-bit lanes in
// the order packUnsignedBytes undoes (runtime/pack-inl.h); intermediate rows keep that order.
// The smoothing's kernel, 1 2 1 both ways, has a shorter form of its own (binomialRows).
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

// The binomial kernel 1 2 1 in both directions (the smoothing's 0.25 0.5 0.25), shift 4 to 15,
// as exact sums of byte pairs. With m(x) the 16-bit sums of the pairs (x + 2i, x + 2i + 1),
// the horizontal sums of the even outputs of a block at x are m(x - 1) + m(x), those of the odd
// ones m(x) + m(x + 1): three pair sums (one instruction each on x86) and two adds. Down the
// columns g(y) = h(y) + h(y + 1) and D(y) = g(y - 1) + g(y), so each new row costs two more adds
// per lane, and the rounding shift is one rounding multiply. Each block of columns walks down
// the rows keeping h and g in registers: no intermediate row is stored.

// 16-bit sums of the byte pairs of a vector.
HWY_INLINE Words pairSums(BytesTag d8, hn::VFromD<BytesTag> bytes) {
    (void)d8;
#if HWY_TARGET == HWY_AVX3
    return Words{_mm512_maddubs_epi16(bytes.raw, _mm512_set1_epi8(1))};
#elif HWY_TARGET == HWY_AVX2
    return Words{_mm256_maddubs_epi16(bytes.raw, _mm256_set1_epi8(1))};
#elif HWY_TARGET == HWY_SSE4
    return Words{_mm_maddubs_epi16(bytes.raw, _mm_set1_epi8(1))};
#else
    const hn::RebindToUnsigned<WordsTag> du;
    const auto words = hn::BitCast(du, bytes);  // little-endian: the first byte is the low one
    return hn::BitCast(WordsTag(),
                       hn::Add(hn::And(words, hn::Set(du, 0xFF)), hn::ShiftRight<8>(words)));
#endif
}

// The horizontal sums of one block from its bytes shifted by -1, 0 and +1.
HWY_INLINE void binomialRow(hn::VFromD<BytesTag> before, hn::VFromD<BytesTag> at,
                            hn::VFromD<BytesTag> after, Words& even, Words& odd) {
    const BytesTag d8;
    const Words sumsAt = pairSums(d8, at);
    even = hn::Add(pairSums(d8, before), sumsAt);
    odd = hn::Add(sumsAt, pairSums(d8, after));
}

HWY_INLINE void binomialRow(const std::uint8_t* p, Words& even, Words& odd) {
    const BytesTag d8;
    binomialRow(hn::LoadU(d8, p - 1), hn::LoadU(d8, p), hn::LoadU(d8, p + 1), even, odd);
}

// Even and odd results (each at most 255) interleaved back into bytes.
HWY_INLINE hn::VFromD<BytesTag> binomialBytes(Words even, Words odd) {
    return hn::BitCast(BytesTag(), hn::Or(even, hn::ShiftLeft<8>(odd)));
}

// Where the rows of one block of columns come from. Direct blocks have their neighbour bytes
// in the row. The first and last blocks of a row at least a block and a byte wide read the
// byte before or after the row from the neighbouring row and clear it, except in the first or
// last row of the image, which are copied into a zero-padded block. Narrower rows are copied.
enum class Block { direct, first, last, narrow };
constexpr Index kPrefetchBytes = 256;

template <Block kind>
struct BlockRows {
    const std::uint8_t* source;
    Index width;
    Index height;
    Index x;
    std::uint8_t* padded;  // zero but for the bytes a row copies in

    // The same row kPrefetchBytes further on, which a later block reads.
    HWY_INLINE void prefetch(Index r) const {
        if constexpr (kind == Block::direct) hwy::Prefetch(source + r * width + x + kPrefetchBytes);
    }

    HWY_INLINE void sums(Index r, Words& even, Words& odd) const {
        const BytesTag d8;
        const Index block = static_cast<Index>(hn::Lanes(d8));
        const std::uint8_t* in = source + r * width + x;
        if constexpr (kind == Block::direct) {
            binomialRow(in, even, odd);
        } else if constexpr (kind == Block::first) {
            if (r > 0) {
                const auto before = hn::IfThenZeroElse(hn::FirstN(d8, 1), hn::LoadU(d8, in - 1));
                binomialRow(before, hn::LoadU(d8, in), hn::LoadU(d8, in + 1), even, odd);
            } else {
                std::memcpy(padded + 1, in, static_cast<std::size_t>(block + 1));
                binomialRow(padded + 1, even, odd);
            }
        } else if constexpr (kind == Block::last) {
            if (r + 1 < height) {
                const auto after =
                    hn::IfThenElseZero(hn::FirstN(d8, block - 1), hn::LoadU(d8, in + 1));
                binomialRow(hn::LoadU(d8, in - 1), hn::LoadU(d8, in), after, even, odd);
            } else {
                std::memcpy(padded, in - 1, static_cast<std::size_t>(block + 1));
                binomialRow(padded + 1, even, odd);
            }
        } else {
            std::memcpy(padded + 1, in, static_cast<std::size_t>(width));
            binomialRow(padded + 1, even, odd);
        }
    }
};

// Destination rows [y0, y1) of the block of columns [x, x + lanes), walking down; a block
// that is not direct may end at the width.
template <Block kind>
HWY_INLINE void binomialColumn(const BlockRows<kind>& rows, std::uint8_t* destination, Index width,
                               Index height, Index y0, Index y1, Words scale) {
    const BytesTag d8;
    const WordsTag d16;
    const Index block = static_cast<Index>(hn::Lanes(d8));
    const Index x = rows.x;
    constexpr bool whole = kind != Block::narrow;
    const Index count = whole ? block : std::min(block, width - x);
    const auto store = [&](Index y, Words even, Words odd) HWY_ATTR {
        const auto bytes =
            binomialBytes(hn::MulFixedPoint15(even, scale), hn::MulFixedPoint15(odd, scale));
        std::uint8_t* out = destination + y * width + x;
        if (whole || count == block) {
            hn::StoreU(bytes, d8, out);
        } else {
            HWY_ALIGN std::uint8_t tail[HWY_MAX_BYTES];
            hn::StoreU(bytes, d8, tail);
            std::memcpy(out, tail, static_cast<std::size_t>(count));
        }
    };
    // h(y0 - 1) and h(y0), then g(y0 - 1).
    Words hEven = hn::Zero(d16), hOdd = hn::Zero(d16);
    if (y0 > 0) rows.sums(y0 - 1, hEven, hOdd);
    Words nextEven, nextOdd;
    rows.sums(y0, nextEven, nextOdd);
    Words gEven = hn::Add(hEven, nextEven), gOdd = hn::Add(hOdd, nextOdd);
    hEven = nextEven;
    hOdd = nextOdd;
    const Index inside = std::min(y1, height - 1);
    Index y = y0;
    // Two rows a step, the registers trading roles, so that nothing is moved between them.
    for (; y + 2 <= inside; y += 2) {
        rows.prefetch(y + 1);
        rows.prefetch(y + 2);
        Words g2Even, g2Odd;
        rows.sums(y + 1, nextEven, nextOdd);
        g2Even = hn::Add(hEven, nextEven);
        g2Odd = hn::Add(hOdd, nextOdd);
        store(y, hn::Add(gEven, g2Even), hn::Add(gOdd, g2Odd));
        rows.sums(y + 2, hEven, hOdd);
        gEven = hn::Add(nextEven, hEven);
        gOdd = hn::Add(nextOdd, hOdd);
        store(y + 1, hn::Add(g2Even, gEven), hn::Add(g2Odd, gOdd));
    }
    if (y < inside) {
        rows.sums(y + 1, nextEven, nextOdd);
        const Words newEven = hn::Add(hEven, nextEven), newOdd = hn::Add(hOdd, nextOdd);
        store(y, hn::Add(gEven, newEven), hn::Add(gOdd, newOdd));
        gEven = newEven;
        gOdd = newOdd;
        hEven = nextEven;
        hOdd = nextOdd;
        ++y;
    }
    // The last row of the image: h(height) is zero, so g(height - 1) = h(height - 1).
    if (y1 == height && y < y1) store(height - 1, hn::Add(gEven, hEven), hn::Add(gOdd, hOdd));
}

// Rows [y0, y1) in tiles of rows, each tile block by block of columns, so that the rows a tile
// touches stay in the first-level cache from one block to the next (each direct block
// prefetches the bytes of a later one: the walk down a column defeats the hardware's).
void binomialRows(const std::uint8_t* source, std::uint8_t* destination, Index width, Index height,
                  int shift, Index y0, Index y1) {
    constexpr Index kTileRows = 32;
    const BytesTag d8;
    const Index block = static_cast<Index>(hn::Lanes(d8));
    const Words scale = hn::Set(WordsTag(), static_cast<std::int16_t>(1 << (15 - shift)));
    HWY_ALIGN std::uint8_t padded[HWY_MAX_BYTES + 64];  // a block and its two neighbours
    // Blocks [1, directEnd) are direct: their bytes x - 1 to x + lanes lie in the row.
    const Index directEnd = width >= block + 1 ? 1 + (width - block - 1) / block : 1;
    for (Index top = y0; top < y1; top += kTileRows) {
        const Index bottom = std::min(y1, top + kTileRows);
        std::memset(padded, 0, sizeof padded);
        if (width >= block + 1) {
            const BlockRows<Block::first> first{source, width, height, 0, padded};
            binomialColumn(first, destination, width, height, top, bottom, scale);
            for (Index b = 1; b < directEnd; ++b) {
                const BlockRows<Block::direct> rows{source, width, height, b * block, nullptr};
                binomialColumn(rows, destination, width, height, top, bottom, scale);
            }
            // The last block ends at the width, overlapping the one before it.
            std::memset(padded, 0, sizeof padded);
            const BlockRows<Block::last> last{source, width, height, width - block, padded};
            binomialColumn(last, destination, width, height, top, bottom, scale);
        } else {
            const BlockRows<Block::narrow> rows{source, width, height, 0, padded};
            binomialColumn(rows, destination, width, height, top, bottom, scale);
        }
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
        binomialRows(source, destination, width, height, k.shift, y0, y1);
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
