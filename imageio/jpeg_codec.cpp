// JPEG through libjpeg-turbo: gray and colour (YCbCr or RGB), baseline and progressive, read
// into 8-bit gray or RGB from the file as it comes (the managers in jpeg_input.h): the
// decoder's state, its APP1 markers, the header, and the rows into the picture.
#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>

#include <edgeview/imageio/codecs.h>
#include <edgeview/imageio/jpeg_input.h>
#include <edgeview/runtime/limits.h>

namespace edgeview::imageio {
namespace {

using namespace jpeg;

// A marker's length is a 16-bit number that counts its own two bytes, so the longest payload is
// 65533 bytes and fits the decoder's buffer.
constexpr std::size_t kMaxMarkerBytes = 65535;

// Everything the decoder needs, with trivial members only, outside every setjmp frame.
// Destroying a zeroed or half-created decompressor is safe.
struct JpegDecoder {
    explicit JpegDecoder(Input& input) {
        // jpeg_std_error fills in the whole manager, so the replacements below must follow it. The
        // default error_exit would end the process.
        info.err = jpeg_std_error(&errors.manager);
        errors.manager.error_exit = failJpeg;
        errors.manager.emit_message = onJpegMessage;
        errors.text[0] = '\0';
        progress.manager.progress_monitor = onJpegProgress;
        progress.countedScan = 0;
        progress.blocks = 0;
        progress.budget = static_cast<std::uint64_t>(maxJpegScanBlocks());
        source.manager.init_source = startJpegSource;
        source.manager.fill_input_buffer = fillJpegSource;
        source.manager.skip_input_data = skipJpegSource;
        source.manager.resync_to_restart = jpeg_resync_to_restart;
        source.manager.term_source = endJpegSource;
        source.manager.next_input_byte = nullptr;
        // An empty buffer makes the first read call fillJpegSource.
        source.manager.bytes_in_buffer = 0;
        source.input = &input;
        source.delivered = 0;
        // Keeps the header size limit of fillJpegSource in force until readJpegHeader clears it.
        source.inHeader = true;
    }
    ~JpegDecoder() { jpeg_destroy_decompress(&info); }
    // Not copyable because info points into this very object: a copy would still use the error
    // manager and source of the first.
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    JpegProgress progress{};
    JpegSource source;
    bool orientationFound = false;
    int orientation = 0;
    std::uint8_t marker[kMaxMarkerBytes];
};

// APP1 markers are read here, not kept by the library: the first EXIF block with an
// Orientation tag gives the orientation, valid or not; the rest are passed over.
boolean readApp1(j_decompress_ptr info) {
    auto* decoder = static_cast<JpegDecoder*>(info->client_data);
    // Read in a statement of its own, since the operands of | may be evaluated in either order and
    // the high byte comes first. Bytes 0x01 and 0x10 give a length of 272, hence 270 bytes of
    // payload.
    const unsigned high = nextJpegByte(info);
    const unsigned length = high << 8 | nextJpegByte(info);
    // A length of 0 or 1 would wrap around in the subtraction below.
    if (length < 2) failJpegWith(reinterpret_cast<j_common_ptr>(info), "a marker is too short");
    const std::size_t bytes = length - 2;
    // The payload is consumed whether or not it is EXIF, so that the library finds the next marker
    // right after it.
    for (std::size_t i = 0; i < bytes; ++i)
        decoder->marker[i] = nextJpegByte(info);
    constexpr std::uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    // Asks for at least one byte beyond the six of the signature. A block without the tag leaves
    // orientationFound false, and a later one is still searched.
    if (!decoder->orientationFound && bytes > sizeof kExif &&
        std::memcmp(decoder->marker, kExif, sizeof kExif) == 0)
        decoder->orientationFound = findExifOrientation(decoder->marker + sizeof kExif,
                                                        bytes - sizeof kExif, decoder->orientation);
    return TRUE;
}

// What the header says of the picture to decode. tooLarge tells a refusal for size from the other
// failures, as readJpegHeader returns false for both.
struct JpegLayout {
    JDIMENSION width = 0;
    JDIMENSION height = 0;
    int channels = 0;
    bool tooLarge = false;
};

bool readJpegHeader(JpegDecoder& decoder, JpegLayout& layout) {
    jpeg_decompress_struct& info = decoder.info;
    // The jump target is valid only while this frame lives, so each function here that calls into
    // the library arms its own before the first call.
    if (setjmp(decoder.errors.jump)) return false;
    jpeg_create_decompress(&info);
    info.client_data = &decoder;
    // Creation clears the struct except for err and client_data, so progress, source and marker
    // processor are set after it, and before the header is read.
    info.progress = &decoder.progress.manager;
    info.src = &decoder.source.manager;
    jpeg_set_marker_processor(&info, JPEG_APP0 + 1, readApp1);
    jpeg_read_header(&info, TRUE);
    // From here on the limit on header bytes no longer applies, as scan data may be longer.
    decoder.source.inHeader = false;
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
            // Written where library messages go, so decodeJpeg reports it in the same way.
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
    // A negative result refuses the size before decompression starts or a picture is allocated.
    if (decodedBytes(layout.width, layout.height, layout.channels) < 0) {
        layout.tooLarge = true;
        return false;
    }
    return true;
}

bool startJpeg(JpegDecoder& decoder) {
    if (setjmp(decoder.errors.jump)) return false;
    // For a progressive file this call already reads the scans to the end of the image, so damage
    // in them shows up here and not in the row loop.
    jpeg_start_decompress(&decoder.info);
    return true;
}

bool readJpegBand(JpegDecoder& decoder, JSAMPARRAY rows, JDIMENSION count) {
    jpeg_decompress_struct& info = decoder.info;
    if (setjmp(decoder.errors.jump)) return false;
    // Changed after setjmp but not read after a jump, so it need not be volatile.
    JDIMENSION done = 0;
    while (done < count) {
        // The library may return fewer rows than asked for, so the loop goes on from rows + done.
        // Zero rows would repeat for ever and count as a failure.
        const JDIMENSION got = jpeg_read_scanlines(&info, rows + done, count - done);
        if (got == 0) {
            std::snprintf(decoder.errors.text, sizeof decoder.errors.text,
                          "the image data end early");
            return false;
        }
        done += got;
    }
    return true;
}

bool finishJpeg(JpegDecoder& decoder) {
    if (setjmp(decoder.errors.jump)) return false;
    // Valid only after all rows are read. It reads on to the end marker, so a file cut short there
    // can fail even with its rows complete.
    jpeg_finish_decompress(&decoder.info);
    return true;
}

// Rows decoded a band at a time and handed to the sink.
bool readJpegPixels(JpegDecoder& decoder, const JpegLayout& layout, RowSink& sink) {
    // Widened first, so that the product is taken in size_t and not in 32 bits.
    const std::size_t rowBytes = std::size_t{layout.width} * layout.channels;
    return decodeBands(rowBytes, layout.height, sink,
                       [&](std::uint8_t** rows, std::size_t count) {
                           return readJpegBand(decoder, rows, static_cast<JDIMENSION>(count));
                       }) &&
           finishJpeg(decoder);
}

// Builds text such as "progressive arithmetic-coded YCbCr". YCbCr can be the last case because
// readJpegHeader lets through only gray, RGB and YCbCr.
std::string jpegStorage(const jpeg_decompress_struct& info) {
    std::string text = info.progressive_mode ? "progressive" : "baseline";
    if (info.arith_code) text += " arithmetic-coded";
    text += info.jpeg_color_space == JCS_GRAYSCALE ? " gray"
            : info.jpeg_color_space == JCS_RGB     ? " RGB"
                                                   : " YCbCr";
    return text;
}

}  // namespace

bool decodeJpeg(Input& input, const ReadOptions& options, ImageFile& file, std::string& error) {
    // Kept on the heap because the marker buffer alone is 64 KiB. The owner sits in this frame,
    // which no jump skips, so the decompressor is destroyed on every way out.
    auto owned = std::make_unique<JpegDecoder>(input);
    JpegDecoder& decoder = *owned;
    JpegLayout layout;
    // Returns false so that callers can return its result directly. A read error of the input
    // takes precedence over the decoder's text, as it names the cause.
    auto libraryError = [&] {
        // Thrown here, out of the library's frames, as memory running out is everywhere.
        if (decoder.errors.outOfMemory) throw std::bad_alloc();
        error = input.errorNumber != 0 ? std::string("JPEG: the file cannot be read (") +
                                             std::strerror(input.errorNumber) + ")"
                                       : std::string("JPEG: ") + decoder.errors.text;
        return false;
    };
    if (!readJpegHeader(decoder, layout)) {
        if (layout.tooLarge) {
            file.failure = ReadFailure::TooLarge;
            error = tooLargeMessage(layout.width, layout.height);
            return false;
        }
        return libraryError();
    }
    Image image;
    // With headerOnly the size, storage and orientation are still filled in, and the image stays
    // empty.
    if (!options.headerOnly) {
        // Has to precede startJpeg, which would already do the work of the scans. It is skipped
        // for inputs that cannot read at an offset.
        if (decoder.info.progressive_mode && input.canReadAt() &&
            !scanWorkFits(input, decoder.info, decoder.errors.text, sizeof decoder.errors.text))
            return libraryError();
        if (!startJpeg(decoder)) return libraryError();
        // Row sizes and the picture are computed from layout, so the library must be about to
        // deliver exactly that shape.
        if (decoder.info.output_width != layout.width ||
            decoder.info.output_height != layout.height ||
            decoder.info.output_components != layout.channels) {
            error = "JPEG: unexpected layout of the decoded image";
            return false;
        }
        RowSink sink(image, layout.width, layout.height, layout.channels, options.gray,
                     &options.onFirstRows);
        if (!readJpegPixels(decoder, layout, sink)) return libraryError();
    }
    // The results are set only after everything has succeeded. fileChannels stays the decoded
    // count even when options.gray gives a one-channel image.
    file.format = ImageFormat::Jpeg;
    file.width = static_cast<int>(layout.width);
    file.height = static_cast<int>(layout.height);
    file.fileChannels = layout.channels;
    file.storage = jpegStorage(decoder.info);
    file.orientation = decoder.orientation;
    file.image = std::move(image);
    return true;
}

}  // namespace edgeview::imageio
