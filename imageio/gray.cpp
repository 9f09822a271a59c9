#include <edgeview/imageio/gray.h>

#include <algorithm>
#include <cstring>

#include <edgeview/imageio/ImageFile.h>
#include <edgeview/imageio/codecs.h>
#include <edgeview/runtime/bands.h>
#include <edgeview/runtime/dispatch.h>
#include <edgeview/runtime/resident.h>

namespace edgeview {
namespace imageio {
namespace {

// Threads take bands of at least this many bytes read and written.
constexpr std::int64_t kMinGrayBandBytes = 256 << 10;

}  // namespace

void grayFromColourPlain(const std::uint8_t* pixels, int channels, std::uint8_t* gray,
                         std::int64_t begin, std::int64_t end) {
    const std::uint8_t* rgb = pixels + begin * channels;
    for (std::int64_t i = begin; i < end; ++i, rgb += channels) {
        const double luma = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
        const int level = static_cast<int>(luma + 0.5);
        gray[i] = static_cast<std::uint8_t>(level > 255 ? 255 : level);
    }
}

void grayFromColour(const std::uint8_t* pixels, int channels, std::uint8_t* gray,
                    std::int64_t begin, std::int64_t end) {
    if (simd::activeTarget() != simd::Target::Scalar)
        begin = grayFromColourVector(pixels, channels, gray, begin, end);
    grayFromColourPlain(pixels, channels, gray, begin, end);
}

RowSink::RowSink(std::vector<std::uint8_t>& pixels, std::size_t width, std::size_t height,
                 int channels, bool gray)
    : pixels_(pixels),
      width_(width),
      height_(height),
      channels_(channels),
      gray_(gray && channels != 1) {}

void RowSink::append(const std::uint8_t* const* rows, std::size_t count) {
    const std::size_t channels = static_cast<std::size_t>(channels_);
    if (pixels_.capacity() == 0) {
        pixels_.reserve(width_ * height_ * (gray_ ? 1 : channels));
        adviseHugePages(pixels_.data(), pixels_.capacity());
    }
    if (!gray_) {
        for (std::size_t i = 0; i < count; ++i)
            pixels_.insert(pixels_.end(), rows[i], rows[i] + width_ * channels);
        return;
    }
    if (grayRows_.size() < width_) grayRows_.resize(width_);
    for (std::size_t i = 0; i < count; ++i) {
        grayFromColour(rows[i], channels_, grayRows_.data(), 0, static_cast<std::int64_t>(width_));
        pixels_.insert(pixels_.end(), grayRows_.begin(),
                       grayRows_.begin() + static_cast<std::ptrdiff_t>(width_));
    }
}

}  // namespace imageio

namespace {

// The checks both forms of toGray make; pixels is the count on success.
bool checkGrayable(const Image& image, std::size_t& pixels, std::string& error) {
    if (image.width < 0 || image.height < 0) {
        error = "the image has a negative size";
        return false;
    }
    const int channels = image.channels;
    if (channels != 1 && channels != 3 && channels != 4) {
        error = "images of " + std::to_string(channels) + " channels cannot be made gray";
        return false;
    }
    pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    if (image.pixels.size() / static_cast<std::size_t>(channels) < pixels) {
        error = "the image holds fewer pixels than its size says";
        return false;
    }
    return true;
}

}  // namespace

bool toGray(const Image& image, std::uint8_t* gray, std::string& error) {
    std::size_t pixels = 0;
    if (!checkGrayable(image, pixels, error)) return false;
    if (pixels == 0) return true;
    if (gray == nullptr) {
        error = "no buffer for the gray pixels";
        return false;
    }
    const int channels = image.channels;
    const std::uint8_t* source = image.pixels.data();
    const std::int64_t width = image.width;
    const int minRows = bands::rowsForBytes((channels + 1) * width, imageio::kMinGrayBandBytes);
    bands::forEachBand(image.height, minRows, [&](int first, int last) {
        const std::int64_t begin = first * width, end = last * width;
        if (channels == 1)
            std::memcpy(gray + begin, source + begin, static_cast<std::size_t>(end - begin));
        else
            imageio::grayFromColour(source, channels, gray, begin, end);
    });
    return true;
}

bool makeGray(Image& image, std::string& error) {
    std::size_t pixels = 0;
    if (!checkGrayable(image, pixels, error)) return false;
    if (image.channels == 1) {
        image.pixels.resize(pixels);
        return true;
    }
    std::vector<std::uint8_t> gray;
    if (!toGray(image, gray, error)) return false;
    image.pixels = std::move(gray);
    image.channels = 1;
    return true;
}

bool toGray(const Image& image, std::vector<std::uint8_t>& gray, std::string& error) {
    std::size_t pixels = 0;
    if (!checkGrayable(image, pixels, error)) return false;
    gray.resize(pixels);
    return toGray(image, gray.data(), error);
}

}  // namespace edgeview
