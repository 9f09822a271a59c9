// Helper of the viewer's end-to-end test.
//
//   e2e_screen crop IN.bmp OUT.bmp WIDTH HEIGHT
//       writes the top-left WIDTH x HEIGHT pixels of an 8-bit image as an 8-bit BMP file.
//   e2e_screen tile IN.bmp OUT.bmp WIDTH HEIGHT
//       writes an 8-bit image repeated across and down to WIDTH x HEIGHT.
//   e2e_screen photo IN.bmp OUT.bmp
//       writes a 6000 x 4000 test photograph: the image enlarged smoothly, crossed by
//       one-pixel lines that box means would wash out.
//   e2e_screen views IMAGE.bmp MODE DIR
//       writes the three views of IMAGE in MODE as DIR/smoothed.bmp, laplacian.bmp and
//       magnitude.bmp (for check, so a large picture is computed once).
//   e2e_screen check SHOT.xwd X Y WIDTH HEIGHT IMAGE.bmp|DIR MODE [OPTIONS]
//       checks the window at (X, Y) of WIDTH x HEIGHT in an xwd screenshot: three panes side
//       by side at the top-left, each equal pixel for pixel to its view of IMAGE in MODE (or
//       the views in DIR) with the captions drawn over it in yellow, and black beyond the
//       panes. OPTIONS: --shrink K (each pane's view shrunk by K: box means, the value
//       farthest from 127, box maxima), --zoom Z, --origin OX OY (the picture's top-left in
//       pane pixels), --pane W H (the panes' size; by default the shrunk image's),
//       --backed (captions on black, the scale "Z:K" under the input pane's), --pointer
//       PANE PX PY (the readout of the pixel under it, at the foot of that pane).
//       The views come from the tests' own computation of the pipeline, the captions'
//       pixels from freeglut's 8x13 font, so both the images and the exact caption texts
//       ("Mode: 2", the readout's numbers) are checked.
//   e2e_screen console IMAGE.bmp MODE...
//       prints the console the viewer should print for IMAGE when its Laplacian step runs
//       in the given modes, timings shown as "T".
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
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

// A view shrunk by factor, box by box (cut at the edges), by its pane's rule: the mean
// rounded half up; the value farthest from 127, the first in reading order on a tie; the
// largest value.
enum class Rule { Mean, Farthest, Maximum };
View shrunk(const View& view, int factor, Rule rule) {
    View out;
    out.width = (view.width + factor - 1) / factor;
    out.height = (view.height + factor - 1) / factor;
    for (int top = 0; top < view.height; top += factor)
        for (int left = 0; left < view.width; left += factor) {
            long sum = 0, count = 0;
            int best = -1;
            for (int y = top; y < std::min(top + factor, view.height); ++y)
                for (int x = left; x < std::min(left + factor, view.width); ++x, ++count) {
                    const int v = view.pixels[std::size_t(y) * view.width + x];
                    sum += v;
                    if (best < 0 || (rule == Rule::Maximum && v > best) ||
                        (rule == Rule::Farthest && std::abs(v - 127) > std::abs(best - 127)))
                        best = v;
                }
            out.pixels.push_back(rule == Rule::Mean
                                     ? static_cast<unsigned char>((2 * sum + count) / (2 * count))
                                     : static_cast<unsigned char>(best));
        }
    return out;
}

