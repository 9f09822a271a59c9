#include <edgeview/runtime/limits.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace edgeview {
namespace {

constexpr std::int64_t kUnset = 0;
std::atomic<std::int64_t> limit{kUnset};

std::int64_t fromEnvironment() {
    const char* text = std::getenv("EDGEVIEW_MAX_PIXELS");
    if (text == nullptr) return kDefaultMaxPixels;
    std::int64_t pixels = 0;
    const char* end = text + std::strlen(text);
    const auto [rest, error] = std::from_chars(text, end, pixels);
    if (error != std::errc() || rest != end || rest == text || pixels < 1) return kDefaultMaxPixels;
    return std::min(pixels, kMaxSettablePixels);
}

}  // namespace

void setMaxPixels(std::int64_t pixels) {
    limit.store(pixels < 1 ? kDefaultMaxPixels : std::min(pixels, kMaxSettablePixels),
                std::memory_order_relaxed);
}

std::int64_t maxPixels() {
    std::int64_t pixels = limit.load(std::memory_order_relaxed);
    if (pixels != kUnset) return pixels;
    // The first reader decides; a setMaxPixels racing with it wins either way.
    std::int64_t expected = kUnset;
    limit.compare_exchange_strong(expected, fromEnvironment(), std::memory_order_relaxed);
    return limit.load(std::memory_order_relaxed);
}

std::int64_t maxJpegScanBlocks() {
    // 8 x 8 pixels a block; the passes count every component of a colour picture.
    return maxPixels() / 64 * kJpegScanPassesAtLimit;
}

std::string pixelLimitMessage(std::uint64_t width, std::uint64_t height) {
    // Each side is below 2^32 in every format, so the product fits.
    const std::uint64_t pixels = width * height;
    return "the image is " + std::to_string(width) + " x " + std::to_string(height) + " = " +
           std::to_string(pixels) + " pixels, more than the limit of " +
           std::to_string(maxPixels()) +
           " pixels; --max-pixels N or EDGEVIEW_MAX_PIXELS=N raises it";
}

}  // namespace edgeview
