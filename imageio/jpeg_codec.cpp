// JPEG through libjpeg-turbo: gray and colour (YCbCr or RGB), baseline and progressive, read
// into 8-bit gray or RGB from the file as it comes (a source manager over the input).
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first, and jerror.h needs jpeglib.h.
#include <jpeglib.h>
// (separate block: jerror.h after jpeglib.h)
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>

#include <edgeview/imageio/codecs.h>
#include <edgeview/runtime/limits.h>

namespace edgeview::imageio {
namespace {

// A progressive file may declare thousands of tiny scans, each a pass over the whole
// coefficient buffer; real encoders write about ten.
constexpr int kMaxScans = 500;
// The markers before the first scan (EXIF, ICC profiles, thumbnails) take a few hundred KB in
// real files; a stream of garbage there is not read to its end.
constexpr std::uint64_t kMaxHeaderBytes = std::uint64_t{16} << 20;
constexpr std::size_t kSourceBufferBytes = std::size_t{1} << 16;
constexpr std::size_t kMaxMarkerBytes = 65535;

// The library's error manager first, so the pointer the library hands back is ours.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX + 160];
    bool outOfMemory;
};

[[noreturn]] void failJpeg(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->text);
    errors->outOfMemory = info->err->msg_code == JERR_OUT_OF_MEMORY;
    std::longjmp(errors->jump, 1);
}

[[noreturn]] void failJpegWith(j_common_ptr info, const char* text) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    std::snprintf(errors->text, sizeof errors->text, "%s", text);
    errors->outOfMemory = false;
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

// The input as libjpeg's source: a file that ends or fails stops the decoder at once.
struct JpegSource {
    jpeg_source_mgr manager;
    Input* input;
    std::uint64_t delivered;
    bool inHeader;
    JOCTET buffer[kSourceBufferBytes];
};

void startJpegSource(j_decompress_ptr) {}
void endJpegSource(j_decompress_ptr) {}

boolean fillJpegSource(j_decompress_ptr info) {
    auto* source = reinterpret_cast<JpegSource*>(info->src);
    if (source->inHeader && source->delivered >= kMaxHeaderBytes)
        failJpegWith(reinterpret_cast<j_common_ptr>(info),
                     "more than 16 MiB of data before the first scan");
    const std::ptrdiff_t got = source->input->read(source->buffer, sizeof source->buffer);
    if (got <= 0)
        failJpegWith(reinterpret_cast<j_common_ptr>(info),
                     got == 0 ? "the file ends early" : "the file cannot be read");
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = static_cast<std::size_t>(got);
    source->delivered += static_cast<std::uint64_t>(got);
    return TRUE;
}

void skipJpegSource(j_decompress_ptr info, long count) {
    jpeg_source_mgr* source = info->src;
    while (count > 0) {
        if (source->bytes_in_buffer == 0) fillJpegSource(info);
        const std::size_t n =
            std::min<std::size_t>(source->bytes_in_buffer, static_cast<std::size_t>(count));
        source->next_input_byte += n;
        source->bytes_in_buffer -= n;
        count -= static_cast<long>(n);
    }
}

JOCTET nextJpegByte(j_decompress_ptr info) {
    jpeg_source_mgr* source = info->src;
    if (source->bytes_in_buffer == 0) fillJpegSource(info);
    --source->bytes_in_buffer;
    return *source->next_input_byte++;
}

// Scans and their work, counted as the library reaches each scan, before it decodes it.
struct JpegProgress {
    jpeg_progress_mgr manager;
    int countedScan;
    std::uint64_t blocks;
    std::uint64_t budget;
};

void onJpegProgress(j_common_ptr info) {
    if (!info->is_decompressor) return;
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    auto* progress = reinterpret_cast<JpegProgress*>(info->progress);
    if (decompress->input_scan_number > kMaxScans) {
        char text[64];
        std::snprintf(text, sizeof text, "more than %d scans", kMaxScans);
        failJpegWith(info, text);
    }
    if (decompress->input_scan_number == progress->countedScan) return;
    progress->countedScan = decompress->input_scan_number;
    for (int i = 0; i < decompress->comps_in_scan; ++i) {
        const jpeg_component_info* component = decompress->cur_comp_info[i];
        progress->blocks +=
            std::uint64_t{component->width_in_blocks} * std::uint64_t{component->height_in_blocks};
    }
    if (progress->blocks > progress->budget) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "the first %d scans ask to decode more than %llu coefficient blocks, the "
                      "budget for the pixel limit",
                      decompress->input_scan_number,
                      static_cast<unsigned long long>(progress->budget));
        failJpegWith(info, text);
    }
}

