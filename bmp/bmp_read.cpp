#include <edgeview/bmp/Bmp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include <edgeview/bmp/bmp_format.h>
#include <edgeview/bmp/bmp_input.h>
#include <edgeview/runtime/byte_input.h>
#include <edgeview/runtime/limits.h>

namespace edgeview {
namespace {

using namespace bmpfile;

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

// The checks the header alone decides, before the file's size matters: the signature, the bit
// count and the compression.
bool checkKind(const FileHeader& header, std::string& error) {
    if (header.magic[0] != 'B' || header.magic[1] != 'M')
        return fail(error, "Magic ID is invalid.");
    // Row layout counts whole bytes per pixel, so only multiples of 8 bits are laid out sanely.
    if (header.bitCount < 8 || header.bitCount % 8 != 0) return fail(error, "Unsupported format.");
    if (header.compression == kBiBitfields) {
        if (!header.hasMasks) return fail(error, "File is too short for its bit-field masks.");
        for (std::uint32_t mask : header.masks)
            if (std::popcount(mask) > kMaxMaskBits)
                return fail(error, "Unsupported BI_BITFILEDS mode.");
    } else if (header.compression == kBiRle8) {
        // The codes hold one byte a pixel; any other bit count would size the decoded image
        // from the header alone, far past what the codes can fill.
        if (header.bitCount != 8) return fail(error, "BI_RLE8 images must have 8 bits per pixel.");
    } else if (header.compression != kBiRgb) {
        return fail(error, "Unsupported compression mode.");
    }
    return true;
}

// Reads pixel bytes at offset into a new array of exactly count bytes.
bool readBytes(Input& file, std::int64_t offset, std::int64_t count,
               std::vector<unsigned char>& bytes) {
    bytes.assign(static_cast<std::size_t>(count), 0);
    return file.readAllAt(static_cast<std::uint64_t>(offset), bytes.data(),
                          static_cast<std::size_t>(count));
}

// Fills a fresh object with the file's image (fileSize bytes long, -1 when that cannot be
// told); its lastError is left alone.
bool loadImage(Input& file, std::int64_t fileSize, Bmp& image, std::string& error) {
    if (fileSize < 0) return fail(error, "Failed to read the BMP file.");

    std::array<unsigned char, kHeaderWithMasksBytes> raw{};
    const std::int64_t headerBytes = std::min<std::int64_t>(fileSize, raw.size());
    if (!file.readAllAt(0, raw.data(), static_cast<std::size_t>(headerBytes)))
        return fail(error, "Failed to read the BMP file.");
    ByteCursor cursor(raw.data(), static_cast<std::size_t>(headerBytes));
    FileHeader header;
    if (!parseHeader(cursor, header)) return fail(error, "File is too short for a BMP header.");

    if (!checkKind(header, error)) return false;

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
        image.filePixels.assign(imageLength, 0);
        unsigned char noPixels;  // an empty image still needs an output pointer
        unsigned char* output = imageLength > 0 ? image.filePixels.data() : &noPixels;
        if (!decodeRle8(codes.data(), static_cast<int>(pixelArea), output, image.dataSize,
                        static_cast<int>(rowLength), error))
            return false;
    } else {
        if (!readBytes(file, header.pixelOffset, pixelArea, image.filePixels))
            return fail(error, "Failed to read the pixel data.");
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
bool loadInto(Input& bytes, std::int64_t fileSize, Bmp& target) {
    target.reset();
    Bmp image;
    if (!loadImage(bytes, fileSize, image, target.lastError)) return false;
    image.lastError = target.lastError;
    target = std::move(image);
    return true;
}

}  // namespace

bool Bmp::read(const char* path) {
    reset();
    if (path == nullptr) {
        lastError = "File name is not defined (NULL pointer).";
        return false;
    }
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        lastError = "Failed to open a BMP file to read.";
        return false;
    }
    // Measured as a file stream measures it, by seeking to the end.
    const off_t end = lseek(descriptor, 0, SEEK_END);
    DescriptorInput bytes(descriptor, nullptr, 0, true, 0);
    const bool loaded = loadInto(bytes, end, *this);
    close(descriptor);
    return loaded;
}

bool readBmp(int descriptor, Bmp& image) {
    struct stat status {};
    const std::int64_t size =
        fstat(descriptor, &status) == 0 ? static_cast<std::int64_t>(status.st_size) : -1;
    DescriptorInput bytes(descriptor, nullptr, 0, true, 0);
    return loadInto(bytes, size, image);
}

bool readBmp(Input& input, Bmp& image) {
    return loadInto(input, input.canReadAt() ? input.size() : -1, image);
}

bool bmpStreamBytes(const std::uint8_t* first, std::size_t length, std::int64_t& needed,
                    std::string& error) {
    needed = -1;
    ByteCursor cursor(first, std::min<std::size_t>(length, kHeaderWithMasksBytes));
    FileHeader header;
    if (!parseHeader(cursor, header)) return true;  // the reader gives the message
    if (!checkKind(header, error)) return false;
    // RLE8 codes end where their end-of-bitmap code is: all of the stream is read.
    if (header.compression == kBiRle8 || header.width < 0 || header.pixelOffset < 0) return true;
    const CheckedSize imageBytes = CheckedSize(header.width)
                                       .times(header.bitCount / 8)
                                       .paddedTo4()
                                       .times(std::abs(static_cast<std::int64_t>(header.height)));
    const CheckedSize end = imageBytes.plus(header.pixelOffset);
    if (end.valid()) needed = std::max<std::int64_t>(end.value(), kHeaderWithMasksBytes);
    return true;
}

bool decodeBmp(const std::uint8_t* data, std::size_t length, Bmp& image) {
    MemoryInput bytes(data, length);
    return loadInto(bytes, bytes.size(), image);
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

}  // namespace edgeview
