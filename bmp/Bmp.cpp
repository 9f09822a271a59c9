#include <edgeview/bmp/Bmp.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <system_error>

#include <edgeview/runtime/limits.h>

namespace edgeview {
namespace {

// Every size the format stores is a 32-bit signed field.
constexpr std::int64_t kMaxByteCount = std::numeric_limits<std::int32_t>::max();
// The bit count field is 16-bit signed: 8 x channels must fit.
constexpr int kMaxChannels = std::numeric_limits<std::int16_t>::max() / 8;

constexpr int kHeaderBytes = 54;           // file header and 40-byte info header
constexpr int kHeaderWithMasksBytes = 70;  // ... and the four channel masks after them
constexpr int kGrayPaletteBytes = 1024;
constexpr int kMaxMaskBits = 8;

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiBitfields = 3;

// Size arithmetic on values a file or a caller supplies: 64-bit, and invalid from the first
// negative operand or the first step past the limit on (operands stay below 2^31, so no
// step can overflow).
class CheckedSize {
  public:
    explicit CheckedSize(std::int64_t value, std::int64_t limit = kMaxByteCount)
        : value_(value), limit_(limit), valid_(value >= 0 && value <= limit) {}

    CheckedSize times(std::int64_t factor) const {
        return valid_ && factor >= 0 && factor <= limit_ ? CheckedSize(value_ * factor, limit_)
                                                         : invalid();
    }
    CheckedSize plus(std::int64_t term) const {
        return valid_ && term >= 0 && term <= limit_ ? CheckedSize(value_ + term, limit_)
                                                     : invalid();
    }
    // Rounded up to the 4-byte multiple that BMP rows are stored at.
    CheckedSize paddedTo4() const {
        return valid_ ? CheckedSize((value_ + 3) & ~3, limit_) : *this;
    }

    bool valid() const { return valid_; }
    std::int64_t value() const { return value_; }

