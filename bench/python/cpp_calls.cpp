// The C++ side of the Python per-call benchmark (bench/python/bench_module.py): the same two
// steps on the same sizes, called directly. Prints one line per case: size, step, nanoseconds
// per call (the best of five batches of at least 0.1 s each).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <edgeview/app/pipeline.h>
#include <edgeview/filters/convolution.h>
#include <edgeview/runtime/threads.h>

namespace {

template <typename Call>
double nanosecondsPerCall(Call call) {
    using Clock = std::chrono::steady_clock;
    double best = 1e300;
    for (int batch = 0; batch < 5; ++batch) {
        long calls = 0;
        const auto start = Clock::now();
        auto now = start;
        do {
            for (int i = 0; i < 16; ++i)
                call();
            calls += 16;
            now = Clock::now();
        } while (now - start < std::chrono::milliseconds(100));
        best =
            std::min(best, std::chrono::duration<double, std::nano>(now - start).count() / calls);
    }
    return best;
}

}  // namespace

int main() {
    edgeview::setThreadCount(1);
    for (const int side : {64, 512, 4096}) {
        const auto count = static_cast<std::size_t>(side) * side;
        std::vector<std::uint8_t> gray(count), smoothed(count), view(count), magnitude(count);
        std::vector<std::int32_t> laplacian(count);
        std::mt19937 random(side);
        for (auto& pixel : gray)
            pixel = static_cast<std::uint8_t>(random());
        const float* kernel = edgeview::smoothingKernel;
        std::printf("%d smoothing %.1f\n", side, nanosecondsPerCall([&] {
                        edgeview::convolveSeparable(gray.data(), smoothed.data(), side, side,
                                                    kernel, 3, kernel, 3);
                    }));
        // The step as the module runs it: the pipeline writing into the caller's buffers.
        edgeview::Pipeline pipeline;
        std::string error;
        pipeline.attach(gray.data(), count, side, side, error);
        pipeline.useBuffers({smoothed.data(), side, side}, {laplacian.data(), side, side},
                            {view.data(), side, side}, {magnitude.data(), side, side}, error);
        std::printf("%d laplacian_step %.1f\n", side, nanosecondsPerCall([&] {
                        pipeline.smooth();
                        pipeline.computeLaplacian(1);
                    }));
    }
    return 0;
}
