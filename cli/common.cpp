/*
 * Holds the steps the commands share: reading an input, settling the output format and encoding
 * images into Outputs in memory. takeOutputOption and formatOfPath fill in the settings that
 * imageOutput and imageOutputs then encode by. Most failures return false with a text in error,
 * but takeOutputOption returns whether the option was one of its own, so its caller has to look at
 * error as well. The reading options are one object for the whole process, which readInput copies
 * on each call.
 */
#include "cli/common.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include <edgeview/imageio/png_encoder.h>
#include <edgeview/runtime/bands.h>

namespace edgeview::cli {

bool isHelp(const char* argument) {
    return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0;
}

// Returns a reference to the single object, so a change made through it applies to every later
// readInput call.
ReadOptions& inputOptions() {
    static ReadOptions options;
    return options;
}

bool readInput(const char* name, ImageFile& file, std::string& error, bool headerOnly, bool gray,
               std::function<void()> onFirstRows) {
    // Worked on as a copy, so that headerOnly, gray and the callback of one call do not carry over
    // to the next.
    ReadOptions options = inputOptions();
    options.headerOnly = headerOnly;
    options.gray = gray;
    options.onFirstRows = std::move(onFirstRows);
    if (std::strcmp(name, "-") == 0) return readImage(0, file, options, error);
    return readImageFile(name, file, options, error);
}

bool toGray(const Bmp& image, std::vector<std::uint8_t>& gray, std::string& error) {
    Image pixels;
    // The qualified name selects the conversion for an Image rather than this function. It runs
    // only if the Bmp could be turned into an Image.
    return imageFromBmp(image, pixels, error) && edgeview::toGray(pixels, gray, error);
}

bool imageFileFromBmp(const Bmp& image, ImageFile& file, std::string& error) {
    // Clears whatever an earlier image left, which also means that file's old contents are gone
    // when the conversion below fails.
    file = ImageFile{};
    if (!imageFromBmp(image, file.image, error)) return false;
    file.format = ImageFormat::Bmp;
    file.bitCount = image.bitCount;
    file.dataSize = image.dataSize;
    file.width = file.image.width();
    file.height = file.image.height();
    file.fileChannels = file.image.channels();
    return true;
}

std::string joinPath(const std::string& directory, const std::string& name) {
    // An empty directory must give the bare name: a '/' in front would turn it into a path from
    // the root.
    if (directory.empty()) return name;
    if (directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

const std::vector<OptionSpec> kOutputOptions = {
    {"--format", "bmp|png|jpeg"}, {"--png-level", "0-9"}, {"--quality", "1-100"}};

const char* const kOutputOptionsHelp =
    "  --format bmp|png|jpeg  the format written (also 'jpg')\n"
    "  --png-level 0-9        PNG compression: 0 stored; 1 runs only (the default: fastest,\n"
    "                         and for photographs as small as libpng's default); 2 to 9\n"
    "                         zlib's levels, searching harder for repeats (drawn pictures)\n"
    "  --quality 1-100        the quality of JPEG files (default 90)\n";

// value must not be null; the specs in kOutputOptions ensure this, since each names a value and
// the parser then insists on one. error is written only for a wrong value, so it must be empty on
// entry. A number out of range is still stored, so settings must not be used once error is set.
bool takeOutputOption(const std::string& name, const char* value, OutputSettings& settings,
                      std::string& error) {
    long number = 0;
    if (name == "--format") {
        const std::string text = value;
        if (text == "bmp") {
            settings.format = OutputFormat::Bmp;
        } else if (text == "png") {
            settings.format = OutputFormat::Png;
        } else if (text == "jpeg" || text == "jpg") {
            settings.format = OutputFormat::Jpeg;
        } else {
            error = "--format takes bmp, png or jpeg, not '" + text + "'";
            return true;
        }
        // Set only for an accepted format; runConvert then leaves OUT's extension out of the
        // decision.
        settings.formatGiven = true;
    } else if (name == "--png-level") {
        if (!parseNumber(value, 0, 9, number))
            error = std::string("--png-level takes 0 to 9, not '") + value + "'";
        settings.encode.pngLevel = static_cast<int>(number);
    } else if (name == "--quality") {
        if (!parseNumber(value, 1, 100, number))
            error = std::string("--quality takes 1 to 100, not '") + value + "'";
        settings.encode.jpegQuality = static_cast<int>(number);
    } else {
        return false;
    }
    return true;
}

namespace {

std::string lowerCase(std::string text) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char may hold for bytes above 127.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Extensions of formats people may ask for that are not written here.
struct OtherFormat {
    const char* extension;
    const char* name;
};
// Entries need the dot and lower case, as they are compared with a lowered extension. An extension
// neither listed here nor written by edgetool is accepted and gives BMP.
constexpr OtherFormat kOtherFormats[] = {
    {".webp", "WebP"},   {".tif", "TIFF"},         {".tiff", "TIFF"},     {".gif", "GIF"},
    {".pnm", "PNM"},     {".ppm", "PNM"},          {".pgm", "PNM"},       {".pbm", "PNM"},
    {".pam", "PAM"},     {".qoi", "QOI"},          {".heic", "HEIF"},     {".heif", "HEIF"},
    {".avif", "AVIF"},   {".jxl", "JPEG XL"},      {".jp2", "JPEG 2000"}, {".j2k", "JPEG 2000"},
    {".exr", "OpenEXR"}, {".hdr", "Radiance HDR"}, {".tga", "TGA"},       {".ico", "ICO"},
    {".svg", "SVG"},     {".pdf", "PDF"},
};

}  // namespace

bool formatOfPath(const std::string& path, OutputFormat& format, std::string& error) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    format = OutputFormat::Bmp;
    // A dot before the last slash belongs to a directory: "out.d/image" has no extension and stays
    // BMP.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return true;
    // Only the last dot counts, and it is kept: "a/Photo.PNG" gives ".png", "photo.png.bak" gives
    // ".bak".
    const std::string extension = lowerCase(path.substr(dot));
    if (extension == ".png") format = OutputFormat::Png;
    if (extension == ".jpg" || extension == ".jpeg") format = OutputFormat::Jpeg;
    for (const OtherFormat& other : kOtherFormats)
        if (extension == other.extension) {
            error = path +
                    ": edgetool writes BMP, PNG and JPEG files (.bmp, .png, .jpg, .jpeg), "
                    "not " +
                    other.name + " (--format names one for any file name)";
            return false;
        }
    return true;
}

const char* extensionOf(OutputFormat format) {
    switch (format) {
        case OutputFormat::Png:
            return ".png";
        case OutputFormat::Jpeg:
            return ".jpg";
        default:
            return ".bmp";
    }
}

bool imageOutput(const OutputSettings& settings, const ImageToEncode& image,
                 std::vector<Output>& outputs, std::string& error) {
    const ImageView<const std::uint8_t> pixels = image.pixels;
    // The sign of the height carries the row order: 20 rows are passed as 20 for bottom-up and as
    // -20 for top-down.
    if (settings.format == OutputFormat::Bmp)
        return bmpOutput(image.path, pixels.width, image.topDown ? -pixels.height : pixels.height,
                         pixels.channels, pixels.pixels, outputs, error);
    Output output;
    output.path = image.path;
    const ImageFormat format =
        settings.format == OutputFormat::Png ? ImageFormat::Png : ImageFormat::Jpeg;
    if (!encodeImage(format, pixels.pixels, pixels.width, pixels.height, pixels.channels,
                     settings.encode, output.bytes, error)) {
        error = image.path + ": " + error;
        return false;
    }
    outputs.push_back(std::move(output));
    return true;
}

bool imageOutputs(const OutputSettings& settings, const std::vector<ImageToEncode>& images,
                  std::vector<Output>& outputs, std::string& error) {
    if (settings.format == OutputFormat::Png) {
        // Every strip of every file in one run on the threads.
        std::vector<imageio::PngImage> pngs;
        // The last field is the row length in bytes, 300 for 100 pixels of 3 channels. Clamping at
        // 0 keeps a negative size from becoming a huge unsigned length, while the width and
        // channels themselves are passed on unchanged.
        for (const ImageToEncode& image : images)
            pngs.push_back({image.pixels.pixels, image.pixels.width, image.pixels.height,
                            image.pixels.channels,
                            static_cast<std::size_t>(std::max(image.pixels.width, 0)) *
                                std::max(image.pixels.channels, 0)});
        imageio::PngSettings png;
        png.level = settings.encode.pngLevel;
        std::vector<std::vector<std::uint8_t>> files;
        if (!imageio::encodePngImages(pngs, png, files, error)) {
            // Refused before any work: the first file refused, named.
            for (const ImageToEncode& image : images)
                if (!imageOutput(settings, image, outputs, error)) return false;
            // Reached when every image encodes on its own; the batch has still failed, so the call
            // does too.
            return false;
        }
        for (std::size_t i = 0; i < images.size(); ++i) {
            Output& output = outputs.emplace_back();
            output.path = images[i].path;
            output.bytes = std::move(files[i]);
        }
        return true;
    }
    const int count = static_cast<int>(images.size());
    // Each image has its own slot in these three vectors, so the threads never write to the same
    // element.
    std::vector<std::vector<Output>> encoded(images.size());
    std::vector<std::string> errors(images.size());
    // char rather than bool, because std::vector<bool> packs several flags into a byte and threads
    // setting neighbouring ones would race.
    std::vector<char> done(images.size(), 0);
    // One image per band: each thread encodes whole files, so the bytes do not depend on the
    // split.
    bands::forEachBand(count, 1, [&](int first, int last) {
        for (int i = first; i < last; ++i) {
            const ImageToEncode& image = images[static_cast<std::size_t>(i)];
            // Memory running out reaches the caller as std::bad_alloc, through the bands.
            if (settings.format == OutputFormat::Bmp && image.owner && image.pixels.channels == 1)
                done[i] = bmpOutput(image.path, image.pixels, image.topDown, image.owner,
                                    encoded[i], errors[i]);
            else
                done[i] = imageOutput(settings, image, encoded[i], errors[i]);
        }
    });
    // Collected after all bands have finished, in the order of the images, so the error is that of
    // the first failed image whichever thread failed first. Images before it have been appended to
    // outputs by then.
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
