#pragma once

// How the direct family's vector kernels list a kernel's entries: the same for every target.
#include <cstdint>

#include <edgeview/filters/convolution_plain.h>

namespace edgeview::detail {

// A kernel entry as the interior kernel uses it: where its source pixel lies relative to the
// pixel under K[cy][cx], and its weight.
template <typename K>
struct Tap {
    std::int64_t offset;
    K weight;
};

// Kernels with at most this many (non-skipped) entries have their taps listed once per call,
// on the stack; larger ones walk the kernel itself.
constexpr int kMaxListedTaps = 64;

// The strip kernels' ring of converted source rows lives on the stack.
constexpr std::int64_t kRingBytes = 65536;

// A kernel entry of the strip kernels, listed once per call in the member's order.
template <typename K>
struct ListedEntry {
    std::int64_t k, m;
    K weight;
};

template <Order order, typename K>
int listEntries(const K* kernel, std::int64_t kernelWidth, std::int64_t kernelHeight,
                bool dropZeros, ListedEntry<K>* entries) {
    const std::int64_t taps = kernelWidth * kernelHeight;
    int count = 0;
    for (std::int64_t i = 0; i < taps; ++i) {
        const std::int64_t t = order == Order::Kernel ? i : taps - 1 - i;
        if (dropZeros && kernel[t] == 0) continue;
        entries[count++] = {t / kernelWidth, t % kernelWidth, kernel[t]};
    }
    return count;
}

// A tap of the integer kernels: the ring (or source) row it reads, and its weight as an
// integer and as the float it came from.
struct IntegerTap {
    const std::int32_t* first;
    std::int32_t weight;
    float asFloat;
    std::int64_t shift;  // output x meets element first[x + shift]
};

// Source row sy sits in ring slot sy mod kernelHeight.
inline std::int64_t slotOfRow(std::int64_t sy, std::int64_t kernelHeight) {
    return sy % kernelHeight;
}

// `newest` is the slot of row y + cy, stepped per output row without a division.
inline std::int64_t slotOf(std::int64_t newest, std::int64_t k, std::int64_t kernelHeight) {
    return newest >= k ? newest - k : newest - k + kernelHeight;
}

inline std::uint32_t magnitude(std::int32_t value) {
    return value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
}

// How the symmetric 3 x 3 kernels add a group of equal weights.
constexpr int kZeroWeight = 0, kPlusOne = 1, kMinusOne = 2, kWeighted = 3;
inline int weightKind(float w) {
    return w == 0 ? kZeroWeight : w == 1 ? kPlusOne : w == -1 ? kMinusOne : kWeighted;
}

// Integer sums are exact, and equal the float sums, while every product and partial sum is
// an integer below 2^23 in magnitude: then each float operation is exact, and the
// conversions of a sum s give s (its magnitude's low bits for 8 and 16 bits).
constexpr std::int64_t kExactBelow = std::int64_t{1} << 23;

}  // namespace edgeview::detail
