// The smoothing's kernel (1 2 1 both ways) walks tiles of rows and hands each block's state to
// the tile below; large aligned destinations take streaming stores. Every way must give the
// plain path's bits, for any band of rows and any alignment of the destination.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <edgeview/filters/convolution.h>
#include <edgeview/filters/separable_kernels.h>
#include "target_test.h"
#include "test_support.h"

namespace edgeview {
namespace {

using separable::Index;

EDGEVIEW_TARGET_SUITE(SmoothingTileTargets);

const float kSmoothing[] = {0.25f, 0.5f, 0.25f};

// A destination `offset` bytes past a 64-byte boundary, with guard bytes around it.
struct Placed {
    Placed(std::size_t count, std::size_t offset) : bytes(count + 256, 0xA5), count(count) {
        const auto address = reinterpret_cast<std::uintptr_t>(bytes.data());
        start = bytes.data() + (64 - address % 64) % 64 + offset;
    }
    std::vector<std::uint8_t> bytes;
    std::size_t count;
    std::uint8_t* start;

    bool guardsIntact() const {
        for (const std::uint8_t* p = bytes.data(); p < start; ++p)
            if (*p != 0xA5) return false;
        for (const std::uint8_t* p = start + count; p < bytes.data() + bytes.size(); ++p)
            if (*p != 0xA5) return false;
        return true;
    }
};

TEST_P(SmoothingTileTargets, EveryWalkGivesThePlainBits) {
    if (isPlain()) GTEST_SKIP() << "the vector kernel's walks";
    std::mt19937 rng(29);
    // Widths: whole 64-byte blocks (streamable), a block and a byte, narrower than a block;
    // heights: within one tile, across tiles of 8 and 16 rows, and tall.
    for (const auto& size :
         {std::pair{256, 41}, std::pair{128, 8}, std::pair{192, 17}, std::pair{65, 33},
          std::pair{300, 70}, std::pair{40, 25}, std::pair{64, 2}}) {
        const int width = size.first, height = size.second;
        const std::vector<std::uint8_t> source =
            testing::randomImage<std::uint8_t>(rng, width, height);
        const std::size_t count = static_cast<std::size_t>(width) * height;
        const std::vector<std::uint8_t> expected = plain([&] {
            std::vector<std::uint8_t> out(count);
            convolveSeparable(source.data(), out.data(), width, height, kSmoothing, 3, kSmoothing,
                              3);
            return out;
        });
        for (const bool stream : {false, true})
            for (const std::size_t offset : {0, 1, 32})
                for (const int rows : {height, 1, 7, 9, 24}) {
                    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) +
                                 (stream ? ", streamed" : "") + ", offset " +
                                 std::to_string(offset) + ", bands of " + std::to_string(rows));
                    Placed out(count, offset);
                    for (int y0 = 0; y0 < height; y0 += rows)
                        separable::binomialRowsVector(source.data(), out.start, width, height, 4,
                                                      y0, std::min(height, y0 + rows), stream);
                    EXPECT_TRUE(out.guardsIntact());
                    EXPECT_TRUE(testing::sameImage(expected.data(), out.start, width, height));
                }
    }
}

}  // namespace
}  // namespace edgeview
