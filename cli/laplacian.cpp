// edgetool laplacian: the viewer's pipeline without a window.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <edgeview/app/out_of_memory.h>
#include <edgeview/app/pipeline.h>
#include <edgeview/bmp/Bmp.h>
#include <edgeview/runtime/bands.h>
#include <edgeview/runtime/limits.h>
#include <edgeview/runtime/quoting.h>
#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "cli/output.h"

namespace edgeview::cli {
namespace {

constexpr const char* kOptions =
    "  --mode 1|2|3           the Laplacian kernel (default 1):\n"
    "                         1: 0 1 0 / 1 -4 1 / 0 1 0   2: 0 -1 0 / -1 4 -1 / 0 -1 0\n"
    "                         3: 1 1 1 / 1 -8 1 / 1 1 1\n"
    "  --out DIR              also write smoothed.bmp, laplacian.bmp (Laplacian + 127) and\n"
    "                         magnitude.bmp as 8-bit gray files into DIR (created if\n"
    "                         missing); .png or .jpg in place of .bmp for those formats\n";

const std::string kOptionsText = std::string(kOptions) + kOutputOptionsHelp;

}  // namespace

const CommandHelp kLaplacianHelp = {
    "laplacian",
    "IN [--mode 1|2|3] [--out DIR] [--format bmp|png|jpeg] [--png-level 0-9] [--quality 1-100]",
    "Runs the viewer's pipeline on IN without a window: prints the file's summary, the\n"
    "smoothing time, the Laplacian time for the mode and the Laplacian's minimum and maximum.\n"
    "IN is a BMP, PNG or JPEG file, told by its first bytes ('-': standard input); colour is\n"
    "turned into gray first (luma 0.299, 0.587, 0.114). Either all three files are written\n"
    "or none.\n",
    kOptionsText.c_str(),
    "0 done (and written), 1 IN refused or the files not written, 2 usage error."};

namespace {

struct Options {
    const char* input = nullptr;
    int mode = kFirstLaplacianMode;
    const char* outputDirectory = nullptr;
    OutputSettings output;
};

// Returns kExitOk when the options are complete, else the status to end with.
int parseOptions(int argc, char** argv, Options& options, bool& help) {
    std::vector<OptionSpec> specs = {{"--mode", "1|2|3"}, {"--out", "DIR"}};
    specs.insert(specs.end(), kOutputOptions.begin(), kOutputOptions.end());
    CommandLine line;
    std::string error;
    if (!parseCommandLine(argc, argv, specs, line, error)) return usageError(kLaplacianHelp, error);
    help = line.help;
    if (help) return kExitOk;
    for (const auto& [name, value] : line.options) {
        if (takeOutputOption(name, value, options.output, error)) {
            if (!error.empty()) return usageError(kLaplacianHelp, error);
        } else if (name == "--out") {
            if (*value == '\0') return usageError(kLaplacianHelp, "--out needs a directory");
            options.outputDirectory = value;
        } else {
            if (std::strlen(value) != 1 || value[0] < '1' || value[0] > '3')
                return usageError(kLaplacianHelp,
                                  std::string("--mode takes 1, 2 or 3, not '") + value + "'");
            options.mode = value[0] - '0';
        }
    }
    if (line.files.size() > 1) return usageError(kLaplacianHelp, "one input file only");
    if (line.files.empty()) return usageError(kLaplacianHelp, "no input file");
    options.input = line.files[0];
    return kExitOk;
}

// Storage for the smoothed and magnitude views, made while the picture is decoded.
struct ViewStorage {
    ImageBuffer<std::uint8_t> smoothed;
    ImageBuffer<std::uint8_t> magnitude;
};

// Work that makes the views' storage for a PNG or JPEG file, whose header gives the size
// without the rest being read: their pages come in (a cost on the order of the steps
// themselves) on another thread while this one decodes, started once the first rows are
// decoded (a small file whose header claims a huge picture then costs nothing). Nothing for
// other inputs (a BMP's header is read with the whole file; a pipe or FIFO cannot be read
// twice), nor when memory runs out: the views are then made after the decode, as for those.
std::function<void()> prepareViewStorage(const char* name, ViewStorage& storage) {
    struct stat status {};
    const ImageFormat format =
        std::strcmp(name, "-") == 0 || stat(name, &status) != 0 || !S_ISREG(status.st_mode)
            ? ImageFormat::Unknown
            : detectImageFileFormat(name);
    ImageFile header;
    std::string ignored;
    // A progressive JPEG or interlaced PNG holds the whole picture while it is decoded: made
    // then, the views would add to that peak rather than come after it.
    if ((format != ImageFormat::Png && format != ImageFormat::Jpeg) ||
        !readInput(name, header, ignored, true, true) ||
        std::int64_t{header.width} * header.height > maxPixels() ||
        header.storage.find("progressive") != std::string::npos ||
        header.storage.find("interlaced") != std::string::npos)
        return {};
    return [&storage, width = header.width, height = header.height] {
        try {
            storage.smoothed = ImageBuffer<std::uint8_t>(width, height);
            storage.magnitude = ImageBuffer<std::uint8_t>(width, height);
        } catch (const std::bad_alloc&) {
            storage = ViewStorage{};
        }
    };
}

// laplacianOutputs over storage made beforehand, where it fits.
bool laplacianOutputs(ImageFile& file, int mode, bool report, const std::string& directory,
                      const OutputSettings& settings, std::vector<Output>& outputs,
                      std::string& error, std::shared_ptr<ViewStorage> storage);

}  // namespace

int runLaplacian(int argc, char** argv) {
    Options options;
    bool help = false;
    if (const int status = parseOptions(argc, argv, options, help); status != kExitOk)
        return status;
    if (help) {
        printHelp(kLaplacianHelp, stdout);
        return kExitOk;
    }

    const std::string input = quotedFileName(options.input);
    try {
        const auto storage = std::make_shared<ViewStorage>();
        std::function<void()> prepare = prepareViewStorage(options.input, *storage);
        std::optional<bands::Aside> made;
        ImageFile file;
        std::string error;
        const bool read = readInput(options.input, file, error, false, true, [&] {
            if (prepare) made.emplace(std::move(prepare));
        });
        if (made) made->wait();
        if (!read) return failure(kLaplacianHelp, input + ": " + error);
        const std::string directory = options.outputDirectory ? options.outputDirectory : "";
        std::vector<Output> outputs;
        if (!laplacianOutputs(file, options.mode, true, directory, options.output, outputs, error,
                              storage))
            return failure(kLaplacianHelp, input + ": " + error);
        if (options.outputDirectory == nullptr) return kExitOk;
        if (!writeOutputs(outputs, error, directory)) return failure(kLaplacianHelp, error);
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        // The decoded image (its colour freed once gray), the gray picture, the three views
        // and their files.
        return failure(kLaplacianHelp, input + ": " + outOfMemoryMessage(options.input, {7, 1}));
    }
    return kExitOk;
}

bool laplacianOutputs(Bmp& image, int mode, bool report, const std::string& directory,
                      std::vector<Output>& outputs, std::string& error) {
    ImageFile file;
    return imageFileFromBmp(image, file, error) &&
           laplacianOutputs(file, mode, report, directory, OutputSettings{}, outputs, error);
}

namespace {

// What the outputs borrow until they are written: the gray picture (which takes the Laplacian
// view) and the pipeline with the other two views.
struct LaplacianRun {
    Image gray;
    std::shared_ptr<ViewStorage> storage;
    Pipeline pipeline;
};

bool laplacianOutputs(ImageFile& file, int mode, bool report, const std::string& directory,
                      const OutputSettings& settings, std::vector<Output>& outputs,
                      std::string& error, std::shared_ptr<ViewStorage> storage) {
    if (!makeGray(file.image, error)) return false;
    const auto run = std::make_shared<LaplacianRun>();
    Pipeline& pipeline = run->pipeline;
    const ImageView<std::uint8_t> gray = file.image.view();
    if (!pipeline.attach(gray, error)) return false;
    if (report) std::fputs(imageSummary(file).c_str(), stdout);
    // Only the three 8-bit images are shown or written, so the 32-bit ones are not made; the
    // gray picture, read only by the smoothing, takes the Laplacian view. Storage made
    // beforehand fits when it holds as many pixels (a turned picture swaps the sides). The
    // only failure left: memory ran out.
    const bool fits = storage != nullptr && storage->smoothed && storage->magnitude &&
                      storage->smoothed.elementCount() == gray.elementCount();
    if (fits) {
        const auto over = [&](ImageBuffer<std::uint8_t>& buffer) {
            return ImageView<std::uint8_t>(buffer.data(), gray.width, gray.height);
        };
        if (!pipeline.useBuffers(over(storage->smoothed), {}, gray, over(storage->magnitude),
                                 error))
            throw std::bad_alloc();
        run->storage = std::move(storage);
    } else if (!pipeline.allocateViewsOver(gray, error)) {
        throw std::bad_alloc();
    }
    run->gray = std::move(file.image);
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
    const std::string extension = extensionOf(settings.format);
    std::vector<ImageToEncode> images;
    for (const auto& [name, view] : {std::pair{"smoothed", pipeline.smoothedImage},
                                     std::pair{"laplacian", pipeline.laplacianView},
                                     std::pair{"magnitude", pipeline.magnitudeView}})
        images.push_back({joinPath(directory, name + extension), view, true, run});
    return imageOutputs(settings, images, outputs, error);
}

}  // namespace

bool laplacianOutputs(ImageFile& file, int mode, bool report, const std::string& directory,
                      const OutputSettings& settings, std::vector<Output>& outputs,
                      std::string& error) {
    return laplacianOutputs(file, mode, report, directory, settings, outputs, error, nullptr);
}

}  // namespace edgeview::cli