  private:
    CheckedSize invalid() const {
        CheckedSize result = *this;
        result.valid_ = false;
        return result;
    }
    std::int64_t value_;
    std::int64_t limit_;
    bool valid_;
};

// Little-endian reads over a byte range. A read past the end fails and moves nothing.
class ByteCursor {
  public:
    ByteCursor(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    bool has(std::size_t count) const { return size_ - position_ >= count; }
    bool u8(std::uint8_t& value) { return unsigned_(value); }
    bool u16(std::uint16_t& value) { return unsigned_(value); }
    bool u32(std::uint32_t& value) { return unsigned_(value); }
    bool i16(std::int16_t& value) {
        std::uint16_t bits;
        if (!u16(bits)) return false;
        value = static_cast<std::int16_t>(bits);
        return true;
    }
    bool i32(std::int32_t& value) {
        std::uint32_t bits;
        if (!u32(bits)) return false;
        value = static_cast<std::int32_t>(bits);
        return true;
    }
    // A view of the next count bytes.
    bool bytes(std::size_t count, const unsigned char*& at) {
        if (!has(count)) return false;
        at = data_ + position_;
        position_ += count;
        return true;
    }
    bool skip(std::size_t count) {
        const unsigned char* ignored;
        return bytes(count, ignored);
    }

  private:
    template <typename T>
    bool unsigned_(T& value) {
        if (!has(sizeof(T))) return false;
        T result = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            result |= static_cast<T>(static_cast<T>(data_[position_ + i]) << (8 * i));
        position_ += sizeof(T);
        value = result;
        return true;
    }
    const unsigned char* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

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
        for (std::size_t i = 0; i < sizeof(T); ++i)
            data_[position_++] = static_cast<unsigned char>(value >> (8 * i));
    }
    unsigned char* data_;
    std::size_t position_ = 0;
};

struct FileHeader {
    std::uint8_t magic[2];
    std::uint32_t fileSizeField;
    std::uint16_t reserved1;
    std::uint16_t reserved2;
    std::int32_t pixelOffset;
    std::uint32_t infoSize;
    std::int32_t width;
    std::int32_t height;
    std::uint16_t planes;
    std::int16_t bitCount;
    std::uint32_t compression;
    std::uint32_t imageSizeField;
    std::uint32_t xPixelsPerMeter;
    std::uint32_t yPixelsPerMeter;
    std::uint32_t coloursUsed;
    std::uint32_t coloursImportant;
    // Offsets 54 to 69, whatever they hold; absent in a file shorter than that.
    bool hasMasks;
    std::uint32_t masks[4];
};

// The fields at the 40-byte info header's offsets; false when the 54 bytes are not all there.
bool parseHeader(ByteCursor& cursor, FileHeader& header) {
    const bool complete = cursor.u8(header.magic[0]) && cursor.u8(header.magic[1]) &&
                          cursor.u32(header.fileSizeField) && cursor.u16(header.reserved1) &&
                          cursor.u16(header.reserved2) && cursor.i32(header.pixelOffset) &&
                          cursor.u32(header.infoSize) && cursor.i32(header.width) &&
                          cursor.i32(header.height) && cursor.u16(header.planes) &&
                          cursor.i16(header.bitCount) && cursor.u32(header.compression) &&
                          cursor.u32(header.imageSizeField) && cursor.u32(header.xPixelsPerMeter) &&
                          cursor.u32(header.yPixelsPerMeter) && cursor.u32(header.coloursUsed) &&
                          cursor.u32(header.coloursImportant);
    if (!complete) return false;
    header.hasMasks = cursor.u32(header.masks[0]) && cursor.u32(header.masks[1]) &&
                      cursor.u32(header.masks[2]) && cursor.u32(header.masks[3]);
    return true;
}

bool fail(std::string& error, const char* reason) {
    error = reason;
    return false;
}

bool fail(std::string& error, const std::string& reason) {
    error = reason;
    return false;
}

// Where the reader takes a file's bytes from: a file stream, an open descriptor or memory.
class FileBytes {
  public:
    virtual ~FileBytes() = default;
    // The file's size in bytes; -1 when it cannot be told.
    virtual std::int64_t size() = 0;
    // Exactly count bytes from offset on, or false.
    virtual bool read(std::int64_t offset, std::int64_t count, unsigned char* into) = 0;
    virtual void close() {}
};

class StreamBytes final : public FileBytes {
  public:
    explicit StreamBytes(std::ifstream& file) : file_(file) {}
    std::int64_t size() override {
        file_.seekg(0, std::ios::end);
        const std::int64_t bytes = file_.tellg();
        file_.seekg(0);
        return file_ ? bytes : -1;
    }
    bool read(std::int64_t offset, std::int64_t count, unsigned char* into) override {
        file_.seekg(offset);
        file_.read(reinterpret_cast<char*>(into), count);
        return file_ && file_.gcount() == count;
    }
    void close() override { file_.close(); }

  private:
    std::ifstream& file_;
};

class DescriptorBytes final : public FileBytes {
  public:
    explicit DescriptorBytes(int descriptor) : descriptor_(descriptor) {}
    std::int64_t size() override {
        struct stat status {};
        return fstat(descriptor_, &status) == 0 ? static_cast<std::int64_t>(status.st_size) : -1;
    }
    bool read(std::int64_t offset, std::int64_t count, unsigned char* into) override {
        while (count > 0) {
            const ssize_t got = pread(descriptor_, into, static_cast<std::size_t>(count), offset);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            into += got;
            offset += got;
            count -= got;
        }
        return true;
    }

  private:
    int descriptor_;
};

class MemoryBytes final : public FileBytes {
  public:
    MemoryBytes(const std::uint8_t* bytes, std::size_t length) : bytes_(bytes), length_(length) {}
    std::int64_t size() override {
        return length_ > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())
                   ? -1
                   : static_cast<std::int64_t>(length_);
    }
    bool read(std::int64_t offset, std::int64_t count, unsigned char* into) override {
        if (offset < 0 || count < 0 || static_cast<std::uint64_t>(offset) > length_ ||
            static_cast<std::uint64_t>(count) > length_ - static_cast<std::uint64_t>(offset))
            return false;
        if (count > 0) std::memcpy(into, bytes_ + offset, static_cast<std::size_t>(count));
        return true;
    }

