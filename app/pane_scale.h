#pragma once

// The viewer's panes without a window: the factor by which a picture's panes are shrunk so
// that the window fits the screen, the rules that shrink each view, the zoom steps, where the
// picture lies in a pane when zoomed and panned, and which part of a view a pane draws.
#include <cstdint>
#include <string>

namespace edgeview {

// Where the viewer places its window on the screen unless -geometry says otherwise.
inline constexpr int kWindowX = 100;
inline constexpr int kWindowY = 100;

// The least whole factor k for which three panes of ceil(width / k) x ceil(height / k),
// placed at (windowX, windowY), fit a screen of screenWidth x screenHeight: 1 for every
// picture that fits as it is (and when the screen's size is not known, 0 or less). Where no
// factor fits (a screen smaller than the window's place), the one that fits what is left.
int paneFactor(int width, int height, int screenWidth, int screenHeight, int windowX = kWindowX,
               int windowY = kWindowY);

// A side of factor k: ceil(side / k).
int shrunkSide(int side, int factor);

// How each view is shrunk, box by box (factor x factor boxes, cut at the picture's edges):
// - Mean: the box's mean, rounded half up (the smoothed input);
// - FarthestFromMid: the value farthest from 127, the first in reading order on a tie (the
//   Laplacian view, so that one-pixel edges of either sign survive);
// - Maximum: the box's largest value (the magnitude).
enum class ShrinkRule { Mean, FarthestFromMid, Maximum };

// source (width x height bytes) shrunk by factor into destination (shrunkSide of each).
// Rows are shared among the library's threads.
void shrinkView(ShrinkRule rule, const std::uint8_t* source, int width, int height, int factor,
                std::uint8_t* destination);
inline void shrinkByBoxes(const std::uint8_t* source, int width, int height, int factor,
                          std::uint8_t* destination) {
    shrinkView(ShrinkRule::Mean, source, width, height, factor, destination);
}

// A pane's scale: shrink image pixels to a screen pixel, or zoom screen pixels to an image
// pixel; at most one of the two is above 1.
struct PaneScale {
    int shrink = 1;
    int zoom = 1;
    bool operator==(const PaneScale&) const = default;
};

inline constexpr int kMaxZoom = 32;

// "1:10", "1:1", "8:1".
std::string scaleCaption(PaneScale scale);

// The wheel's steps, from the fitted scale 1:fitShrink through the powers of two below it to
// 1:1, then 2:1, 4:1 ... kMaxZoom:1. In and out stop at the ends.
PaneScale zoomedIn(PaneScale scale, int fitShrink);
PaneScale zoomedOut(PaneScale scale, int fitShrink);

// What a pane shows: the picture at a scale, its top-left corner at (originX, originY) in
// pane pixels (x to the right, y down; negative when panned past the pane's top-left).
struct PaneView {
    PaneScale scale;
    std::int64_t originX = 0;
    std::int64_t originY = 0;
    bool operator==(const PaneView&) const = default;
};

// The picture, width x height image pixels, in panes of paneWidth x paneHeight.
struct PaneGeometry {
    int width = 0, height = 0;
    int paneWidth = 0, paneHeight = 0;
    int fitShrink = 1;
};

// The whole picture at the fitted scale, as the window opens.
PaneView fittedView(const PaneGeometry& geometry);
// The view kept within reach: the picture may be dragged until its edge reaches the middle
// of the pane, never further, so some of it always shows.
PaneView clampedView(const PaneGeometry& geometry, PaneView view);
// The view at a new scale with the image point under pane pixel (x, y) kept under it; at the
// fitted scale the fitted view itself.
PaneView rescaledAt(const PaneGeometry& geometry, PaneView view, PaneScale scale, int x, int y);
// The view dragged by (dx, dy) pane pixels.
PaneView draggedBy(const PaneGeometry& geometry, PaneView view, int dx, int dy);

// The image pixel under pane pixel (x, y): false outside the picture. At a shrunk scale, the
// pixel at the middle of the box (cut at the edges) under it.
bool imagePixelAt(const PaneGeometry& geometry, const PaneView& view, int x, int y, int& imageX,
                  int& imageY);

// The part of the drawn image (the view shrunk by the scale's shrink, or the view itself when
// zoomed) that a pane shows: columns and rows from (firstColumn, firstRow), the first one's
// top-left corner at (screenX, screenY) in pane pixels (at most zoom pixels before the pane's
// edge), each zoom x zoom screen pixels. Empty (0 columns or rows) when nothing shows.
struct DrawnPart {
    int firstColumn = 0, firstRow = 0, columns = 0, rows = 0;
    int screenX = 0, screenY = 0;
};
DrawnPart drawnPart(const PaneGeometry& geometry, const PaneView& view);

// An X geometry, [=][WxH][{+-}X{+-}Y]: a size, a position, either or both; neither when the
// text is not one (as the X library takes it); a size of 0 counts as none. A '-' offset counts
// from the screen's right or bottom edge to the window's.
struct WindowGeometry {
    bool hasSize = false;
    int width = 0, height = 0;
    bool hasPosition = false;
    int x = 0, y = 0;
    bool fromRight = false, fromBottom = false;
};
WindowGeometry parseGeometry(const char* text);

}  // namespace edgeview
