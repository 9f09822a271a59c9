#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <edgeview/bmp/Bmp.h>
#include <edgeview/imageio/ImageFile.h>
#include "cli/arguments.h"
#include "cli/output.h"

namespace edgeview::cli {

// True when the argument asks for help.
bool isHelp(const char* argument);

// How every command reads its inputs (edgetool's shared options set it).
ReadOptions& inputOptions();

// Reads the input file, "-" meaning standard input, with inputOptions(); gray decodes it
// into one gray channel (ReadOptions::gray); onFirstRows as ReadOptions::onFirstRows.
bool readInput(const char* name, ImageFile& file, std::string& error, bool headerOnly = false,
               bool gray = false, std::function<void()> onFirstRows = {});

// The image as 8-bit gray: 8-bit images as they stand, 24- and 32-bit ones through the luma
// weights 0.299, 0.587, 0.114 (rounded to nearest). Other bit counts are refused.
bool toGray(const Bmp& image, std::vector<std::uint8_t>& gray, std::string& error);

// A loaded Bmp as the image-file reader gives it (pixels, header fields for the summary).
bool imageFileFromBmp(const Bmp& image, ImageFile& file, std::string& error);

// Joins a directory and a file name.
std::string joinPath(const std::string& directory, const std::string& name);

// The format images are written in, and how.
enum class OutputFormat { Bmp, Png, Jpeg };
struct OutputSettings {
    OutputFormat format = OutputFormat::Bmp;
    bool formatGiven = false;  // by --format, over what a file name says
    EncodeOptions encode;
};

// The options of the commands that write images: --format, --png-level, --quality.
extern const std::vector<OptionSpec> kOutputOptions;
// Their lines in a command's help.
extern const char* const kOutputOptionsHelp;
// Takes one of them into settings. False when name is none of them; true otherwise, with
// error set when its value is wrong.
bool takeOutputOption(const std::string& name, const char* value, OutputSettings& settings,
                      std::string& error);

// The format a file's name asks for by its extension, in any case: .bmp, .png, .jpg or
// .jpeg; BMP for a name with none of them. False, with error, for an extension that names a
// format edgetool does not write (.webp, .tif, .gif ...).
bool formatOfPath(const std::string& path, OutputFormat& format, std::string& error);
// ".bmp", ".png" or ".jpg".
const char* extensionOf(OutputFormat format);

// One image for imageOutputs: rows top to bottom, back to back; BMP files stored bottom-up
// unless topDown.
struct ImageToEncode {
    std::string path;
    ImageView<const std::uint8_t> pixels;
    bool topDown = false;
    // When set, it keeps the pixels alive, and an 8-bit gray BMP stores them as they stand
    // rather than a copy.
    std::shared_ptr<const void> owner;
};

// The images encoded (the same bytes for every thread count), appended to outputs in their
// order; false with error naming the first image that could not be encoded. A PNG file is
// deflated on every thread, one file after another; BMP and JPEG files are made side by side.
bool imageOutputs(const OutputSettings& settings, const std::vector<ImageToEncode>& images,
                  std::vector<Output>& outputs, std::string& error);

// An Output of 8-bit pixels, rows top to bottom, encoded as settings say. BMP files are
// stored bottom-up unless topDown (PNG and JPEG rows are always top to bottom).
bool imageOutput(const OutputSettings& settings, const ImageToEncode& image,
                 std::vector<Output>& outputs, std::string& error);

}  // namespace edgeview::cli