  private:
    const std::uint8_t* bytes_;
    std::size_t length_;
};

// Reads pixel bytes at offset into a new array of exactly count bytes.
bool readBytes(FileBytes& file, std::int64_t offset, std::int64_t count,
               std::vector<unsigned char>& bytes) {
    bytes.assign(static_cast<std::size_t>(count), 0);
    return file.read(offset, count, bytes.data());
}

// Fills a fresh object with the file's image; its lastError is left alone.
bool loadImage(FileBytes& file, Bmp& image, std::string& error) {
    const std::int64_t fileSize = file.size();
    if (fileSize < 0) return fail(error, "Failed to read the BMP file.");

    std::array<unsigned char, kHeaderWithMasksBytes> raw{};
    const std::int64_t headerBytes = std::min<std::int64_t>(fileSize, raw.size());
    if (!file.read(0, headerBytes, raw.data())) return fail(error, "Failed to read the BMP file.");
    ByteCursor cursor(raw.data(), static_cast<std::size_t>(headerBytes));
    FileHeader header;
    if (!parseHeader(cursor, header)) return fail(error, "File is too short for a BMP header.");

    if (header.magic[0] != 'B' || header.magic[1] != 'M')
        return fail(error, "Magic ID is invalid.");
    // Row layout counts whole bytes per pixel, so only multiples of 8 bits are laid out sanely.
    if (header.bitCount < 8 || header.bitCount % 8 != 0) return fail(error, "Unsupported format.");
    if (header.compression == kBiBitfields) {
        if (!header.hasMasks) return fail(error, "File is too short for its bit-field masks.");
        for (std::uint32_t mask : header.masks)
            if (std::popcount(mask) > kMaxMaskBits)
                return fail(error, "Unsupported BI_BITFILEDS mode.");
    } else if (header.compression != kBiRgb && header.compression != kBiRle8) {
        return fail(error, "Unsupported compression mode.");
    }

    if (fileSize > kMaxByteCount) return fail(error, "File is too large (2 GiB or more).");
    if (header.width < 0) return fail(error, "Negative image width.");
    const std::int64_t rows = std::abs(static_cast<std::int64_t>(header.height));
    const int bytesPerPixel = header.bitCount / 8;
    const CheckedSize rowBytes = CheckedSize(header.width).times(bytesPerPixel);
    const CheckedSize stride = rowBytes.paddedTo4();
    const CheckedSize imageBytes = stride.times(rows);
    const CheckedSize dataSize = rowBytes.times(rows);
    if (!imageBytes.valid() || !dataSize.valid())
        return fail(error, "Image dimensions are too large.");
    const bool rle = header.compression == kBiRle8;
    const bool overLimit = static_cast<std::int64_t>(header.width) * rows > maxPixels();
    const std::string overLimitMessage = pixelLimitMessage(static_cast<std::uint64_t>(header.width),
                                                           static_cast<std::uint64_t>(rows));
    // RLE8 codes can declare far more pixels than the file holds.
    if (rle && overLimit) return fail(error, overLimitMessage);
    // An image of no pixels needs no pixel bytes, so its offset may be the file's end.
    const std::int64_t lastOffset = imageBytes.value() > 0 ? fileSize - 1 : fileSize;
    if (header.pixelOffset < 0 || header.pixelOffset > lastOffset)
        return fail(error, "Pixel data offset is outside the file.");
    const std::int64_t pixelArea = fileSize - header.pixelOffset;
    if (!rle && pixelArea < imageBytes.value())
        return fail(error, "Pixel data are shorter than the image.");
    // Stored pixels are bounded by the file; the limit holds for them too, once they are there.
    if (overLimit) return fail(error, overLimitMessage);

    image.width = header.width;
    image.height = static_cast<int>(rows);
    image.bitCount = header.bitCount;
    image.dataSize = static_cast<int>(dataSize.value());
    const std::size_t rowLength = static_cast<std::size_t>(rowBytes.value());
    const std::size_t storedRowLength = static_cast<std::size_t>(stride.value());
    const std::size_t imageLength = static_cast<std::size_t>(image.dataSize);

    if (rle) {
        std::vector<unsigned char> codes;
        if (!readBytes(file, header.pixelOffset, pixelArea, codes))
            return fail(error, "Failed to read the pixel data.");
        file.close();
        image.filePixels.assign(imageLength, 0);
        unsigned char noPixels;  // an empty image still needs an output pointer
        unsigned char* output = imageLength > 0 ? image.filePixels.data() : &noPixels;
        if (!decodeRle8(codes.data(), static_cast<int>(pixelArea), output, image.dataSize,
                        static_cast<int>(rowLength), error))
            return false;
    } else {
        if (!readBytes(file, header.pixelOffset, pixelArea, image.filePixels))
            return fail(error, "Failed to read the pixel data.");
        file.close();
        if (storedRowLength != rowLength && rows >= 2)
            for (std::size_t row = 1; row < static_cast<std::size_t>(rows); ++row)
                std::memmove(image.filePixels.data() + row * rowLength,
                             image.filePixels.data() + row * storedRowLength, rowLength);
    }
    if (header.height > 0)
        flipRows(image.filePixels.data(), image.width, image.height, bytesPerPixel);
    image.rgbPixels.assign(image.filePixels.begin(), image.filePixels.begin() + imageLength);
    if (image.bitCount == 24 || image.bitCount == 32)
        swapRedBlue(image.rgbPixels.data(), image.dataSize, bytesPerPixel);
    return true;
}

// BI_RLE8 decoding: one code at a time; put() is the only write and stops at the image's end.
class Rle8Decoder {
  public:
    Rle8Decoder(const unsigned char* input, int inputLength, unsigned char* output,
                int outputLength, int rowBytes)
        : input_(input, static_cast<std::size_t>(inputLength)),
          output_(output),
          rowBytes_(rowBytes),
          rows_(rowBytes > 0 ? outputLength / rowBytes : 0) {}

