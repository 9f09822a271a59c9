#pragma once

// PNG and JPEG files made by the tests themselves through libpng and libjpeg, with known
// pixels, independent of the library's codecs.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace edgeview::testing {

// A PNG to write: the layout, and the samples at the file's depth (palette indices for
// palette images), width x height x samples per pixel, rows top to bottom.
struct PngSpec {
    int width = 1;
    int height = 1;
    int colourType = PNG_COLOR_TYPE_GRAY;
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<std::uint16_t> samples;
    std::vector<png_color> palette;
    // tRNS: alpha per palette entry, or the transparent gray level / RGB colour.
    std::vector<std::uint8_t> paletteAlpha;
    bool colourKey = false;
    png_color_16 key{};
    // An eXIf chunk, when not empty.
    std::vector<std::uint8_t> exif;
};

inline int samplesPerPixel(int colourType) {
    switch (colourType) {
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case PNG_COLOR_TYPE_RGB:
            return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return 4;
        default:
            return 1;
    }
}

inline void appendBytes(png_structp png, png_bytep data, png_size_t count) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + count);
}

inline void flushNothing(png_structp) {}

[[noreturn]] inline void testPngError(png_structp, png_const_charp message) {
    std::fprintf(stderr, "test PNG writer: %s\n", message);
    std::abort();
}

// Packs the samples at the file's depth (MSB first below 8 bits, big-endian at 16) and
// writes the file with libpng.
inline std::vector<std::uint8_t> writePng(const PngSpec& spec) {
    const int samples = samplesPerPixel(spec.colourType);
    const std::size_t rowBits = std::size_t(spec.width) * samples * spec.bitDepth;
    std::vector<std::vector<std::uint8_t>> rows(spec.height,
                                                std::vector<std::uint8_t>((rowBits + 7) / 8));
    for (int y = 0; y < spec.height; ++y)
        for (int i = 0; i < spec.width * samples; ++i) {
            const std::uint16_t v = spec.samples[std::size_t(y) * spec.width * samples + i];
            std::vector<std::uint8_t>& row = rows[y];
            if (spec.bitDepth == 16) {
                row[2 * i] = static_cast<std::uint8_t>(v >> 8);
                row[2 * i + 1] = static_cast<std::uint8_t>(v);
            } else if (spec.bitDepth == 8) {
                row[i] = static_cast<std::uint8_t>(v);
            } else {
                const std::size_t bit = std::size_t(i) * spec.bitDepth;
                row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - spec.bitDepth - bit % 8));
            }
        }
    std::vector<png_bytep> rowPointers;
    for (auto& row : rows)
        rowPointers.push_back(row.data());
    std::vector<std::uint8_t> out;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, testPngError, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, appendBytes, flushNothing);
    png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colourType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!spec.palette.empty())
        png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
    if (!spec.paletteAlpha.empty())
        png_set_tRNS(png, info, spec.paletteAlpha.data(),
                     static_cast<int>(spec.paletteAlpha.size()), nullptr);
    if (spec.colourKey) png_set_tRNS(png, info, nullptr, 0, &spec.key);
    if (!spec.exif.empty())
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(spec.exif.size()),
                       const_cast<png_bytep>(spec.exif.data()));
    png_write_info(png, info);
    if (spec.interlaced) png_set_interlace_handling(png);
    png_write_image(png, rowPointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A JPEG of 8-bit samples (1 gray, 3 RGB or 4 CMYK per pixel) at the given quality,
// baseline or progressive, with an APP1 marker of the given bytes when there are any.
inline std::vector<std::uint8_t> writeJpeg(const std::vector<std::uint8_t>& pixels, int width,
                                           int height, int channels, bool progressive,
                                           int quality = 95,
                                           const std::vector<std::uint8_t>& app1 = {}) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = channels;
    info.in_color_space = channels == 1 ? JCS_GRAYSCALE : channels == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    if (!app1.empty())
        jpeg_write_marker(&info, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data()) +
                       std::size_t(info.next_scanline) * width * channels;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

// An EXIF block in TIFF layout whose first directory holds one Orientation tag.
inline std::vector<std::uint8_t> exifWithOrientation(int orientation, bool bigEndian = false) {
    auto u16 = [bigEndian](std::vector<std::uint8_t>& out, unsigned v) {
        const std::uint8_t high = static_cast<std::uint8_t>(v >> 8),
                           low = static_cast<std::uint8_t>(v);
        out.push_back(bigEndian ? high : low);
        out.push_back(bigEndian ? low : high);
    };
    auto u32 = [&](std::vector<std::uint8_t>& out, unsigned v) {
        u16(out, bigEndian ? v >> 16 : v & 0xFFFF);
        u16(out, bigEndian ? v & 0xFFFF : v >> 16);
    };
    std::vector<std::uint8_t> tiff = {std::uint8_t(bigEndian ? 'M' : 'I'),
                                      std::uint8_t(bigEndian ? 'M' : 'I')};
    u16(tiff, 42);
    u32(tiff, 8);  // the first directory
    u16(tiff, 1);  // one entry: Orientation, SHORT, one value
    u16(tiff, 0x0112);
    u16(tiff, 3);
    u32(tiff, 1);
    u16(tiff, static_cast<unsigned>(orientation));
    u16(tiff, 0);
    u32(tiff, 0);  // no next directory
    return tiff;
}

// A PNG chunk as stored: length, type, data and checksum.
inline std::vector<std::uint8_t> pngChunk(const char* type, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> chunk;
    chunk.reserve(12 + data.size());
    const auto length = static_cast<std::uint32_t>(data.size());
    for (int i = 0; i < 4; ++i)
        chunk.push_back(static_cast<std::uint8_t>(length >> (24 - 8 * i)));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    const std::uint32_t crc =
        static_cast<std::uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4)));
    for (int i = 0; i < 4; ++i)
        chunk.push_back(static_cast<std::uint8_t>(crc >> (24 - 8 * i)));
    return chunk;
}

// An 8-bit gray PNG put together chunk by chunk: the signature, IHDR, the chunks given, the
// zlib stream cut into IDAT chunks of idatBytes, IEND.
inline std::vector<std::uint8_t> rawGrayPng(
    int width, int height, const std::vector<std::uint8_t>& zlibStream, std::size_t idatBytes,
    const std::vector<std::vector<std::uint8_t>>& before = {}) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    for (std::uint32_t side : {std::uint32_t(width), std::uint32_t(height)})
        for (int i = 0; i < 4; ++i)
            header.push_back(static_cast<std::uint8_t>(side >> (24 - 8 * i)));
    header.insert(header.end(), {8, 0, 0, 0, 0});
    auto append = [&png](const std::vector<std::uint8_t>& bytes) {
        png.insert(png.end(), bytes.begin(), bytes.end());
    };
    append(pngChunk("IHDR", header));
    for (const auto& chunk : before)
        append(chunk);
    for (std::size_t at = 0; at < zlibStream.size(); at += idatBytes) {
        const std::size_t end = std::min(zlibStream.size(), at + idatBytes);
        append(pngChunk("IDAT",
                        std::vector<std::uint8_t>(zlibStream.begin() + static_cast<long>(at),
                                                  zlibStream.begin() + static_cast<long>(end))));
    }
    append(pngChunk("IEND", {}));
    return png;
}

}  // namespace edgeview::testing
