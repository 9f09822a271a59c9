/*
 * Encodes rows of 8-bit channels as an uncompressed BMP in memory and, for Bmp::write, stores the
 * result on disk. Bmp::write calls encodeBmp, which has encodeBmpHeader check the dimensions and
 * build the header before it appends the rows. One reason string is handed down that path, so a
 * refusal at any depth gives the caller its text. The output file is opened only after encoding
 * has succeeded, so a refused image leaves an existing file as it was.
 */
#include <edgeview/bmp/Bmp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <edgeview/bmp/bmp_format.h>

namespace edgeview {
namespace {

using namespace bmpfile;

// Little-endian writes into a fixed header buffer.
class ByteWriter {
  public:
    explicit ByteWriter(unsigned char* data) : data_(data) {}
    void u8(std::uint8_t value) { data_[position_++] = value; }
    void u16(std::uint16_t value) { unsigned_(value); }
    void u32(std::uint32_t value) { unsigned_(value); }

  private:
    template <typename T>
    void unsigned_(T value) {
        // Shifting out the low byte first gives the same file on any host: u16(24) stores 24, then
        // 0. The position is not checked against the buffer's size, so the fields written must fit
        // in it.
        for (std::size_t i = 0; i < sizeof(T); ++i)
            data_[position_++] = static_cast<unsigned char>(value >> (8 * i));
    }
    unsigned char* data_;
    std::size_t position_ = 0;
};

}  // namespace

bool Bmp::write(const char* path, int width, int height, int channels,
                const unsigned char* pixels) {
    lastError = "No error.";
    if (path == nullptr || pixels == nullptr)
        return fail(lastError, "File name is not specified (NULL pointer).");
    std::vector<std::uint8_t> bytes;
    if (!encodeBmp(width, height, channels, pixels, bytes, lastError)) return false;

    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return fail(lastError, "Failed to open an optput file.");
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what the stream still buffers, so a full disk may show only here; the test
    // of the stream has to come after it.
    file.close();
    if (!file) {
        // A short file is worse than none. Only a regular file is removed: the path may
        // name a device.
        std::error_code ignored;
        if (std::filesystem::is_regular_file(path, ignored)) std::filesystem::remove(path, ignored);
        return fail(lastError, "Failed to write the output file (disk full or write error).");
    }
    return true;
}

bool encodeBmpHeader(int width, int height, int channels, std::vector<std::uint8_t>& bytes,
                     int& rowPadding, std::string& reason) {
    if (width == 0 || height == 0) return fail(reason, "Zero width or height.");
    // Only the width is refused for its sign: a negative height is valid and declares rows stored
    // top to bottom.
    if (width < 0) return fail(reason, "Negative image width.");
    if (channels < 1 || channels > kMaxChannels)
        return fail(reason, "Channel count must be from 1 to 4095.");

    // Widened before taking the magnitude, because that of the lowest int does not fit in an int.
    const std::int64_t rows = std::abs(static_cast<std::int64_t>(height));
    const int pixelOffset = kHeaderBytes + (channels == 1 ? kGrayPaletteBytes : 0);
    // A 5 by 2 image with 3 channels has rows of 15 bytes, a stride of 16 and 32 bytes of pixels,
    // so rowPadding ends up as 1.
    const CheckedSize rowBytes = CheckedSize(width).times(channels);
    const CheckedSize stride = rowBytes.paddedTo4();
    const CheckedSize imageSize = stride.times(rows);
    const CheckedSize fileSize = imageSize.plus(pixelOffset);
    if (!fileSize.valid()) return fail(reason, "Image is too large for a BMP file.");

    std::uint8_t header[kHeaderBytes + kGrayPaletteBytes] = {};
    ByteWriter out(header);
    out.u8('B');
    out.u8('M');
    out.u32(static_cast<std::uint32_t>(fileSize.value()));
    out.u16(0);
    out.u16(0);
    out.u32(static_cast<std::uint32_t>(pixelOffset));
    out.u32(40);
    out.u32(static_cast<std::uint32_t>(width));
    // The cast keeps the sign's bit pattern: a height of -2 is stored as the bytes FE FF FF FF.
    out.u32(static_cast<std::uint32_t>(height));
    out.u16(1);
    // With at most 4095 channels this is at most 32760, which fits the 16-bit field.
    out.u16(static_cast<std::uint16_t>(8 * channels));
    out.u32(kBiRgb);
    out.u32(static_cast<std::uint32_t>(imageSize.value()));
    out.u32(2835);
    out.u32(2835);
    out.u32(channels == 1 ? 256 : 0);
    out.u32(0);
    if (channels == 1) fillGrayPalette(header + kHeaderBytes, kGrayPaletteBytes);
    // The buffer has room for a palette in every case; pixelOffset leaves that part out unless the
    // image has one channel.
    bytes.assign(header, header + pixelOffset);
    rowPadding = static_cast<int>(stride.value() - rowBytes.value());
    return true;
}

// pixels must hold the rows back to back, without padding. The file is built in a local vector and
// moved into bytes at the end, so a refusal leaves bytes unchanged.
bool encodeBmp(int width, int height, int channels, const unsigned char* pixels,
               std::vector<std::uint8_t>& bytes, std::string& reason) {
    if (pixels == nullptr) return fail(reason, "Pixel buffer is not specified (NULL pointer).");
    // Header and colour table first, then each row and its padding appended: every byte is
    // written once, none cleared beforehand.
    std::vector<std::uint8_t> file;
    int rowPadding = 0;
    if (!encodeBmpHeader(width, height, channels, file, rowPadding, reason)) return false;
    const std::size_t rows = static_cast<std::size_t>(std::abs(static_cast<std::int64_t>(height)));
    const std::size_t rowLength = static_cast<std::size_t>(width) * channels;
    const std::size_t padding = static_cast<std::size_t>(rowPadding);
    // The header step has already accepted the file's size. Reserving all of it up front spares
    // the appends below any reallocation.
    file.reserve(file.size() + (rowLength + padding) * rows);

    // A positive height declares bottom-up rows, so the buffer's first row goes last and the
    // file shows the buffer's picture.
    const std::uint8_t zeros[3] = {};
    for (std::size_t row = 0; row < rows; ++row) {
        // With a height of 3 the source rows are 2, 1, 0; with -3 they are 0, 1, 2.
        const std::size_t source = height > 0 ? rows - 1 - row : row;
        const std::size_t start = file.size();
        file.insert(file.end(), pixels + source * rowLength, pixels + (source + 1) * rowLength);
        if (channels == 3 || channels == 4)
            swapRedBlue(file.data() + start, static_cast<int>(rowLength), channels);
        // Rows are padded to a multiple of 4, so 0 to 3 bytes are missing and the three zeros are
        // enough.
        file.insert(file.end(), zeros, zeros + padding);
    }
    bytes = std::move(file);
    return true;
}

}  // namespace edgeview
