// The direct family's vector kernels compiled for every target, each carrying out the plan
// that direct_plan.cpp made for the call, and the dispatch to the active target.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here once per extra target, so the path must resolve to
// this very file; otherwise the kernels of those targets would not be compiled.
#define HWY_TARGET_INCLUDE "edgeview/filters/convolution_direct_dispatch.cpp"
#include <edgeview/runtime/simd_targets.h>  // before any Highway header

#include <hwy/foreach_target.h>  // IWYU pragma: keep; this file again, once per target
#include <hwy/highway.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include <edgeview/filters/convolution_direct_vector.h>
#include <edgeview/filters/convolution_plain.h>
#include <edgeview/filters/direct_kernels-inl.h>
#include <edgeview/filters/direct_lanes-inl.h>
#include <edgeview/filters/direct_plan.h>
#include <edgeview/filters/direct_taps.h>
#include <edgeview/filters/integer_kernels-inl.h>
#include <edgeview/filters/line_kernels-inl.h>
#include <edgeview/filters/symmetric3x3_kernels-inl.h>
#include <edgeview/filters/word_kernels-inl.h>
#include <edgeview/filters/zoned_lanes-inl.h>
#include <edgeview/runtime/dispatch.h>

// Code from here to HWY_AFTER_NAMESPACE is compiled with the current target's instruction set.
// HWY_NAMESPACE has another name in each pass, which keeps the equally named functions of the
// targets apart.
HWY_BEFORE_NAMESPACE();
namespace edgeview::detail::HWY_NAMESPACE {

// Counts the byte lanes of a full vector, which is its size in bytes: 32 on AVX2, for example. The
// planner receives this number and plannedHere compares against it.
std::int64_t VectorBytes() {
    return static_cast<std::int64_t>(hn::Lanes(hn::ScalableTag<std::uint8_t>()));
}

namespace {

// Whether the plan was made for this target's vectors. Another target forced while a call
// runs gets the plain twin for the rest of the call: the same bits.
bool plannedHere(const DirectPlan& plan) {
    // A plan made for 32-byte vectors is refused when a 16-byte target comes to run it. Only the
    // size is compared, not the target itself.
    return plan.vectorBytes == VectorBytes();
}

// A symmetric 3 x 3 kernel stamped out for the kinds of weights its plan names (the kinds
// that pay are chosen in direct_plan.cpp).
template <template <int, int> class Kernel, int corners, typename... Args>
void withEdges(int edges, Args... args) {
    // Turns the run-time weight kind into a template argument, so the kernel's inner loop need not
    // test it. Every kind not listed, a zero edge weight included, runs the weighted form.
    switch (edges) {
        case kPlusOne:
            return Kernel<corners, kPlusOne>::run(args...);
        case kMinusOne:
            return Kernel<corners, kMinusOne>::run(args...);
        default:
            return Kernel<corners, kWeighted>::run(args...);
    }
}
template <template <int, int> class Kernel, typename... Args>
void withWeightKinds(const DirectPlan& plan, Args... args) {
    // Fixes the corners first, then withEdges fixes the edges: three by three, nine compiled forms
    // per kernel. Corners of minus one have no form of their own and run as weighted.
    switch (plan.corners) {
        case kZeroWeight:
            return withEdges<Kernel, kZeroWeight>(plan.edges, args...);
        case kPlusOne:
            return withEdges<Kernel, kPlusOne>(plan.edges, args...);
        default:
            return withEdges<Kernel, kWeighted>(plan.edges, args...);
    }
}
// Each form compiled as a function of its own, so that the choice of one does not change the
// code of another.
template <int corners, int edges>
struct Symmetric3x3 {
    // The wrapper is a struct because a template template parameter such as Kernel accepts class
    // templates, not function templates. Arguments go by value, which suits the pointers and
    // numbers passed here.
    template <typename... Args>
    static HWY_NOINLINE void run(Args... args) {
        convolveSymmetric3x3<corners, edges>(args...);
    }
};
// The counterpart for byte sources with int32 results; its callers pass neither lanes nor a bound.
template <int corners, int edges>
struct Symmetric3x3Bytes {
    template <typename... Args>
    static HWY_NOINLINE void run(Args... args) {
        convolveSymmetric3x3Bytes<corners, edges>(args...);
    }
};

// Strips or interior (see direct_plan.h) with lanes `v`; the interior's border and a band
// with no interior rows go to the plain twin's `terms`.
template <Order order, typename V, typename Terms>
bool stripsOrInterior(const DirectPlan& plan, const V& v, const Terms& terms,
                      const typename Terms::Source* source, typename Terms::Source* destination,
                      std::int64_t width, std::int64_t height, const typename V::Kernel* kernel,
                      std::int64_t kernelWidth, std::int64_t kernelHeight, std::int64_t y0,
                      std::int64_t y1) {
    // Strips get the image's full size and the whole band, and no plain call follows, so this path
    // covers the borders by itself.
    if (plan.path == DirectPath::Strips) {
        convolveStrips<order>(v, source, destination, width, height, kernel, kernelWidth,
                              kernelHeight, plan.stripWidth, y0, y1);
        return true;
    }
    // Any path not handled by now returns false before a pixel is written, and the caller's plain
    // twin then computes the whole band.
    if (plan.path != DirectPath::Interior) return false;
    const std::int64_t cx = kernelWidth / 2, cy = kernelHeight / 2;
    // The outputs whose taps all lie inside the image, cut to the band. Output x reads columns x +
    // cx - (kernelWidth - 1) to x + cx, so a width of 100 gives columns [2, 98) for 5 taps and [1,
    // 98) for 4, where the centre is off the middle.
    const Rect inner{std::max(kernelHeight - 1 - cy, y0), std::min(height - cy, y1),
                     kernelWidth - 1 - cx, width - cx};
    // A 5-row kernel on band [0, 2) gives top 2 and bottom 2: nothing is interior. Leaving here,
    // before any write, also keeps the rectangles below from having top and bottom the wrong way
    // round.
    if (inner.top >= inner.bottom) return false;
    convolveInterior<order>(v, source, destination, width, kernel, kernelWidth, kernelHeight,
                            inner);
    // Rows above and below the interior at full width, then the columns left and right of it. The
    // four are disjoint and complete the band, so each output is written once. For a 100 x 100
    // image, a 5 x 5 kernel and band [0, 50), they are rows 0 and 1, an empty rectangle, columns 0
    // and 1, and columns 98 and 99.
    for (const Rect rect : {Rect{y0, inner.top, 0, width}, Rect{inner.bottom, y1, 0, width},
                            Rect{inner.top, inner.bottom, 0, inner.left},
                            Rect{inner.top, inner.bottom, inner.right, width}})
        convolvePlain<order>(terms, source, destination, width, height, kernelWidth, kernelHeight,
                             rect);
    return true;
}

// The float-kernel members: their plan's kernel on rows [y0, y1).
template <Order order, typename T, typename K>
bool direct(const DirectPlan& plan, const T* source, T* destination, std::int64_t width,
            std::int64_t height, const K* kernel, std::int64_t kernelWidth,
            std::int64_t kernelHeight, std::int64_t y0, std::int64_t y1) {
    const Lanes<T> v{};
    if (!plannedHere(plan)) return false;
    // The tests on T are resolved at compile time, so a kernel is instantiated only for the
    // element types it accepts; the others never see its code.
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        if (plan.path == DirectPath::Words) {
            convolveWords<order>(WordsToBytes{}, source, destination, width, height, kernel,
                                 kernelWidth, kernelHeight, y0, y1);
            return true;
        }
    }
    if constexpr (std::is_same_v<T, std::int32_t>) {
        const std::int64_t cx = kernelWidth / 2;
        // Columns [left, right) have every horizontal tap inside the image; for 3 taps that is [1,
        // width - 1). The integer kernel also gets the full width, since no plain call finishes
        // the border columns after it.
        const std::int64_t left = kernelWidth - 1 - cx, right = width - cx;
        // The clipped rows are tested against the band because bands may run on different threads:
        // with 100 rows split at 50, the first band computes row 0 and the second row 99, and
        // neither writes into the other's rows.
        if (plan.path == DirectPath::Symmetric3x3) {
            // The first and last rows, whose kernel is clipped, by the general integer kernel.
            for (const std::int64_t edge : {std::int64_t{0}, height - 1})
                if (edge >= y0 && edge < y1)
                    convolveInt32Interior<order>(v, source, destination, width, height, kernel, 3,
                                                 3, plan.bound, left, right, edge, edge + 1);
            // The band is passed uncut, rows 0 and height - 1 included, though the loop above has
            // already computed those.
            withWeightKinds<Symmetric3x3>(plan, v, source, destination, width, height, kernel,
                                          plan.bound, y0, y1);
            return true;
        }
        if (plan.path == DirectPath::Int32Interior) {
            convolveInt32Interior<order>(v, source, destination, width, height, kernel, kernelWidth,
                                         kernelHeight, plan.bound, left, right, y0, y1);
            return true;
        }
    }
    // Open to the 8, 16 and 32-bit members alike. The bound from the plan goes along with the
    // strip width, which the float strips below do without.
    if constexpr (std::is_integral_v<T>) {
        if (plan.path == DirectPath::IntegerStrips) {
            convolveIntegerStrips<order>(v, source, destination, width, height, kernel, kernelWidth,
                                         kernelHeight, plan.stripWidth, plan.bound, y0, y1);
            return true;
        }
    }
    // Float and double sums arrive here directly, integer ones when their plan names no integer
    // path. The terms wrap the same kernel, so border pixels from the plain twin use the same
    // weights as the lanes.
    return stripsOrInterior<order>(plan, v, FloatTerms<T, K>{kernel}, source, destination, width,
                                   height, kernel, kernelWidth, kernelHeight, y0, y1);
}

}  // namespace

