// edgetool gradient IN --out DIR: the central-difference gradients of an image as four 8-bit
// gray BMP files.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bmp/Bmp.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "cli/output.h"
#include "gradient/gradient.h"

namespace edgeview::cli {

namespace {

constexpr const char* kUsage =
    "usage: edgetool gradient IN --out DIR\n"
    "\n"
    "Reads the BMP file IN (8-bit, or 24/32-bit turned into gray with the luma weights\n"
    "0.299, 0.587, 0.114) and writes four 8-bit gray BMP files into the directory DIR\n"
    "(created if missing):\n"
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
    for (int i = 0; i < argc; ++i) {
        if (isHelp(argv[i])) {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
    }
    for (int i = 0; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--out") == 0) {
            if (i + 1 >= argc) return usageError("--out needs a directory");
            if (outputDirectory != nullptr) return usageError("--out given twice");
            outputDirectory = argv[++i];
            if (*outputDirectory == '\0') return usageError("--out needs a directory");
        } else if (argument[0] == '-' && argument[1] != '\0') {
            return usageError((std::string("unknown option '") + argument + "'").c_str());
        } else if (input == nullptr) {
            input = argument;
        } else {
            return usageError("only one input file is taken");
        }
    }
    if (input == nullptr) return usageError("no input file given");
    if (outputDirectory == nullptr) return usageError("--out DIR is required");

    // A file in DIR's place is refused before the work; a missing DIR is made with the outputs.
    struct stat status {};
    if (stat(outputDirectory, &status) == 0 && !S_ISDIR(status.st_mode))
        return failure(std::string(outputDirectory) + ": exists and is not a directory");

    Bmp image;
    if (!image.read(input)) return failure(std::string(input) + ": " + image.lastError);
    std::vector<Output> outputs;
    std::string error;
    if (!gradientOutputs(image, outputDirectory, outputs, error))
        return failure(std::string(input) + ": " + error);
    if (!writeOutputs(outputs, error, outputDirectory)) return failure(error);
    return kExitOk;
}

bool gradientOutputs(const Bmp& image, const std::string& directory, std::vector<Output>& outputs,
                     std::string& error) {
    if (image.width < 1 || image.height < 1) {
        error = "the image has no pixels";
        return false;
    }
    std::vector<std::uint8_t> gray;
    if (!toGray(image, gray, error)) return false;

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

    // A negative height writes top-down files, so the images read back upright.
    return bmpOutput(joinPath(directory, "dx.bmp"), width, -height, 1, dx.data(), outputs, error) &&
           bmpOutput(joinPath(directory, "dy.bmp"), width, -height, 1, dy.data(), outputs, error) &&
           bmpOutput(joinPath(directory, "edges.bmp"), width, -height, 1, edges.data(), outputs,
                     error) &&
           bmpOutput(joinPath(directory, "magnitude.bmp"), width, -height, 1, magnitude.data(),
                     outputs, error);
}

}  // namespace edgeview::cli
