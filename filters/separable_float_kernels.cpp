// The separable member's vector kernels in float (double) lanes, on Highway: one body for every
// target. Both passes row by row over a ring of the intermediate rows still needed, which
// gives the plain path's bits, keeps the working set in cache and lets the destination be
// the source.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "edgeview/filters/separable_float_kernels.cpp"
#include <edgeview/runtime/simd_targets.h>  // before any Highway header

#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include <edgeview/filters/conversion-inl.h>
#include <edgeview/filters/conversion.h>
#include <edgeview/filters/separable_kernels.h>
#include <edgeview/runtime/pack-inl.h>

HWY_BEFORE_NAMESPACE();
namespace edgeview::HWY_NAMESPACE {
namespace {

using separable::Index;

template <typename Pixel>
using AccOf = std::conditional_t<std::is_same_v<Pixel, double>, double, float>;

// Whole vectors of source pixels in accumulator lanes (the values of the scalar conversion).
template <class D>
HWY_INLINE hn::VFromD<D> widen(D d, const std::uint8_t* p) {
    const hn::RebindToSigned<D> di;
    return hn::ConvertTo(d, hn::PromoteTo(di, hn::LoadU(hn::Rebind<std::uint8_t, D>(), p)));
}
template <class D>
HWY_INLINE hn::VFromD<D> widen(D d, const std::uint16_t* p) {
    const hn::RebindToSigned<D> di;
    return hn::ConvertTo(d, hn::PromoteTo(di, hn::LoadU(hn::Rebind<std::uint16_t, D>(), p)));
}
template <class D>
HWY_INLINE hn::VFromD<D> widen(D d, const std::int32_t* p) {
    return hn::ConvertTo(d, hn::LoadU(hn::RebindToSigned<D>(), p));
}

template <class D, typename Pixel>
void widenRow(D d, const Pixel* row, hn::TFromD<D>* out, Index width) {
    const Index lanes = static_cast<Index>(hn::Lanes(d));
    Index x = 0;
    for (; x + lanes <= width; x += lanes)
        hn::StoreU(widen(d, row + x), d, out + x);
    for (; x < width; ++x)
        out[x] = static_cast<hn::TFromD<D>>(row[x]);
}

// The vector loops start each sum at its first product instead of at +0. A sum that starts
// at +0 differs from one that does not only when the latter ends at -0 (then the former is
// +0): zero terms never change a +0-started sum, whatever their sign, and one that ends at
// -0 had only zero terms. So the intermediate values may differ from the plain ones only in
// the sign of a zero, which the vertical sum (a +0-started one) cannot see, and a final
// "+ 0" gives the vertical sum's exact bits; integer conversions give the same for -0 and +0.
template <typename Pixel, class D>
HWY_INLINE hn::VFromD<D> finishSum(D d, hn::VFromD<D> sum) {
    if constexpr (std::is_floating_point_v<Pixel>)
        return hn::Add(sum, hn::Zero(d));
    else
        return sum;
}

// One row of the horizontal pass. Borders as in the plain path; the interior four vectors of
// neighbouring outputs at a time, each lane adding its taps in descending kernel index.
// fixedTaps, when not 0, is nx known at compile time.
template <int fixedTaps, class D>
void horizontalRowVector(D d, const hn::TFromD<D>* samples, hn::TFromD<D>* out, Index width,
                         const hn::TFromD<D>* kernel, Index n) {
    using Acc = hn::TFromD<D>;
    const Index L = static_cast<Index>(hn::Lanes(d));
    const Index nx = fixedTaps ? fixedTaps : n;
    const Index cx = nx >> 1;
    for (Index x = 0; x < cx; ++x) {
        Acc sum = 0;
        for (Index j = x + cx; j >= 0; --j)
            sum = sum + samples[x + cx - j] * kernel[j];
        out[x] = sum;
    }
    const Index end = width - cx;
    Index x = cx;
    for (; x + 4 * L <= end; x += 4 * L) {
        const Acc* p = samples + x + cx - (nx - 1);
        auto k = hn::Set(d, kernel[nx - 1]);
        auto a0 = hn::Mul(hn::LoadU(d, p), k), a1 = hn::Mul(hn::LoadU(d, p + L), k);
        auto a2 = hn::Mul(hn::LoadU(d, p + 2 * L), k), a3 = hn::Mul(hn::LoadU(d, p + 3 * L), k);
        for (Index j = nx - 2; j >= 0; --j) {
            k = hn::Set(d, kernel[j]);
            ++p;
            a0 = hn::Add(a0, hn::Mul(hn::LoadU(d, p), k));
            a1 = hn::Add(a1, hn::Mul(hn::LoadU(d, p + L), k));
            a2 = hn::Add(a2, hn::Mul(hn::LoadU(d, p + 2 * L), k));
            a3 = hn::Add(a3, hn::Mul(hn::LoadU(d, p + 3 * L), k));
        }
        hn::StoreU(a0, d, out + x);
        hn::StoreU(a1, d, out + x + L);
        hn::StoreU(a2, d, out + x + 2 * L);
        hn::StoreU(a3, d, out + x + 3 * L);
    }
    for (; x + L <= end; x += L) {
        const Acc* p = samples + x + cx - (nx - 1);
        auto a = hn::Mul(hn::LoadU(d, p), hn::Set(d, kernel[nx - 1]));
        for (Index j = nx - 2; j >= 0; --j)
            a = hn::Add(a, hn::Mul(hn::LoadU(d, ++p), hn::Set(d, kernel[j])));
        hn::StoreU(a, d, out + x);
    }
    for (; x < end; ++x) {
        Acc sum = 0;
        for (Index j = nx - 1; j >= 0; --j)
            sum = sum + samples[x + cx - j] * kernel[j];
        out[x] = sum;
    }
    for (x = end; x < width; ++x) {
        Acc sum = 0;
        for (Index j = nx - 1; j >= x + cx - width + 1; --j)
            sum = sum + samples[x + cx - j] * kernel[j];
        out[x] = sum;
    }
}

// Four vectors of sums into destination elements, by the family's rule. The 8- and 16-bit
// ones keep the low bits of the rounded magnitude and pack them together.
template <class D>
HWY_INLINE void storeFour(D d, std::uint8_t* p, hn::VFromD<D> s0, hn::VFromD<D> s1,
                          hn::VFromD<D> s2, hn::VFromD<D> s3) {
    const hn::RebindToSigned<D> di;
    const hn::Repartition<std::int16_t, D> d16;
    const hn::Repartition<std::uint8_t, D> d8;
    const auto mask = hn::Set(di, 0xFF);
    const auto low = [&](hn::VFromD<D> s) {
        return hn::And(hn::BitCast(di, magnitudeBits(d, s)), mask);
    };
    const auto w01 = packSignedWords(di, low(s0), low(s1));
    const auto w23 = packSignedWords(di, low(s2), low(s3));
    hn::StoreU(fourVectorOrder(d8, packUnsignedBytes(d16, w01, w23)), d8, p);
}

template <class D>
HWY_INLINE void storeFour(D d, std::uint16_t* p, hn::VFromD<D> s0, hn::VFromD<D> s1,
                          hn::VFromD<D> s2, hn::VFromD<D> s3) {
    const hn::RebindToSigned<D> di;
    const hn::Repartition<std::uint16_t, D> d16;
    const auto mask = hn::Set(di, 0xFFFF);
    const auto low = [&](hn::VFromD<D> s) {
        return hn::And(hn::BitCast(di, magnitudeBits(d, s)), mask);
    };
    hn::StoreU(twoVectorOrder(d16, packUnsignedWords(di, low(s0), low(s1))), d16, p);
    hn::StoreU(twoVectorOrder(d16, packUnsignedWords(di, low(s2), low(s3))), d16,
               p + hn::Lanes(d16));
}

template <class D, typename Pixel>
HWY_INLINE void storeFour(D d, Pixel* p, hn::VFromD<D> s0, hn::VFromD<D> s1, hn::VFromD<D> s2,
                          hn::VFromD<D> s3) {
    const std::size_t L = hn::Lanes(d);
    storeSums(d, s0, p);
    storeSums(d, s1, p + L);
    storeSums(d, s2, p + 2 * L);
    storeSums(d, s3, p + 3 * L);
}

// One destination row of the vertical pass: `count` intermediate rows in ascending order with
// their taps; the sums are kept in registers in place of the row accumulator (same bits).
template <int fixedTaps, class D, typename Pixel>
void verticalRowVector(D d, const hn::TFromD<D>* const* rows, const hn::TFromD<D>* taps, Index n,
                       Pixel* out, Index width) {
    using Acc = hn::TFromD<D>;
    const Index L = static_cast<Index>(hn::Lanes(d));
    const Index count = fixedTaps ? fixedTaps : n;
    Index x = 0;
    for (; x + 4 * L <= width; x += 4 * L) {
        auto k = hn::Set(d, taps[0]);
        const Acc* p = rows[0] + x;
        auto a0 = hn::Mul(hn::LoadU(d, p), k), a1 = hn::Mul(hn::LoadU(d, p + L), k);
        auto a2 = hn::Mul(hn::LoadU(d, p + 2 * L), k), a3 = hn::Mul(hn::LoadU(d, p + 3 * L), k);
        for (Index i = 1; i < count; ++i) {
            k = hn::Set(d, taps[i]);
            p = rows[i] + x;
            a0 = hn::Add(a0, hn::Mul(hn::LoadU(d, p), k));
            a1 = hn::Add(a1, hn::Mul(hn::LoadU(d, p + L), k));
            a2 = hn::Add(a2, hn::Mul(hn::LoadU(d, p + 2 * L), k));
            a3 = hn::Add(a3, hn::Mul(hn::LoadU(d, p + 3 * L), k));
        }
        storeFour(d, out + x, finishSum<Pixel>(d, a0), finishSum<Pixel>(d, a1),
                  finishSum<Pixel>(d, a2), finishSum<Pixel>(d, a3));
    }
    for (; x + L <= width; x += L) {
        auto a = hn::Mul(hn::LoadU(d, rows[0] + x), hn::Set(d, taps[0]));
        for (Index i = 1; i < count; ++i)
            a = hn::Add(a, hn::Mul(hn::LoadU(d, rows[i] + x), hn::Set(d, taps[i])));
        storeSums(d, finishSum<Pixel>(d, a), out + x);
    }
    for (; x < width; ++x) {
        Acc sum = 0;
        for (Index i = 0; i < count; ++i)
            sum = sum + rows[i][x] * taps[i];
        out[x] = conversion::Store<Pixel>::from(sum);
    }
}

// The common lengths get loops unrolled at compile time.
template <class D>
void horizontalRow(D d, const hn::TFromD<D>* samples, hn::TFromD<D>* out, Index width,
                   const hn::TFromD<D>* kernel, Index nx) {
    switch (nx) {
        case 3:
            return horizontalRowVector<3>(d, samples, out, width, kernel, nx);
        case 5:
            return horizontalRowVector<5>(d, samples, out, width, kernel, nx);
        default:
            return horizontalRowVector<0>(d, samples, out, width, kernel, nx);
    }
}

template <class D, typename Pixel>
void verticalRow(D d, const hn::TFromD<D>* const* rows, const hn::TFromD<D>* taps, Index count,
                 Pixel* out, Index width) {
    switch (count) {
        case 3:
            return verticalRowVector<3>(d, rows, taps, count, out, width);
        case 5:
            return verticalRowVector<5>(d, rows, taps, count, out, width);
        default:
            return verticalRowVector<0>(d, rows, taps, count, out, width);
    }
}

// Destination rows [y0, y1). Intermediate row r is made from source row r before destination
// row r is written (r <= y + cy), so within one band the destination may be the source.
template <typename Pixel, typename Tap>
EDGEVIEW_FLATTEN void separableRows(const Pixel* source, Pixel* destination, Index width,
                                    Index height, const Tap* horizontal, Index nx,
                                    const float* vertical, Index ny, Index y0, Index y1) {
    using Acc = AccOf<Pixel>;
    const hn::ScalableTag<Acc> d;
    const Index cy = ny >> 1;
    const Index ringRows = std::min(ny, height);
    std::unique_ptr<Acc[]> ring(new Acc[static_cast<std::size_t>(ringRows * width)]);
    std::unique_ptr<Acc[]> widened;
    if constexpr (!std::is_same_v<Pixel, Acc>)
        widened.reset(new Acc[static_cast<std::size_t>(width)]);
    const std::vector<Acc> kx(horizontal, horizontal + nx), ky(vertical, vertical + ny);
    std::vector<const Acc*> rows(static_cast<std::size_t>(ringRows));
    std::vector<Acc> taps(static_cast<std::size_t>(ringRows));
    Index nextRow = separable::verticalRows(y0, height, ny).first;
    for (Index y = y0; y < y1; ++y) {
        const separable::RowRange range = separable::verticalRows(y, height, ny);
        for (; nextRow <= range.last; ++nextRow) {
            const Pixel* row = source + nextRow * width;
            const Acc* samples;
            if constexpr (std::is_same_v<Pixel, Acc>) {
                samples = row;
            } else {
                widenRow(d, row, widened.get(), width);
                samples = widened.get();
            }
            horizontalRow(d, samples, ring.get() + (nextRow % ringRows) * width, width, kx.data(),
                          nx);
        }
        Index count = 0;
        for (Index r = range.first; r <= range.last; ++r, ++count) {
            rows[count] = ring.get() + (r % ringRows) * width;
            taps[count] = ky[y + cy - r];
        }
        verticalRow(d, rows.data(), taps.data(), count, destination + y * width, width);
    }
}

// One exported function per pixel type (dispatch tables take plain functions).
void separableRowsBytes(const std::uint8_t* source, std::uint8_t* destination, Index width,
                        Index height, const float* horizontal, Index nx, const float* vertical,
                        Index ny, Index y0, Index y1) {
    separableRows(source, destination, width, height, horizontal, nx, vertical, ny, y0, y1);
}
void separableRowsWords(const std::uint16_t* source, std::uint16_t* destination, Index width,
                        Index height, const float* horizontal, Index nx, const float* vertical,
                        Index ny, Index y0, Index y1) {
    separableRows(source, destination, width, height, horizontal, nx, vertical, ny, y0, y1);
}
void separableRowsInts(const std::int32_t* source, std::int32_t* destination, Index width,
                       Index height, const float* horizontal, Index nx, const float* vertical,
                       Index ny, Index y0, Index y1) {
    separableRows(source, destination, width, height, horizontal, nx, vertical, ny, y0, y1);
}
void separableRowsFloats(const float* source, float* destination, Index width, Index height,
                         const float* horizontal, Index nx, const float* vertical, Index ny,
                         Index y0, Index y1) {
    separableRows(source, destination, width, height, horizontal, nx, vertical, ny, y0, y1);
}
void separableRowsDoubles(const double* source, double* destination, Index width, Index height,
                          const double* horizontal, Index nx, const float* vertical, Index ny,
                          Index y0, Index y1) {
    separableRows(source, destination, width, height, horizontal, nx, vertical, ny, y0, y1);
}

}  // namespace
}  // namespace edgeview::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace edgeview::separable {
HWY_EXPORT(separableRowsBytes);
HWY_EXPORT(separableRowsWords);
HWY_EXPORT(separableRowsInts);
HWY_EXPORT(separableRowsFloats);
HWY_EXPORT(separableRowsDoubles);

