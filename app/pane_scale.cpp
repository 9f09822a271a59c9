/*
 * Finds how far three side-by-side panes must shrink to fit the screen, and shrinks a view by
 * averaging boxes of pixels. Both parts take their sizes from shrunkSide(), so the space planned
 * for a pane and the bytes written for it agree.
 */
#include <edgeview/app/pane_scale.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include <edgeview/runtime/bands.h>

namespace edgeview {
namespace {

// Bands of destination rows of at least this many source bytes read.
constexpr std::int64_t kMinShrinkBandBytes = 256 << 10;

bool fits(int width, int height, int factor, int roomWidth, int roomHeight) {
    return 3 * std::int64_t{shrunkSide(width, factor)} <= roomWidth &&
           shrunkSide(height, factor) <= roomHeight;
}

}  // namespace

int shrunkSide(int side, int factor) {
    return static_cast<int>((std::int64_t{side} + factor - 1) / factor);
}

int paneFactor(int width, int height, int screenWidth, int screenHeight) {
    if (screenWidth <= 0 || screenHeight <= 0 || width <= 0 || height <= 0) return 1;
    // The room never falls below three pixels by one, so the search below can end with one pixel a
    // pane.
    const int roomWidth = std::max(screenWidth - kWindowX, 3);
    const int roomHeight = std::max(screenHeight - kWindowY, 1);
    // The factor that fits is at most the larger side's own: one pixel a pane then fits.
    int factor = 1;
    // On a 1920 x 1080 screen the room is 1820 x 980: a 1000 x 1000 picture fails at factor 1
    // (3000 wide) and fits at 2 (1500 x 500).
    while (!fits(width, height, factor, roomWidth, roomHeight) && factor < std::max(width, height))
        ++factor;
    return factor;
}

void shrinkByBoxes(const std::uint8_t* source, int width, int height, int factor,
                   std::uint8_t* destination) {
    const int shrunkWidth = shrunkSide(width, factor);
    const int shrunkHeight = shrunkSide(height, factor);
    const int minRows = bands::rowsForBytes(std::int64_t{factor} * width, kMinShrinkBandBytes);
    bands::forEachBand(shrunkHeight, minRows, [&](int first, int last) {
        // Each band has its own sums, so threads share no state.
        std::vector<std::uint64_t> sums(static_cast<std::size_t>(shrunkWidth));
        for (int y = first; y < last; ++y) {
            const int top = y * factor, bottom = std::min(height, top + factor);
            std::fill(sums.begin(), sums.end(), 0);
            for (int row = top; row < bottom; ++row) {
                const std::uint8_t* in = source + std::size_t(row) * width;
                for (int x = 0; x < width; ++x)
                    sums[static_cast<std::size_t>(x / factor)] += in[x];
            }
            std::uint8_t* out = destination + std::size_t(y) * shrunkWidth;
            for (int x = 0; x < shrunkWidth; ++x) {
                // The last box may be narrower: width 5 at factor 2 leaves one column for x = 2.
                const int columns = std::min(width, (x + 1) * factor) - x * factor;
                const std::uint64_t count = std::uint64_t(columns) * std::uint64_t(bottom - top);
                // Adding half the count rounds half up: a sum of 10 over 4 pixels gives 12 / 4 =
                // 3.
                out[x] = static_cast<std::uint8_t>((sums[std::size_t(x)] + count / 2) / count);
            }
        }
    });
}

}  // namespace edgeview
