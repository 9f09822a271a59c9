// edgetool laplacian: the viewer's pipeline without a window.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <edgeview/app/out_of_memory.h>
#include <edgeview/app/pipeline.h>
#include <edgeview/bmp/Bmp.h>
#include <edgeview/runtime/bands.h>
#include "cli/commands.h"
#include "cli/common.h"
#include "cli/output.h"

namespace edgeview::cli {
namespace {

constexpr const char* usage =
    "usage: edgetool laplacian IN [--mode 1|2|3] [--out DIR] [--format bmp|png]\n"
    "\n"
    "Runs the viewer's pipeline on IN without a window: prints the file's summary, the\n"
    "smoothing time, the Laplacian time for the mode and the Laplacian's minimum and maximum.\n"
    "IN is a BMP, PNG or JPEG file, told by its first bytes ('-': standard input); colour is\n"
    "turned into gray first (luma 0.299, 0.587, 0.114).\n"
    "\n"
    "  --mode 1|2|3      the Laplacian kernel (default 1):\n"
    "                    1: 0 1 0 / 1 -4 1 / 0 1 0   2: 0 -1 0 / -1 4 -1 / 0 -1 0\n"
    "                    3: 1 1 1 / 1 -8 1 / 1 1 1\n"
    "  --out DIR         also write smoothed.bmp, laplacian.bmp (Laplacian + 127) and\n"
    "                    magnitude.bmp as 8-bit gray files into DIR (created if missing)\n"
    "  --format bmp|png  the format of those files (default bmp; png names them *.png)\n";

int usageError(const std::string& message) {
    std::fprintf(stderr, "edgetool laplacian: %s\n%s", message.c_str(), usage);
    return kExitUsage;
}

int failure(const std::string& message) {
    std::fprintf(stderr, "edgetool laplacian: %s\n", message.c_str());
    return kExitFailure;
}

struct Options {
    const char* input = nullptr;
    int mode = kFirstLaplacianMode;
    const char* outputDirectory = nullptr;
    OutputFormat format = OutputFormat::Bmp;
};

// Returns kExitOk when the options are complete, else the status to end with.
int parseOptions(int argc, char** argv, Options& options, bool& help) {
    bool optionsEnded = false;
    for (int i = 0; i < argc; ++i) {
        const char* argument = argv[i];
        if (optionsEnded || !isOption(argument)) {
            if (options.input != nullptr) return usageError("one input file only");
            options.input = argument;
        } else if (isEndOfOptions(argument)) {
            optionsEnded = true;
        } else if (isHelp(argument)) {
            help = true;
            return kExitOk;
        } else if (std::strcmp(argument, "--mode") == 0 || std::strcmp(argument, "--out") == 0) {
            if (i + 1 >= argc) return usageError(std::string(argument) + " needs a value");
            const char* value = argv[++i];
            if (argument[2] == 'o') {
                if (*value == '\0') return usageError("--out needs a directory");
                options.outputDirectory = value;
                continue;
            }
            if (std::strlen(value) != 1 || value[0] < '1' || value[0] > '3')
                return usageError(std::string("--mode takes 1, 2 or 3, not '") + value + "'");
            options.mode = value[0] - '0';
        } else if (std::strcmp(argument, "--format") == 0) {
            if (i + 1 >= argc) return usageError("--format needs a value: bmp or png");
            if (!parseOutputFormat(argv[++i], options.format))
                return usageError(std::string("--format takes bmp or png, not '") + argv[i] + "'");
        } else {
            return usageError(std::string("unknown option '") + argument + "'");
        }
    }
    if (options.input == nullptr) return usageError("no input file");
    return kExitOk;
}

}  // namespace

int runLaplacian(int argc, char** argv) {
    Options options;
    bool help = false;
    if (const int status = parseOptions(argc, argv, options, help); status != kExitOk)
        return status;
    if (help) {
        std::fputs(usage, stdout);
        return kExitOk;
    }

    const std::string input = options.input;
    try {
        ImageFile file;
        std::string error;
        if (!readInput(options.input, file, error, false, true))
            return failure(input + ": " + error);
        const std::string directory = options.outputDirectory ? options.outputDirectory : "";
        std::vector<Output> outputs;
        if (!laplacianOutputs(file, options.mode, true, directory, options.format, outputs, error))
            return failure(input + ": " + error);
        if (options.outputDirectory == nullptr) return kExitOk;
        if (!writeOutputs(outputs, error, directory)) return failure(error);
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        // The decoded image (its colour freed once gray), the gray picture, the three views
        // and their files.
        return failure(input + ": " + outOfMemoryMessage(options.input, {7, 1}));
    }
    return kExitOk;
}

bool laplacianOutputs(Bmp& image, int mode, bool report, const std::string& directory,
                      std::vector<Output>& outputs, std::string& error) {
    ImageFile file;
    return imageFileFromBmp(image, file, error) &&
           laplacianOutputs(file, mode, report, directory, OutputFormat::Bmp, outputs, error);
}

namespace {

// What the outputs borrow until they are written: the gray picture (which takes the Laplacian
// view) and the pipeline with the other two views.
struct LaplacianRun {
    std::vector<std::uint8_t> gray;
    Pipeline pipeline;
};

}  // namespace

bool laplacianOutputs(ImageFile& file, int mode, bool report, const std::string& directory,
                      OutputFormat format, std::vector<Output>& outputs, std::string& error) {
    if (!makeGray(file.image, error)) return false;
    const auto run = std::make_shared<LaplacianRun>();
    Pipeline& pipeline = run->pipeline;
    const ImageView<std::uint8_t> gray(file.image.pixels.data(), file.image.width,
                                       file.image.height);
    if (!pipeline.attach(gray, error)) return false;
    if (report) std::fputs(imageSummary(file).c_str(), stdout);
    // Only the three 8-bit images are shown or written, so the 32-bit ones are not made; the
    // gray picture, read only by the smoothing, takes the Laplacian view. Its only failure:
    // memory ran out.
    if (!pipeline.allocateViewsOver(gray, error)) throw std::bad_alloc();
    run->gray = std::move(file.image.pixels);
    pipeline.laplacianMode = mode;
    if (report) {
        // The workers started before the input was read may have gone to sleep since; woken
        // here, untimed, the printed times are the steps' own.
        bands::startWorkers();
        pipeline.runSmoothing();
        pipeline.widen();
        pipeline.runLaplacian(pipeline.laplacianMode);
    } else {
        pipeline.smooth();
        pipeline.widen();
        pipeline.computeLaplacian(pipeline.laplacianMode);
    }
    if (directory.empty()) return true;
    // BMP files store the rows top to bottom, so they show upright; they borrow the views.
    const std::string extension = extensionOf(format);
    std::vector<ImageToEncode> images;
    for (const auto& [name, view] : {std::pair{"smoothed", pipeline.smoothedImage},
                                     std::pair{"laplacian", pipeline.laplacianView},
                                     std::pair{"magnitude", pipeline.magnitudeView}})
        images.push_back({joinPath(directory, name + extension), pipeline.imageWidth,
                          pipeline.imageHeight, 1, view.pixels, true, run});
    return imageOutputs(format, images, outputs, error);
}

}  // namespace edgeview::cli
