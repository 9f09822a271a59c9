// edgetool convert IN OUT: rewrites a BMP, PNG or JPEG file as an 8-bit gray, RGB or RGBA
// BMP, PNG or JPEG file.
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

constexpr const char* kOptions =
    "  --channels 1      8-bit gray (colour through the luma weights 0.299, 0.587, 0.114)\n"
    "  --channels 3      colour: 24-bit BMP, RGB PNG or colour JPEG (gray levels repeated)\n"
    "  --channels 4      colour with alpha: 32-bit BMP or RGBA PNG (alpha 255 unless IN\n"
    "                    has one); JPEG files keep no alpha\n"
    "  --top-down        store a BMP's rows top to bottom (negative height); default\n"
    "                    bottom-up\n";

// kConvertHelp keeps this string's c_str(), so the string must be defined before it, live as long
// and never be changed. Objects in one file are initialised in the order of their definitions,
// which makes the pointer valid there.
const std::string kOptionsText = std::string(kOptions) + kOutputOptionsHelp;

}  // namespace

const CommandHelp kConvertHelp = {
    "convert",
    "IN OUT [--channels 1|3|4] [--format bmp|png|jpeg] [--png-level 0-9] [--quality 1-100]"
    " [--top-down]",
    "Reads IN, a BMP (8-, 24- or 32-bit; uncompressed, RLE8 or bit-field), PNG or JPEG file\n"
    "told by its first bytes, and writes OUT as an uncompressed BMP, a PNG or a JPEG file.\n"
    "The format is --format's, else OUT's extension's (.bmp, .png, .jpg, .jpeg, in any\n"
    "case), else BMP; an extension of a format edgetool does not write (.webp, .tif, .gif\n"
    "...) is refused. Without --channels, OUT keeps IN's channels: BMP 8 -> 1, 24 -> 3,\n"
    "32 -> 4; PNG and JPEG as decoded (gray 1, colour 3, with alpha or tRNS 4). 8-bit BMP\n"
    "pixels are taken as gray levels; the colour table is not read.\n"
    "IN '-' is standard input, OUT '-' standard output. A file OUT is written to a\n"
    "temporary file beside it and renamed into place when complete, keeping an existing\n"
    "file's permissions; a symbolic link's target is replaced, a device or FIFO is written\n"
    "directly.\n",
    kOptionsText.c_str(), "0 written, 1 IN refused or OUT not written, 2 usage error."};

namespace {

// The image as rows of `channels` bytes per pixel, red first: the image itself when it has
// them, else converted into converted.
bool pixelsFor(const Image& image, int channels, Image& converted,
               ImageView<const std::uint8_t>& pixels, std::string& error) {
    const int sourceChannels = image.channels();
    // No pixels are copied in this case: the view refers to image's own memory, so image has to
    // outlive pixels.
    if (channels == sourceChannels) {
        pixels = image.view();
        return true;
    }
    converted = Image(image.width(), image.height(), channels);
    // The view is taken before converted is filled, which works because it refers to the same
    // memory. converted must not be reassigned while pixels is in use.
    pixels = converted.view();
    if (channels == 1) return edgeview::toGray(image, converted.data(), error);
    // Widened before multiplying, since the pixel count of a 50000 by 50000 image does not fit in
    // a 32-bit int.
    const std::size_t count = static_cast<std::size_t>(image.width()) * image.height();
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* from = image.data() + i * sourceChannels;
        unsigned char* to = converted.data() + i * channels;
        // A gray level of 90 becomes 90, 90, 90. Going from 4 channels to 3 just drops the alpha;
        // the colour is not blended with it.
        for (int c = 0; c < 3; ++c)
            to[c] = sourceChannels == 1 ? from[0] : from[c];
        if (channels == 4) to[3] = sourceChannels == 4 ? from[3] : 255;
    }
    return true;
}

}  // namespace

// Every check of the command line comes before IN is opened, so a usage error returns 2 with
// nothing read or written. From there on, failures to read, convert, encode or write return 1.
int runConvert(int argc, char** argv) {
    std::vector<OptionSpec> specs = {{"--channels", "1|3|4"}, {"--top-down", nullptr}};
    specs.insert(specs.end(), kOutputOptions.begin(), kOutputOptions.end());
    CommandLine line;
    std::string error;
    if (!parseCommandLine(argc, argv, specs, line, error)) return usageError(kConvertHelp, error);
    if (line.help) {
        printHelp(kConvertHelp, stdout);
        return kExitOk;
    }
    // 0 means that --channels was not given; IN's own count replaces it once the file has been
    // read.
    int channels = 0;
    bool topDown = false;
    OutputSettings settings;
    for (const auto& [name, value] : line.options) {
        // True means the option was an output option, right or wrong. error is still empty after a
        // successful parse, so any text in it now comes from this call.
        if (takeOutputOption(name, value, settings, error)) {
            if (!error.empty()) return usageError(kConvertHelp, error);
        } else if (name == "--top-down") {
            topDown = true;
        } else {
            const std::string text = value;
            // The whole text is compared, so "30" is refused, and the single digit left can be
            // turned into its number by subtracting '0'. value is not null, as the spec for
            // --channels names one.
            if (text != "1" && text != "3" && text != "4")
                return usageError(kConvertHelp, "--channels takes 1, 3 or 4, not '" + text + "'");
            channels = text[0] - '0';
        }
    }
    if (line.files.size() != 2) return usageError(kConvertHelp, "expected IN and OUT");
    const char* in = line.files[0];
    const char* out = line.files[1];
    // With --format given, the name is not examined, so "out.webp" is then allowed. OUT "-" has no
    // extension and gives BMP.
    if (!settings.formatGiven && !formatOfPath(out, settings.format, error))
        return usageError(kConvertHelp, error);
    // Has to wait until the format is settled, as it may come from --format, in any position, or
    // from OUT's name.
    if (topDown && settings.format != OutputFormat::Bmp)
        return usageError(kConvertHelp,
                          "--top-down is for BMP files (PNG and JPEG rows are always top "
                          "to bottom)");

    try {
        ImageFile file;
        std::string error;
        if (!readInput(in, file, error))
            return failure(kConvertHelp, quotedFileName(in) + ": " + error);
        if (channels == 0) channels = file.image.channels();
        // image.pixels will be a view into either file or converted, so both are declared ahead of
        // the encoding and stay alive through it.
        Image converted;
        ImageToEncode image;
        if (!pixelsFor(file.image, channels, converted, image.pixels, error))
            return failure(kConvertHelp, quotedFileName(in) + ": " + error);
        std::vector<Output> outputs;
        image.path = out;
        image.topDown = topDown;
        // The short circuit means writeOutputs runs only when encoding has succeeded, so an image
        // the encoder refuses leaves an existing OUT untouched.
        if (!imageOutput(settings, image, outputs, error) || !writeOutputs(outputs, error))
            return failure(kConvertHelp, error);
    } catch (const std::bad_alloc&) {
        // The file as read and decoded, the pixels in the new layout, the encoded file.
        return failure(kConvertHelp, quotedFileName(in) + ": " + outOfMemoryMessage(in, {0, 3}));
    }
    return kExitOk;
}

}  // namespace edgeview::cli