// The exported entries, one per member and order.
#define EDGEVIEW_DIRECT_ENTRY(NAME, ORDER, T, K)                                                   \
    bool NAME(const DirectPlan& plan, const T* source, T* destination, std::int64_t width,         \
              std::int64_t height, const K* kernel, std::int64_t kernelWidth,                      \
              std::int64_t kernelHeight, std::int64_t y0, std::int64_t y1) {                       \
        return direct<Order::ORDER>(plan, source, destination, width, height, kernel, kernelWidth, \
                                    kernelHeight, y0, y1);                                         \
    }
// Each line defines an ordinary function with a fixed name, which is what HWY_EXPORT needs to
// build its table; the template direct cannot be named there without its arguments.
EDGEVIEW_DIRECT_ENTRY(DirectUint8, Kernel, std::uint8_t, float)
EDGEVIEW_DIRECT_ENTRY(DirectUint16, Kernel, std::uint16_t, float)
EDGEVIEW_DIRECT_ENTRY(DirectInt32, Kernel, std::int32_t, float)
EDGEVIEW_DIRECT_ENTRY(DirectFloat, Kernel, float, float)
EDGEVIEW_DIRECT_ENTRY(DirectDouble, Kernel, double, double)
EDGEVIEW_DIRECT_ENTRY(SourceOrderUint8, Source, std::uint8_t, float)
EDGEVIEW_DIRECT_ENTRY(SourceOrderFloat, Source, float, float)
#undef EDGEVIEW_DIRECT_ENTRY

