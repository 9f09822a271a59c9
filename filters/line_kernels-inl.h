// convolveLine's vector kernel, one body for every target: the samples whose taps all lie
// inside the signal, each adding its taps j ascending.
#if defined(EDGEVIEW_FILTERS_LINE_KERNELS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef EDGEVIEW_FILTERS_LINE_KERNELS_INL_H_
#undef EDGEVIEW_FILTERS_LINE_KERNELS_INL_H_
#else
#define EDGEVIEW_FILTERS_LINE_KERNELS_INL_H_
#endif

#include <algorithm>
#include <cstdint>

#include <hwy/highway.h>

#include <edgeview/filters/direct_kernels-inl.h>
#include <edgeview/filters/direct_lanes-inl.h>

HWY_BEFORE_NAMESPACE();
namespace edgeview::detail::HWY_NAMESPACE {

// N (1 or kBlock) neighbouring vectors of outputs from `source`, the first output's sample.
template <int N>
HWY_INLINE void convolveLineBlock(const FloatSums& v, const float* source, float* out,
                                  const float* kernel, std::int64_t kernelLength) {
    const std::int64_t n = static_cast<std::int64_t>(v.lanes());
    auto load = [&](const float* p) HWY_ATTR { return v.loadElement(p); };
    auto store = [&](float* p, FloatSums::Sum sum) HWY_ATTR { v.storeElement(p, sum); };
    auto s0 = v.zero(), s1 = s0, s2 = s0, s3 = s0;
    for (std::int64_t j = 0; j < kernelLength; ++j)
        addTerms<N>(v, s0, s1, s2, s3, v.weight(kernel[j]), source - j, n, load);
    storeSums<N, FloatSums>(s0, s1, s2, s3, out, n, store);
}

// Samples [first, last), at least one vector of them, all with every tap inside the signal.
inline void convolveLineLanes(const float* source, float* destination, std::int64_t first,
                              std::int64_t last, const float* kernel, std::int64_t kernelLength) {
    const FloatSums v{};
    forEachBlock<kBlock>(first, last, static_cast<std::int64_t>(v.lanes()),
                         [&](std::int64_t x, auto n) EDGEVIEW_BLOCK_ATTR {
                             convolveLineBlock<decltype(n)::value>(v, source + x, destination + x,
                                                                   kernel, kernelLength);
                         });
}

}  // namespace edgeview::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // per-target guard
