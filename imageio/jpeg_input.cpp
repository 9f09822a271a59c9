// libjpeg's error and source managers for the JPEG reader: failures jump back to the armed
// setjmp, and the file is pulled from the one byte input as the library asks.
#include <edgeview/imageio/jpeg_input.h>

#include <algorithm>

namespace edgeview::imageio::jpeg {

// Needs a setjmp armed in a frame that is still live. The jump runs no destructors, so the frames
// it leaves must not hold objects that need them.
[[noreturn]] void failJpeg(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->text);
    errors->outOfMemory = info->err->msg_code == JERR_OUT_OF_MEMORY;
    std::longjmp(errors->jump, 1);
}

// For failures found by this code, which have no library message number. outOfMemory is cleared so
// that decodeJpeg reports the text and does not throw.
[[noreturn]] void failJpegWith(j_common_ptr info, const char* text) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    std::snprintf(errors->text, sizeof errors->text, "%s", text);
    errors->outOfMemory = false;
    std::longjmp(errors->jump, 1);
}

void onJpegMessage(j_common_ptr info, int level) {
    // Levels of 0 and above are trace messages; a negative level is a warning.
    if (level >= 0) return;
    switch (info->err->msg_code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
        case JWRN_BOGUS_PROGRESSION:
            // The library would go on after these warnings with made-up or missing data, so they
            // end the decode. Other warnings are only counted.
            failJpeg(info);
        default:
            ++info->err->num_warnings;
    }
}

void startJpegSource(j_decompress_ptr) {}
void endJpegSource(j_decompress_ptr) {}

boolean fillJpegSource(j_decompress_ptr info) {
    auto* source = reinterpret_cast<JpegSource*>(info->src);
    // Tested before the read, so the header may pass the limit by up to one buffer.
    if (source->inHeader && source->delivered >= kMaxHeaderBytes)
        failJpegWith(reinterpret_cast<j_common_ptr>(info),
                     "more than 16 MiB of data before the first scan");
    // Either delivers at least one byte or jumps, so callers need not check the result, and a file
    // that ends early is an error.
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
    // Skips by reading, which also works on input that cannot seek: skipping 500 with 200 buffered
    // uses up those 200, refills and goes on with 300. A count of zero or less does nothing.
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
    // Updates the manager's own fields, so the library carries on right after the byte taken here.
    --source->bytes_in_buffer;
    return *source->next_input_byte++;
}

}  // namespace edgeview::imageio::jpeg
