// Instructions of one call of a direct-family member, counted by callgrind (valgrind): the
// machine's noise does not reach them, so they show what a change of kernel or plan costs.
// Collection is switched on around one call after a first call on the same buffers (dispatch
// and first touch). Inputs as bench_convolution_direct.cpp's: 512 x 512, pixels of
// mt19937(7) % 256. scripts/instructions-direct.sh runs every row under callgrind.
//
//     valgrind --tool=callgrind --collect-atstart=no edgeview_instructions int32 mode1
#include <valgrind/callgrind.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <edgeview/filters/convolution.h>
#include <edgeview/filters/convolution_internal.h>

namespace {

using namespace edgeview;

// Side of the square test image for each row except smoothing, which takes its side from the
// command line. One image holds 512 * 512 = 262144 pixels.
constexpr int kSide = 512;

struct NamedKernel {
    const char* name;
    int size;
    // Row by row, size * size values. Nothing checks the length against size, so a new entry must
    // keep the two in step.
    std::vector<float> weights;
};

// The 3 x 3 kernels each sum to 0 (weighted: 4 * 1 + 4 * 2 - 12), binomial to 256. main() takes
// size 5 to mean binomial and divides by 256, so another 5 x 5 kernel added here would be scaled
// the same way.
const NamedKernel kKernels[] = {
    {"mode1", 3, {0, 1, 0, 1, -4, 1, 0, 1, 0}},
    {"mode2", 3, {0, -1, 0, -1, 4, -1, 0, -1, 0}},
    {"mode3", 3, {1, 1, 1, 1, -8, 1, 1, 1, 1}},
    {"weighted", 3, {1, 2, 1, 2, -12, 2, 1, 2, 1}},
    {"binomial", 5, {1,  4, 6, 4,  1,  4,  16, 24, 16, 4, 6, 24, 36,
                     24, 6, 4, 16, 24, 16, 4,  1,  4,  6, 4, 1}},
};

template <typename T>
std::vector<T> image() {
    // A fresh generator with a fixed seed on each call, so every pixel type gets the same sequence
    // of values and counts can be compared between rows and runs. The values 0 to 255 are exact in
    // all the types used.
    std::mt19937 rng(7);
    std::vector<T> pixels(std::size_t{kSide} * kSide);
    for (T& v : pixels)
        v = static_cast<T>(rng() % 256);
    return pixels;
}

template <typename Call>
void measure(Call&& call) {
    call();
    // The macro flips the collection state and does not set it. With collection off at start, this
    // turns it on and the one below turns it off; started with collection on, the measured call
    // would be the part left out.
    CALLGRIND_TOGGLE_COLLECT;
    call();
    CALLGRIND_TOGGLE_COLLECT;
}

// "binomial" is scaled by 1/256 (not integer weights) except in the integer-kernel members;
// "binomial-int" keeps the integer weights.
template <typename T, typename K>
void member(bool sourceOrder, const std::vector<K>& kernel, int size) {
    const std::vector<T> source = image<T>();
    std::vector<T> destination(source.size());
    measure([&] {
        // The source-order call is compiled for bytes and floats alone. With another T,
        // sourceOrder has no effect and the plain member runs. Both returns must have the same
        // type, since the lambda's return type is deduced.
        if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, float>)
            if (sourceOrder)
                return convolveImageSourceOrder(source.data(), destination.data(), kSide, kSide,
                                                kernel.data(), size, size);
        return convolveImage(source.data(), destination.data(), kSide, kSide, kernel.data(), size,
                             size);
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: %s uint8|uint16|int32|float|double|source-uint8|source-float|"
                     "zoned-float|zoned-int|from-bytes KERNEL, or smoothing SIDE\n"
                     "KERNEL: mode1 mode2 mode3 weighted binomial binomial-int\n",
                     argv[0]);
        return 2;
    }
    const std::string row = argv[1], name = argv[2];
    const bool integerWeights = name == "binomial-int";
    // The smoothing row's second argument is a side, not a kernel name. The first kernel stands in
    // so that the check for an unknown name passes; its weights are not used in that row.
    const NamedKernel* found = row == "smoothing" ? &kKernels[0] : nullptr;
    for (const NamedKernel& k : kKernels)
        if (name == k.name || (integerWeights && std::string(k.name) == "binomial")) found = &k;
    if (!found) {
        std::fprintf(stderr, "unknown kernel %s\n", argv[2]);
        return 2;
    }
    const int size = found->size;
    std::vector<float> floats = found->weights;
    // Dividing by 256 is exact in binary floating point (36 / 256 = 0.140625), and the scaled
    // weights sum to exactly 1.
    if (size == 5 && !integerWeights)
        for (float& w : floats)
            w /= 256;
    const std::vector<double> doubles(floats.begin(), floats.end());
    // Taken from the table and not from floats, which may be scaled by now: 36 / 256 would
    // truncate to 0.
    const std::vector<std::int32_t> ints(found->weights.begin(), found->weights.end());
    if (row == "uint8")
        member<std::uint8_t>(false, floats, size);
    else if (row == "uint16")
        member<std::uint16_t>(false, floats, size);
    else if (row == "int32")
        member<std::int32_t>(false, floats, size);
    else if (row == "float")
        member<float>(false, floats, size);
    else if (row == "double")
        member<double>(false, doubles, size);
    else if (row == "source-uint8")
        member<std::uint8_t>(true, floats, size);
    else if (row == "source-float")
        member<float>(true, floats, size);
    else if (row == "zoned-float") {
        const std::vector<std::uint8_t> source = image<std::uint8_t>();
        std::vector<std::uint8_t> destination(source.size());
        measure([&] {
            convolveImageZoned(source.data(), destination.data(), kSide, kSide, floats.data(), size,
                               size);
        });
    } else if (row == "zoned-int") {
        const std::vector<std::uint8_t> source = image<std::uint8_t>();
        std::vector<std::uint8_t> destination(source.size());
        // The integers stay unscaled and the factor goes beside them. It depends on the size
        // alone, so binomial and binomial-int give the same call here.
        const float scale = size == 5 ? 1.0f / 256 : 1.0f;
        measure([&] {
            convolveImageZoned(source.data(), destination.data(), kSide, kSide, ints.data(), scale,
                               size, size);
        });
    } else if (row == "from-bytes") {
        const std::vector<std::uint8_t> source = image<std::uint8_t>();
        // 32-bit results from byte pixels, where the two zoned rows write bytes.
        std::vector<std::int32_t> destination(source.size());
        measure([&] {
            detail::convolveImageFromBytes(source.data(), destination.data(), kSide, kSide,
                                           floats.data(), size, size, 0, kSide);
        });
    } else if (row == "smoothing") {
        // The viewer's smoothing (the separable member, 3 + 3 taps) on a KERNEL x KERNEL image.
        const int side = std::atoi(argv[2]);
        // Widened before multiplying, so that the product is not formed in int.
        const std::vector<std::uint8_t> source(std::size_t(side) * side, 77);
        std::vector<std::uint8_t> destination(source.size());
        const float taps[] = {0.25f, 0.5f, 0.25f};
        measure([&] {
            return convolveSeparable(source.data(), destination.data(), side, side, taps, 3, taps,
                                     3);
        });
    } else {
        // Reached only with a known kernel name, so when both arguments are wrong the kernel is
        // the one reported.
        std::fprintf(stderr, "unknown row %s\n", argv[1]);
        return 2;
    }
    return 0;
}
