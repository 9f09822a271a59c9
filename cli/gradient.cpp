// edgetool gradient IN --out DIR: the central-difference gradients of an
// image as four 8-bit gray files.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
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
#include <edgeview/gradient/gradient.h>
#include <edgeview/runtime/bands.h>
#include <edgeview/runtime/quoting.h>
#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "cli/output.h"

namespace edgeview::cli {

namespace {

constexpr const char* kOptions = "  --out DIR              the directory written into (required)\n";

const std::string kOptionsText = std::string(kOptions) + kOutputOptionsHelp;

}  // namespace

const CommandHelp kGradientHelp = {
    "gradient", "IN --out DIR [--format bmp|png|jpeg] [--png-level 0-9] [--quality 1-100]",
    "Reads IN (a BMP, PNG or JPEG file, told by its first bytes, '-' for standard input;\n"
    "colour is turned into gray with the luma weights 0.299, 0.587, 0.114) and writes four\n"
    "8-bit gray files into the directory DIR (created if missing), BMP files, or PNG (*.png)\n"
    "or JPEG (*.jpg) files with --format:\n"
    "  dx.bmp, dy.bmp  the halved horizontal and vertical central differences plus 128\n"
    "                  (128 means no change)\n"
    "  edges.bmp       |dx| + |dy| of the halved differences, modulo 256\n"
    "  magnitude.bmp   the Euclidean length of the full differences, clamped to 255\n"
    "The one-pixel border of every image is 0. Either all four files are written or none.\n",
    kOptionsText.c_str(), "0 written, 1 IN refused or the files not written, 2 usage error."};

int runGradient(int argc, char** argv) {
    std::vector<OptionSpec> specs = {{"--out", "DIR"}};
    specs.insert(specs.end(), kOutputOptions.begin(), kOutputOptions.end());
    CommandLine line;
    std::string error;
    if (!parseCommandLine(argc, argv, specs, line, error)) return usageError(kGradientHelp, error);
    if (line.help) {
        printHelp(kGradientHelp, stdout);
        return kExitOk;
    }
    const char* outputDirectory = nullptr;
    OutputSettings settings;
    for (const auto& [name, value] : line.options) {
        if (takeOutputOption(name, value, settings, error)) {
            if (!error.empty()) return usageError(kGradientHelp, error);
            continue;
        }
        if (outputDirectory != nullptr) return usageError(kGradientHelp, "--out given twice");
        if (*value == '\0') return usageError(kGradientHelp, "--out needs a directory");
        outputDirectory = value;
    }
    if (line.files.size() > 1) return usageError(kGradientHelp, "only one input file is taken");
    if (line.files.empty()) return usageError(kGradientHelp, "no input file given");
    if (outputDirectory == nullptr) return usageError(kGradientHelp, "--out DIR is required");
    const char* input = line.files[0];

    // A file in DIR's place is refused before the work; a missing DIR is made with the outputs.
    struct stat status {};
    if (stat(outputDirectory, &status) == 0 && !S_ISDIR(status.st_mode))
        return failure(kGradientHelp,
                       std::string(outputDirectory) + ": exists and is not a directory");

    try {
        ImageFile file;
        std::string error;
        if (!readInput(input, file, error, false, true))
            return failure(kGradientHelp, quotedFileName(input) + ": " + error);
        std::vector<Output> outputs;
        if (!gradientOutputs(file, outputDirectory, settings, outputs, error))
            return failure(kGradientHelp, quotedFileName(input) + ": " + error);
        if (!writeOutputs(outputs, error, outputDirectory)) return failure(kGradientHelp, error);
    } catch (const std::bad_alloc&) {
        // The decoded image (its colour freed once gray), the gray picture, four 8-bit
        // images and their files; the 32-bit differences are a few rows per thread.
        return failure(kGradientHelp,
                       quotedFileName(input) + ": " + outOfMemoryMessage(input, {9, 1}));
    }
    return kExitOk;
}

bool gradientOutputs(const Bmp& image, const std::string& directory, std::vector<Output>& outputs,
                     std::string& error) {
    ImageFile file;
    return imageFileFromBmp(image, file, error) &&
           gradientOutputs(file, directory, OutputSettings{}, outputs, error);
}

namespace {

// Rows of 32-bit differences a thread holds at a time, and the least work worth a thread
// (each row reads a byte and writes three 32-bit values and a byte, about 14 bytes a pixel).
constexpr int kMagnitudeRows = 32;
constexpr std::int64_t kMinMagnitudeBandBytes = 256 << 10;

// The magnitude, clamped to 255, of rows [first, last): computed on the rows from the one
// above to the one below, where a central difference sees what it sees in the whole image
// (and the image's own border rows are border rows there too), into a thread's scratch.
void magnitudeRows(const std::uint8_t* gray, int width, int height, int first, int last,
                   std::int32_t* scratch, std::uint8_t* magnitude) {
    const int top = std::max(first - 1, 0), bottom = std::min(last + 1, height);
    const std::size_t count = std::size_t(bottom - top) * width;
    std::int32_t* dx = scratch;
    std::int32_t* dy = dx + count;
    std::int32_t* length = dy + count;
    computeGradient32(gray + std::size_t(top) * width, width, bottom - top, dx, dy, nullptr);
    gradientMagnitude(dx, dy, width, bottom - top, length);
    const std::int32_t* rows = length + std::size_t(first - top) * width;
    std::uint8_t* out = magnitude + std::size_t(first) * width;
    for (std::size_t i = 0; i < std::size_t(last - first) * width; ++i)
        out[i] = static_cast<std::uint8_t>(std::clamp(rows[i], 0, 255));
}

}  // namespace

bool gradientOutputs(ImageFile& file, const std::string& directory, const OutputSettings& settings,
                     std::vector<Output>& outputs, std::string& error) {
    const Image& image = file.image;
    if (image.width() < 1 || image.height() < 1) {
        error = "the image has no pixels";
        return false;
    }
    const int width = image.width();
    const int height = image.height();
    if (!makeGray(file.image, error)) return false;
    const ImageView<const std::uint8_t> gray = viewOf(file.image);
    // The outputs borrow the four images until they are written.
    struct Images {
        ImageBuffer<std::uint8_t> dx, dy, edges, magnitude;
    };
    const auto owned = std::make_shared<Images>();
    ImageBuffer<std::uint8_t>& dx = owned->dx;
    ImageBuffer<std::uint8_t>& dy = owned->dy;
    ImageBuffer<std::uint8_t>& edges = owned->edges;
    ImageBuffer<std::uint8_t>& magnitude = owned->magnitude;
    std::vector<std::unique_ptr<std::int32_t[]>> scratch;
    // The 32-bit differences live only in a few rows per thread at a time.
    const int chunk = std::min(kMagnitudeRows, height);
    const bands::Split split =
        bands::split(height, bands::rowsForBytes(std::int64_t{14} * width, kMinMagnitudeBandBytes));
    // Memory running out is std::bad_alloc, which the command turns into its message.
    dx = ImageBuffer<std::uint8_t>(width, height);
    dy = ImageBuffer<std::uint8_t>(width, height);
    edges = ImageBuffer<std::uint8_t>(width, height);
    magnitude = ImageBuffer<std::uint8_t>(width, height);
    for (int i = 0; i < (split.bands > 1 ? split.threads : 1); ++i)
        scratch.push_back(
            std::make_unique_for_overwrite<std::int32_t[]>(std::size_t{3} * (chunk + 2) * width));
    // The offset encoding's edge sum is the 8-bit edge sum, so one pass gives three images.
    computeGradient8Offset(gray.pixels, width, height, dx.data(), dy.data(), edges.data());
    bands::forEachBand(height, split, [&](int first, int last) {
        std::int32_t* rows = scratch[split.bands > 1 ? bands::threadSlot() : 0].get();
        for (int top = first; top < last; top += chunk)
            magnitudeRows(gray.pixels, width, height, top, std::min(last, top + chunk), rows,
                          magnitude.data());
    });

    // BMP files are written top-down, so the images read back upright.
    const std::string extension = extensionOf(settings.format);
    std::vector<ImageToEncode> images;
    for (const auto& [name, view] :
         {std::pair{"dx", dx.view()}, std::pair{"dy", dy.view()}, std::pair{"edges", edges.view()},
          std::pair{"magnitude", magnitude.view()}})
        images.push_back({joinPath(directory, name + extension), view, true, owned});
    return imageOutputs(settings, images, outputs, error);
}

}  // namespace edgeview::cli
