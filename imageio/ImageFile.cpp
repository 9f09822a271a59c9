#include <edgeview/imageio/ImageFile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include <edgeview/imageio/codecs.h>
#include <edgeview/runtime/limits.h>

namespace edgeview {
namespace imageio {

// Image sizes are int.
constexpr std::uint64_t kMaxSide = std::numeric_limits<int>::max();

std::int64_t decodedBytes(std::uint64_t width, std::uint64_t height, int channels) {
    const std::uint64_t limit = static_cast<std::uint64_t>(maxPixels());
    // Each factor is checked first, so no product exceeds 2^64; the sides must fit an int.
    if (width > kMaxSide || height > kMaxSide || channels < 1 || channels > 4) return -1;
    const std::uint64_t pixels = width * height;
    if (pixels > limit) return -1;
    return static_cast<std::int64_t>(pixels * static_cast<std::uint64_t>(channels));
}

std::string tooLargeMessage(std::uint64_t width, std::uint64_t height) {
    return pixelLimitMessage(width, height);
}

std::ptrdiff_t Input::readAt(std::uint64_t, std::uint8_t*, std::size_t) {
    return -1;
}

std::ptrdiff_t MemoryInput::read(std::uint8_t* into, std::size_t count) {
    const std::size_t n = std::min(count, length_ - position_);
    if (n > 0) std::memcpy(into, bytes_ + position_, n);
    position_ += n;
    return static_cast<std::ptrdiff_t>(n);
}

std::ptrdiff_t MemoryInput::readAt(std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    if (offset >= length_) return 0;
    const std::size_t n = std::min<std::size_t>(count, length_ - offset);
    std::memcpy(into, bytes_ + offset, n);
    return static_cast<std::ptrdiff_t>(n);
}

DescriptorInput::DescriptorInput(int descriptor, const std::uint8_t* taken, std::size_t takenLength,
                                 bool seekable, std::uint64_t start)
    : descriptor_(descriptor),
      takenLength_(std::min(takenLength, sizeof taken_)),
      seekable_(seekable),
      start_(start) {
    if (takenLength_ > 0) std::memcpy(taken_, taken, takenLength_);
}

std::ptrdiff_t DescriptorInput::read(std::uint8_t* into, std::size_t count) {
    if (takenPosition_ < takenLength_) {
        const std::size_t n = std::min(count, takenLength_ - takenPosition_);
        std::memcpy(into, taken_ + takenPosition_, n);
        takenPosition_ += n;
        return static_cast<std::ptrdiff_t>(n);
    }
    for (;;) {
        const ssize_t got = ::read(descriptor_, into, count);
        if (got >= 0) return got;
        if (errno != EINTR) {
            errorNumber = errno;
            return -1;
        }
    }
}

std::ptrdiff_t DescriptorInput::readAt(std::uint64_t offset, std::uint8_t* into,
                                       std::size_t count) {
    if (!seekable_) return -1;
    for (;;) {
        const ssize_t got = pread(descriptor_, into, count, static_cast<off_t>(start_ + offset));
        if (got >= 0) return got;
        if (errno != EINTR) {
            errorNumber = errno;
            return -1;
        }
    }
}

}  // namespace imageio

namespace {

// A BMP from a stream is held in memory whole, since its reader seeks: at most what a picture
// of the pixel limit can take at 4 bytes a pixel (row padding and RLE8 codes included), plus
// room for the headers and a colour table, and below the 2 GiB every BMP file is under.
constexpr std::int64_t kStreamedBmpExtraBytes = std::int64_t{1} << 20;
constexpr std::int64_t kMaxBmpFileBytes = std::numeric_limits<std::int32_t>::max();

std::int64_t maxStreamedBmpBytes() {
    return std::min(kMaxBmpFileBytes, 4 * maxPixels() + kStreamedBmpExtraBytes);
}

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kSignatureBytes = sizeof kPngSignature;
// Enough first bytes to tell every format named in refusals.
constexpr std::size_t kProbeBytes = 16;

std::string withReason(const char* message, int errorNumber) {
    return std::string(message) + " (" + std::strerror(errorNumber) + ")";
}

// Up to count bytes, fewer only at the end of the file; -1 on a read error (errno set).
std::ptrdiff_t readUpTo(int descriptor, std::uint8_t* into, std::size_t count) {
    std::size_t total = 0;
    while (total < count) {
        const ssize_t got = ::read(descriptor, into + total, count - total);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    return static_cast<std::ptrdiff_t>(total);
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

// A Bmp the reader loaded, handed over as the file's image; for the header alone any depth
// the reader takes will do.
bool takeBmp(Bmp& bmp, const ReadOptions& options, ImageFile& file, std::string& error) {
    if (options.headerOnly) {
        file.format = ImageFormat::Bmp;
        file.image.width = bmp.width;
        file.image.height = bmp.height;
        file.bitCount = bmp.bitCount;
        file.dataSize = bmp.dataSize;
        return true;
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
    file.fileChannels = channels;
    return !options.gray || makeGray(file.image, error);
}

// The rest of a stream after its first bytes, for the BMP reader, up to the streamed limit.
bool readStreamedBmp(int descriptor, const std::uint8_t* first, std::size_t firstLength, Bmp& bmp,
                     std::string& error) {
    const std::int64_t limit = maxStreamedBmpBytes();
    std::vector<std::uint8_t> bytes(first, first + firstLength);
    std::uint8_t chunk[1 << 16];
    for (;;) {
        const std::ptrdiff_t got = readUpTo(descriptor, chunk, sizeof chunk);
        if (got < 0) {
            error = withReason("Failed to read the BMP file.", errno);
            return false;
        }
        if (static_cast<std::int64_t>(bytes.size()) + got > limit) {
            error = "a BMP file read from a stream is held in memory, at most " +
                    std::to_string(limit) + " bytes for the limit of " +
                    std::to_string(maxPixels()) +
                    " pixels; --max-pixels N or EDGEVIEW_MAX_PIXELS=N raises it";
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (got == 0) break;
    }
    if (!decodeBmp(bytes.data(), bytes.size(), bmp)) {
        error = bmp.lastError;
        return false;
    }
    return true;
}

// The refusal of a file that is neither BMP, PNG nor JPEG.
std::string otherFormatMessage(const std::uint8_t* bytes, std::size_t length) {
    if (length == 0) return "the file is empty";
    std::string message = "not a BMP, PNG or JPEG file";
    if (const char* name = recognisedOtherFormat(bytes, length))
        message += std::string(" (it looks like a ") + name + " file, which is not read)";
    return message;
}

bool finish(bool decoded, const ReadOptions& options, ImageFile& file) {
    if (!decoded) {
        file = ImageFile{};
        return false;
    }
    if (!options.keepOrientation && !options.headerOnly && file.orientation > 1) {
        imageio::applyOrientation(file.image, file.orientation);
        file.oriented = true;
    }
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

const char* recognisedOtherFormat(const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr) return nullptr;
    auto startsWith = [&](std::size_t at, const char* text) {
        const std::size_t n = std::strlen(text);
        return length >= at + n && std::memcmp(bytes + at, text, n) == 0;
    };
    if (startsWith(0, "II*") && length >= 4 && bytes[3] == 0) return "TIFF";
    if (length >= 4 && bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && bytes[3] == '*')
        return "TIFF";
    if (startsWith(0, "RIFF") && startsWith(8, "WEBP")) return "WebP";
    if (startsWith(0, "GIF87a") || startsWith(0, "GIF89a")) return "GIF";
    if (startsWith(0, "qoif")) return "QOI";
    // P1 to P7, then white space.
    if (length >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7' &&
        std::strchr(" \t\r\n", bytes[2]) != nullptr && bytes[2] != '\0')
        return "PNM";
    if (startsWith(4, "ftyp")) {
        for (const char* brand :
             {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis"})
            if (startsWith(8, brand)) return "HEIF/AVIF";
    }
    return nullptr;
}

bool decodeImage(const std::uint8_t* bytes, std::size_t length, ImageFile& file,
                 std::string& error) {
    return decodeImage(bytes, length, file, ReadOptions{}, error);
}

bool decodeImage(const std::uint8_t* bytes, std::size_t length, ImageFile& file,
                 const ReadOptions& options, std::string& error) {
    file = ImageFile{};
    bool decoded = false;
    if (bytes == nullptr) length = 0;
    try {
        imageio::MemoryInput input(bytes, length);
        switch (detectImageFormat(bytes, length)) {
            case ImageFormat::Png:
                decoded = imageio::decodePng(input, options, file, error);
                break;
            case ImageFormat::Jpeg:
                decoded = imageio::decodeJpeg(input, options, file, error);
                break;
            case ImageFormat::Bmp: {
                Bmp bmp;
                decoded = decodeBmp(bytes, length, bmp) ? takeBmp(bmp, options, file, error)
                                                        : (error = bmp.lastError, false);
                break;
            }
            default:
                error = otherFormatMessage(bytes, length);
                break;
        }
    } catch (const std::bad_alloc&) {
        // No refusal: the caller learns that memory ran out, with the file left empty.
        file = ImageFile{};
        throw;
    }
    return finish(decoded, options, file);
}

ImageFormat detectImageFileFormat(const char* path) {
    if (path == nullptr) return ImageFormat::Unknown;
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return ImageFormat::Unknown;
    std::uint8_t bytes[kSignatureBytes];
    const std::ptrdiff_t length = readUpTo(descriptor, bytes, sizeof bytes);
    close(descriptor);
    return length < 0 ? ImageFormat::Unknown
                      : detectImageFormat(bytes, static_cast<std::size_t>(length));
}

bool readImage(int descriptor, ImageFile& file, const ReadOptions& options, std::string& error) {
    file = ImageFile{};
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        error = withReason("Failed to open a BMP file to read.", errno);
        return false;
    }
    // A regular file is read at offsets from where it stands; anything else only in order.
    const off_t start = S_ISREG(status.st_mode) ? lseek(descriptor, 0, SEEK_CUR) : -1;
    const bool seekable = start >= 0;
    std::uint8_t first[kProbeBytes];
    const std::ptrdiff_t got = readUpTo(descriptor, first, sizeof first);
    if (got < 0) {
        error = withReason("Failed to read the BMP file.", errno);
        return false;
    }
    const std::size_t length = static_cast<std::size_t>(got);
    bool decoded = false;
    try {
        const ImageFormat format = detectImageFormat(first, length);
        imageio::DescriptorInput input(descriptor, first, length, seekable,
                                       static_cast<std::uint64_t>(seekable ? start : 0));
        switch (format) {
            case ImageFormat::Png:
                decoded = imageio::decodePng(input, options, file, error);
                break;
            case ImageFormat::Jpeg:
                decoded = imageio::decodeJpeg(input, options, file, error);
                break;
            case ImageFormat::Bmp: {
                Bmp bmp;
                // The reader seeks: a file from its start is read in place, anything else from
                // memory.
                if (seekable && start == 0) {
                    decoded = readBmp(descriptor, bmp);
                    if (!decoded) error = bmp.lastError;
                } else {
                    decoded = readStreamedBmp(descriptor, first, length, bmp, error);
                }
                decoded = decoded && takeBmp(bmp, options, file, error);
                break;
            }
            default:
                error = otherFormatMessage(first, length);
                break;
        }
        if (!decoded && error.empty()) error = "the file cannot be read";
    } catch (const std::bad_alloc&) {
        // No refusal: the caller learns that memory ran out, with the file left empty.
        file = ImageFile{};
        throw;
    }
    return finish(decoded, options, file);
}

bool readImageFile(const char* path, ImageFile& file, std::string& error) {
    return readImageFile(path, file, ReadOptions{}, error);
}

bool readImageFile(const char* path, ImageFile& file, const ReadOptions& options,
                   std::string& error) {
    file = ImageFile{};
    if (path == nullptr) {
        error = "File name is not defined (NULL pointer).";
        return false;
    }
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        error = withReason("Failed to open a BMP file to read.", errno);
        return false;
    }
    const bool read = readImage(descriptor, file, options, error);
    close(descriptor);
    return read;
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
    std::string summary =
        std::string("===== ") + imageFormatName(file.format) +
        " =====\nWidth: " + std::to_string(file.image.width) +
        " pixels\nHeight: " + std::to_string(file.image.height) + " pixels\nChannels: " +
        std::to_string(file.fileChannels != 0 ? file.fileChannels : file.image.channels) +
        "\nStored as: " + file.storage + "\n";
    if (file.orientation != 0)
        summary += "Orientation: " + std::to_string(file.orientation) +
                   (file.oriented ? " (EXIF; turned upright on reading)" : " (EXIF)") + "\n";
    return summary + "\n";
}

}  // namespace edgeview
