// PNG files written on every thread: strips of filtered rows deflated side by side by zlib and
// joined into one zlib stream, as pigz joins its blocks.
#include <edgeview/imageio/png_encoder.h>

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include <edgeview/imageio/ImageFile.h>
#include <edgeview/runtime/bands.h>

namespace edgeview::imageio {
namespace {

constexpr std::size_t kWindowBytes = 32768;  // deflate's window: the most a dictionary holds
// zlib counts its input in 32-bit units; longer runs go in pieces of this size.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

std::uint8_t paeth(int left, int up, int upLeft) {
    const int estimate = left + up - upLeft;
    const int toLeft = std::abs(estimate - left);
    const int toUp = std::abs(estimate - up);
    const int toUpLeft = std::abs(estimate - upLeft);
    if (toLeft <= toUp && toLeft <= toUpLeft) return static_cast<std::uint8_t>(left);
    return static_cast<std::uint8_t>(toUp <= toUpLeft ? up : upLeft);
}

// One filter type (0 to 4) into out[1...], the type byte into out[0]. The first pixel has
// no left neighbour and the first row none above: they count as 0.
void filterOne(int type, const std::uint8_t* row, const std::uint8_t* previous,
               std::size_t rowBytes, std::size_t bpp, std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>(type);
    std::uint8_t* to = out + 1;
    const std::size_t head = std::min(bpp, rowBytes);
    if (previous == nullptr) {
        // Up is None here, Average half the left, Paeth the left.
        if (type == 2) type = 0;
        for (std::size_t i = 0; i < head; ++i)
            to[i] = row[i];
        for (std::size_t i = head; i < rowBytes; ++i)
            to[i] = static_cast<std::uint8_t>(row[i] - (type == 0   ? 0
                                                        : type == 3 ? row[i - bpp] >> 1
                                                                    : row[i - bpp]));
        return;
    }
    switch (type) {
        case 0:
            std::memcpy(to, row, rowBytes);
            break;
        case 1:
            std::memcpy(to, row, head);
            for (std::size_t i = head; i < rowBytes; ++i)
                to[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
            break;
        case 2:
            for (std::size_t i = 0; i < rowBytes; ++i)
                to[i] = static_cast<std::uint8_t>(row[i] - previous[i]);
            break;
        case 3:
            for (std::size_t i = 0; i < head; ++i)
                to[i] = static_cast<std::uint8_t>(row[i] - (previous[i] >> 1));
            for (std::size_t i = head; i < rowBytes; ++i)
                to[i] = static_cast<std::uint8_t>(row[i] - ((row[i - bpp] + previous[i]) >> 1));
            break;
        default:
            for (std::size_t i = 0; i < head; ++i)
                to[i] = static_cast<std::uint8_t>(row[i] - previous[i]);
            for (std::size_t i = head; i < rowBytes; ++i)
                to[i] = static_cast<std::uint8_t>(
                    row[i] - paeth(row[i - bpp], previous[i], previous[i - bpp]));
            break;
    }
}

// libpng's measure of a filtered row: the bytes taken as signed, their magnitudes summed.
std::uint64_t signedMagnitudes(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += bytes[i] < 128 ? bytes[i] : 256 - bytes[i];
    return sum;
}

std::unique_ptr<std::uint8_t[]> uninitialised(std::size_t count) {
    return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[count]);
}

// One strip's share of the stream: raw deflate blocks ending on a byte boundary (a sync flush)
// or, for the last strip, with the final block; the Adler-32 and length of its filtered rows.
struct Strip {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    uLong adler = 0;
    uLong crc = 0;  // of the deflated bytes, for the chunk's CRC
    std::uint64_t filteredBytes = 0;
    std::size_t at = 0;  // where the deflated bytes go in the file
};

struct Deflater {
    z_stream stream{};
    bool open = false;
    ~Deflater() {
        if (open) deflateEnd(&stream);
    }
};

struct Picture {
    const std::uint8_t* pixels;
    int height;
    std::size_t rowStride;
    std::size_t rowBytes;
    int bpp;
    PngSettings settings;
    int stripRows;
};

const std::uint8_t* rowOf(const Picture& picture, int y) {
    return picture.pixels + static_cast<std::size_t>(y) * picture.rowStride;
}

void deflateStrip(const Picture& picture, int index, bool last, Strip& strip) {
    const int first = index * picture.stripRows;
    const int end = std::min(picture.height, first + picture.stripRows);
    const std::size_t filteredRow = picture.rowBytes + 1;
    // The rows before the strip that its dictionary (the stream's last 32 KiB) comes from.
    const int dictionaryRows = static_cast<int>(
        std::min<std::size_t>(first, (kWindowBytes + filteredRow - 1) / filteredRow));
    const int from = first - dictionaryRows;
    const std::size_t dictionaryBytes = static_cast<std::size_t>(dictionaryRows) * filteredRow;
    const std::size_t stripBytes = static_cast<std::size_t>(end - first) * filteredRow;
    auto filtered = uninitialised(dictionaryBytes + stripBytes);
    for (int y = from; y < end; ++y)
        filterPngRow(picture.settings.filter, rowOf(picture, y),
                     y > 0 ? rowOf(picture, y - 1) : nullptr, picture.rowBytes, picture.bpp,
                     filtered.get() + static_cast<std::size_t>(y - from) * filteredRow);
    const std::uint8_t* input = filtered.get() + dictionaryBytes;

    Deflater deflater;
    // Level 1 codes runs only (zlib's Z_RLE); above it, repeats are searched for as well.
    const int strategy = picture.settings.level == 1                  ? Z_RLE
                         : picture.settings.filter == PngFilter::None ? Z_DEFAULT_STRATEGY
                                                                      : Z_FILTERED;
    const int status =
        deflateInit2(&deflater.stream, picture.settings.level, Z_DEFLATED, -15, 8, strategy);
    if (status == Z_MEM_ERROR) throw std::bad_alloc();
    if (status != Z_OK) throw std::invalid_argument("zlib refused the PNG level");
    deflater.open = true;
    if (dictionaryBytes > 0) {
        const std::size_t used = std::min(dictionaryBytes, kWindowBytes);
        deflateSetDictionary(&deflater.stream, input - used, static_cast<uInt>(used));
    }
    // deflateBound covers the stream's end; the sync flush's empty stored block is 5 bytes more.
    std::size_t capacity = 0;
    for (std::size_t done = 0; done < stripBytes; done += kMaxPiece)
        capacity += deflateBound(&deflater.stream, std::min(kMaxPiece, stripBytes - done)) + 16;
    strip.data = uninitialised(capacity);
    deflater.stream.next_out = strip.data.get();
    std::size_t fed = 0;
    for (;;) {
        const std::size_t piece = std::min(kMaxPiece, stripBytes - fed);
        deflater.stream.next_in = const_cast<Bytef*>(input + fed);
        deflater.stream.avail_in = static_cast<uInt>(piece);
        fed += piece;
        const bool lastPiece = fed == stripBytes;
        const int flush = !lastPiece ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
        const std::size_t room = capacity - (deflater.stream.next_out - strip.data.get());
        deflater.stream.avail_out = static_cast<uInt>(std::min(room, kMaxPiece * 2));
        const int result = deflate(&deflater.stream, flush);
        // The room was reserved from deflateBound, so each call takes its input whole.
        if (result == Z_STREAM_ERROR || deflater.stream.avail_in != 0 ||
            (lastPiece && last && result != Z_STREAM_END))
            throw std::logic_error("zlib did not take a PNG strip whole");
        if (lastPiece) break;
    }
    strip.size = static_cast<std::size_t>(deflater.stream.next_out - strip.data.get());
    strip.filteredBytes = stripBytes;
    strip.adler = adler32_z(adler32_z(0, nullptr, 0), input, stripBytes);
    strip.crc = crc32_z(crc32_z(0, nullptr, 0), strip.data.get(), strip.size);
}

void putBigEndian(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A chunk of the given type from pieces of data written one after the other.
struct Piece {
    const std::uint8_t* data;
    std::size_t size;
};
void putChunk(std::vector<std::uint8_t>& bytes, const char* type,
              std::initializer_list<Piece> data) {
    std::size_t length = 0;
    for (const Piece& piece : data)
        length += piece.size;
    putBigEndian(bytes, static_cast<std::uint32_t>(length));
    const std::size_t typeAt = bytes.size();
    bytes.insert(bytes.end(), type, type + 4);
    for (const Piece& piece : data)
        bytes.insert(bytes.end(), piece.data, piece.data + piece.size);
    const uLong crc = crc32_z(crc32_z(0, nullptr, 0), bytes.data() + typeAt, length + 4);
    putBigEndian(bytes, static_cast<std::uint32_t>(crc));
}

// The two-byte zlib header deflate itself writes: a 32 KiB window and the level's class.
void zlibHeader(int level, std::uint8_t header[2]) {
    const int levelClass = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    const unsigned value = (0x78u << 8) | static_cast<unsigned>(levelClass << 6);
    header[0] = 0x78;
    header[1] = static_cast<std::uint8_t>((value | (31 - value % 31)) & 0xFF);
}

}  // namespace

void filterPngRow(PngFilter filter, const std::uint8_t* row, const std::uint8_t* previous,
                  std::size_t rowBytes, int bytesPerPixel, std::uint8_t* out) {
    const std::size_t bpp = static_cast<std::size_t>(bytesPerPixel);
    if (filter != PngFilter::Adaptive) {
        filterOne(static_cast<int>(filter), row, previous, rowBytes, bpp, out);
        return;
    }
    // Each candidate into a scratch row of this thread; the least one is copied out.
    thread_local std::vector<std::uint8_t> scratch;
    scratch.resize(rowBytes + 1);
    filterOne(0, row, previous, rowBytes, bpp, out);
    std::uint64_t best = signedMagnitudes(out + 1, rowBytes);
    for (int type = 1; type <= 4; ++type) {
        filterOne(type, row, previous, rowBytes, bpp, scratch.data());
        const std::uint64_t sum = signedMagnitudes(scratch.data() + 1, rowBytes);
        if (sum < best) {
            best = sum;
            std::memcpy(out, scratch.data(), rowBytes + 1);
        }
    }
}

int pngStripRows(int width, int channels, const PngSettings& settings) {
    if (settings.stripRows > 0) return settings.stripRows;
    const std::int64_t filteredRow = std::int64_t{width} * channels + 1;
    return static_cast<int>(std::clamp<std::int64_t>(kStripBytes / filteredRow, 1, 1 << 30));
}

namespace {

// The checks, then the IHDR's colour type (0 gray, 2 RGB, 6 RGBA); -1 with error set.
int colourTypeFor(const PngImage& image, const PngSettings& settings, std::string& error) {
    if (image.pixels == nullptr) {
        error = "no pixels to encode";
        return -1;
    }
    if (image.width < 1 || image.height < 1) {
        error = "a PNG image needs a width and height of at least 1, not " +
                std::to_string(image.width) + " x " + std::to_string(image.height);
        return -1;
    }
    if (image.channels != 1 && image.channels != 3 && image.channels != 4) {
        error =
            "PNG images are written with 1, 3 or 4 channels, not " + std::to_string(image.channels);
        return -1;
    }
    if (settings.level < 0 || settings.level > 9) {
        error = "the PNG level is 0 to 9, not " + std::to_string(settings.level);
        return -1;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * image.channels;
    if (image.rowStride < rowBytes) {
        error = "the rows are closer than a row's bytes";
        return -1;
    }
    // A strip holds one row at least and a chunk's length is 31 bits.
    if (rowBytes >= (std::size_t{1} << 30)) {
        error = "a PNG row of 1 GiB or more is not written";
        return -1;
    }
    return image.channels == 1 ? 0 : image.channels == 3 ? 2 : 6;
}

// Signature, IHDR, one IDAT a strip (the zlib header in the first, the combined checksum in
// the last), IEND: everything but the strips' deflated bytes, whose places are set in each
// strip; the chunks' CRCs are combined from the strips' own.
void layOut(const PngImage& image, int colourType, int level, std::vector<Strip>& strips,
            std::vector<std::uint8_t>& bytes) {
    uLong adler = strips.front().adler;
    std::size_t total = 8 + 25 + 12;
    for (std::size_t i = 0; i < strips.size(); ++i) {
        if (i > 0)
            adler = adler32_combine(adler, strips[i].adler,
                                    static_cast<z_off_t>(strips[i].filteredBytes));
        total += 12 + strips[i].size;
    }
    total += 2 + 4;
    std::uint8_t header[2];
    zlibHeader(level, header);
    std::uint8_t trailer[4];
    for (int i = 0; i < 4; ++i)
        trailer[i] = static_cast<std::uint8_t>(adler >> (24 - 8 * i));

    bytes.reserve(total);
    static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    bytes.insert(bytes.end(), kSignature, kSignature + 8);
    std::vector<std::uint8_t> ihdr;
    putBigEndian(ihdr, static_cast<std::uint32_t>(image.width));
    putBigEndian(ihdr, static_cast<std::uint32_t>(image.height));
    ihdr.insert(ihdr.end(), {8, static_cast<std::uint8_t>(colourType), 0, 0, 0});
    putChunk(bytes, "IHDR", {{ihdr.data(), ihdr.size()}});
    static constexpr std::uint8_t kIdat[] = {'I', 'D', 'A', 'T'};
    for (std::size_t i = 0; i < strips.size(); ++i) {
        Strip& strip = strips[i];
        const bool first = i == 0;
        const bool last = i + 1 == strips.size();
        const std::size_t length = strip.size + (first ? 2 : 0) + (last ? 4 : 0);
        putBigEndian(bytes, static_cast<std::uint32_t>(length));
        bytes.insert(bytes.end(), kIdat, kIdat + 4);
        uLong crc = crc32_z(crc32_z(0, nullptr, 0), kIdat, 4);
        if (first) {
            bytes.insert(bytes.end(), header, header + 2);
            crc = crc32_z(crc, header, 2);
        }
        strip.at = bytes.size();
        // The room for the strip's bytes, filled in by place().
        bytes.resize(bytes.size() + strip.size);
        crc = crc32_combine(crc, strip.crc, static_cast<z_off_t>(strip.size));
        if (last) {
            bytes.insert(bytes.end(), trailer, trailer + 4);
            crc = crc32_z(crc, trailer, 4);
        }
        putBigEndian(bytes, static_cast<std::uint32_t>(crc));
    }
    putChunk(bytes, "IEND", {});
}

void place(Strip& strip, std::vector<std::uint8_t>& bytes) {
    std::memcpy(bytes.data() + strip.at, strip.data.get(), strip.size);
    strip.data.reset();
}

}  // namespace

bool encodePngImages(const std::vector<PngImage>& images, const PngSettings& settings,
                     std::vector<std::vector<std::uint8_t>>& files, std::string& error) {
    files.assign(images.size(), {});
    std::vector<int> colourTypes(images.size());
    std::vector<Picture> pictures;
    // Every strip of every image, in one run: (image, strip) pairs in order.
    std::vector<std::pair<std::size_t, int>> work;
    std::vector<std::vector<Strip>> strips(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const PngImage& image = images[i];
        colourTypes[i] = colourTypeFor(image, settings, error);
        if (colourTypes[i] < 0) return false;
        const Picture picture{image.pixels,
                              image.height,
                              image.rowStride,
                              static_cast<std::size_t>(image.width) * image.channels,
                              image.channels,
                              settings,
                              pngStripRows(image.width, image.channels, settings)};
        const int count = static_cast<int>((std::int64_t{image.height} + picture.stripRows - 1) /
                                           picture.stripRows);
        pictures.push_back(picture);
        strips[i].resize(static_cast<std::size_t>(count));
        for (int s = 0; s < count; ++s)
            work.emplace_back(i, s);
    }
    bands::forEachBand(static_cast<int>(work.size()), 1, [&](int first, int last) {
        for (int w = first; w < last; ++w) {
            const auto [i, s] = work[static_cast<std::size_t>(w)];
            deflateStrip(pictures[i], s, s + 1 == static_cast<int>(strips[i].size()),
                         strips[i][static_cast<std::size_t>(s)]);
        }
    });
    for (std::size_t i = 0; i < images.size(); ++i)
        layOut(images[i], colourTypes[i], settings.level, strips[i], files[i]);
    // The deflated bytes copied into the files side by side too.
    bands::forEachBand(static_cast<int>(work.size()), 1, [&](int first, int last) {
        for (int w = first; w < last; ++w) {
            const auto [i, s] = work[static_cast<std::size_t>(w)];
            place(strips[i][static_cast<std::size_t>(s)], files[i]);
        }
    });
    return true;
}

bool encodePngStrips(const std::uint8_t* pixels, int width, int height, int channels,
                     std::size_t rowStride, const PngSettings& settings,
                     std::vector<std::uint8_t>& bytes, std::string& error) {
    bytes.clear();
    std::vector<std::vector<std::uint8_t>> files;
    if (!encodePngImages({{pixels, width, height, channels, rowStride}}, settings, files, error))
        return false;
    bytes = std::move(files.front());
    return true;
}

}  // namespace edgeview::imageio