// Everything the decoder needs, with trivial members only, outside every setjmp frame.
// Destroying a zeroed or half-created decompressor is safe.
struct JpegDecoder {
    explicit JpegDecoder(Input& input) {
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
        source.manager.bytes_in_buffer = 0;
        source.input = &input;
        source.delivered = 0;
        source.inHeader = true;
    }
    ~JpegDecoder() { jpeg_destroy_decompress(&info); }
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
    const unsigned high = nextJpegByte(info);
    const unsigned length = high << 8 | nextJpegByte(info);
    if (length < 2) failJpegWith(reinterpret_cast<j_common_ptr>(info), "a marker is too short");
    const std::size_t bytes = length - 2;
    for (std::size_t i = 0; i < bytes; ++i)
        decoder->marker[i] = nextJpegByte(info);
    constexpr std::uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (!decoder->orientationFound && bytes > sizeof kExif &&
        std::memcmp(decoder->marker, kExif, sizeof kExif) == 0)
        decoder->orientationFound = findExifOrientation(decoder->marker + sizeof kExif,
                                                        bytes - sizeof kExif, decoder->orientation);
    return TRUE;
}

struct JpegLayout {
    JDIMENSION width = 0;
    JDIMENSION height = 0;
    int channels = 0;
    bool tooLarge = false;
};

bool readJpegHeader(JpegDecoder& decoder, JpegLayout& layout) {
    jpeg_decompress_struct& info = decoder.info;
    if (setjmp(decoder.errors.jump)) return false;
    jpeg_create_decompress(&info);
    info.client_data = &decoder;
    info.progress = &decoder.progress.manager;
    info.src = &decoder.source.manager;
    jpeg_set_marker_processor(&info, JPEG_APP0 + 1, readApp1);
    jpeg_read_header(&info, TRUE);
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
    return true;
}

// Reads ahead through a file that can seek, without moving the library's position.
class LookAhead {
  public:
    explicit LookAhead(Input& input) : input_(input) {}
    // The next byte; false at the end of the file.
    bool next(std::uint8_t& value) {
        if (position_ == length_ && !refill()) return false;
        value = buffer_[position_++];
        return true;
    }
    bool skip(std::uint64_t count) {
        while (count > 0) {
            if (position_ == length_ && !refill()) return false;
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(count, length_ - position_));
            position_ += n;
            count -= n;
        }
        return true;
    }
    // Moves to the next 0xFF byte; false at the end of the file.
    bool findMarkerByte() {
        for (;;) {
            if (position_ == length_ && !refill()) return false;
            const void* at = std::memchr(buffer_ + position_, 0xFF, length_ - position_);
            if (at != nullptr) {
                position_ =
                    static_cast<std::size_t>(static_cast<const std::uint8_t*>(at) - buffer_);
                return true;
            }
            position_ = length_;
        }
    }

  private:
    bool refill() {
        const std::ptrdiff_t got = input_.readAt(offset_, buffer_, sizeof buffer_);
        if (got <= 0) return false;
        offset_ += static_cast<std::uint64_t>(got);
        position_ = 0;
        length_ = static_cast<std::size_t>(got);
        return true;
    }
    Input& input_;
    std::uint64_t offset_ = 0;
    std::size_t position_ = 0;
    std::size_t length_ = 0;
    std::uint8_t buffer_[kSourceBufferBytes];
};

