// Helper of the viewer's end-to-end test.
//
//   e2e_screen crop IN.bmp OUT.bmp WIDTH HEIGHT
//       writes the top-left WIDTH x HEIGHT pixels of an 8-bit image as an 8-bit BMP file.
//   e2e_screen tile IN.bmp OUT.bmp WIDTH HEIGHT
//       writes an 8-bit image repeated across and down to WIDTH x HEIGHT.
//   e2e_screen check SHOT.xwd X Y WIDTH HEIGHT IMAGE.bmp MODE [FACTOR]
//       checks the window at (X, Y) of WIDTH x HEIGHT in an xwd screenshot: three panes of the
//       image's size side by side at the top-left, each equal pixel for pixel to its view of
//       IMAGE in MODE with the captions drawn over it in yellow, and black beyond the panes.
//       With FACTOR, the panes are the views shrunk by that factor (the mean of each box).
//       The views come from the tests' own computation of the pipeline, the captions'
//       pixels from freeglut's 8x13 font, so both the images and the exact caption texts
//       ("Mode: 2", ...) are checked.
//   e2e_screen console IMAGE.bmp MODE...
//       prints the console the viewer should print for IMAGE when its Laplacian step runs
//       in the given modes, timings shown as "T".
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <edgeview/bmp/Bmp.h>
#include "tests/pipeline_reference.h"

namespace {

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};
constexpr Rgb yellow = {255, 255, 0};
constexpr Rgb black = {0, 0, 0};

// A screenshot in the X Window Dump format: a big-endian header of 32-bit fields, the window
// name, the colour map, then the pixels in the byte order the header gives.
class Xwd {
  public:
    bool load(const std::string& path, std::string& error) {
        std::ifstream in(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), {});
        if (bytes_.size() < 100) return fail(error, "too short for a header");
        const std::uint32_t headerSize = field(0);
        if (field(1) != 7) return fail(error, "not version 7");
        if (field(2) != 2) return fail(error, "not a ZPixmap");
        width_ = field(4);
        height_ = field(5);
        byteOrder_ = field(7);
        bitsPerPixel_ = field(11);
        bytesPerLine_ = field(12);
        masks_[0] = field(14);
        masks_[1] = field(15);
        masks_[2] = field(16);
        const std::uint64_t colours = field(19);
        if (bitsPerPixel_ != 32 && bitsPerPixel_ != 24) return fail(error, "not 24 or 32 bits");
        for (std::uint32_t mask : masks_)
            if (mask == 0) return fail(error, "a colour mask is empty");
        offset_ = headerSize + colours * 12;
        const std::uint64_t need = offset_ + std::uint64_t{bytesPerLine_} * height_;
        if (need > bytes_.size()) return fail(error, "pixels cut short");
        return true;
    }

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

    Rgb at(std::uint32_t x, std::uint32_t y) const {
        const std::size_t start =
            offset_ + std::size_t{y} * bytesPerLine_ + x * (bitsPerPixel_ / 8);
        std::uint32_t pixel = 0;
        const int n = bitsPerPixel_ / 8;
        for (int i = 0; i < n; ++i) {
            const std::uint32_t byte = bytes_[start + i];
            pixel |= byteOrder_ == 0 ? byte << (8 * i) : byte << (8 * (n - 1 - i));
        }
        return {channel(pixel, masks_[0]), channel(pixel, masks_[1]), channel(pixel, masks_[2])};
    }

  private:
    static bool fail(std::string& error, const char* why) {
        error = why;
        return false;
    }
    std::uint32_t field(int index) const {
        const unsigned char* p = bytes_.data() + 4 * index;
        return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
               p[3];
    }
    // Scaled to 0..255 from the mask's own width.
    static int channel(std::uint32_t pixel, std::uint32_t mask) {
        int shift = 0;
        while (((mask >> shift) & 1) == 0)
            ++shift;
        const std::uint32_t maximum = mask >> shift;
        return static_cast<int>(((pixel & mask) >> shift) * 255 / maximum);
    }

    std::vector<unsigned char> bytes_;
    std::uint32_t width_ = 0, height_ = 0, byteOrder_ = 0, bitsPerPixel_ = 0, bytesPerLine_ = 0;
    std::uint32_t masks_[3] = {};
    std::uint64_t offset_ = 0;
};

struct View {
    std::vector<unsigned char> pixels;
    int width = 0;
    int height = 0;
};

bool loadView(const std::string& path, View& view) {
    edgeview::Bmp image;
    if (!image.read(path.c_str()) || image.bitCount != 8) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(),
                     image.bitCount != 8 ? "not an 8-bit image" : image.lastError.c_str());
        return false;
    }
    view.width = image.width;
    view.height = image.height;
    view.pixels.assign(image.filePixels.begin(),
                       image.filePixels.begin() + std::size_t(image.width) * image.height);
    return true;
}

// The three views of an image in a mode: smoothed, Laplacian + 127, magnitude.
struct Views {
    View smoothed, laplacian, magnitude;
    std::int64_t minimum = 0, maximum = 0;
};