    bool run(std::string& error) {
        for (;;) {
            std::uint8_t count, value;
            if (!input_.u8(count) || !input_.u8(value)) return truncated(error);
            if (count > 0) {  // encoded run
                for (int i = 0; i < count; ++i)
                    if (!put(value)) return pastImage(error);
                continue;
            }
            switch (value) {
                case 0:  // end of line
                    x_ = 0;
                    ++y_;
                    break;
                case 1:  // end of bitmap
                    return true;
                case 2: {  // delta: right, then on by rows
                    std::uint8_t right, down;
                    if (!input_.u8(right) || !input_.u8(down)) return truncated(error);
                    x_ += right;
                    y_ += down;
                    break;
                }
                default: {  // absolute run, padded to an even number of bytes
                    const unsigned char* run;
                    if (!input_.bytes(value, run)) return truncated(error);
                    for (int i = 0; i < value; ++i)
                        if (!put(run[i])) return pastImage(error);
                    if (value % 2 != 0 && !input_.skip(1)) return truncated(error);
                    break;
                }
            }
        }
    }

  private:
    // A run that fills its row goes on in the next row, as rows follow each other in the
    // decoded image; only the image's end stops it.
    bool put(unsigned char value) {
        if (x_ >= rowBytes_) {
            if (rowBytes_ == 0) return false;
            y_ += x_ / rowBytes_;
            x_ %= rowBytes_;
        }
        if (y_ >= rows_) return false;
        output_[static_cast<std::size_t>(y_ * rowBytes_ + x_)] = value;
        ++x_;
        return true;
    }
    static bool truncated(std::string& error) {
        return fail(error, "RLE8 data end without an end-of-bitmap code.");
    }
    static bool pastImage(std::string& error) {
        return fail(error, "RLE8 data run past the end of the image.");
    }

