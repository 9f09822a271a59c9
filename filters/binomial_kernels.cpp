// The smoothing's kernel, 1 2 1 both ways, on 8-bit images in exact 16-bit sums of byte pairs,
// on Highway: one body for every target (convolution_separable.cpp decides when it applies).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "edgeview/filters/binomial_kernels.cpp"
#include <edgeview/runtime/simd_targets.h>  // before any Highway header

#include <hwy/aligned_allocator.h>
#include <hwy/cache_control.h>
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include <edgeview/filters/separable_kernels.h>
#include <edgeview/runtime/bands.h>

HWY_BEFORE_NAMESPACE();
namespace edgeview::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
namespace {

using separable::Index;

using BytesTag = hn::ScalableTag<std::uint8_t>;
using WordsTag = hn::Repartition<std::int16_t, BytesTag>;
using Words = hn::VFromD<WordsTag>;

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

// Direct blocks prefetch the bytes this far on in each row, which a later block reads: the
// walk down the columns hides the rows' order from the hardware prefetcher (measured on Zen 4
// with 8-row tiles: 512 bytes beat 256 by 5-7 % at 4096² and 8192², and 1024 or more by less).
constexpr Index kPrefetchBytes = 512;

template <Block kind>
struct BlockRows {
    const std::uint8_t* source;
    Index width;
    Index height;
    Index x;
    std::uint8_t* padded;  // zero but for the bytes a row copies in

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

// What a block's walk hands to the next tile of the same columns: g(y - 1) and h(y), even and
// odd, for the tile's first row y, so that the tile need not make them again.
struct Carry {
    std::int16_t* words;  // four vectors, aligned
    HWY_INLINE void save(Words gEven, Words gOdd, Words hEven, Words hOdd) const {
        const WordsTag d16;
        const Index n = static_cast<Index>(hn::Lanes(d16));
        hn::Store(gEven, d16, words);
        hn::Store(gOdd, d16, words + n);
        hn::Store(hEven, d16, words + 2 * n);
        hn::Store(hOdd, d16, words + 3 * n);
    }
    HWY_INLINE void load(Words& gEven, Words& gOdd, Words& hEven, Words& hOdd) const {
        const WordsTag d16;
        const Index n = static_cast<Index>(hn::Lanes(d16));
        gEven = hn::Load(d16, words);
        gOdd = hn::Load(d16, words + n);
        hEven = hn::Load(d16, words + 2 * n);
        hOdd = hn::Load(d16, words + 3 * n);
    }
};

// Destination rows [y0, y1) of the block of columns [x, x + lanes), walking down; a block
// that is not direct may end at the width. `resume`: the carry holds the state for y0 (the
// tile above in the same call left it); the state for y1 is left there for the next tile.
// `stream` stores whole aligned blocks past the caches (direct blocks only).
template <Block kind, bool stream>
HWY_INLINE void binomialColumn(const BlockRows<kind>& rows, std::uint8_t* destination, Index width,
                               Index height, Index y0, Index y1, Words scale, const Carry& carry,
                               bool resume) {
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
        if constexpr (stream && kind == Block::direct) {
            hn::Stream(bytes, d8, out);
        } else if (whole || count == block) {
            hn::StoreU(bytes, d8, out);
        } else {
            HWY_ALIGN std::uint8_t tail[HWY_MAX_BYTES];
            hn::StoreU(bytes, d8, tail);
            std::memcpy(out, tail, static_cast<std::size_t>(count));
        }
    };
    // g(y0 - 1) and h(y0): from the tile above, or from h(y0 - 1) and h(y0).
    Words gEven, gOdd, hEven, hOdd, nextEven, nextOdd;
    if (resume) {
        carry.load(gEven, gOdd, hEven, hOdd);
    } else {
        hEven = hn::Zero(d16);
        hOdd = hn::Zero(d16);
        if (y0 > 0) rows.sums(y0 - 1, hEven, hOdd);
        rows.sums(y0, nextEven, nextOdd);
        gEven = hn::Add(hEven, nextEven);
        gOdd = hn::Add(hOdd, nextOdd);
        hEven = nextEven;
        hOdd = nextOdd;
    }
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
    if (y1 == height && y < y1) {
        store(height - 1, hn::Add(gEven, hEven), hn::Add(gOdd, hOdd));
    } else {
        carry.save(gEven, gOdd, hEven, hOdd);
    }
}

// Rows [y0, y1) in tiles of tileRows rows, each tile block by block of columns, so that the
// rows a tile touches stay in the first-level cache from one block to the next, and a thread
// keeps few rows open at once (tileRows + 2 read, tileRows written): with 32-row tiles the
// 66 streams were more than the hardware tracks, and lost most under other processes' memory
// traffic. Each block's walk hands its state to the tile below through a small carry row.
template <bool stream>
void binomialTiles(const std::uint8_t* source, std::uint8_t* destination, Index width, Index height,
                   int shift, Index y0, Index y1, std::int16_t* carryWords) {
    // Zen 4, AVX3, one thread, with streaming stores, ms at 4096² / 8192² (load 8-10): tiles
    // of 8 rows 0.57 / 4.27, 12 rows 0.62 / 4.31, 16 rows 0.69-0.73 / 4.56-4.83, 32 rows
    // 0.68 / 5.50 (without streaming: 8 rows 1.26 / 5.83, 32 rows 1.51 / 7.03).
    const BytesTag d8;
    const Index tileRows = hn::Lanes(d8) >= 64 ? 8 : 16;
    const Index block = static_cast<Index>(hn::Lanes(d8));
    const Index vector = 4 * static_cast<Index>(hn::Lanes(WordsTag()));
    const Words scale = hn::Set(WordsTag(), static_cast<std::int16_t>(1 << (15 - shift)));
    // A block and its two neighbours each, zero but for the bytes a row copies in (always the
    // same ones, so cleared once).
    HWY_ALIGN std::uint8_t firstPadded[HWY_MAX_BYTES + 64] = {};
    HWY_ALIGN std::uint8_t lastPadded[HWY_MAX_BYTES + 64] = {};
    // Blocks [1, directEnd) are direct: their bytes x - 1 to x + lanes lie in the row.
    const Index directEnd = width >= block + 1 ? 1 + (width - block - 1) / block : 1;
    for (Index top = y0; top < y1; top += tileRows) {
        const Index bottom = std::min(y1, top + tileRows);
        const bool resume = top > y0;
        if (width >= block + 1) {
            const BlockRows<Block::first> first{source, width, height, 0, firstPadded};
            binomialColumn<Block::first, false>(first, destination, width, height, top, bottom,
                                                scale, Carry{carryWords}, resume);
            for (Index b = 1; b < directEnd; ++b) {
                const BlockRows<Block::direct> rows{source, width, height, b * block, nullptr};
                binomialColumn<Block::direct, stream>(rows, destination, width, height, top, bottom,
                                                      scale, Carry{carryWords + b * vector},
                                                      resume);
            }
            // The last block ends at the width, overlapping the one before it.
            const BlockRows<Block::last> last{source, width, height, width - block, lastPadded};
            binomialColumn<Block::last, false>(last, destination, width, height, top, bottom, scale,
                                               Carry{carryWords + directEnd * vector}, resume);
        } else {
            const BlockRows<Block::narrow> rows{source, width, height, 0, firstPadded};
            binomialColumn<Block::narrow, false>(rows, destination, width, height, top, bottom,
                                                 scale, Carry{carryWords}, resume);
        }
    }
    if constexpr (stream) hwy::FlushStream();
}

// The carry row: four vectors for each block of a row and the last one.
Index carryWordsFor(Index width) {
    const Index block = static_cast<Index>(hn::Lanes(BytesTag()));
    return (width / block + 2) * 4 * static_cast<Index>(hn::Lanes(WordsTag()));
}

void binomialRows(const std::uint8_t* source, std::uint8_t* destination, Index width, Index height,
                  int shift, Index y0, Index y1, bool stream) {
    const auto carry =
        hwy::AllocateAligned<std::int16_t>(static_cast<std::size_t>(carryWordsFor(width)));
    if (!carry) throw std::bad_alloc();
    // Streaming stores write whole aligned vectors of a cache line or more, and only direct
    // blocks, which start on a multiple of the vector in an aligned image.
    const Index block = static_cast<Index>(hn::Lanes(BytesTag()));
    const bool aligned = block >= 64 && width % block == 0 &&
                         reinterpret_cast<std::uintptr_t>(destination) % block == 0;
    if (stream && aligned)
        binomialTiles<true>(source, destination, width, height, shift, y0, y1, carry.get());
    else
        binomialTiles<false>(source, destination, width, height, shift, y0, y1, carry.get());
}

}  // namespace
}  // namespace edgeview::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace edgeview::separable {
HWY_EXPORT(binomialRows);

namespace {

// Whether a destination of this many bytes is stored past the caches: from half the
// last-level cache on, the next reader finds little of it there anyway, and ordinary stores
// would first read every line they fill (on Zen 4 at 4096², one thread: 0.57 ms streamed
// against 1.26 ms).
bool streamDestination(Index bytes) {
    static const Index threshold = bands::lastLevelCacheBytes() / 2;
    return bytes >= threshold;
}

}  // namespace

void binomialRowsVector(const std::uint8_t* source, std::uint8_t* destination, Index width,
                        Index height, int shift, Index y0, Index y1, bool stream) {
    EDGEVIEW_DISPATCH(binomialRows)(source, destination, width, height, shift, y0, y1, stream);
}

void binomialRowsVector(const std::uint8_t* source, std::uint8_t* destination, Index width,
                        Index height, int shift, Index y0, Index y1) {
    binomialRowsVector(source, destination, width, height, shift, y0, y1,
                       streamDestination(width * height));
}

}  // namespace edgeview::separable
#endif  // HWY_ONCE