void separableRowsVector(const std::uint8_t* source, std::uint8_t* destination, Index width,
                         Index height, const float* horizontal, Index nx, const float* vertical,
                         Index ny, Index y0, Index y1) {
    EDGEVIEW_DISPATCH(separableRowsBytes)
    (source, destination, width, height, horizontal, nx, vertical, ny, y0, y1);
}
void separableRowsVector(const std::uint16_t* source, std::uint16_t* destination, Index width,
                         Index height, const float* horizontal, Index nx, const float* vertical,
                         Index ny, Index y0, Index y1) {
    EDGEVIEW_DISPATCH(separableRowsWords)
    (source, destination, width, height, horizontal, nx, vertical, ny, y0, y1);
}
void separableRowsVector(const std::int32_t* source, std::int32_t* destination, Index width,
                         Index height, const float* horizontal, Index nx, const float* vertical,
                         Index ny, Index y0, Index y1) {
    EDGEVIEW_DISPATCH(separableRowsInts)
    (source, destination, width, height, horizontal, nx, vertical, ny, y0, y1);
}
void separableRowsVector(const float* source, float* destination, Index width, Index height,
                         const float* horizontal, Index nx, const float* vertical, Index ny,
                         Index y0, Index y1) {
    EDGEVIEW_DISPATCH(separableRowsFloats)
    (source, destination, width, height, horizontal, nx, vertical, ny, y0, y1);
}
void separableRowsVector(const double* source, double* destination, Index width, Index height,
                         const double* horizontal, Index nx, const float* vertical, Index ny,
                         Index y0, Index y1) {
    EDGEVIEW_DISPATCH(separableRowsDoubles)
    (source, destination, width, height, horizontal, nx, vertical, ny, y0, y1);
}

}  // namespace edgeview::separable
#endif  // HWY_ONCE
