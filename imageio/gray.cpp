/*
 * Weighs colour pixels down to one gray byte each and stores rows coming from a decoder in an
 * image. The toGray and makeGray forms first pass a shared check of size, channels and row layout,
 * then grayFromPicture splits the rows into bands, and within a band the vector kernel runs first
 * and the plain loop finishes. RowSink reaches the same weighing from the decoding side, a row at
 * a time, or copies the row when no conversion is needed.
 */
#include <edgeview/imageio/gray.h>

#include <algorithm>
#include <cstring>

#include <edgeview/imageio/ImageFile.h>
#include <edgeview/imageio/codecs.h>
#include <edgeview/runtime/bands.h>
#include <edgeview/runtime/dispatch.h>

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
        // Adding 0.5 before the cast rounds to nearest: pure red (255, 0, 0) weighs 76.245,
        // becomes 76.745 and is stored as 76.
        const int level = static_cast<int>(luma + 0.5);
        gray[i] = static_cast<std::uint8_t>(level > 255 ? 255 : level);
    }
}

void grayFromColour(const std::uint8_t* pixels, int channels, std::uint8_t* gray,
                    std::int64_t begin, std::int64_t end) {
    // The kernel stops after its last whole vector and its return value becomes the new begin: for
    // 100 pixels and 16-byte vectors it returns 96, and the plain loop does 96 to 99. On the
    // Scalar target begin is unchanged and the plain loop does them all.
    if (simd::activeTarget() != simd::Target::Scalar)
        begin = grayFromColourVector(pixels, channels, gray, begin, end);
    grayFromColourPlain(pixels, channels, gray, begin, end);
}

// A one-channel source turns gray_ off, since its rows are gray already and can be copied. The
// callback is held by pointer, so it must outlive the sink.
RowSink::RowSink(Image& image, std::size_t width, std::size_t height, int channels, bool gray,
                 const std::function<void()>* onFirstRows)
    : image_(image),
      width_(width),
      height_(height),
      channels_(channels),
      gray_(gray && channels != 1),
      onFirstRows_(onFirstRows) {}

// Gives the picture's own row so that a line can be written there without a copy. Null means that
// cannot work: the image is still empty, the samples must be weighed first, or the line is longer
// than the row and would run past its end.
std::uint8_t* RowSink::place(std::size_t y, std::size_t lineBytes) {
    if (!image_ || gray_ || lineBytes > width_ * static_cast<std::size_t>(channels_))
        return nullptr;
    return image_.view().row(static_cast<int>(y));
}

void RowSink::put(std::size_t y, const std::uint8_t* const* rows, std::size_t count) {
    // Must be read before the allocation below, which makes image_ non-empty and so limits the
    // callback to one call.
    const bool first = !image_;
    if (first) image_ = Image(static_cast<int>(width_), static_cast<int>(height_), channels());
    const ImageView<std::uint8_t> picture = image_.view();
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* row = picture.row(static_cast<int>(y + i));
        if (gray_)
            grayFromColour(rows[i], channels_, row, 0, static_cast<std::int64_t>(width_));
        else
            std::memcpy(row, rows[i], width_ * static_cast<std::size_t>(channels_));
    }
    // Called only once the first rows are in the image. The function itself is tested too, because
    // calling an empty std::function throws.
    if (first && onFirstRows_ != nullptr && *onFirstRows_) (*onFirstRows_)();
}

void grayFromPicture(ImageView<const std::uint8_t> picture, std::uint8_t* gray) {
    const int channels = picture.channels;
    const std::uint8_t* source = picture.pixels;
    const std::int64_t width = picture.width;
    // A row costs its channels read plus one byte written per pixel: 1000 RGB pixels make 4000
    // bytes, so about 66 rows reach 256 KiB.
    const int minRows = bands::rowsForBytes((channels + 1) * width, kMinGrayBandBytes);
    bands::forEachBand(picture.height, minRows, [&](int first, int last) {
        // One run of pixels stands for the whole band, which holds only because the rows follow
        // one another. The products are 64-bit as width is.
        const std::int64_t begin = first * width, end = last * width;
        if (channels == 1)
            std::memcpy(gray + begin, source + begin, static_cast<std::size_t>(end - begin));
        else
            grayFromColour(source, channels, gray, begin, end);
    });
}

}  // namespace imageio

namespace {

// The checks every form of toGray makes; pixels is the count on success.
bool checkGrayable(ImageView<const std::uint8_t> picture, std::size_t& pixels, std::string& error) {
    // Tested before the multiplication below, where a negative side cast to size_t would turn into
    // a huge count.
    if (picture.width < 0 || picture.height < 0) {
        error = "the image has a negative size";
        return false;
    }
    const int channels = picture.channels;
    if (channels != 1 && channels != 3 && channels != 4) {
        error = "images of " + std::to_string(channels) + " channels cannot be made gray";
        return false;
    }
    pixels = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
    if (pixels > 0 && !picture.contiguous()) {
        error = "the rows of a picture to make gray follow one another";
        return false;
    }
    return true;
}

}  // namespace

bool toGray(ImageView<const std::uint8_t> picture, std::uint8_t* gray, std::string& error) {
    std::size_t pixels = 0;
    if (!checkGrayable(picture, pixels, error)) return false;
    // Comes before the pointer test, so an empty picture succeeds even with null buffers, such as
    // the data() of an empty vector.
    if (pixels == 0) return true;
    if (picture.pixels == nullptr || gray == nullptr) {
        error = "no buffer for the gray pixels";
        return false;
    }
    imageio::grayFromPicture(picture, gray);
    return true;
}

bool toGray(const Image& image, std::uint8_t* gray, std::string& error) {
    return toGray(image.view(), gray, error);
}

bool makeGray(Image& image, std::string& error) {
    std::size_t pixels = 0;
    if (!checkGrayable(image.view(), pixels, error)) return false;
    if (image.channels() == 1 || !image) return true;
    // The gray copy replaces the image only after it is complete, so a failure leaves the caller's
    // picture as it was.
    Image gray(image.width(), image.height(), 1);
    if (!toGray(image, gray.data(), error)) return false;
    image = std::move(gray);
    return true;
}

bool toGray(const Image& image, std::vector<std::uint8_t>& gray, std::string& error) {
    std::size_t pixels = 0;
    // Checked before the resize, so a refused picture leaves the vector untouched.
    if (!checkGrayable(image.view(), pixels, error)) return false;
    gray.resize(pixels);
    return toGray(image, gray.data(), error);
}

}  // namespace edgeview
