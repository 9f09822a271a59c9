// edgetool convert IN OUT [--channels 1|3|4] [--top-down]: rewrites a BMP file as 8-bit
// gray, 24-bit or 32-bit.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bmp/Bmp.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "cli/output.h"

namespace edgeview::cli {
namespace {

void printConvertUsage(std::FILE* stream) {
    std::fprintf(stream,
                 "usage: edgetool convert IN OUT [--channels 1|3|4] [--top-down]\n"
                 "\n"
                 "Reads the BMP file IN (8-, 24- or 32-bit; uncompressed, RLE8 or bit-field) and\n"
                 "writes OUT as an uncompressed BMP file:\n"
                 "  --channels 1   8-bit gray with a gray colour table (colour through the luma\n"
                 "                 weights 0.299, 0.587, 0.114)\n"
                 "  --channels 3   24-bit colour (gray levels repeated)\n"
                 "  --channels 4   32-bit colour with alpha (alpha 255 unless IN has one)\n"
                 "  --top-down     store rows top to bottom (negative height); default bottom-up\n"
                 "Without --channels, OUT keeps IN's depth: 8 -> 1, 24 -> 3, 32 -> 4 channels.\n"
                 "8-bit pixels are taken as gray levels; the colour table is not read.\n"
                 "OUT '-' is standard output. A file OUT is written to a temporary file beside it\n"
                 "and renamed into place when complete, keeping an existing file's permissions;\n"
                 "a symbolic link's target is replaced, a device or FIFO is written directly.\n"
                 "Exit status: 0 written, 1 IN refused or OUT not written, 2 usage error.\n");
}

int usageError(const char* message) {
    std::fprintf(stderr,
                 "edgetool convert: %s\n"
                 "usage: edgetool convert IN OUT [--channels 1|3|4] [--top-down]\n"
                 "'edgetool convert --help' describes the command.\n",
                 message);
    return kExitUsage;
}

int channelsOf(int bitCount) {
    switch (bitCount) {
        case 8:
            return 1;
        case 24:
            return 3;
        case 32:
            return 4;
        default:
            return 0;
    }
}

// The image as rows of `channels` bytes per pixel, red first.
bool pixelsFor(const Bmp& image, int channels, std::vector<std::uint8_t>& pixels,
               std::string& error) {
    if (channels == 1) return toGray(image, pixels, error);
    const int sourceChannels = channelsOf(image.bitCount);
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    const std::vector<unsigned char>& source = image.rgbPixels;
    if (source.size() < count * sourceChannels) {
        error = "the image holds fewer pixels than its size says";
        return false;
    }
    pixels.resize(count * channels);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* from = source.data() + i * sourceChannels;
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
    for (int i = 0; i < argc; ++i) {
        const char* argument = argv[i];
        if (isHelp(argument)) {
            printConvertUsage(stdout);
            return kExitOk;
        }
        if (std::strcmp(argument, "--top-down") == 0) {
            topDown = true;
        } else if (std::strcmp(argument, "--channels") == 0) {
            if (i + 1 >= argc) return usageError("--channels needs a value: 1, 3 or 4");
            const std::string value = argv[++i];
            if (value != "1" && value != "3" && value != "4")
                return usageError("--channels must be 1, 3 or 4");
            channels = value[0] - '0';
        } else if (argument[0] == '-' && argument[1] != '\0') {
            return usageError((std::string("unknown option ") + argument).c_str());
        } else {
            positional.push_back(argument);
        }
    }
    if (positional.size() != 2) return usageError("expected IN and OUT");
    const char* in = positional[0];
    const char* out = positional[1];

    Bmp image;
    if (!image.read(in)) {
        std::fprintf(stderr, "%s: %s\n", in, image.lastError.c_str());
        return kExitFailure;
    }
    if (channelsOf(image.bitCount) == 0) {
        std::fprintf(stderr,
                     "%s: %d-bit images cannot be converted (8-, 24- and 32-bit ones can)\n", in,
                     image.bitCount);
        return kExitFailure;
    }
    if (channels == 0) channels = channelsOf(image.bitCount);
    std::vector<std::uint8_t> pixels;
    std::string error;
    if (!pixelsFor(image, channels, pixels, error)) {
        std::fprintf(stderr, "%s: %s\n", in, error.c_str());
        return kExitFailure;
    }
    std::vector<Output> outputs;
    if (!bmpOutput(out, image.width, topDown ? -image.height : image.height, channels,
                   pixels.data(), outputs, error) ||
        !writeOutputs(outputs, error)) {
        std::fprintf(stderr, "edgetool convert: %s\n", error.c_str());
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace edgeview::cli
