/*
 * Turns the bytes of a picture into an ImageFile by matching their first bytes against the table
 * kCodecs and handing the input to the codec found there. readImageFile opens a path and passes
 * the descriptor to readImage, which takes a short probe of the first bytes; decodeImage wraps a
 * memory buffer instead. Both ways meet in decodeInput, which runs the codec, and finish, which
 * settles the outcome: orientation and final size on success, an emptied result with a reason on
 * failure. The signature tests at the end of the chain also serve the detect functions and the
 * wording of refusals.
 */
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

// The bytes the decoded pixels take, or -1 when the size is refused. A 3 x 2 picture of 4 channels
// gives 6 pixels and 24 bytes. A side of 0 is not refused here: it gives 0.
std::int64_t decodedBytes(std::uint64_t width, std::uint64_t height, int channels) {
    const std::uint64_t limit = static_cast<std::uint64_t>(maxPixels());
    // Each factor is checked first, so no product exceeds 2^64; the sides must fit an int.
    if (width > kMaxSide || height > kMaxSide || channels < 1 || channels > 4) return -1;
    // Two sides below 2^31 multiply to less than 2^62, so even four channels on top stay below
    // 2^64.
    const std::uint64_t pixels = width * height;
    if (pixels > limit) return -1;
    return static_cast<std::int64_t>(pixels * static_cast<std::uint64_t>(channels));
}

// The error number comes in by value, so building the string cannot disturb it even if that
// changes errno.
std::string withReason(const char* message, int errorNumber) {
    return std::string(message) + " (" + std::strerror(errorNumber) + ")";
}

std::string tooLargeMessage(std::uint64_t width, std::uint64_t height) {
    return pixelLimitMessage(width, height);
}

}  // namespace imageio

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kSignatureBytes = sizeof kPngSignature;
// Enough first bytes to tell every format named in refusals.
constexpr std::size_t kProbeBytes = 16;

