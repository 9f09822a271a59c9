#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <edgeview/bmp/Bmp.h>
#include <edgeview/imageio/ImageFile.h>
#include "cli/output.h"

namespace edgeview::cli {

// True when the argument asks for help.
bool isHelp(const char* argument);
// "--", after which every argument is a file name, even one starting with '-'.
bool isEndOfOptions(const char* argument);
// An argument starting with '-' other than "-" itself (standard output, as a file name).
bool isOption(const char* argument);

// How every command reads its inputs (edgetool's shared options set it).
ReadOptions& inputOptions();

// Reads the input file, "-" meaning standard input, with inputOptions(); gray decodes it
// into one gray channel (ReadOptions::gray).
bool readInput(const char* name, ImageFile& file, std::string& error, bool headerOnly = false,
               bool gray = false);

// The image as 8-bit gray: 8-bit images as they stand, 24- and 32-bit ones through the luma
// weights 0.299, 0.587, 0.114 (rounded to nearest). Other bit counts are refused.
bool toGray(const Bmp& image, std::vector<std::uint8_t>& gray, std::string& error);

// A loaded Bmp as the image-file reader gives it (pixels, header fields for the summary).
bool imageFileFromBmp(const Bmp& image, ImageFile& file, std::string& error);

// Joins a directory and a file name.
std::string joinPath(const std::string& directory, const std::string& name);

// The format images are written in.
enum class OutputFormat { Bmp, Png };

// "bmp" or "png", as --format takes them; false for anything else.
bool parseOutputFormat(const char* name, OutputFormat& format);
// The format OUT's extension names (.bmp or .png, in any case), else fallback.
OutputFormat formatOfPath(const std::string& path, OutputFormat fallback);
// ".bmp" or ".png".
const char* extensionOf(OutputFormat format);

// One image for imageOutputs: rows top to bottom; BMP files stored bottom-up unless topDown.
struct ImageToEncode {
    std::string path;
    int width = 0;
    int height = 0;
    int channels = 1;
    const unsigned char* pixels = nullptr;
    bool topDown = false;
    // When set, it keeps the pixels alive, and an 8-bit gray BMP stores them as they stand
    // rather than a copy.
    std::shared_ptr<const void> owner;
};

// The images encoded side by side on the library's threads (the same bytes as one after the
// other), appended to outputs in their order; false with error naming the first image that
// could not be encoded.
bool imageOutputs(OutputFormat format, const std::vector<ImageToEncode>& images,
                  std::vector<Output>& outputs, std::string& error);

// An Output of 8-bit pixels, rows top to bottom, encoded in the format. BMP files are stored
// bottom-up unless topDown (PNG rows are always top to bottom).
bool imageOutput(OutputFormat format, const std::string& path, int width, int height, int channels,
                 const unsigned char* pixels, bool topDown, std::vector<Output>& outputs,
                 std::string& error);

}  // namespace edgeview::cli
