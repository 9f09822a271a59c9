// The encoders by format, and PNG at the library's settings.
#include <edgeview/bmp/Bmp.h>
#include <edgeview/imageio/ImageFile.h>
#include <edgeview/imageio/png_encoder.h>

namespace edgeview {

// Turns raw 8-bit pixels into the bytes of an image file, in memory. encodeImage picks the encoder
// by format and hands it the one option it uses; its PNG case and the overload without options
// both end in this function, which sets the level and row stride for the strip encoder.
bool encodePng(const std::uint8_t* pixels, int width, int height, int channels,
               const EncodeOptions& options, std::vector<std::uint8_t>& bytes, std::string& error) {
    imageio::PngSettings settings;
    settings.level = options.pngLevel;
    // Rows are taken as packed: width 640 with 3 channels gives 1920. Widening before the
    // multiplication avoids int overflow, and the test keeps a negative size from becoming a huge
    // stride.
    const std::size_t rowStride =
        width > 0 && channels > 0 ? static_cast<std::size_t>(width) * channels : 0;
    return imageio::encodePngStrips(pixels, width, height, channels, rowStride, settings, bytes,
                                    error);
}

bool encodePng(const std::uint8_t* pixels, int width, int height, int channels,
               std::vector<std::uint8_t>& bytes, std::string& error) {
    return encodePng(pixels, width, height, channels, EncodeOptions{}, bytes, error);
}

bool encodeImage(ImageFormat format, const std::uint8_t* pixels, int width, int height,
                 int channels, const EncodeOptions& options, std::vector<std::uint8_t>& bytes,
                 std::string& error) {
    switch (format) {
        case ImageFormat::Bmp:
            // A height of 480 is passed as -480; zero or a negative height goes on unchanged.
            bytes.clear();
            // A top-down file, so that the rows read back as given (as edgetool's views).
            return encodeBmp(width, height > 0 ? -height : height, channels, pixels, bytes, error);
        case ImageFormat::Png:
            return encodePng(pixels, width, height, channels, options, bytes, error);
        case ImageFormat::Jpeg:
            return encodeJpeg(pixels, width, height, channels, options.jpegQuality, bytes, error);
        default:
            // Emptied so that a reused buffer does not keep an earlier picture after this refusal.
            bytes.clear();
            error = "images are written as BMP, PNG or JPEG";
            return false;
    }
}

}  // namespace edgeview