// Up to count bytes, fewer only at the end of the file; -1 on a read error (errno set).
std::ptrdiff_t readUpTo(int descriptor, std::uint8_t* into, std::size_t count) {
    // One read may return less than asked for, as a pipe does when its writer is slow, so the loop
    // goes on until the count is reached or the file ends.
    std::size_t total = 0;
    while (total < count) {
        const ssize_t got = ::read(descriptor, into + total, count - total);
        // A signal that interrupts the call before any data arrived is no failure; the same read
        // is tried again.
        if (got < 0 && errno == EINTR) continue;
        // Bytes gathered by earlier turns of the loop are given up: the caller sees only -1.
        if (got < 0) return -1;
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    return static_cast<std::ptrdiff_t>(total);
}

// The length is tested first, so that memcmp never reads past a short input.
bool isPng(const std::uint8_t* bytes, std::size_t length) {
    return length >= kSignatureBytes && std::memcmp(bytes, kPngSignature, kSignatureBytes) == 0;
}

bool isJpeg(const std::uint8_t* bytes, std::size_t length) {
    return length >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

bool isBmp(const std::uint8_t* bytes, std::size_t length) {
    return length >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

// encodePng takes no row stride, so a view with gaps between its rows has to be refused here.
bool encodePngView(ImageView<const std::uint8_t> pixels, std::vector<std::uint8_t>& bytes,
                   std::string& error) {
    if (!pixels.contiguous()) {
        error = "the rows of a picture to encode follow one another";
        return false;
    }
    return encodePng(pixels.pixels, pixels.width, pixels.height, pixels.channels, bytes, error);
}

// The order of the signature tests.
constexpr imageio::Codec kCodecs[] = {
    {ImageFormat::Png, isPng, imageio::decodePng, encodePngView},
    {ImageFormat::Jpeg, isJpeg, imageio::decodeJpeg, nullptr},
    {ImageFormat::Bmp, isBmp, imageio::decodeBmpInput, imageio::encodeBmpView},
};

// The refusal of a file that is neither BMP, PNG nor JPEG.
std::string otherFormatMessage(const std::uint8_t* bytes, std::size_t length) {
    if (length == 0) return "the file is empty";
    std::string message = "not a BMP, PNG or JPEG file";
    if (const char* name = recognisedOtherFormat(bytes, length))
        message += std::string(" (it looks like a ") + name + " file, which is not read)";
    return message;
}

// The last step of every decode. On failure it empties file but keeps the reason; on success it
// turns the picture upright where asked and brings the size in line with the pixels.
bool finish(bool decoded, const ReadOptions& options, ImageFile& file) {
    if (!decoded) {
        // Saved before the reset below, which puts failure back to None. A codec that named no
        // reason counts as Invalid.
        const ReadFailure failure = file.failure;
        file = ImageFile{};
        file.failure = failure == ReadFailure::None ? ReadFailure::Invalid : failure;
        return false;
    }
    // Orientation 0 means none was given and 1 is already upright, so neither needs work. After a
    // header-only read there are no pixels to turn.
    if (!options.keepOrientation && !options.headerOnly && file.orientation > 1) {
        imageio::applyOrientation(file.image, file.orientation);
        file.oriented = true;
    }
    // Taken after the turn, because EXIF orientations 5 to 8 swap the sides: a stored 640 x 480
    // with orientation 6 ends as 480 x 640. With no pixels, the size the codec set stays.
    if (file.image) {
        file.width = file.image.width();
        file.height = file.image.height();
    }
    return true;
}

}  // namespace

namespace imageio {

const Codec* codecFor(const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr) return nullptr;
    for (const Codec& codec : kCodecs)
        if (codec.matches(bytes, length)) return &codec;
    return nullptr;
}

// ImageFormat::Unknown has no row in the table, so it gives nullptr.
const Codec* codecOf(ImageFormat format) {
    for (const Codec& codec : kCodecs)
        if (codec.format == format) return &codec;
    return nullptr;
}

}  // namespace imageio

namespace {

// The file in input, whose first bytes are first, decoded by the codec they name; every
// decoding function comes through here.
bool decodeInput(imageio::Input& input, const std::uint8_t* first, std::size_t length,
                 const ReadOptions& options, ImageFile& file, std::string& error) {
    // Nothing from an earlier read into the same object may survive into this one.
    file = ImageFile{};
    bool decoded = false;
    try {
        if (const imageio::Codec* codec = imageio::codecFor(first, length))
            decoded = codec->decode(input, options, file, error);
        else
            error = otherFormatMessage(first, length);
        // An error of the input outranks the codec's own reason: data cut short by a failed read
        // would otherwise pass for a damaged picture.
        if (!decoded && input.errorNumber != 0) file.failure = ReadFailure::Input;
        if (!decoded && error.empty()) error = "the file cannot be read";
    } catch (const std::bad_alloc&) {
        // No refusal: the caller learns that memory ran out, with the file left empty.
        file = ImageFile{};
        throw;
    }
    return finish(decoded, options, file);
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
    const imageio::Codec* codec = imageio::codecFor(bytes, length);
    return codec != nullptr ? codec->format : ImageFormat::Unknown;
}

// The tests run on whatever length is given, each checking its own bounds. In the PNM test strchr
// would also match the terminating zero of its list, hence the extra comparison with '\0'.
const char* recognisedOtherFormat(const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr) return nullptr;
    // strlen stops at a zero byte, so signatures that contain one, such as both TIFF forms, have
    // that byte compared separately.
    auto startsWith = [&](std::size_t at, const char* text) {
        const std::size_t n = std::strlen(text);
        return length >= at + n && std::memcmp(bytes + at, text, n) == 0;
    };
    if (startsWith(0, "II*") && length >= 4 && bytes[3] == 0) return "TIFF";
    if (length >= 4 && bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && bytes[3] == '*')
        return "TIFF";
    // Bytes 4 to 7 hold the RIFF chunk size and are skipped; RIFF files of other kinds do not
    // match.
    if (startsWith(0, "RIFF") && startsWith(8, "WEBP")) return "WebP";
    if (startsWith(0, "GIF87a") || startsWith(0, "GIF89a")) return "GIF";
    if (startsWith(0, "qoif")) return "QOI";
    // P1 to P7, then white space.
    if (length >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7' &&
        std::strchr(" \t\r\n", bytes[2]) != nullptr && bytes[2] != '\0')
        return "PNM";
    // The box size fills bytes 0 to 3, and the brand follows at 8 to 11, so twelve bytes are
    // needed, which the 16-byte probe covers.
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
    // A null pointer counts as empty input whatever length says, and is refused with "the file is
    // empty".
    if (bytes == nullptr) length = 0;
    imageio::MemoryInput input(bytes, length);
    return decodeInput(input, bytes, length, options, file, error);
}

ImageFormat detectImageFileFormat(const char* path) {
    if (path == nullptr) return ImageFormat::Unknown;
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return ImageFormat::Unknown;
    // The PNG signature is the longest one tested, so eight bytes decide. A shorter file can still
    // match: two bytes "BM" give Bmp.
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
        error = imageio::withReason("Failed to open a BMP file to read.", errno);
        file.failure = ReadFailure::Input;
        return false;
    }
    // A regular file is read at offsets from where it stands; anything else only in order.
    const off_t start = S_ISREG(status.st_mode) ? lseek(descriptor, 0, SEEK_CUR) : -1;
    // A regular file whose position cannot be had falls back to reading in order, since lseek then
    // returns -1 too.
    const bool seekable = start >= 0;
    std::uint8_t first[kProbeBytes];
    // The probe moves the descriptor on, and a pipe cannot give these bytes again, so they are
    // handed on to the input below together with the offset where the file stood before the probe.
    const std::ptrdiff_t got = readUpTo(descriptor, first, sizeof first);
    if (got < 0) {
        error = imageio::withReason("Failed to read the BMP file.", errno);
        file.failure = ReadFailure::Input;
        return false;
    }
    const std::size_t length = static_cast<std::size_t>(got);
    imageio::DescriptorInput input(descriptor, first, length, seekable,
                                   static_cast<std::uint64_t>(seekable ? start : 0));
    return decodeInput(input, first, length, options, file, error);
}

