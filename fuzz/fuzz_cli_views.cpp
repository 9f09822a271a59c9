// What `edgetool laplacian --out` and `edgetool gradient --out` make of a file, on arbitrary
// bytes: the read, the gray conversion, the pipeline, the gradients and the BMP encoding of
// every view, in memory. The views are made twice, on the best vector target and on the
// plain twins, and must agree byte for byte; each encoded view must read back as an image of
// the input's size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <edgeview/bmp/Bmp.h>
#include <edgeview/runtime/dispatch.h>
#include <edgeview/runtime/limits.h>
#include <edgeview/runtime/threads.h>
#include "cli/commands.h"
#include "cli/output.h"
#include "fuzz/memory_file.h"

namespace {

using edgeview::fuzz::fill;
using edgeview::fuzz::memoryFile;

// Larger images find nothing smaller ones do not, at many times the cost per run: the
// reader's own limit refuses them from the header (RLE8 codes of a few bytes can declare
// millions of pixels), before anything is decoded.
constexpr std::int64_t kMaxPixels = 1 << 16;

struct Views {
    bool laplacian = false;
    bool gradient = false;
    std::vector<edgeview::cli::Output> outputs;
};

Views makeViews(edgeview::Bmp& image, int mode) {
    Views views;
    std::string error;
    views.laplacian =
        edgeview::cli::laplacianOutputs(image, mode, false, "out", views.outputs, error);
    views.gradient = edgeview::cli::gradientOutputs(image, "out", views.outputs, error);
    return views;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int input = memoryFile("views-fuzz-input");
    static const int encoded = memoryFile("views-fuzz-output");
    // One worker, one core: with more threads, handing small bands between them costs more
    // than the bands (the split itself is tested at every thread count by the unit tests).
    static const bool limited =
        (edgeview::setMaxPixels(kMaxPixels), edgeview::setThreadCount(1), true);
    (void)limited;

    edgeview::Bmp image;
    if (!image.read(fill(input, data, size).c_str())) return 0;
    const int mode = size > 0 ? 1 + data[size - 1] % 3 : 1;

    namespace simd = edgeview::simd;
    const Views best = makeViews(image, mode);
    if (!simd::forceTarget(simd::Target::Scalar)) std::abort();
    const Views plain = makeViews(image, mode);
    simd::clearForcedTarget();

    if (best.laplacian != plain.laplacian || best.gradient != plain.gradient) std::abort();
    const std::size_t expected = (best.laplacian ? 3 : 0) + (best.gradient ? 4 : 0);
    if (best.outputs.size() != expected || plain.outputs.size() != expected) std::abort();
    for (std::size_t i = 0; i < expected; ++i) {
        const edgeview::cli::Output& view = best.outputs[i];
        const std::vector<std::uint8_t> bytes = view.contents();
        if (view.path != plain.outputs[i].path || bytes != plain.outputs[i].contents())
            std::abort();
        edgeview::Bmp written;
        if (!written.read(fill(encoded, bytes.data(), bytes.size()).c_str()) ||
            written.width != image.width || written.height != image.height || written.bitCount != 8)
            std::abort();
    }
    return 0;
}
