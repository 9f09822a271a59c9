// edgetool convert IN OUT [--channels 1|3|4] [--format bmp|png] [--top-down]: rewrites a BMP,
// PNG or JPEG file as an 8-bit gray, RGB or RGBA BMP or PNG file.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <edgeview/app/out_of_memory.h>
#include <edgeview/bmp/Bmp.h>
#include <edgeview/imageio/ImageFile.h>
#include <edgeview/runtime/quoting.h>
#include "cli/commands.h"
#include "cli/common.h"
#include "cli/output.h"

namespace edgeview::cli {
namespace {

constexpr const char* kSynopsis =
    "usage: edgetool convert IN OUT [--channels 1|3|4] [--format bmp|png] [--top-down]\n";

void printConvertUsage(std::FILE* stream) {
    std::fputs(kSynopsis, stream);
    std::fputs(
        "\n"
        "Reads IN, a BMP (8-, 24- or 32-bit; uncompressed, RLE8 or bit-field), PNG or JPEG file\n"
        "told by its first bytes, and writes OUT as an uncompressed BMP or a PNG file:\n"
        "  --channels 1      8-bit gray (colour through the luma weights 0.299, 0.587, 0.114)\n"
        "  --channels 3      colour: 24-bit BMP or RGB PNG (gray levels repeated)\n"
        "  --channels 4      colour with alpha: 32-bit BMP or RGBA PNG (alpha 255 unless IN\n"
        "                    has one)\n"
        "  --format bmp|png  the format of OUT; default from OUT's extension (.png, .bmp),\n"
        "                    else BMP\n"
        "  --top-down        store a BMP's rows top to bottom (negative height); default\n"
        "                    bottom-up\n"
        "Without --channels, OUT keeps IN's channels: BMP 8 -> 1, 24 -> 3, 32 -> 4; PNG and JPEG\n"
        "as decoded (gray 1, colour 3, with alpha or tRNS 4). 8-bit BMP pixels are taken as gray\n"
        "levels; the colour table is not read.\n"
        "IN '-' is standard input, OUT '-' standard output. A file OUT is written to a temporary "
        "file beside it\n"
        "and renamed into place when complete, keeping an existing file's permissions;\n"
        "a symbolic link's target is replaced, a device or FIFO is written directly.\n"
        "Exit status: 0 written, 1 IN refused or OUT not written, 2 usage error.\n",
        stream);
}

int usageError(const std::string& message) {
    std::fprintf(stderr,
                 "edgetool convert: %s\n%s'edgetool convert --help' describes the command.\n",
                 message.c_str(), kSynopsis);
    return kExitUsage;
}

int failure(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return kExitFailure;
}

// The image as rows of `channels` bytes per pixel, red first.
bool pixelsFor(const Image& image, int channels, std::vector<std::uint8_t>& pixels,
               std::string& error) {
    if (channels == 1) return edgeview::toGray(image, pixels, error);
    const int sourceChannels = image.channels;
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    if (image.pixels.size() < count * sourceChannels) {
        error = "the image holds fewer pixels than its size says";
        return false;
    }
    pixels.resize(count * channels);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* from = image.pixels.data() + i * sourceChannels;
        unsigned char* to = pixels.data() + i * channels;
        for (int c = 0; c < 3; ++c)
            to[c] = sourceChannels == 1 ? from[0] : from[c];
        if (channels == 4) to[3] = sourceChannels == 4 ? from[3] : 255;
    }
    return true;
}

}  // namespace

int runConvert(int argc, char** argv) {
    std::vector<const char*> positional;
    int channels = 0;
    bool topDown = false;
    bool formatGiven = false;
    OutputFormat format = OutputFormat::Bmp;
    bool optionsEnded = false;
    for (int i = 0; i < argc; ++i) {
        const char* argument = argv[i];
        if (optionsEnded || !isOption(argument)) {
            positional.push_back(argument);
        } else if (isEndOfOptions(argument)) {
            optionsEnded = true;
        } else if (isHelp(argument)) {
            printConvertUsage(stdout);
            return kExitOk;
        } else if (std::strcmp(argument, "--top-down") == 0) {
            topDown = true;
        } else if (std::strcmp(argument, "--channels") == 0) {
            if (i + 1 >= argc) return usageError("--channels needs a value: 1, 3 or 4");
            const std::string value = argv[++i];
            if (value != "1" && value != "3" && value != "4")
                return usageError("--channels must be 1, 3 or 4");
            channels = value[0] - '0';
        } else if (std::strcmp(argument, "--format") == 0) {
            if (i + 1 >= argc) return usageError("--format needs a value: bmp or png");
            if (!parseOutputFormat(argv[++i], format))
                return usageError(std::string("--format takes bmp or png, not '") + argv[i] + "'");
            formatGiven = true;
        } else {
            return usageError(std::string("unknown option ") + argument);
        }
    }
    if (positional.size() != 2) return usageError("expected IN and OUT");
    const char* in = positional[0];
    const char* out = positional[1];
    if (!formatGiven) format = formatOfPath(out, OutputFormat::Bmp);
    if (topDown && format == OutputFormat::Png)
        return usageError("--top-down is for BMP files (PNG rows are always top to bottom)");

    try {
        ImageFile file;
        std::string error;
        if (!readInput(in, file, error)) return failure(quotedFileName(in) + ": " + error);
        if (channels == 0) channels = file.image.channels;
        std::vector<std::uint8_t> pixels;
        if (!pixelsFor(file.image, channels, pixels, error))
            return failure(quotedFileName(in) + ": " + error);
        std::vector<Output> outputs;
        if (!imageOutput(format, out, file.image.width, file.image.height, channels, pixels.data(),
                         topDown, outputs, error) ||
            !writeOutputs(outputs, error))
            return failure("edgetool convert: " + error);
    } catch (const std::bad_alloc&) {
        // The file as read and decoded, the pixels in the new layout, the encoded file.
        return failure(quotedFileName(in) + ": " + outOfMemoryMessage(in, {0, 3}));
    }
    return kExitOk;
}

}  // namespace edgeview::cli
