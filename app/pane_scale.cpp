/*
 * Works out how far a picture's three panes are shrunk, makes the smaller pictures, and maps
 * between pane pixels and image pixels as the picture is zoomed and dragged. paneFactor picks the
 * shrink that fits the screen, and shrinkView applies one, sharing destination rows among threads.
 * The view functions keep no state: they take a geometry and a view and return a new view, passed
 * through clampedView unless it is the fitted one. drawnPart and imagePixelAt then read such a
 * view, to draw it or to find the pixel under a point. parseGeometry stands apart and reads a
 * window's size and place from text.
 */
#include <edgeview/app/pane_scale.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstddef>
#include <vector>

#include <edgeview/runtime/bands.h>

namespace edgeview {
namespace {

// Bands of destination rows of at least this many source bytes read.
constexpr std::int64_t kMinShrinkBandBytes = 256 << 10;

// The Laplacian view's zero.
constexpr int kMidLevel = 127;

bool fits(int width, int height, int factor, int roomWidth, int roomHeight) {
    return 3 * std::int64_t{shrunkSide(width, factor)} <= roomWidth &&
           shrunkSide(height, factor) <= roomHeight;
}

// Division in C++ truncates toward zero, so one is taken off when there is a remainder and the
// signs differ: -7 / 2 gives -3, and floorDiv gives -4. Positions left of or above the origin
// depend on this.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}
std::int64_t ceilDiv(std::int64_t a, std::int64_t b) {
    return -floorDiv(-a, b);
}

// One row of destination boxes from source rows [top, bottom). Box by box, with no division
// and no branch on the pixels, since a 96-megapixel picture passes through here at start.
void shrinkRow(ShrinkRule rule, const std::uint8_t* source, int width, int top, int bottom,
               int factor, std::vector<std::uint64_t>& sums, std::uint8_t* out) {
    const int shrunkWidth = shrunkSide(width, factor);
    if (rule == ShrinkRule::Mean) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int row = top; row < bottom; ++row) {
            const std::uint8_t* in = source + std::size_t(row) * width;
            for (int box = 0; box < shrunkWidth; ++box) {
                const int begin = box * factor, end = std::min(width, begin + factor);
                std::uint32_t sum = 0;
                for (int x = begin; x < end; ++x)
                    sum += in[x];
                sums[std::size_t(box)] += sum;
            }
        }
        for (int x = 0; x < shrunkWidth; ++x) {
            // The last box may be cut by the right edge: width 10 and factor 4 leave it 10 - 8 = 2
            // columns. Dividing by the real pixel count keeps the edge boxes from turning dark.
            const int columns = std::min(width, (x + 1) * factor) - x * factor;
            const std::uint64_t count = std::uint64_t(columns) * std::uint64_t(bottom - top);
            // Adding half the count before dividing rounds half up: a sum of 10 over 4 pixels
            // gives (10 + 2) / 4 = 3.
            out[x] = static_cast<std::uint8_t>((sums[std::size_t(x)] + count / 2) / count);
        }
        return;
    }
    // Rows in order and, within each box, columns in order: a later value replaces the kept
    // one only when strictly better, so a tie keeps the first in reading order.
    const std::uint8_t* first = source + std::size_t(top) * width;
    // Each box starts from its own first pixel, not from 0: under FarthestFromMid a 0 is already
    // 127 away from the middle and would beat almost every real value.
    for (int x = 0; x < shrunkWidth; ++x)
        out[x] = first[std::size_t(x) * factor];
    for (int row = top; row < bottom; ++row) {
        const std::uint8_t* in = source + std::size_t(row) * width;
        for (int box = 0; box < shrunkWidth; ++box) {
            const int begin = box * factor, end = std::min(width, begin + factor);
            int kept = out[box];
            if (rule == ShrinkRule::Maximum) {
                for (int x = begin; x < end; ++x)
                    kept = std::max<int>(kept, in[x]);
            } else {
                // Only the value is carried from row to row in out, so its distance is worked out
                // again here. With 120 kept (distance 7), 134 ties and is passed over, while 135
                // (distance 8) replaces it.
                int keptDistance = std::abs(kept - kMidLevel);
                for (int x = begin; x < end; ++x) {
                    const int value = in[x], distance = std::abs(value - kMidLevel);
                    const bool better = distance > keptDistance;
                    kept = better ? value : kept;
                    keptDistance = better ? distance : keptDistance;
                }
            }
            out[box] = static_cast<std::uint8_t>(kept);
        }
    }
}

std::int64_t scaledSide(int side, PaneScale scale) {
    return scale.shrink > 1 ? shrunkSide(side, scale.shrink) : std::int64_t{side} * scale.zoom;
}

// Keeps the pane's middle pixel on the picture. For a pane of 100 and an extent of 300 the origin
// stays within -249..50; at -249 the picture's last pixel lies at 50. The inner min matters for an
// extent of 0, where the lower bound would otherwise pass the upper one, which std::clamp does not
// allow.
std::int64_t clampOrigin(std::int64_t origin, int pane, std::int64_t extent) {
    const std::int64_t half = pane / 2;
    return std::clamp(origin, std::min(half, half + 1 - extent), half);
}