    ByteCursor input_;
    unsigned char* output_;
    std::int64_t rowBytes_;
    std::int64_t rows_;
    // Position in the output; x_ may pass the row after a delta, put() wraps it.
    std::int64_t x_ = 0;
    std::int64_t y_ = 0;
};

// The object changes only once the whole image is in hand, so every failure leaves it empty.
bool loadInto(FileBytes& bytes, Bmp& target) {
    target.reset();
    Bmp image;
    if (!loadImage(bytes, image, target.lastError)) return false;
    image.lastError = target.lastError;
    target = std::move(image);
    return true;
}

}  // namespace

Bmp::Bmp() = default;
Bmp::~Bmp() = default;

Bmp::Bmp(const Bmp& other)
    : width(other.width),
      height(other.height),
      bitCount(other.bitCount),
      dataSize(other.dataSize),
      lastError(other.lastError) {
    // A copy holds exactly the image's dataSize bytes of each array the other has.
    auto copyImage = [this](const std::vector<unsigned char>& from) {
        const std::size_t n = dataSize > 0 ? static_cast<std::size_t>(dataSize) : 0;
        return std::vector<unsigned char>(from.begin(), from.begin() + std::min(n, from.size()));
    };
    filePixels = copyImage(other.filePixels);
    rgbPixels = copyImage(other.rgbPixels);
}

Bmp& Bmp::operator=(const Bmp& other) {
    if (this == &other) return *this;
    *this = Bmp(other);
    return *this;
}

void Bmp::reset() {
    width = height = bitCount = dataSize = 0;
    filePixels = {};
    rgbPixels = {};
    lastError = "No error.";
}

std::string Bmp::headerSummary() const {
    return "===== Bmp =====\nWidth: " + std::to_string(width) +
           " pixels\nHeight: " + std::to_string(height) +
           " pixels\nBit Count: " + std::to_string(bitCount) +
           " bits\nData Size: " + std::to_string(dataSize) + " bytes\n\n";
}

void Bmp::printHeader() {
    std::cout << headerSummary() << std::flush;
}

bool Bmp::read(const char* path) {
    reset();
    if (path == nullptr) {
        lastError = "File name is not defined (NULL pointer).";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        lastError = "Failed to open a BMP file to read.";
        return false;
    }
    StreamBytes bytes(file);
    return loadInto(bytes, *this);
}

bool readBmp(int descriptor, Bmp& image) {
    DescriptorBytes bytes(descriptor);
    return loadInto(bytes, image);
}

bool decodeBmp(const std::uint8_t* data, std::size_t length, Bmp& image) {
    if (data == nullptr) length = 0;
    MemoryBytes bytes(data, length);
    return loadInto(bytes, image);
}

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
    if (width < 0) return fail(reason, "Negative image width.");
    if (channels < 1 || channels > kMaxChannels)
        return fail(reason, "Channel count must be from 1 to 4095.");

    const std::int64_t rows = std::abs(static_cast<std::int64_t>(height));
    const int pixelOffset = kHeaderBytes + (channels == 1 ? kGrayPaletteBytes : 0);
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
    out.u32(static_cast<std::uint32_t>(height));
    out.u16(1);
    out.u16(static_cast<std::uint16_t>(8 * channels));
    out.u32(kBiRgb);
    out.u32(static_cast<std::uint32_t>(imageSize.value()));
    out.u32(2835);
    out.u32(2835);
    out.u32(channels == 1 ? 256 : 0);
    out.u32(0);
    if (channels == 1) fillGrayPalette(header + kHeaderBytes, kGrayPaletteBytes);
    bytes.assign(header, header + pixelOffset);
    rowPadding = static_cast<int>(stride.value() - rowBytes.value());
    return true;
}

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
    file.reserve(file.size() + (rowLength + padding) * rows);

    // A positive height declares bottom-up rows, so the buffer's first row goes last and the
    // file shows the buffer's picture.
    const std::uint8_t zeros[3] = {};
    for (std::size_t row = 0; row < rows; ++row) {
        const std::size_t source = height > 0 ? rows - 1 - row : row;
        const std::size_t start = file.size();
        file.insert(file.end(), pixels + source * rowLength, pixels + (source + 1) * rowLength);
        if (channels == 3 || channels == 4)
            swapRedBlue(file.data() + start, static_cast<int>(rowLength), channels);
        file.insert(file.end(), zeros, zeros + padding);
    }
    bytes = std::move(file);
    return true;
}