// Walks a progressive file's markers ahead of decoding and adds up the blocks its scans pass
// over, so that a file asking for more than the budget is refused before any scan runs. A
// damaged file is left to the decoder to refuse.
bool scanWorkFits(Input& input, const jpeg_decompress_struct& info, char* why, std::size_t size) {
    auto ahead = std::make_unique<LookAhead>(input);
    const std::uint64_t budget = static_cast<std::uint64_t>(maxJpegScanBlocks());
    std::uint64_t blocks = 0;
    int scans = 0;
    std::uint8_t byte;
    if (!ahead->skip(2)) return true;  // the start-of-image marker
    for (;;) {
        if (!ahead->findMarkerByte() || !ahead->next(byte)) return true;
        do {
            if (!ahead->next(byte)) return true;
        } while (byte == 0xFF);
        // Stuffed zero bytes and restart markers belong to the entropy-coded data.
        if (byte == 0x00 || byte == 0x01 || (byte >= 0xD0 && byte <= 0xD7)) continue;
        if (byte == 0xD9) return true;  // end of image
        std::uint8_t high, low;
        if (!ahead->next(high) || !ahead->next(low)) return true;
        const unsigned length = unsigned{high} << 8 | low;
        if (length < 2) return true;
        if (byte != 0xDA) {
            if (!ahead->skip(length - 2)) return true;
            continue;
        }
        std::uint8_t components;
        if (!ahead->next(components)) return true;
        unsigned read = 1;
        for (unsigned c = 0; c < components; ++c, read += 2) {
            std::uint8_t id, tables;
            if (!ahead->next(id) || !ahead->next(tables)) return true;
            for (int k = 0; k < info.num_components; ++k)
                if (info.comp_info[k].component_id == id)
                    blocks += std::uint64_t{info.comp_info[k].width_in_blocks} *
                              info.comp_info[k].height_in_blocks;
        }
        ++scans;
        if (scans > kMaxScans) {
            std::snprintf(why, size, "more than %d scans", kMaxScans);
            return false;
        }
        if (blocks > budget) {
            std::snprintf(why, size,
                          "%d or more scans over %u x %u pixels ask to decode more than %llu "
                          "coefficient blocks, the budget for the limit of %lld pixels; "
                          "--max-pixels N or EDGEVIEW_MAX_PIXELS=N raises it",
                          scans, info.image_width, info.image_height,
                          static_cast<unsigned long long>(budget),
                          static_cast<long long>(maxPixels()));
            return false;
        }
        if (length < 2 + read || !ahead->skip(length - 2 - read)) return true;
    }
}

bool startJpeg(JpegDecoder& decoder) {
    if (setjmp(decoder.errors.jump)) return false;
    jpeg_start_decompress(&decoder.info);
    return true;
}

bool readJpegBand(JpegDecoder& decoder, JSAMPARRAY rows, JDIMENSION count) {
    jpeg_decompress_struct& info = decoder.info;
    if (setjmp(decoder.errors.jump)) return false;
    JDIMENSION done = 0;
    while (done < count) {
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
    jpeg_finish_decompress(&decoder.info);
    return true;
}

// Rows decoded a band at a time and handed to the sink.
bool readJpegPixels(JpegDecoder& decoder, const JpegLayout& layout, RowSink& sink) {
    const std::size_t rowBytes = std::size_t{layout.width} * layout.channels;
    return decodeBands(rowBytes, layout.height, sink,
                       [&](std::uint8_t** rows, std::size_t count) {
                           return readJpegBand(decoder, rows, static_cast<JDIMENSION>(count));
                       }) &&
           finishJpeg(decoder);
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

bool decodeJpeg(Input& input, const ReadOptions& options, ImageFile& file, std::string& error) {
    auto owned = std::make_unique<JpegDecoder>(input);
    JpegDecoder& decoder = *owned;
    JpegLayout layout;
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
    if (!options.headerOnly) {
        if (decoder.info.progressive_mode && input.canReadAt() &&
            !scanWorkFits(input, decoder.info, decoder.errors.text, sizeof decoder.errors.text))
            return libraryError();
        if (!startJpeg(decoder)) return libraryError();
        if (decoder.info.output_width != layout.width ||
            decoder.info.output_height != layout.height ||
            decoder.info.output_components != layout.channels) {
            error = "JPEG: unexpected layout of the decoded image";
            return false;
        }
        RowSink sink(image, layout.width, layout.height, layout.channels, options.gray);
        if (!readJpegPixels(decoder, layout, sink)) return libraryError();
    }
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
