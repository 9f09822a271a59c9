// edgetool gradient IN --out DIR [--format bmp|png]: the central-difference gradients of an
// image as four 8-bit gray files.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <edgeview/app/out_of_memory.h>
#include <edgeview/bmp/Bmp.h>
#include <edgeview/gradient/gradient.h>
#include "cli/commands.h"
#include "cli/common.h"
#include "cli/output.h"

namespace edgeview::cli {

namespace {

constexpr const char* kUsage =
    "usage: edgetool gradient IN --out DIR [--format bmp|png]\n"
    "\n"
    "Reads IN (a BMP, PNG or JPEG file, told by its first bytes, '-' for standard input;\n"
    "colour is turned into gray with the luma weights 0.299, 0.587, 0.114) and writes four\n"
    "8-bit gray files into the directory DIR (created if missing), BMP files or with\n"
    "--format png PNG files (*.png):\n"
    "  dx.bmp, dy.bmp  the halved horizontal and vertical central differences plus 128\n"
    "                  (128 means no change)\n"
    "  edges.bmp       |dx| + |dy| of the halved differences, modulo 256\n"
    "  magnitude.bmp   the Euclidean length of the full differences, clamped to 255\n"
    "The one-pixel border of every image is 0. Either all four files are written or none.\n"
    "Exit status: 0 written, 1 IN refused or the files not written, 2 usage error.\n";

int usageError(const char* message) {
    std::fprintf(stderr, "edgetool gradient: %s\n%s", message, kUsage);
    return kExitUsage;
}

int failure(const std::string& message) {
    std::fprintf(stderr, "edgetool gradient: %s\n", message.c_str());
    return kExitFailure;
}

}  // namespace

int runGradient(int argc, char** argv) {
    const char* input = nullptr;
    const char* outputDirectory = nullptr;
    OutputFormat format = OutputFormat::Bmp;
    for (int i = 0; i < argc && !isEndOfOptions(argv[i]); ++i) {
        if (isHelp(argv[i])) {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
    }
    bool optionsEnded = false;
    for (int i = 0; i < argc; ++i) {
        const char* argument = argv[i];
        if (optionsEnded || !isOption(argument)) {
            if (input != nullptr) return usageError("only one input file is taken");
            input = argument;
        } else if (isEndOfOptions(argument)) {
            optionsEnded = true;
        } else if (std::strcmp(argument, "--out") == 0) {
            if (i + 1 >= argc) return usageError("--out needs a directory");
            if (outputDirectory != nullptr) return usageError("--out given twice");
            outputDirectory = argv[++i];
            if (*outputDirectory == '\0') return usageError("--out needs a directory");
        } else if (std::strcmp(argument, "--format") == 0) {
            if (i + 1 >= argc) return usageError("--format needs a value: bmp or png");
            if (!parseOutputFormat(argv[++i], format))
                return usageError(
                    (std::string("--format takes bmp or png, not '") + argv[i] + "'").c_str());
        } else {
            return usageError((std::string("unknown option '") + argument + "'").c_str());
        }
    }
    if (input == nullptr) return usageError("no input file given");
    if (outputDirectory == nullptr) return usageError("--out DIR is required");

    // A file in DIR's place is refused before the work; a missing DIR is made with the outputs.
    struct stat status {};
    if (stat(outputDirectory, &status) == 0 && !S_ISDIR(status.st_mode))
        return failure(std::string(outputDirectory) + ": exists and is not a directory");

    try {
        ImageFile file;
        std::string error;
        if (!readInput(input, file, error)) return failure(std::string(input) + ": " + error);
        std::vector<Output> outputs;
        if (!gradientOutputs(file, outputDirectory, format, outputs, error))
            return failure(std::string(input) + ": " + error);
        if (!writeOutputs(outputs, error, outputDirectory)) return failure(error);
    } catch (const std::bad_alloc&) {
        // The decoded image, its gray copy, four 8-bit and three 32-bit images, the files.
        return failure(std::string(input) + ": " + outOfMemoryMessage(input, {17, 1}));
    }
    return kExitOk;
}

bool gradientOutputs(const Bmp& image, const std::string& directory, std::vector<Output>& outputs,
                     std::string& error) {
    ImageFile file;
    return imageFileFromBmp(image, file, error) &&
           gradientOutputs(file, directory, OutputFormat::Bmp, outputs, error);
}

bool gradientOutputs(const ImageFile& file, const std::string& directory, OutputFormat format,
                     std::vector<Output>& outputs, std::string& error) {
    const Image& image = file.image;
    if (image.width < 1 || image.height < 1) {
        error = "the image has no pixels";
        return false;
    }
    std::vector<std::uint8_t> gray;
    if (!edgeview::toGray(image, gray, error)) return false;

    const int width = image.width;
    const int height = image.height;
    const std::size_t pixels = gray.size();
    std::vector<std::uint8_t> dx(pixels), dy(pixels), edges(pixels), magnitude(pixels);
    // The offset encoding's edge sum is the 8-bit edge sum, so one pass gives three images.
    computeGradient8Offset(gray.data(), width, height, dx.data(), dy.data(), edges.data());
    {
        std::vector<std::int32_t> dx32(pixels), dy32(pixels), length(pixels);
        computeGradient32(gray.data(), width, height, dx32.data(), dy32.data(), nullptr);
        gradientMagnitude(dx32.data(), dy32.data(), width, height, length.data());
        std::transform(length.begin(), length.end(), magnitude.begin(), [](std::int32_t value) {
            return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
        });
    }

    // BMP files are written top-down, so the images read back upright.
    const std::string extension = extensionOf(format);
    for (const auto& [name, view] :
         {std::pair{"dx", &dx}, std::pair{"dy", &dy}, std::pair{"edges", &edges},
          std::pair{"magnitude", &magnitude}}) {
        if (!imageOutput(format, joinPath(directory, name + extension), width, height, 1,
                         view->data(), true, outputs, error))
            return false;
    }
    return true;
}

}  // namespace edgeview::cli