bool decodeRle8(const unsigned char* input, int inputLength, unsigned char* output,
                int outputLength, int rowBytes, std::string& error) {
    std::string reason;
    bool decoded = false;
    if (input == nullptr || output == nullptr)
        reason = "RLE8 buffer is missing (NULL pointer).";
    else if (inputLength < 0 || outputLength < 0 || rowBytes < 0)
        reason = "RLE8 buffer length is negative.";
    else
        decoded = Rle8Decoder(input, inputLength, output, outputLength, rowBytes).run(reason);
    if (!decoded) error = reason;
    return decoded;
}

void flipRows(unsigned char* pixels, int width, int rows, int bytesPerPixel) {
    const std::int64_t rowBytes = static_cast<std::int64_t>(width) * bytesPerPixel;
    if (pixels == nullptr || rows <= 1 || rowBytes <= 0) return;
    const std::size_t length = static_cast<std::size_t>(rowBytes);
    std::vector<unsigned char> scratch(length);
    for (int i = 0; i < rows / 2; ++i) {
        unsigned char* top = pixels + static_cast<std::size_t>(i) * length;
        unsigned char* bottom = pixels + static_cast<std::size_t>(rows - 1 - i) * length;
        std::memcpy(scratch.data(), top, length);
        std::memcpy(top, bottom, length);
        std::memcpy(bottom, scratch.data(), length);
    }
}

void swapRedBlue(unsigned char* pixels, int length, int bytesPerPixel) {
    if (pixels == nullptr || bytesPerPixel < 3 || length <= 0 || length % bytesPerPixel != 0)
        return;
    for (int i = 0; i < length; i += bytesPerPixel)
        std::swap(pixels[i], pixels[i + 2]);
}

std::string componentOrder(std::uint32_t redMask, std::uint32_t greenMask, std::uint32_t blueMask,
                           std::uint32_t alphaMask) {
    std::string letters = "RGBA";
    std::uint32_t masks[4] = {redMask, greenMask, blueMask, alphaMask};
    // A sorting network of five compare-exchanges, largest mask first; ties keep their place.
    constexpr int kSteps[5][2] = {{0, 2}, {1, 3}, {0, 1}, {2, 3}, {1, 2}};
    for (const auto& step : kSteps) {
        if (masks[step[0]] < masks[step[1]]) {
            std::swap(masks[step[0]], masks[step[1]]);
            std::swap(letters[step[0]], letters[step[1]]);
        }
    }
    return letters;
}

void fillGrayPalette(unsigned char* palette, int length) {
    if (palette == nullptr || length <= 0) return;
    // An entry that does not fit is cut short at length.
    for (int i = 0; i < length; ++i)
        palette[i] = i % 4 == 3 ? 0 : static_cast<unsigned char>((i / 4) % 256);
}

int countDistinctValues(const unsigned char* data, int length) {
    if (data == nullptr || length <= 0) return 0;
    bool seen[256] = {};
    for (int i = 0; i < length; ++i)
        seen[data[i]] = true;
    return static_cast<int>(std::count(std::begin(seen), std::end(seen), true));
}

}  // namespace edgeview
