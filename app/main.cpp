// edgeview: reads quolt_512.bmp from the working directory, prints its header summary, the
// step timings and the Laplacian's extremes, and shows the three views (see viewer.cpp for
// the keys). A missing or refused input is reported on standard error with status 1.
#include <cstdio>
#include <string>

#include "app/pipeline.h"
#include "app/viewer.h"
#include "bmp/Bmp.h"

namespace {

constexpr const char* inputFile = "quolt_512.bmp";

// Process-wide, destroyed at exit in reverse order: the pipeline, which borrows the image's
// pixels, goes first.
struct Program {
    edgeview::Bmp inputBitmap;
    edgeview::Pipeline pipeline;
};
Program program;

int fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", inputFile, message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    edgeview::Bmp& input = program.inputBitmap;
    edgeview::Pipeline& pipeline = program.pipeline;
    if (!input.read(inputFile)) {
        pipeline.releaseBuffers();
        return fail(input.lastError);
    }
    std::string error;
    if (!pipeline.attach(input.filePixels.data(), input.filePixels.size(), input.width,
                         input.height, error))
        return fail(error);
    input.printHeader();
    if (!pipeline.allocateBuffers(error)) return fail(error);
    pipeline.runSmoothing();
    pipeline.widen();
    pipeline.runLaplacian(pipeline.laplacianMode);
    edgeview::runViewer(pipeline, argc, argv);
    return 0;
}