Views viewsOf(const View& image, int mode) {
    using namespace edgeview::testing;
    Views v;
    const std::vector<std::uint8_t> smoothed =
        referenceSmoothing(image.pixels.data(), image.width, image.height);
    const ReferenceViews r =
        referenceViews(referenceLaplacian(smoothed, image.width, image.height, mode - 1));
    v.smoothed = {smoothed, image.width, image.height};
    v.laplacian = {r.view, image.width, image.height};
    v.magnitude = {r.magnitude, image.width, image.height};
    v.minimum = r.minimum;
    v.maximum = r.maximum;
    return v;
}

// freeglut's own 8x13 glyphs, as glutBitmapCharacter hands them to glBitmap: per character a
// width byte, then Height rows bottom to top, one byte each (most significant bit leftmost),
// with the glyph's origin at (xorig, yorig).
struct FontData {
    char* name;
    int quantity;
    int height;
    const unsigned char** characters;
    float xorig, yorig;
};

const FontData* captionFont(std::string& error) {
    void* library = dlopen(EDGEVIEW_GLUT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        error = dlerror();
        return nullptr;
    }
    const auto* font = static_cast<const FontData*>(dlsym(library, "fgFontFixed8x13"));
    // The layout is freeglut's; make sure it reads as the 8x13 font before trusting it.
    if (font == nullptr || font->quantity != 256 || font->height < 13 || font->height > 16 ||
        font->characters == nullptr || font->characters['M'] == nullptr ||
        font->characters['M'][0] != 8) {
        error = "freeglut's 8x13 font data not found in " EDGEVIEW_GLUT_LIBRARY;
        return nullptr;
    }
    return font;
}

// Marks the pixels that drawing `text` at raster position (x, y) of a pane paints, in pane
// rows counted from the top.
void drawText(const FontData& font, const char* text, int x, int y, int paneWidth, int paneHeight,
              std::vector<bool>& painted) {
    for (const char* c = text; *c != '\0'; ++c) {
        const unsigned char* glyph = font.characters[static_cast<unsigned char>(*c)];
        const int width = glyph[0];
        const int left = x - static_cast<int>(font.xorig),
                  bottom = y - static_cast<int>(font.yorig);
        for (int row = 0; row < font.height; ++row)
            for (int column = 0; column < width; ++column) {
                if (!(glyph[1 + row * ((width + 7) / 8) + column / 8] & (0x80 >> (column % 8))))
                    continue;
                const int px = left + column, py = paneHeight - 1 - (bottom + row);
                if (px >= 0 && px < paneWidth && py >= 0 && py < paneHeight)
                    painted[std::size_t(py) * paneWidth + px] = true;
            }
        x += width;
    }
}

constexpr int captionLineHeight = 13;

// A view shrunk by factor: each pixel the mean of its factor x factor box (cut at the edges),
// rounded half up.
View shrunk(const View& view, int factor) {
    View out;
    out.width = (view.width + factor - 1) / factor;
    out.height = (view.height + factor - 1) / factor;
    for (int top = 0; top < view.height; top += factor)
        for (int left = 0; left < view.width; left += factor) {
            long sum = 0, count = 0;
            for (int y = top; y < std::min(top + factor, view.height); ++y)
                for (int x = left; x < std::min(left + factor, view.width); ++x, ++count)
                    sum += view.pixels[std::size_t(y) * view.width + x];
            out.pixels.push_back(static_cast<unsigned char>((2 * sum + count) / (2 * count)));
        }
    return out;
}

