#include "cli/common.h"

#include <cctype>
#include <cstring>
#include <new>

#include <edgeview/runtime/bands.h>

namespace edgeview::cli {

bool isHelp(const char* argument) {
    return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0;
}

bool isEndOfOptions(const char* argument) {
    return std::strcmp(argument, "--") == 0;
}

bool isOption(const char* argument) {
    return argument[0] == '-' && argument[1] != '\0';
}

ReadOptions& inputOptions() {
    static ReadOptions options;
    return options;
}

bool readInput(const char* name, ImageFile& file, std::string& error, bool headerOnly, bool gray) {
    ReadOptions options = inputOptions();
    options.headerOnly = headerOnly;
    options.gray = gray;
    if (std::strcmp(name, "-") == 0) return readImage(0, file, options, error);
    return readImageFile(name, file, options, error);
}

bool toGray(const Bmp& image, std::vector<std::uint8_t>& gray, std::string& error) {
    Image pixels;
    return imageFromBmp(image, pixels, error) && edgeview::toGray(pixels, gray, error);
}

bool imageFileFromBmp(const Bmp& image, ImageFile& file, std::string& error) {
    file = ImageFile{};
    if (!imageFromBmp(image, file.image, error)) return false;
    file.format = ImageFormat::Bmp;
    file.bitCount = image.bitCount;
    file.dataSize = image.dataSize;
    file.fileChannels = file.image.channels;
    return true;
}

std::string joinPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    if (directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

bool parseOutputFormat(const char* name, OutputFormat& format) {
    if (std::strcmp(name, "bmp") == 0) {
        format = OutputFormat::Bmp;
        return true;
    }
    if (std::strcmp(name, "png") == 0) {
        format = OutputFormat::Png;
        return true;
    }
    return false;
}

OutputFormat formatOfPath(const std::string& path, OutputFormat fallback) {
    if (path.size() < 4) return fallback;
    std::string extension = path.substr(path.size() - 4);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".png") return OutputFormat::Png;
    if (extension == ".bmp") return OutputFormat::Bmp;
    return fallback;
}

const char* extensionOf(OutputFormat format) {
    return format == OutputFormat::Png ? ".png" : ".bmp";
}

bool imageOutput(OutputFormat format, const std::string& path, int width, int height, int channels,
                 const unsigned char* pixels, bool topDown, std::vector<Output>& outputs,
                 std::string& error) {
    if (format == OutputFormat::Bmp)
        return bmpOutput(path, width, topDown ? -height : height, channels, pixels, outputs, error);
    Output output;
    output.path = path;
    if (!encodePng(pixels, width, height, channels, output.bytes, error)) {
        error = path + ": " + error;
        return false;
    }
    outputs.push_back(std::move(output));
    return true;
}

bool imageOutputs(OutputFormat format, const std::vector<ImageToEncode>& images,
                  std::vector<Output>& outputs, std::string& error) {
    const int count = static_cast<int>(images.size());
    std::vector<std::vector<Output>> encoded(images.size());
    std::vector<std::string> errors(images.size());
    std::vector<char> done(images.size(), 0);
    // One image per band: each thread encodes whole files, so the bytes do not depend on the
    // split.
    bands::forEachBand(count, 1, [&](int first, int last) {
        for (int i = first; i < last; ++i) {
            const ImageToEncode& image = images[static_cast<std::size_t>(i)];
            // Memory running out reaches the caller as std::bad_alloc, through the bands.
            if (format == OutputFormat::Bmp && image.owner && image.channels == 1)
                done[i] = bmpOutput(
                    image.path,
                    ImageView<const std::uint8_t>(image.pixels, image.width, image.height),
                    image.topDown, image.owner, encoded[i], errors[i]);
            else
                done[i] = imageOutput(format, image.path, image.width, image.height, image.channels,
                                      image.pixels, image.topDown, encoded[i], errors[i]);
        }
    });
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (!done[i]) {
            error = errors[i];
            return false;
        }
        outputs.push_back(std::move(encoded[i].front()));
    }
    return true;
}

}  // namespace edgeview::cli
