#pragma once

// Panes that fit the screen: the factor by which a picture's three panes are shrunk so that
// the window fits, and the box filter that shrinks a view by it. No window is touched here.
#include <cstdint>

namespace edgeview {

// Where the viewer places its window on the screen.
inline constexpr int kWindowX = 100;
inline constexpr int kWindowY = 100;

// The least whole factor k for which three panes of ceil(width / k) x ceil(height / k),
// placed at (kWindowX, kWindowY), fit a screen of screenWidth x screenHeight: 1 for every
// picture that fits as it is (and when the screen's size is not known, 0 or less). Where no
// factor fits (a screen smaller than the window's place), the one that fits what is left.
int paneFactor(int width, int height, int screenWidth, int screenHeight);

// A side of factor k: ceil(side / k).
int shrunkSide(int side, int factor);

// source (width x height bytes) shrunk by factor into destination (shrunkSide of each):
// each pixel the mean of its factor x factor box, cut at the picture's edges, rounded half
// up. Rows are shared among the library's threads.
void shrinkByBoxes(const std::uint8_t* source, int width, int height, int factor,
                   std::uint8_t* destination);

}  // namespace edgeview