long floorDiv(long a, long b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

struct Options {
    int shrink = 1, zoom = 1;
    long originX = 0, originY = 0;
    int paneWidth = 0, paneHeight = 0;
    bool backed = false;
    int pointerPane = -1, pointerX = 0, pointerY = 0;
};

// The image pixel under pane pixel (x, y): at a shrink, the middle of the box.
bool pixelUnder(const Options& o, int width, int height, int x, int y, int& ix, int& iy) {
    auto along = [&](long at, long origin, int side, int& out) {
        if (o.shrink > 1) {
            const long first = (at - origin) * o.shrink;
            if (at < origin || first >= side) return false;
            out = static_cast<int>((first + std::min<long>(side, first + o.shrink) - 1) / 2);
            return true;
        }
        const long pixel = floorDiv(at - origin, o.zoom);
        out = static_cast<int>(pixel);
        return pixel >= 0 && pixel < side;
    };
    return along(x, o.originX, width, ix) && along(y, o.originY, height, iy);
}

// The readout, from the smoothed view and the mode's kernel written out once more.
std::string readout(const View& smoothed, int mode, int x, int y) {
    const int kernels[3][9] = {{0, 1, 0, 1, -4, 1, 0, 1, 0},
                               {0, -1, 0, -1, 4, -1, 0, -1, 0},
                               {1, 1, 1, 1, -8, 1, 1, 1, 1}};
    const int* k = kernels[mode == 2 ? 1 : mode == 3 ? 2 : 0];
    int sum = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (x + dx >= 0 && x + dx < smoothed.width && y + dy >= 0 && y + dy < smoothed.height)
                sum += k[(dy + 1) * 3 + dx + 1] *
                       smoothed.pixels[std::size_t(y + dy) * smoothed.width + x + dx];
    return "x " + std::to_string(x) + " y " + std::to_string(y) + "  input " +
           std::to_string(smoothed.pixels[std::size_t(y) * smoothed.width + x]) + "  Laplacian " +
           std::to_string(sum) + "  magnitude " + std::to_string(std::min(std::abs(sum), 255));
}

bool loadViews(const std::string& path, int mode, Views& views) {
    if (path.size() > 4 && path.substr(path.size() - 4) == ".bmp") {
        View image;
        if (!loadView(path, image)) return false;
        views = viewsOf(image, mode);
        return true;
    }
    return loadView(path + "/smoothed.bmp", views.smoothed) &&
           loadView(path + "/laplacian.bmp", views.laplacian) &&
           loadView(path + "/magnitude.bmp", views.magnitude);
}

int check(const std::string& shotPath, int windowX, int windowY, int windowWidth, int windowHeight,
          const std::string& imagePath, int mode, Options o) {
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
    Views views;
    if (!loadViews(imagePath, mode, views)) return 2;
    const int imageWidth = views.smoothed.width, imageHeight = views.smoothed.height;
    View drawn[3] = {views.smoothed, views.laplacian, views.magnitude};
    if (o.shrink > 1) {
        const Rule rules[3] = {Rule::Mean, Rule::Farthest, Rule::Maximum};
        for (int i = 0; i < 3; ++i)
            drawn[i] = shrunk(drawn[i], o.shrink, rules[i]);
    }
    const int width = o.paneWidth > 0 ? o.paneWidth : drawn[0].width;
    const int height = o.paneHeight > 0 ? o.paneHeight : drawn[0].height;
    if (3 * width > windowWidth || height > windowHeight) {
        std::fprintf(stderr, "the window is smaller than three %d x %d panes\n", width, height);
        return 1;
    }
    auto screen = [&](int x, int y) { return shot.at(windowX + x, windowY + y); };

    const std::string modeLine = "Mode: " + std::to_string(mode);
    const std::string scaleLine = std::to_string(o.zoom) + ":" + std::to_string(o.shrink);
    const struct {
        const char* name;
        const char* caption;
        const std::string* second;
    } panes[] = {
        {"input pane", "Input (Smoothed)", o.backed ? &scaleLine : nullptr},
        {"Laplacian pane", "Laplacian", &modeLine},
        {"magnitude pane", "Magnitude", nullptr},
    };
    std::string readoutLine;
    int readX = 0, readY = 0;
    if (o.pointerPane >= 0 &&
        pixelUnder(o, imageWidth, imageHeight, o.pointerX, o.pointerY, readX, readY))
        readoutLine = readout(views.smoothed, mode, readX, readY);
    int failures = 0;
    for (int p = 0; p < 3; ++p) {
        const auto& pane = panes[p];
        // 0: picture, 1: backing, 2: text.
        std::vector<unsigned char> paint(std::size_t(width) * height, 0);
        auto caption = [&](const std::string& text, int x, int y, bool backed) {
            std::vector<bool> painted(paint.size(), false);
            drawText(*font, text.c_str(), x, y, width, height, painted);
            for (int row = y - 2; backed && row <= y + captionLineHeight - 3; ++row)
                for (int column = x - 1; column <= x + 8 * int(text.size()); ++column)
                    if (row >= 0 && row < height && column >= 0 && column < width)
                        paint[std::size_t(height - 1 - row) * width + column] = 1;
            for (std::size_t i = 0; i < painted.size(); ++i)
                if (painted[i]) paint[i] = 2;
        };
        caption(pane.caption, 1, height - captionLineHeight, o.backed);
        if (pane.second != nullptr)
            caption(*pane.second, 1, height - 2 * captionLineHeight, o.backed);
        if (p == o.pointerPane && !readoutLine.empty()) caption(readoutLine, 1, 3, true);
        const View& view = drawn[p];
        const int zoom = o.shrink > 1 ? 1 : o.zoom;
        int mismatches = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::size_t i = std::size_t(y) * width + x;
                const long vx = floorDiv(x - o.originX, zoom), vy = floorDiv(y - o.originY, zoom);
                Rgb expected = black;
                if (vx >= 0 && vy >= 0 && vx < view.width && vy < view.height) {
                    const int level = view.pixels[std::size_t(vy) * view.width + vx];
                    expected = {level, level, level};
                }
                if (paint[i] == 1) expected = black;
                if (paint[i] == 2) expected = yellow;
                const Rgb got = screen(p * width + x, y);
                if (got == expected) continue;
                if (mismatches++ == 0)
                    std::fprintf(stderr,
                                 "%s: first mismatch at (x %d, y %d): expected (%d, %d, %d)%s, "
                                 "got (%d, %d, %d)\n",
                                 pane.name, x, y, expected.r, expected.g, expected.b,
                                 paint[i] == 2 ? " (caption)" : "", got.r, got.g, got.b);
            }
        if (mismatches > 0) {
            std::fprintf(stderr, "%s: %d pixels differ (captions \"%s\"%s%s%s%s%s)\n", pane.name,
                         mismatches, pane.caption, pane.second ? " and \"" : "",
                         pane.second ? pane.second->c_str() : "", pane.second ? "\"" : "",
                         p == o.pointerPane ? ", readout " : "",
                         p == o.pointerPane ? readoutLine.c_str() : "");
            ++failures;
        }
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

bool writeGray(const std::string& out, const View& view) {
    edgeview::Bmp writer;
    if (!writer.write(out.c_str(), view.width, -view.height, 1, view.pixels.data())) {
        std::fprintf(stderr, "%s: %s\n", out.c_str(), writer.lastError.c_str());
        return false;
    }
    return true;
}

int writeViews(const std::string& in, int mode, const std::string& dir) {
    View image;
    if (!loadView(in, image)) return 2;
    const Views v = viewsOf(image, mode);
    return writeGray(dir + "/smoothed.bmp", v.smoothed) &&
                   writeGray(dir + "/laplacian.bmp", v.laplacian) &&
                   writeGray(dir + "/magnitude.bmp", v.magnitude)
               ? 0
               : 2;
}

// The image enlarged to 6000 x 4000 by bilinear steps, with a one-pixel line of 0 every 97
// columns and of 255 every 89 rows.
int photo(const std::string& in, const std::string& out) {
    View image;
    if (!loadView(in, image)) return 2;
    View big{{}, 6000, 4000};
    big.pixels.resize(std::size_t(big.width) * big.height);
    for (int y = 0; y < big.height; ++y)
        for (int x = 0; x < big.width; ++x) {
            const double fx = (x + 0.5) * image.width / big.width - 0.5;
            const double fy = (y + 0.5) * image.height / big.height - 0.5;
            const int x0 = std::clamp(int(std::floor(fx)), 0, image.width - 1);
            const int y0 = std::clamp(int(std::floor(fy)), 0, image.height - 1);
            const int x1 = std::min(x0 + 1, image.width - 1),
                      y1 = std::min(y0 + 1, image.height - 1);
            const double ax = std::clamp(fx - x0, 0.0, 1.0), ay = std::clamp(fy - y0, 0.0, 1.0);
            auto at = [&](int px, int py) {
                return image.pixels[std::size_t(py) * image.width + px];
            };
            const double v = (1 - ay) * ((1 - ax) * at(x0, y0) + ax * at(x1, y0)) +
                             ay * ((1 - ax) * at(x0, y1) + ax * at(x1, y1));
            unsigned char level = static_cast<unsigned char>(v + 0.5);
            if (x % 97 == 50) level = 0;
            if (y % 89 == 40) level = 255;
            big.pixels[std::size_t(y) * big.width + x] = level;
        }
    return writeGray(out, big) ? 0 : 2;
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
    if (command == "photo" && argc == 4) return photo(argv[2], argv[3]);
    if (command == "views" && argc == 5) return writeViews(argv[2], std::atoi(argv[3]), argv[4]);
    if (command == "check" && argc >= 9) {
        Options o;
        for (int i = 9; i < argc; ++i) {
            const std::string option = argv[i];
            auto number = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
            if (option == "--shrink") {
                o.shrink = std::max(1, number());
            } else if (option == "--zoom") {
                o.zoom = std::max(1, number());
            } else if (option == "--origin") {
                o.originX = number();
                o.originY = number();
            } else if (option == "--pane") {
                o.paneWidth = number();
                o.paneHeight = number();
            } else if (option == "--backed") {
                o.backed = true;
            } else if (option == "--pointer") {
                o.pointerPane = number();
                o.pointerX = number();
                o.pointerY = number();
            } else {
                std::fprintf(stderr, "check: unknown option %s\n", option.c_str());
                return 2;
            }
        }
        return check(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                     std::atoi(argv[6]), argv[7], std::atoi(argv[8]), o);
    }
    if (command == "console" && argc >= 4) {
        std::vector<int> modes;
        for (int i = 3; i < argc; ++i)
            modes.push_back(std::atoi(argv[i]));
        return console(argv[2], modes);
    }
    std::fprintf(stderr,
                 "usage: e2e_screen crop IN OUT WIDTH HEIGHT\n"
                 "       e2e_screen tile IN OUT WIDTH HEIGHT\n"
                 "       e2e_screen photo IN OUT\n"
                 "       e2e_screen views IMAGE.bmp MODE DIR\n"
                 "       e2e_screen check SHOT.xwd X Y WIDTH HEIGHT IMAGE.bmp|DIR MODE [OPTIONS]\n"
                 "       e2e_screen console IMAGE.bmp MODE...\n");
    return 2;
}