bool ZonedScaled(const DirectPlan& plan, const std::uint8_t* source, std::uint8_t* destination,
                 std::int64_t width, std::int64_t height, const std::int32_t* kernel, float scale,
                 std::int64_t kernelWidth, std::int64_t kernelHeight, std::int64_t y0,
                 std::int64_t y1) {
    if (!plannedHere(plan)) return false;
    // The scale travels inside WordsScaled, since the sum itself is formed from integers and
    // scaled only when it is stored.
    if (plan.path == DirectPath::Words) {
        // No wrap below 2^15, and any order gives the same sum.
        convolveWords<Order::Kernel>(WordsScaled{scale}, source, destination, width, height, kernel,
                                     kernelWidth, kernelHeight, y0, y1);
        return true;
    }
    // Lanes and plain terms both receive the scale: the interior comes from the first and the
    // border from the second, and a difference would show as a seam between them.
    return stripsOrInterior<Order::Kernel>(plan, ScaledBytes{{}, scale},
                                           IntegerTerms{kernel, scale}, source, destination, width,
                                           height, kernel, kernelWidth, kernelHeight, y0, y1);
}

// Bytes in, int32 out: results keep their sign and do not wrap at 8 bits, so a sum of -3.2 becomes
// -3 where the byte member stores 3. It has only the symmetric and the 16-bit path; for other
// plans convolveImageFromBytes falls back to the plain twin.
bool FromBytes(const DirectPlan& plan, const std::uint8_t* source, std::int32_t* destination,
               std::int64_t width, std::int64_t height, const float* kernel,
               std::int64_t kernelWidth, std::int64_t kernelHeight, std::int64_t y0,
               std::int64_t y1) {
    if (!plannedHere(plan)) return false;
    if (plan.path == DirectPath::Symmetric3x3) {
        // No bound is passed here, unlike in the int32 member.
        withWeightKinds<Symmetric3x3Bytes>(plan, source, destination, width, height, kernel, y0,
                                           y1);
        // It leaves the first and last rows to the 16-bit kernel for any weights.
        for (const std::int64_t row : {std::int64_t{0}, height - 1})
            if (row >= y0 && row < y1)
                convolveWords<Order::Kernel>(WordsToInts{}, source, destination, width, height,
                                             kernel, 3, 3, row, row + 1);
        return true;
    }
    // There is no strips or interior form for this pair of types, so every remaining path is
    // declined with nothing written.
    if (plan.path != DirectPath::Words) return false;
    convolveWords<Order::Kernel>(WordsToInts{}, source, destination, width, height, kernel,
                                 kernelWidth, kernelHeight, y0, y1);
    return true;
}

