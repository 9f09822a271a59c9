// JPEG through libjpeg-turbo: gray and colour (YCbCr or RGB), baseline and progressive, read
// into 8-bit gray or RGB.
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first, and jerror.h needs jpeglib.h.
#include <jpeglib.h>
// (separate block: jerror.h after jpeglib.h)
#include <jerror.h>

#include <csetjmp>

#include <edgeview/imageio/codecs.h>

namespace edgeview::imageio {
namespace {

// A progressive file may declare thousands of tiny scans, each a pass over the whole
// coefficient buffer; real encoders write about ten.
constexpr int kMaxScans = 500;

// The library's error manager first, so the pointer the library hands back is ours.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

[[noreturn]] void failJpeg(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->text);
    std::longjmp(errors->jump, 1);
}

// Warnings that mean pixels are lost (libjpeg would fill the rest of the image with gray)
// are failures; the others, such as stray bytes between markers, are not.
void onJpegMessage(j_common_ptr info, int level) {
    if (level >= 0) return;
    switch (info->err->msg_code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
        case JWRN_BOGUS_PROGRESSION:
            failJpeg(info);
        default:
            ++info->err->num_warnings;
    }
}

void onJpegProgress(j_common_ptr info) {
    if (!info->is_decompressor) return;
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > kMaxScans) {
        auto* errors = reinterpret_cast<JpegErrors*>(info->err);
        std::snprintf(errors->text, sizeof errors->text, "more than %d scans", kMaxScans);
        std::longjmp(errors->jump, 1);
    }
}

// Owns the decompressor, outside every setjmp frame. Destroying a zeroed or half-created
// decompressor is safe.
struct JpegDecoder {
    JpegDecoder() {
        info.err = jpeg_std_error(&errors.manager);
        errors.manager.error_exit = failJpeg;
        errors.manager.emit_message = onJpegMessage;
        errors.text[0] = '\0';
        progress.progress_monitor = onJpegProgress;
    }
    ~JpegDecoder() { jpeg_destroy_decompress(&info); }
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    jpeg_progress_mgr progress{};
};

struct JpegLayout {
    JDIMENSION width = 0;
    JDIMENSION height = 0;
    int channels = 0;
    bool tooLarge = false;
};

// Reads the header and starts decompression into gray or RGB. CMYK and unknown colour spaces
// are refused; so is too large an image, before the library allocates for it.
bool startJpeg(JpegDecoder& decoder, const std::uint8_t* bytes, std::size_t length,
               JpegLayout& layout) {
    jpeg_decompress_struct& info = decoder.info;
    if (setjmp(decoder.errors.jump)) return false;
    jpeg_create_decompress(&info);
    info.progress = &decoder.progress;
    jpeg_mem_src(&info, bytes, static_cast<unsigned long>(length));
    jpeg_read_header(&info, TRUE);
    switch (info.jpeg_color_space) {
        case JCS_GRAYSCALE:
            info.out_color_space = JCS_GRAYSCALE;
            layout.channels = 1;
            break;
        case JCS_YCbCr:
        case JCS_RGB:
            info.out_color_space = JCS_RGB;
            layout.channels = 3;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            std::snprintf(decoder.errors.text, sizeof decoder.errors.text,
                          "CMYK images are not supported (gray and colour ones are)");
            return false;
        default:
            std::snprintf(decoder.errors.text, sizeof decoder.errors.text,
                          "the colour space of the image is unknown");
            return false;
    }
    layout.width = info.image_width;
    layout.height = info.image_height;
    if (decodedBytes(layout.width, layout.height, layout.channels) < 0) {
        layout.tooLarge = true;
        return false;
    }
    jpeg_start_decompress(&info);
    if (info.output_width != layout.width || info.output_height != layout.height ||
        info.output_components != layout.channels) {
        std::snprintf(decoder.errors.text, sizeof decoder.errors.text,
                      "unexpected layout of the decoded image");
        return false;
    }
    return true;
}

bool readJpegRows(JpegDecoder& decoder, std::uint8_t* pixels, std::size_t rowBytes) {
    jpeg_decompress_struct& info = decoder.info;
    if (setjmp(decoder.errors.jump)) return false;
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels + std::size_t{info.output_scanline} * rowBytes;
        if (jpeg_read_scanlines(&info, &row, 1) != 1) {
            std::snprintf(decoder.errors.text, sizeof decoder.errors.text,
                          "the image data end early");
            return false;
        }
    }
    jpeg_finish_decompress(&info);
    return true;
}

std::string jpegStorage(const jpeg_decompress_struct& info) {
    std::string text = info.progressive_mode ? "progressive" : "baseline";
    if (info.arith_code) text += " arithmetic-coded";
    text += info.jpeg_color_space == JCS_GRAYSCALE ? " gray"
            : info.jpeg_color_space == JCS_RGB     ? " RGB"
                                                   : " YCbCr";
    return text;
}

}  // namespace

bool decodeJpeg(const std::uint8_t* bytes, std::size_t length, ImageFile& file,
                std::string& error) {
    JpegDecoder decoder;
    JpegLayout layout;
    if (!startJpeg(decoder, bytes, length, layout)) {
        error = layout.tooLarge ? tooLargeMessage(layout.width, layout.height, layout.channels)
                                : std::string("JPEG: ") + decoder.errors.text;
        return false;
    }
    Image image;
    image.width = static_cast<int>(layout.width);
    image.height = static_cast<int>(layout.height);
    image.channels = layout.channels;
    image.pixels.resize(
        static_cast<std::size_t>(decodedBytes(layout.width, layout.height, layout.channels)));
    const std::size_t rowBytes = std::size_t{layout.width} * layout.channels;
    if (!readJpegRows(decoder, image.pixels.data(), rowBytes)) {
        error = std::string("JPEG: ") + decoder.errors.text;
        return false;
    }
    file.format = ImageFormat::Jpeg;
    file.storage = jpegStorage(decoder.info);
    file.image = std::move(image);
    return true;
}

}  // namespace edgeview::imageio
