#pragma once

// What the BMP reader and writer share: the format's constants, checked size arithmetic and the
// way a refusal is set.
#include <cstdint>
#include <limits>
#include <string>

namespace edgeview::bmpfile {

// Every size the format stores is a 32-bit signed field.
inline constexpr std::int64_t kMaxByteCount = std::numeric_limits<std::int32_t>::max();
// The bit count field is 16-bit signed: 8 x channels must fit.
inline constexpr int kMaxChannels = std::numeric_limits<std::int16_t>::max() / 8;

inline constexpr int kHeaderBytes = 54;           // file header and 40-byte info header
inline constexpr int kHeaderWithMasksBytes = 70;  // ... and the four channel masks after them
inline constexpr int kGrayPaletteBytes = 1024;
inline constexpr int kMaxMaskBits = 8;

inline constexpr std::uint32_t kBiRgb = 0;
inline constexpr std::uint32_t kBiRle8 = 1;
inline constexpr std::uint32_t kBiBitfields = 3;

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

inline bool fail(std::string& error, const char* reason) {
    error = reason;
    return false;
}

inline bool fail(std::string& error, const std::string& reason) {
    error = reason;
    return false;
}

}  // namespace edgeview::bmpfile