// The largest power of two below n (n >= 2).
int powerOfTwoBelow(int n) {
    // Strictly below: 10 gives 8, but 8 gives 4, so a zoom step from a power of two still moves.
    int p = 1;
    while (p * 2 < n)
        p *= 2;
    return p;
}

// Moves p past the digits, or leaves it alone and returns false when there are none. Capping at
// INT_MAX after each digit keeps the 64-bit product from overflowing however long the number is.
bool parseNumber(const char*& p, int& value) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    std::int64_t n = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        n = std::min<std::int64_t>(n * 10 + (*p++ - '0'), INT_MAX);
    }
    value = static_cast<int>(n);
    return true;
}

// The first sign picks the edge to count from, an optional second one the sign of the distance:
// "-+5" is 5 from the far edge. The value is at most INT_MAX, so negating it cannot overflow.
bool parseOffset(const char*& p, int& value, bool& negative) {
    if (*p != '+' && *p != '-') return false;
    negative = *p++ == '-';
    // "+-5" is a position 5 pixels off the screen's left edge.
    bool signNegative = false;
    if (*p == '+' || *p == '-') signNegative = *p++ == '-';
    if (!parseNumber(p, value)) return false;
    if (signNegative) value = -value;
    return true;
}

}  // namespace

// Widened to 64 bits because side + factor - 1 can pass the int range. A side of 10 by factor 4
// gives 13 / 4 = 3.
int shrunkSide(int side, int factor) {
    return static_cast<int>((std::int64_t{side} + factor - 1) / factor);
}

// Tries factors upwards from 1, so the first that fits is the least. A 1920 x 1080 picture on a
// screen of the same size, window at (100, 100), has 1820 x 980 left: factor 3 needs 3 * 640 =
// 1920 columns, factor 4 needs 1440, so the result is 4.
int paneFactor(int width, int height, int screenWidth, int screenHeight, int windowX, int windowY) {
    if (screenWidth <= 0 || screenHeight <= 0 || width <= 0 || height <= 0) return 1;
    // At least 3 x 1 pixels of room are assumed, so that one-pixel panes fit and the search below
    // ends with a fit.
    const int roomWidth = std::max(screenWidth - std::max(windowX, 0), 3);
    const int roomHeight = std::max(screenHeight - std::max(windowY, 0), 1);
    // The factor that fits is at most the larger side's own: one pixel a pane then fits.
    int factor = 1;
    while (!fits(width, height, factor, roomWidth, roomHeight) && factor < std::max(width, height))
        ++factor;
    return factor;
}

void shrinkView(ShrinkRule rule, const std::uint8_t* source, int width, int height, int factor,
                std::uint8_t* destination) {
    const int shrunkWidth = shrunkSide(width, factor);
    const int shrunkHeight = shrunkSide(height, factor);
    // One destination row reads factor source rows, so the band size is reckoned from those bytes
    // and not from the few it writes.
    const int minRows = bands::rowsForBytes(std::int64_t{factor} * width, kMinShrinkBandBytes);
    bands::forEachBand(shrunkHeight, minRows, [&](int first, int last) {
        // Each band has its own sums, as bands may run at the same time; the other rules never
        // touch them and get an empty vector.
        std::vector<std::uint64_t> sums(rule == ShrinkRule::Mean ? std::size_t(shrunkWidth) : 0);
        for (int y = first; y < last; ++y) {
            const int top = y * factor, bottom = std::min(height, top + factor);
            shrinkRow(rule, source, width, top, bottom, factor, sums,
                      destination + std::size_t(y) * shrunkWidth);
        }
    });
}

std::string scaleCaption(PaneScale scale) {
    return std::to_string(scale.zoom) + ":" + std::to_string(scale.shrink);
}

// With a fitted shrink of 10 the steps are 10, 8, 4, 2, 1, and then the zoom doubles up to
// kMaxZoom.
PaneScale zoomedIn(PaneScale scale, int fitShrink) {
    if (scale.shrink > 1) return {powerOfTwoBelow(std::min(scale.shrink, fitShrink)), 1};
    return {1, std::min(scale.zoom * 2, kMaxZoom)};
}

PaneScale zoomedOut(PaneScale scale, int fitShrink) {
    if (scale.zoom > 1) return {1, powerOfTwoBelow(scale.zoom)};
    if (scale.shrink >= fitShrink) return {std::max(fitShrink, 1), 1};
    // The next power of two above the shrink, or the fitted one.
    int next = 1;
    // From shrink 8 with 10 fitted, next becomes 16 and is cut to 10, so the last step lands on
    // the fitted scale.
    while (next <= scale.shrink)
        next *= 2;
    return {std::min(next, fitShrink), 1};
}

PaneView fittedView(const PaneGeometry& geometry) {
    return {{std::max(geometry.fitShrink, 1), 1}, 0, 0};
}

PaneView clampedView(const PaneGeometry& g, PaneView view) {
    view.originX = clampOrigin(view.originX, g.paneWidth, scaledSide(g.width, view.scale));
    view.originY = clampOrigin(view.originY, g.paneHeight, scaledSide(g.height, view.scale));
    return view;
}

