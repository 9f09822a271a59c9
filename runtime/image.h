#pragma once

// Pictures as every layer passes them. ImageView is a window onto rows of pixels it does not
// own: width, height, channels and the row stride (elements from one row's start to the next,
// which may exceed a row's own elements). ImageBuffer owns such rows, back to back, in resident
// memory (see resident.h) and is moved, never copied. A band of rows is a view of the same
// storage, so nothing is copied to hand a part of a picture on.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include <edgeview/runtime/resident.h>

namespace edgeview {

template <typename T>
struct ImageView {
    T* pixels = nullptr;
    int width = 0;
    int height = 0;
    int channels = 1;
    std::ptrdiff_t rowStride = 0;

    constexpr ImageView() = default;
    // Rows back to back.
    constexpr ImageView(T* pixels, int width, int height, int channels = 1)
        : ImageView(pixels, width, height, channels,
                    static_cast<std::ptrdiff_t>(width) * channels) {}
    constexpr ImageView(T* pixels, int width, int height, int channels, std::ptrdiff_t rowStride)
        : pixels(pixels), width(width), height(height), channels(channels), rowStride(rowStride) {}
    // A view of writable pixels passes where read-only ones are asked for.
    template <typename U>
    requires(std::is_same_v<const U, T> &&
             !std::is_same_v<U, T>) constexpr ImageView(const ImageView<U>& other)
        : ImageView(other.pixels, other.width, other.height, other.channels, other.rowStride) {}

    constexpr T* row(int y) const { return pixels + y * rowStride; }
    constexpr std::ptrdiff_t rowElements() const {
        return static_cast<std::ptrdiff_t>(width) * channels;
    }
    // Rows [first, last) of this view, sharing its storage; the range must lie inside it.
    constexpr ImageView rows(int first, int last) const {
        return ImageView(row(first), width, last - first, channels, rowStride);
    }
    // True when the rows follow one another without gaps, as the raw-pointer routines take them.
    constexpr bool contiguous() const { return height <= 1 || rowStride == rowElements(); }
    // width x height x channels; the elements a contiguous view spans.
    constexpr std::int64_t elementCount() const {
        return static_cast<std::int64_t>(rowElements()) * height;
    }
    constexpr bool empty() const { return pixels == nullptr || elementCount() == 0; }
};

template <typename T>
class ImageBuffer {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "pixels are plain values: memory is taken as it comes, never constructed");

  public:
    ImageBuffer() = default;
    // width x height pixels of channels elements, rows back to back, contents unspecified
    // (nothing is cleared first). Throws std::bad_alloc when memory runs out and
    // std::bad_array_new_length for a negative size or one whose bytes overflow.
    ImageBuffer(int width, int height, int channels = 1) {
        if (width < 0 || height < 0 || channels < 1) throw std::bad_array_new_length();
        const std::size_t count = static_cast<std::size_t>(width) *
                                  static_cast<std::size_t>(height) *
                                  static_cast<std::size_t>(channels);
        if (height > 0 && channels > 0 &&
            count / static_cast<std::size_t>(height) / static_cast<std::size_t>(channels) !=
                static_cast<std::size_t>(width))
            throw std::bad_array_new_length();
        pixels_ = allocateResidentArray<T>(count);
        view_ = ImageView<T>(pixels_, width, height, channels);
    }
    ImageBuffer(ImageBuffer&& other) noexcept
        : pixels_(std::exchange(other.pixels_, nullptr)), view_(std::exchange(other.view_, {})) {}
    ImageBuffer& operator=(ImageBuffer&& other) noexcept {
        if (this != &other) {
            reset();
            pixels_ = std::exchange(other.pixels_, nullptr);
            view_ = std::exchange(other.view_, {});
        }
        return *this;
    }
    ImageBuffer(const ImageBuffer&) = delete;
    ImageBuffer& operator=(const ImageBuffer&) = delete;
    ~ImageBuffer() { releaseResident(pixels_); }

    // Releases the storage; the buffer is empty afterwards.
    void reset() noexcept {
        releaseResident(std::exchange(pixels_, nullptr));
        view_ = {};
    }

    ImageView<T> view() { return view_; }
    ImageView<const T> view() const { return view_; }
    T* data() { return pixels_; }
    const T* data() const { return pixels_; }
    int width() const { return view_.width; }
    int height() const { return view_.height; }
    int channels() const { return view_.channels; }
    std::int64_t elementCount() const { return view_.elementCount(); }
    explicit operator bool() const { return pixels_ != nullptr; }

  private:
    T* pixels_ = nullptr;
    ImageView<T> view_;
};

// A copy of a view's pixels in a buffer of their own, rows back to back: the one way to copy
// a picture, so that no copy is made unasked.
template <typename T>
ImageBuffer<std::remove_const_t<T>> copyImage(ImageView<T> view) {
    ImageBuffer<std::remove_const_t<T>> copy(view.width, view.height, view.channels);
    const std::size_t rowBytes = static_cast<std::size_t>(view.rowElements()) * sizeof(T);
    for (int y = 0; y < view.height && rowBytes > 0; ++y)
        std::memcpy(copy.view().row(y), view.row(y), rowBytes);
    return copy;
}
template <typename T>
ImageBuffer<T> copyImage(const ImageBuffer<T>& image) {
    return copyImage(image.view());
}

// Whether two pictures have the same shape and the same pixels, whatever their row strides.
template <typename T, typename U>
requires std::is_same_v<std::remove_const_t<T>, std::remove_const_t<U>>
bool samePixels(ImageView<T> a, ImageView<U> b) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels) return false;
    const std::size_t rowBytes = static_cast<std::size_t>(a.rowElements()) * sizeof(T);
    for (int y = 0; y < a.height && rowBytes > 0; ++y)
        if (std::memcmp(a.row(y), b.row(y), rowBytes) != 0) return false;
    return true;
}
template <typename T>
bool samePixels(const ImageBuffer<T>& a, const ImageBuffer<T>& b) {
    return samePixels(a.view(), b.view());
}

}  // namespace edgeview