// Requires first >= kernelLength - 1, because output i reads back to source[i - kernelLength + 1].
// convolveLine ensures this by starting its runs there and summing the earlier outputs itself. No
// plan is involved, so each run may use whatever vector size is active.
bool Line(const float* source, float* destination, std::int64_t first, std::int64_t last,
          const float* kernel, std::int64_t kernelLength) {
    // With eight lanes, a run of 7 outputs is declined and left to the caller's scalar loop, while
    // a run of 8 is taken.
    if (last - first < static_cast<std::int64_t>(FloatSums{}.lanes())) return false;
    // The run's length need not be a multiple of the lane count; true tells the caller that all of
    // [first, last) is done.
    convolveLineLanes(source, destination, first, last, kernel, kernelLength);
    return true;
}

}  // namespace edgeview::detail::HWY_NAMESPACE
// Ends the target's compile settings opened by HWY_BEFORE_NAMESPACE; the two must stay paired
// around the kernels.
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace edgeview::detail {

// Each export builds a table with one function pointer per compiled target. It must stand in the
// namespace that encloses the per-target ones, and in the single HWY_ONCE pass, or the tables
// would be defined repeatedly.
HWY_EXPORT(DirectUint8);
HWY_EXPORT(DirectUint16);
HWY_EXPORT(DirectInt32);
HWY_EXPORT(DirectFloat);
HWY_EXPORT(DirectDouble);
HWY_EXPORT(SourceOrderUint8);
HWY_EXPORT(SourceOrderFloat);
HWY_EXPORT(ZonedScaled);
HWY_EXPORT(FromBytes);
HWY_EXPORT(Line);
// Exported like the kernels, so that the size given to the planner comes from the same choice of
// target as the code that will run.
HWY_EXPORT(VectorBytes);

namespace {
bool vectorTarget() {
    // The scalar target is answered by the plain twins, so no entry is dispatched for it.
    return simd::activeTarget() != simd::Target::Scalar;
}
}  // namespace

// Read when a plan is made, before the rows are split into bands. On the scalar target it gives 0,
// a size that no vector entry reports, so such a plan can never pass plannedHere.
std::int64_t directVectorBytes() {
    return vectorTarget() ? EDGEVIEW_DISPATCH(VectorBytes)() : 0;
}

// Only the 8-bit and float members have a source order; the others name their one kernel twice.
#define EDGEVIEW_DIRECT_DISPATCH(T, K, KERNEL_ORDER, SOURCE_ORDER)                               \
    bool convolveDirectVector(const DirectPlan& plan, Order order, const T* source,              \
                              T* destination, std::int64_t width, std::int64_t height,           \
                              const K* kernel, std::int64_t kernelWidth,                         \
                              std::int64_t kernelHeight, std::int64_t y0, std::int64_t y1) {     \
        if (plan.path == DirectPath::Plain || !vectorTarget()) return false;                     \
        if (order == Order::Kernel)                                                              \
            return EDGEVIEW_DISPATCH(KERNEL_ORDER)(plan, source, destination, width, height,     \
                                                   kernel, kernelWidth, kernelHeight, y0, y1);   \
        return EDGEVIEW_DISPATCH(SOURCE_ORDER)(plan, source, destination, width, height, kernel, \
                                               kernelWidth, kernelHeight, y0, y1);               \
    }
// Overloads chosen by pixel and kernel type. They return false only before the first write, which
// lets convolveRows hand the same band to the plain twin without undoing anything.
EDGEVIEW_DIRECT_DISPATCH(std::uint8_t, float, DirectUint8, SourceOrderUint8)
EDGEVIEW_DIRECT_DISPATCH(std::uint16_t, float, DirectUint16, DirectUint16)
EDGEVIEW_DIRECT_DISPATCH(std::int32_t, float, DirectInt32, DirectInt32)
EDGEVIEW_DIRECT_DISPATCH(float, float, DirectFloat, SourceOrderFloat)
EDGEVIEW_DIRECT_DISPATCH(double, double, DirectDouble, DirectDouble)
#undef EDGEVIEW_DIRECT_DISPATCH

bool convolveZonedVector(const DirectPlan& plan, const std::uint8_t* source,
                         std::uint8_t* destination, std::int64_t width, std::int64_t height,
                         const std::int32_t* kernel, float scale, std::int64_t kernelWidth,
                         std::int64_t kernelHeight, std::int64_t y0, std::int64_t y1) {
    // The target is looked up again for each band, not once per call, so a change to scalar during
    // a call takes effect at the next band.
    if (plan.path == DirectPath::Plain || !vectorTarget()) return false;
    return EDGEVIEW_DISPATCH(ZonedScaled)(plan, source, destination, width, height, kernel, scale,
                                          kernelWidth, kernelHeight, y0, y1);
}

// Works on rows [y0, y1) only; splitting the image into bands is left to whoever calls
// convolveImageFromBytes.
bool fromBytesVector(const DirectPlan& plan, const std::uint8_t* source, std::int32_t* destination,
                     std::int64_t width, std::int64_t height, const float* kernel,
                     std::int64_t kernelWidth, std::int64_t kernelHeight, std::int64_t y0,
                     std::int64_t y1) {
    if (plan.path == DirectPath::Plain || !vectorTarget()) return false;
    return EDGEVIEW_DISPATCH(FromBytes)(plan, source, destination, width, height, kernel,
                                        kernelWidth, kernelHeight, y0, y1);
}

bool convolveLineVector(const float* source, float* destination, std::int64_t first,
                        std::int64_t last, const float* kernel, std::int64_t kernelLength) {
    // With no plan there is no Plain path to test: the target decides here, and the run's length
    // decides inside Line.
    if (!vectorTarget()) return false;
    return EDGEVIEW_DISPATCH(Line)(source, destination, first, last, kernel, kernelLength);
}

}  // namespace edgeview::detail
#endif  // HWY_ONCE