PaneView rescaledAt(const PaneGeometry& g, PaneView view, PaneScale scale, int x, int y) {
    const PaneView fitted = fittedView(g);
    // Returning to the fitted scale drops any panning.
    if (scale == fitted.scale) return fitted;
    // The pixel centre's image coordinate, then the origin that puts it back at the centre.
    const double before = double(view.scale.shrink) / view.scale.zoom;
    // before is image pixels per pane pixel, after is pane pixels per image pixel. Going from 1:1
    // at origin 0 to 2:1 at pane pixel 10, the image point is 10.5 and the new origin floor(10.5 -
    // 21 + 0.5) = -10, so image pixel 10 still starts at pane pixel 10. Near the picture's limits
    // clampedView may shift the point.
    const double after = double(scale.zoom) / scale.shrink;
    auto origin = [&](int at, std::int64_t old) {
        const double image = (at + 0.5 - double(old)) * before;
        return static_cast<std::int64_t>(std::floor(at + 0.5 - image * after + 0.5));
    };
    return clampedView(g, {scale, origin(x, view.originX), origin(y, view.originY)});
}

PaneView draggedBy(const PaneGeometry& g, PaneView view, int dx, int dy) {
    view.originX += dx;
    view.originY += dy;
    return clampedView(g, view);
}

// Use the results only when this returns true: imageX may already be written when y turns out to
// lie outside.
bool imagePixelAt(const PaneGeometry& g, const PaneView& view, int x, int y, int& imageX,
                  int& imageY) {
    auto along = [&](int at, std::int64_t origin, int side, int& out) {
        const std::int64_t offset = at - origin;
        if (view.scale.shrink > 1) {
            const std::int64_t first = offset * view.scale.shrink;
            if (offset < 0 || first >= side) return false;
            // For side 14 and shrink 4, offset 3 covers pixels 12 to 13 after the cut, and the
            // middle rounds down to 12.
            const std::int64_t last = std::min<std::int64_t>(side, first + view.scale.shrink) - 1;
            out = static_cast<int>((first + last) / 2);
            return true;
        }
        // Plain division would turn an offset of -1 into pixel 0; flooring gives -1, which is
        // refused.
        const std::int64_t pixel = floorDiv(offset, view.scale.zoom);
        if (pixel < 0 || pixel >= side) return false;
        out = static_cast<int>(pixel);
        return true;
    };
    return along(x, view.originX, g.width, imageX) && along(y, view.originY, g.height, imageY);
}

DrawnPart drawnPart(const PaneGeometry& g, const PaneView& view) {
    const int zoom = view.scale.shrink > 1 ? 1 : view.scale.zoom;
    const int shrink = view.scale.shrink;
    DrawnPart part;
    auto along = [&](std::int64_t origin, int pane, int side, int& first, int& count, int& screen) {
        const std::int64_t drawnSide = shrink > 1 ? shrunkSide(side, shrink) : side;
        // Partly visible pixels count at both ends. With origin -10, zoom 4 and a pane of 100,
        // begin is 2 and end at most 28, and the first column is drawn from screen position -2.
        const std::int64_t begin = std::max<std::int64_t>(0, floorDiv(-origin, zoom));
        const std::int64_t end = std::min<std::int64_t>(drawnSide, ceilDiv(pane - origin, zoom));
        first = static_cast<int>(std::min(begin, drawnSide));
        count = static_cast<int>(std::max<std::int64_t>(0, end - begin));
        screen = static_cast<int>(origin + begin * zoom);
    };
    along(view.originX, g.paneWidth, g.width, part.firstColumn, part.columns, part.screenX);
    along(view.originY, g.paneHeight, g.height, part.firstRow, part.rows, part.screenY);
    // An empty side empties the other too, so testing either count is enough.
    if (part.columns == 0 || part.rows == 0) part.columns = part.rows = 0;
    return part;
}

// Any mismatch returns a fresh default, dropping what was already read: "800x600+10" lacks its
// second offset and gives neither size nor position. The edge flags are kept apart from the
// offsets because "-0" and "+0" name opposite edges with the same number.
WindowGeometry parseGeometry(const char* text) {
    WindowGeometry geometry;
    if (text == nullptr) return {};
    const char* p = text;
    if (*p == '=') ++p;
    if (std::isdigit(static_cast<unsigned char>(*p))) {
        if (!parseNumber(p, geometry.width) || (*p != 'x' && *p != 'X')) return {};
        ++p;
        if (!parseNumber(p, geometry.height)) return {};
        // A window of no pixels is no size the window system takes.
        geometry.hasSize = geometry.width > 0 && geometry.height > 0;
    }
    if (*p == '+' || *p == '-') {
        if (!parseOffset(p, geometry.x, geometry.fromRight) ||
            !parseOffset(p, geometry.y, geometry.fromBottom))
            return {};
        geometry.hasPosition = true;
    }
    if (*p != '\0') return {};
    return geometry;
}

}  // namespace edgeview