bool readImageFile(const char* path, ImageFile& file, std::string& error) {
    return readImageFile(path, file, ReadOptions{}, error);
}

bool readImageFile(const char* path, ImageFile& file, const ReadOptions& options,
                   std::string& error) {
    // readImage resets file as well, but the two early returns below never get that far.
    file = ImageFile{};
    if (path == nullptr) {
        error = "File name is not defined (NULL pointer).";
        file.failure = ReadFailure::Invalid;
        return false;
    }
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        error = imageio::withReason("Failed to open a BMP file to read.", errno);
        file.failure = ReadFailure::Input;
        return false;
    }
    const bool read = readImage(descriptor, file, options, error);
    close(descriptor);
    return read;
}

std::string imageSummary(const ImageFile& file) {
    if (file.format == ImageFormat::Bmp) {
        // The reader's own summary, from the fields it prints.
        Bmp header;
        header.width = file.width;
        header.height = file.height;
        header.bitCount = file.bitCount;
        header.dataSize = file.dataSize;
        return header.headerSummary();
    }
    std::string summary =
        std::string("===== ") + imageFormatName(file.format) +
        " =====\nWidth: " + std::to_string(file.width) +
        " pixels\nHeight: " + std::to_string(file.height) + " pixels\nChannels: " +
        std::to_string(file.fileChannels != 0 ? file.fileChannels : file.image.channels()) +
        "\nStored as: " + file.storage + "\n";
    // Orientation 0 adds no line; 6 after a turn adds "Orientation: 6 (EXIF; turned upright on
    // reading)".
    if (file.orientation != 0)
        summary += "Orientation: " + std::to_string(file.orientation) +
                   (file.oriented ? " (EXIF; turned upright on reading)" : " (EXIF)") + "\n";
    return summary + "\n";
}

}  // namespace edgeview
