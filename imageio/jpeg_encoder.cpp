// JPEG files through libjpeg-turbo: gray pictures as one component, colour as YCbCr (4:2:0),
// an alpha channel left out. The setjmp frame is one function whose locals are all trivial.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <new>

#include <edgeview/imageio/ImageFile.h>

namespace edgeview {
namespace {

// Baseline JPEG counts its sides in 16 bits, and libjpeg stops at this.
constexpr int kMaxJpegSide = JPEG_MAX_DIMENSION;

// The manager comes first because failJpegEncode casts the library's pointer to it back to this
// struct.
struct JpegEncodeErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    // Kept beside the text so that encodeJpeg can tell memory running out from other failures.
    int code;
    char text[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return. The message is formatted before the jump, and
// compressJpeg's setjmp must still be live.
[[noreturn]] void failJpegEncode(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegEncodeErrors*>(info->err);
    errors->code = info->err->msg_code;
    (*info->err->format_message)(info, errors->text);
    std::longjmp(errors->jump, 1);
}

// Drops warnings and trace messages, which the default handler may print to stderr.
void ignoreJpegMessage(j_common_ptr, int) {}

// The compressor and libjpeg's memory destination (malloc'd, grown by libjpeg as it writes).
struct JpegEncoder {
    JpegEncoder() {
        info.err = jpeg_std_error(&errors.manager);
        errors.manager.error_exit = failJpegEncode;
        errors.manager.emit_message = ignoreJpegMessage;
        errors.code = 0;
        errors.text[0] = '\0';
    }
    ~JpegEncoder() {
        jpeg_destroy_compress(&info);
        std::free(output);
    }
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;
    jpeg_compress_struct info{};
    JpegEncodeErrors errors{};
    unsigned char* output = nullptr;
    unsigned long outputSize = 0;
};

bool compressJpeg(JpegEncoder& encoder, const std::uint8_t* pixels, int width, int height,
                  int channels, int quality) {
    jpeg_compress_struct& info = encoder.info;
    if (setjmp(encoder.errors.jump)) return false;
    jpeg_create_compress(&info);
    // With a null pointer and size 0 the library allocates the buffer itself.
    jpeg_mem_dest(&info, &encoder.output, &encoder.outputSize);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = channels;
    // JCS_EXT_RGBX takes four bytes a pixel and ignores the fourth, so alpha needs no separate
    // removal.
    info.in_color_space = channels == 1   ? JCS_GRAYSCALE
                          : channels == 3 ? JCS_EXT_RGB
                                          : JCS_EXT_RGBX;
    // Needs in_color_space set, from which it chooses the components of the file. It also resets
    // the quality, so jpeg_set_quality comes after.
    jpeg_set_defaults(&info);
    // TRUE caps the quantization entries at 255, as baseline files need even at low quality.
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * channels;
    // jpeg_write_scanlines advances next_scanline, which serves as both counter and row index: for
    // 100 RGB pixels a row is 300 bytes and scanline 2 starts at byte 600.
    while (info.next_scanline < info.image_height) {
        // libjpeg only reads the rows.
        JSAMPROW row = const_cast<JSAMPROW>(pixels + info.next_scanline * rowBytes);
        jpeg_write_scanlines(&info, &row, 1);
    }
    // Flushes the last data and sets output and outputSize, which are complete only after this
    // call.
    jpeg_finish_compress(&info);
    return true;
}

}  // namespace

bool encodeJpeg(const std::uint8_t* pixels, int width, int height, int channels, int quality,
                std::vector<std::uint8_t>& bytes, std::string& error) {
    // Cleared before the checks, so a failed call leaves no earlier bytes behind.
    bytes.clear();
    if (pixels == nullptr) {
        error = "no pixels to encode";
        return false;
    }
    if (width < 1 || height < 1 || width > kMaxJpegSide || height > kMaxJpegSide) {
        error = "a JPEG image is 1 to " + std::to_string(kMaxJpegSide) + " pixels a side, not " +
                std::to_string(width) + " x " + std::to_string(height);
        return false;
    }
    if (channels != 1 && channels != 3 && channels != 4) {
        error = "JPEG images are written from 1, 3 or 4 channels, not " + std::to_string(channels);
        return false;
    }
    if (quality < 1 || quality > 100) {
        error = "the JPEG quality is 1 to 100, not " + std::to_string(quality);
        return false;
    }
    JpegEncoder encoder;
    if (!compressJpeg(encoder, pixels, width, height, channels, quality)) {
        // Thrown only here, after the jump has left the library's C frames.
        if (encoder.errors.code == JERR_OUT_OF_MEMORY) throw std::bad_alloc();
        error = std::string("JPEG: ") + encoder.errors.text;
        return false;
    }
    // Copied, because the library's buffer is freed with the encoder.
    bytes.assign(encoder.output, encoder.output + encoder.outputSize);
    return true;
}

}  // namespace edgeview
