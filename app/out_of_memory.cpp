/*
 * Words the report for a failed allocation by reading the picture's size from its file header and
 * estimating the memory needed. The first two bytes choose between BMP, PNG and JPEG: the first
 * two keep their size at fixed offsets, while a JPEG is walked marker by marker. Reads go forward
 * through one file handle, so each step relies on how many bytes the one before consumed. When no
 * size is found, the message carries no estimate.
 */
#include <edgeview/app/out_of_memory.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace edgeview {
namespace {

struct File {
    explicit File(const char* path) : handle(std::fopen(path, "rb")) {}
    ~File() {
        if (handle != nullptr) std::fclose(handle);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    // A failed open and a short read both come back as false, so callers need not test the handle
    // themselves.
    bool read(unsigned char* bytes, std::size_t count) {
        return handle != nullptr && std::fread(bytes, 1, count, handle) == count;
    }
    std::FILE* handle;
};

std::uint32_t bigEndian(const unsigned char* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

std::int64_t littleEndian(const unsigned char* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = count; i-- > 0;)
        value = value << 8 | bytes[i];
    // Four-byte values are signed and two-byte ones are not: the bytes 00 FE FF FF give -512, the
    // height of a BMP stored top row first.
    return count == 4 ? static_cast<std::int32_t>(value) : value;
}

bool fits(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width <= 0x7fffffff && height <= 0x7fffffff;
}

// JPEG: the markers up to the first frame header, each segment skipped by its length.
bool jpegSize(File& file, int& width, int& height, int& channels) {
    constexpr int kMaxSegments = 4096;
    for (int segment = 0; segment < kMaxSegments; ++segment) {
        unsigned char marker[2];
        if (!file.read(marker, 2) || marker[0] != 0xFF) return false;
        while (marker[1] == 0xFF)
            if (!file.read(marker + 1, 1)) return false;
        const int code = marker[1];
        // These markers stand alone, with no length field after them, so reading one would
        // misplace every later segment.
        if ((code >= 0xD0 && code <= 0xD7) || code == 0x01) continue;
        if (code == 0xD9 || code == 0xDA) return false;
        unsigned char length[2];
        if (!file.read(length, 2)) return false;
        // The stored length counts its own two bytes, which are already read: a stored 16 leaves
        // 14 to skip.
        const long bytes = static_cast<long>(bigEndian(length, 2)) - 2;
        // C4, C8 and CC lie within the range of frame headers but are none, and carry no picture
        // size.
        const bool frame =
            code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (frame) {
            unsigned char header[6];
            if (bytes < 6 || !file.read(header, 6)) return false;
            height = static_cast<int>(bigEndian(header + 1, 2));
            width = static_cast<int>(bigEndian(header + 3, 2));
            channels = header[5] == 1 ? 1 : 3;
            return width > 0 && height > 0;
        }
        if (bytes < 0 || std::fseek(file.handle, bytes, SEEK_CUR) != 0) return false;
    }
    return false;
}

}  // namespace

bool readPictureSize(const char* path, int& width, int& height, int& channels) {
    File file(path);
    unsigned char header[30];
    if (!file.read(header, 2)) return false;
    if (header[0] == 'B' && header[1] == 'M') {
        if (!file.read(header + 2, 28)) return false;
        const std::int64_t w = littleEndian(header + 18, 4);
        // Taken in 64 bits, so that -2147483648 has an absolute value, which fits() then refuses
        // as too large for an int.
        const std::int64_t h = std::llabs(littleEndian(header + 22, 4));
        if (!fits(w, h)) return false;
        width = static_cast<int>(w);
        height = static_cast<int>(h);
        const std::int64_t bits = littleEndian(header + 28, 2);
        channels = bits <= 8 ? 1 : bits == 32 ? 4 : 3;
        return true;
    }
    if (header[0] == 0x89 && header[1] == 'P') {
        // The signature, then the IHDR chunk: length, type, width, height, depth, colour type.
        if (!file.read(header + 2, 24) || std::memcmp(header + 12, "IHDR", 4) != 0) return false;
        const std::int64_t w = bigEndian(header + 16, 4);
        const std::int64_t h = bigEndian(header + 20, 4);
        if (!fits(w, h)) return false;
        width = static_cast<int>(w);
        height = static_cast<int>(h);
        const int colourType = header[25];
        // Palette pictures (type 3) count as three channels; both kinds with alpha, gray included,
        // count as four.
        channels = colourType == 0 ? 1 : colourType == 2 || colourType == 3 ? 3 : 4;
        return true;
    }
    if (header[0] == 0xFF && header[1] == 0xD8) return jpegSize(file, width, height, channels);
    return false;
}

std::string outOfMemoryMessage(const char* path, MemoryUse use) {
    int width = 0;
    int height = 0;
    int channels = 0;
    if (path == nullptr || !readPictureSize(path, width, height, channels)) return "out of memory";
    // Computed in double, so large sides cannot overflow. With 12 bytes a pixel and 2 a channel, a
    // 1000 x 1000 picture of three channels needs 18 bytes a pixel, reported as 18 MB.
    const double bytes = (use.perPixel + use.perChannel * channels) * width * height;
    const long long megabytes = std::llround(std::ceil(bytes / 1e6));
    return "out of memory (the picture is " + std::to_string(width) + " \u00d7 " +
           std::to_string(height) + ", about " + std::to_string(megabytes) + " MB needed)";
}

}  // namespace edgeview