int check(const std::string& shotPath, int windowX, int windowY, int windowWidth, int windowHeight,
          const std::string& imagePath, int mode, int factor) {
    Xwd shot;
    std::string error;
    if (!shot.load(shotPath, error)) {
        std::fprintf(stderr, "%s: %s\n", shotPath.c_str(), error.c_str());
        return 2;
    }
    if (windowX < 0 || windowY < 0 || windowX + windowWidth > int(shot.width()) ||
        windowY + windowHeight > int(shot.height())) {
        std::fprintf(stderr, "window lies outside the screenshot\n");
        return 2;
    }
    const FontData* font = captionFont(error);
    if (font == nullptr) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    View image;
    if (!loadView(imagePath, image)) return 2;
    Views views = viewsOf(image, mode);
    if (factor > 1) {
        views.smoothed = shrunk(views.smoothed, factor);
        views.laplacian = shrunk(views.laplacian, factor);
        views.magnitude = shrunk(views.magnitude, factor);
    }
    const int width = views.smoothed.width, height = views.smoothed.height;
    if (3 * width > windowWidth || height > windowHeight) {
        std::fprintf(stderr, "the window is smaller than three %d x %d panes\n", width, height);
        return 1;
    }
    auto screen = [&](int x, int y) { return shot.at(windowX + x, windowY + y); };

    const std::string modeLine = "Mode: " + std::to_string(mode);
    const struct {
        const char* name;
        const View* view;
        const char* caption;
        bool modeLine;
    } panes[] = {
        {"input pane", &views.smoothed, "Input (Smoothed)", false},
        {"Laplacian pane", &views.laplacian, "Laplacian", true},
        {"magnitude pane", &views.magnitude, "Magnitude", false},
    };
    int failures = 0, paneX = 0;
    for (const auto& pane : panes) {
        std::vector<bool> painted(std::size_t(width) * height, false);
        drawText(*font, pane.caption, 1, height - captionLineHeight, width, height, painted);
        if (pane.modeLine)
            drawText(*font, modeLine.c_str(), 1, height - 2 * captionLineHeight, width, height,
                     painted);
        int mismatches = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::size_t i = std::size_t(y) * width + x;
                const int level = pane.view->pixels[i];
                const Rgb expected = painted[i] ? yellow : Rgb{level, level, level};
                const Rgb got = screen(paneX + x, y);
                if (got == expected) continue;
                if (mismatches++ == 0)
                    std::fprintf(stderr,
                                 "%s: first mismatch at (x %d, y %d): expected (%d, %d, %d)%s, "
                                 "got (%d, %d, %d)\n",
                                 pane.name, x, y, expected.r, expected.g, expected.b,
                                 painted[i] ? " (caption)" : "", got.r, got.g, got.b);
            }
        if (mismatches > 0) {
            std::fprintf(stderr, "%s: %d pixels differ (captions \"%s\"%s%s%s)\n", pane.name,
                         mismatches, pane.caption, pane.modeLine ? " and \"" : "",
                         pane.modeLine ? modeLine.c_str() : "", pane.modeLine ? "\"" : "");
            ++failures;
        }
        paneX += width;
    }
    // Beyond the panes the main window is cleared to black.
    int notBlack = 0;
    for (int y = 0; y < windowHeight; ++y)
        for (int x = 0; x < windowWidth; ++x)
            if ((x >= 3 * width || y >= height) && !(screen(x, y) == black)) ++notBlack;
    if (notBlack > 0) {
        std::fprintf(stderr, "%d pixels beyond the panes are not black\n", notBlack);
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}

// The header summary and, per mode, the Laplacian step's lines; the smoothing line once.
int console(const std::string& imagePath, const std::vector<int>& modes) {
    edgeview::Bmp header;
    View image;
    if (!header.read(imagePath.c_str()) || !loadView(imagePath, image)) return 2;
    std::printf(
        "===== Bmp =====\nWidth: %d pixels\nHeight: %d pixels\nBit Count: %d bits\n"
        "Data Size: %d bytes\n\nSmoothing: T ms\n",
        header.width, header.height, header.bitCount, header.dataSize);
    for (int mode : modes) {
        const Views views = viewsOf(image, mode);
        std::printf("Laplacian mode=%d: T ms\nMin Max: %lld, %lld\n\n", mode,
                    static_cast<long long>(views.minimum), static_cast<long long>(views.maximum));
    }
    return 0;
}

// The image repeated across and down to width x height (any size), as an 8-bit BMP file.
int tile(const std::string& in, const std::string& out, int width, int height) {
    View view;
    if (!loadView(in, view)) return 2;
    if (width <= 0 || height <= 0) return 2;
    std::vector<unsigned char> tiled;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            tiled.push_back(
                view.pixels[std::size_t(y % view.height) * view.width + x % view.width]);
    edgeview::Bmp writer;
    if (!writer.write(out.c_str(), width, -height, 1, tiled.data())) {
        std::fprintf(stderr, "%s: %s\n", out.c_str(), writer.lastError.c_str());
        return 2;
    }
    return 0;
}

int crop(const std::string& in, const std::string& out, int width, int height) {
    View view;
    if (!loadView(in, view)) return 2;
    if (width <= 0 || height <= 0 || width > view.width || height > view.height) {
        std::fprintf(stderr, "crop: %d x %d does not fit %d x %d\n", width, height, view.width,
                     view.height);
        return 2;
    }
    std::vector<unsigned char> cropped;
    for (int y = 0; y < height; ++y)
        cropped.insert(cropped.end(), view.pixels.begin() + std::size_t(y) * view.width,
                       view.pixels.begin() + std::size_t(y) * view.width + width);
    edgeview::Bmp writer;
    if (!writer.write(out.c_str(), width, -height, 1, cropped.data())) {
        std::fprintf(stderr, "%s: %s\n", out.c_str(), writer.lastError.c_str());
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "crop" && argc == 6)
        return crop(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    if (command == "tile" && argc == 6)
        return tile(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    if (command == "check" && (argc == 9 || argc == 10))
        return check(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                     std::atoi(argv[6]), argv[7], std::atoi(argv[8]),
                     argc == 10 ? std::max(1, std::atoi(argv[9])) : 1);
    if (command == "console" && argc >= 4) {
        std::vector<int> modes;
        for (int i = 3; i < argc; ++i)
            modes.push_back(std::atoi(argv[i]));
        return console(argv[2], modes);
    }
    std::fprintf(stderr,
                 "usage: e2e_screen crop IN OUT WIDTH HEIGHT\n"
                 "       e2e_screen tile IN OUT WIDTH HEIGHT\n"
                 "       e2e_screen check SHOT.xwd X Y WIDTH HEIGHT IMAGE.bmp MODE [FACTOR]\n"
                 "       e2e_screen console IMAGE.bmp MODE...\n");
    return 2;
}
