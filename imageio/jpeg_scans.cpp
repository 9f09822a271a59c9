// The work a progressive JPEG may ask for: its scans counted as the library reaches them, and
// walked ahead of decoding where the input can be read at offsets.
#include <algorithm>
#include <cstring>
#include <memory>

#include <edgeview/imageio/jpeg_input.h>
#include <edgeview/runtime/limits.h>

namespace edgeview::imageio::jpeg {

// Holds a JPEG to two limits, kMaxScans scans and a budget of coefficient blocks, at two moments:
// onJpegProgress while libjpeg decodes, scanWorkFits by parsing the markers beforehand. Both
// charge a scan the full block area of each component it names, whatever share of the coefficients
// it carries. The monitor keeps its running total in the JpegProgress behind info->progress and
// leaves through failJpegWith, which does not return. The walk keeps its own totals, reads through
// LookAhead at explicit offsets, and reports a refusal as false with the reason in why.
void onJpegProgress(j_common_ptr info) {
    if (!info->is_decompressor) return;
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    auto* progress = reinterpret_cast<JpegProgress*>(info->progress);
    if (decompress->input_scan_number > kMaxScans) {
        char text[64];
        std::snprintf(text, sizeof text, "more than %d scans", kMaxScans);
        failJpegWith(info, text);
    }
    // The monitor is called many times within one scan; remembering the last number charges each
    // scan once.
    if (decompress->input_scan_number == progress->countedScan) return;
    progress->countedScan = decompress->input_scan_number;
    for (int i = 0; i < decompress->comps_in_scan; ++i) {
        const jpeg_component_info* component = decompress->cur_comp_info[i];
        // A 1920 x 1080 component at full resolution is 240 x 135 = 32400 blocks, so a scan of
        // three such components adds 97200. The factors are widened first so that the product is
        // formed in 64 bits.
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

namespace {

// Reads ahead through a file that can seek, without moving the library's position.
class LookAhead {
  public:
    explicit LookAhead(Input& input) : input_(input) {}
    // The next byte; false at the end of the file.
    bool next(std::uint8_t& value) {
        // Both start at 0, so the first call fills the buffer.
        if (position_ == length_ && !refill()) return false;
        value = buffer_[position_++];
        return true;
    }
    bool skip(std::uint64_t count) {
        while (count > 0) {
            if (position_ == length_ && !refill()) return false;
            // The minimum is taken in 64 bits before narrowing. Skipping 70000 bytes from a full
            // 65536-byte buffer takes 65536, refills, then takes 4464.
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
                // Stops on the 0xFF itself, which the caller still has to consume.
                position_ =
                    static_cast<std::size_t>(static_cast<const std::uint8_t*>(at) - buffer_);
                return true;
            }
            position_ = length_;
        }
    }

  private:
    bool refill() {
        // A short read is fine: length_ records what arrived and offset_ moves by as much. End and
        // failure both stop the walk.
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

}  // namespace

// The header must have been read already, since comp_info supplies the block sizes. why is written
// only when the result is false.
bool scanWorkFits(Input& input, const jpeg_decompress_struct& info, char* why, std::size_t size) {
    // On the heap because the object carries its 64 KiB buffer.
    auto ahead = std::make_unique<LookAhead>(input);
    const std::uint64_t budget = static_cast<std::uint64_t>(maxJpegScanBlocks());
    std::uint64_t blocks = 0;
    int scans = 0;
    std::uint8_t byte;
    if (!ahead->skip(2)) return true;  // the start-of-image marker
    for (;;) {
        if (!ahead->findMarkerByte() || !ahead->next(byte)) return true;
        // Any number of 0xFF fill bytes may precede the marker code: FF FF DA is read as DA.
        do {
            if (!ahead->next(byte)) return true;
        } while (byte == 0xFF);
        // Stuffed zero bytes and restart markers belong to the entropy-coded data.
        if (byte == 0x00 || byte == 0x01 || (byte >= 0xD0 && byte <= 0xD7)) continue;
        if (byte == 0xD9) return true;  // end of image
        std::uint8_t high, low;
        if (!ahead->next(high) || !ahead->next(low)) return true;
        const unsigned length = unsigned{high} << 8 | low;
        // The length counts its own two bytes; a smaller value would wrap in the subtractions
        // below.
        if (length < 2) return true;
        if (byte != 0xDA) {
            // Skipped whole, so that an embedded thumbnail's markers are not counted as this
            // picture's.
            if (!ahead->skip(length - 2)) return true;
            continue;
        }
        std::uint8_t components;
        if (!ahead->next(components)) return true;
        // Bytes used after the length field: one for the count, two per component, so 7 for three
        // components.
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
        // Scan 500 passes and scan 501 is refused, as in onJpegProgress.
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
        // With length 12 and three components, 12 - 2 - 7 leaves 3 bytes to skip; the search then
        // runs on through the scan's coded data.
        if (length < 2 + read || !ahead->skip(length - 2 - read)) return true;
    }
}

}  // namespace edgeview::imageio::jpeg
