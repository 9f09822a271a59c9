// The owning image and the view: bands share the storage, strides are kept apart from widths,
// ownership moves and is released once, sizes that cannot be held are refused.
#include <edgeview/runtime/image.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

namespace edgeview {
namespace {

static_assert(!std::is_copy_constructible_v<ImageBuffer<std::uint8_t>>);
static_assert(std::is_nothrow_move_constructible_v<ImageBuffer<std::int32_t>>);
static_assert(std::is_convertible_v<ImageView<std::uint8_t>, ImageView<const std::uint8_t>>);
static_assert(!std::is_convertible_v<ImageView<const std::uint8_t>, ImageView<std::uint8_t>>);

TEST(ImageView, BandsOfAStridedViewAddressTheSameStorage) {
    // 3 pixels of 2 channels a row, rows 8 elements apart: the view is a window of a wider one.
    std::uint16_t storage[5 * 8];
    for (int i = 0; i < 5 * 8; ++i)
        storage[i] = static_cast<std::uint16_t>(i);
    const ImageView<std::uint16_t> view(storage + 1, 3, 5, 2, 8);
    EXPECT_FALSE(view.contiguous());
    EXPECT_EQ(view.rowElements(), 6);
    EXPECT_EQ(view.elementCount(), 30);
    const ImageView<std::uint16_t> band = view.rows(2, 4);
    EXPECT_EQ(band.height, 2);
    EXPECT_EQ(band.width, 3);
    EXPECT_EQ(band.channels, 2);
    EXPECT_EQ(band.rowStride, 8);
    EXPECT_EQ(band.row(0), storage + 1 + 2 * 8);
    EXPECT_EQ(band.row(1)[5], 1 + 3 * 8 + 5);
    band.row(1)[0] = 999;
    EXPECT_EQ(view.row(3)[0], 999);
    EXPECT_TRUE(view.rows(1, 2).contiguous());  // a single row always is
    EXPECT_TRUE(view.rows(4, 4).empty());
}

TEST(ImageView, RowsBackToBackByDefault) {
    std::uint8_t storage[12] = {};
    const ImageView<std::uint8_t> view(storage, 2, 2, 3);
    EXPECT_EQ(view.rowStride, 6);
    EXPECT_TRUE(view.contiguous());
    const ImageView<const std::uint8_t> readOnly = view;
    EXPECT_EQ(readOnly.row(1), storage + 6);
    EXPECT_TRUE(ImageView<std::uint8_t>().empty());
}

TEST(ImageBuffer, OwnershipMovesAndIsReleasedOnce) {
    ImageBuffer<std::int32_t> first(7, 3);
    ASSERT_TRUE(first);
    EXPECT_EQ(first.view().rowStride, 7);
    EXPECT_EQ(first.elementCount(), 21);
    std::int32_t* pixels = first.data();
    for (int i = 0; i < 21; ++i)
        pixels[i] = i;
    ImageBuffer<std::int32_t> second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(first.view().pixels, nullptr);
    EXPECT_EQ(first.width(), 0);
    EXPECT_EQ(second.data(), pixels);
    EXPECT_EQ(second.view().row(2)[6], 20);

    ImageBuffer<std::int32_t> third(2, 2);
    third = std::move(second);  // third's own storage is released, second's taken
    EXPECT_EQ(third.data(), pixels);
    EXPECT_EQ(third.height(), 3);
    third = std::move(third);
    EXPECT_EQ(third.data(), pixels);
    third.reset();
    EXPECT_FALSE(third);
    EXPECT_EQ(third.elementCount(), 0);
}

TEST(ImageBuffer, CopiesAreMadeOnlyByCopyImageAndDropTheStride) {
    // A strided window: the copy holds its rows back to back, in storage of its own.
    std::uint8_t storage[4 * 7];
    for (int i = 0; i < 4 * 7; ++i)
        storage[i] = static_cast<std::uint8_t>(i);
    const ImageView<const std::uint8_t> window(storage + 2, 2, 3, 2, 7);
    ImageBuffer<std::uint8_t> copy = copyImage(window);
    EXPECT_TRUE(copy.view().contiguous());
    EXPECT_EQ(copy.view().row(2)[3], 2 + 2 * 7 + 3);
    EXPECT_TRUE(samePixels(copy.view(), window));
    const ImageBuffer<std::uint8_t> again = copyImage(copy);
    EXPECT_NE(again.data(), copy.data());
    copy.view().row(1)[0] = 200;
    EXPECT_FALSE(samePixels(again, copy));
    EXPECT_TRUE(samePixels(again.view(), window));
    // Pictures of another shape differ, even with the same bytes.
    EXPECT_FALSE(samePixels(ImageView<const std::uint8_t>(again.data(), 4, 3, 1), again.view()));
}

TEST(ImageBuffer, SizesThatCannotBeHeldAreRefused) {
    constexpr int kMax = std::numeric_limits<int>::max();
    EXPECT_THROW(ImageBuffer<std::uint8_t>(-1, 4), std::bad_array_new_length);
    EXPECT_THROW(ImageBuffer<std::uint8_t>(4, -1), std::bad_array_new_length);
    EXPECT_THROW(ImageBuffer<std::uint8_t>(4, 4, 0), std::bad_array_new_length);
    // An element count that wraps in size_t, and one whose bytes would.
    EXPECT_THROW(ImageBuffer<std::uint8_t>(kMax, kMax, 5), std::bad_array_new_length);
    EXPECT_THROW(ImageBuffer<double>(kMax, kMax, 4), std::bad_array_new_length);
    // An empty picture still owns a unique allocation.
    ImageBuffer<std::uint8_t> empty(0, 5);
    EXPECT_TRUE(empty);
    EXPECT_EQ(empty.elementCount(), 0);
}

}  // namespace
}  // namespace edgeview
