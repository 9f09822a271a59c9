#include <edgeview/imageio/ImageFile.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include <edgeview/imageio/codecs.h>

namespace edgeview {
namespace imageio {

std::int64_t decodedBytes(std::uint64_t width, std::uint64_t height, int channels) {
    const std::uint64_t limit = static_cast<std::uint64_t>(kMaxDecodedImageBytes);
    // Each factor is checked first, so no product exceeds 2^64.
    if (width > limit || height > limit || channels < 1) return -1;
    const std::uint64_t pixels = width * height;
    if (pixels > limit) return -1;
    const std::uint64_t bytes = pixels * static_cast<std::uint64_t>(channels);
    return bytes > limit ? -1 : static_cast<std::int64_t>(bytes);
}

std::string tooLargeMessage(std::uint64_t width, std::uint64_t height, int channels) {
    return "the image is too large to decode: " + std::to_string(width) + " x " +
           std::to_string(height) + " pixels of " + std::to_string(channels) + " bytes; at most " +
           std::to_string(kMaxDecodedImageBytes) + " bytes are decoded";
}

}  // namespace imageio

namespace {

// As the BMP reader: every file is under 2 GiB.
constexpr std::size_t kMaxFileBytes = std::numeric_limits<std::int32_t>::max();
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kSignatureBytes = sizeof kPngSignature;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Reads what is left of the file after the bytes already in `bytes`.
bool readRest(std::FILE* file, std::vector<std::uint8_t>& bytes, std::string& error) {
    std::uint8_t chunk[1 << 16];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        if (got > kMaxFileBytes - bytes.size()) {
            error = "the file is too large (2 GiB or more)";
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (got < sizeof chunk) break;
    }
    if (std::ferror(file)) {
        error = std::string("cannot read the file: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool bmpLayout(const Bmp& bmp, int& channels, const std::vector<unsigned char>*& source,
               std::size_t& bytes, std::string& error) {
    if (bmp.width < 0 || bmp.height < 0) {
        error = "the image has a negative size";
        return false;
    }
    switch (bmp.bitCount) {
        case 8:
            channels = 1;
            source = &bmp.filePixels;
            break;
        case 24:
        case 32:
            channels = bmp.bitCount / 8;
            source = &bmp.rgbPixels;
            break;
        default:
            error = std::to_string(bmp.bitCount) +
                    "-bit images are not supported (8-, 24- and 32-bit ones are)";
            return false;
    }
    bytes = static_cast<std::size_t>(bmp.width) * static_cast<std::size_t>(bmp.height) *
            static_cast<std::size_t>(channels);
    if (source->size() < bytes) {
        error = "the image holds fewer pixels than its size says";
        return false;
    }
    return true;
}

bool readBmpFile(const char* path, ImageFile& file, std::string& error) {
    Bmp bmp;
    if (!bmp.read(path)) {
        error = bmp.lastError;
        return false;
    }
    int channels = 0;
    const std::vector<unsigned char>* source = nullptr;
    std::size_t bytes = 0;
    if (!bmpLayout(bmp, channels, source, bytes, error)) return false;
    // The reader's copy is handed over rather than copied.
    std::vector<unsigned char>& pixels = channels == 1 ? bmp.filePixels : bmp.rgbPixels;
    pixels.resize(bytes);
    file.format = ImageFormat::Bmp;
    file.image.width = bmp.width;
    file.image.height = bmp.height;
    file.image.channels = channels;
    file.image.pixels = std::move(pixels);
    file.bitCount = bmp.bitCount;
    file.dataSize = bmp.dataSize;
    return true;
}

}  // namespace

const char* imageFormatName(ImageFormat format) {
    switch (format) {
        case ImageFormat::Bmp:
            return "BMP";
        case ImageFormat::Png:
            return "PNG";
        case ImageFormat::Jpeg:
            return "JPEG";
        default:
            return "unknown";
    }
}

ImageFormat detectImageFormat(const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr) return ImageFormat::Unknown;
    if (length >= kSignatureBytes && std::memcmp(bytes, kPngSignature, kSignatureBytes) == 0)
        return ImageFormat::Png;
    if (length >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
        return ImageFormat::Jpeg;
    if (length >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return ImageFormat::Bmp;
    return ImageFormat::Unknown;
}

bool decodeImage(const std::uint8_t* bytes, std::size_t length, ImageFile& file,
                 std::string& error) {
    file = ImageFile{};
    bool decoded = false;
    switch (detectImageFormat(bytes, length)) {
        case ImageFormat::Png:
            decoded = imageio::decodePng(bytes, length, file, error);
            break;
        case ImageFormat::Jpeg:
            decoded = imageio::decodeJpeg(bytes, length, file, error);
            break;
        case ImageFormat::Bmp:
            error = "BMP data are read from a file";
            break;
        default:
            error = length == 0 ? "the file is empty" : "not a BMP, PNG or JPEG file";
            break;
    }
    if (!decoded) file = ImageFile{};
    return decoded;
}

ImageFormat detectImageFileFormat(const char* path) {
    if (path == nullptr) return ImageFormat::Unknown;
    FileHandle handle(std::fopen(path, "rb"));
    if (!handle) return ImageFormat::Unknown;
    std::uint8_t bytes[kSignatureBytes];
    const std::size_t length = std::fread(bytes, 1, sizeof bytes, handle.get());
    return detectImageFormat(bytes, length);
}

// PNG and JPEG by their signatures; everything else is the BMP reader's to take or refuse,
// with its own messages (as for a file it cannot open).
bool readImageFile(const char* path, ImageFile& file, std::string& error) {
    file = ImageFile{};
    FileHandle handle(path != nullptr ? std::fopen(path, "rb") : nullptr);
    std::vector<std::uint8_t> bytes;
    ImageFormat format = ImageFormat::Unknown;
    if (handle) {
        bytes.resize(kSignatureBytes);
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), handle.get()));
        format = detectImageFormat(bytes.data(), bytes.size());
    }
    if (format != ImageFormat::Png && format != ImageFormat::Jpeg) {
        handle.reset();
        if (readBmpFile(path, file, error)) return true;
        file = ImageFile{};
        return false;
    }
    if (!readRest(handle.get(), bytes, error)) return false;
    handle.reset();
    return decodeImage(bytes.data(), bytes.size(), file, error);
}

bool imageFromBmp(const Bmp& bmp, Image& image, std::string& error) {
    image = Image{};
    int channels = 0;
    const std::vector<unsigned char>* source = nullptr;
    std::size_t bytes = 0;
    if (!bmpLayout(bmp, channels, source, bytes, error)) return false;
    image.width = bmp.width;
    image.height = bmp.height;
    image.channels = channels;
    image.pixels.assign(source->begin(), source->begin() + static_cast<std::ptrdiff_t>(bytes));
    return true;
}

bool toGray(const Image& image, std::vector<std::uint8_t>& gray, std::string& error) {
    if (image.width < 0 || image.height < 0) {
        error = "the image has a negative size";
        return false;
    }
    const int channels = image.channels;
    if (channels != 1 && channels != 3 && channels != 4) {
        error = "images of " + std::to_string(channels) + " channels cannot be made gray";
        return false;
    }
    const std::size_t pixels =
        static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    if (image.pixels.size() < pixels * channels) {
        error = "the image holds fewer pixels than its size says";
        return false;
    }
    if (channels == 1) {
        gray.assign(image.pixels.begin(),
                    image.pixels.begin() + static_cast<std::ptrdiff_t>(pixels));
        return true;
    }
    gray.resize(pixels);
    const std::uint8_t* rgb = image.pixels.data();
    for (std::size_t i = 0; i < pixels; ++i, rgb += channels) {
        const double luma = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
        const int level = static_cast<int>(luma + 0.5);
        gray[i] = static_cast<std::uint8_t>(level > 255 ? 255 : level);
    }
    return true;
}

std::string imageSummary(const ImageFile& file) {
    if (file.format == ImageFormat::Bmp) {
        // The reader's own summary, from the fields it prints.
        Bmp header;
        header.width = file.image.width;
        header.height = file.image.height;
        header.bitCount = file.bitCount;
        header.dataSize = file.dataSize;
        return header.headerSummary();
    }
    return std::string("===== ") + imageFormatName(file.format) +
           " =====\nWidth: " + std::to_string(file.image.width) +
           " pixels\nHeight: " + std::to_string(file.image.height) +
           " pixels\nChannels: " + std::to_string(file.image.channels) +
           "\nStored as: " + file.storage + "\n\n";
}

}  // namespace edgeview
