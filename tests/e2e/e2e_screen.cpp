// Helper of the viewer's end-to-end test.
//
//   e2e_screen crop IN.bmp OUT.bmp WIDTH HEIGHT
//       writes the top-left WIDTH x HEIGHT pixels of an 8-bit image as an 8-bit BMP file.
//   e2e_screen check SHOT.xwd X Y WIDTH HEIGHT VIEWS_DIR
//       checks the window at (X, Y) of WIDTH x HEIGHT in an xwd screenshot: three panes of the
//       image's size side by side at the top-left, each equal byte for byte to the view in
//       VIEWS_DIR (smoothed.bmp, laplacian.bmp, magnitude.bmp) except where yellow caption
//       pixels cover it; the captions where the viewer puts them; black beyond the panes.
//       Prints "mode-line SIGNATURE", a digest of the mode line's yellow pixels.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bmp/Bmp.h"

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
        std::fprintf(stderr, "%s: %s\n", path.c_str(), image.lastError.c_str());
        return false;
    }
    view.width = image.width;
    view.height = image.height;
    view.pixels.assign(image.filePixels.begin(),
                       image.filePixels.begin() + std::size_t(image.width) * image.height);
    return true;
}

// Where the 8x13 captions may put yellow: a caption line at raster row imageHeight - 13 covers
// the top 16 rows of the pane; the mode line, 13 rows lower, the rows down to 29.
constexpr int captionRows = 16;
constexpr int modeLineRows = 30;
constexpr int glyphWidth = 8;

struct PaneSpec {
    const char* file;
    int captionLength;
    bool modeLine;
};
constexpr PaneSpec panes[] = {
    {"smoothed.bmp", 16, false},  // "Input (Smoothed)"
    {"laplacian.bmp", 9, true},   // "Laplacian", "Mode: N"
    {"magnitude.bmp", 9, false},  // "Magnitude"
};
constexpr int modeLineLength = 7;

int check(const std::string& shotPath, int windowX, int windowY, int windowWidth, int windowHeight,
          const std::string& viewsDir) {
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
    auto screen = [&](int x, int y) { return shot.at(windowX + x, windowY + y); };

    int failures = 0;
    std::uint64_t signature = 1469598103934665603ull;
    int paneX = 0;
    int imageWidth = 0, imageHeight = 0;
    for (const PaneSpec& pane : panes) {
        View view;
        if (!loadView(viewsDir + "/" + pane.file, view)) return 2;
        imageWidth = view.width;
        imageHeight = view.height;
        if (3 * view.width > windowWidth || view.height > windowHeight) {
            std::fprintf(stderr, "the window is smaller than three %d x %d panes\n", view.width,
                         view.height);
            return 1;
        }
        const int captionRight = 1 + glyphWidth * pane.captionLength + 1;
        const int modeRight = 1 + glyphWidth * modeLineLength + 1;
        int captionYellow = 0, modeYellow = 0, mismatches = 0;
        for (int y = 0; y < view.height; ++y)
            for (int x = 0; x < view.width; ++x) {
                const Rgb got = screen(paneX + x, y);
                const int level = view.pixels[std::size_t(y) * view.width + x];
                if (got == Rgb{level, level, level}) continue;
                const bool inCaption = y < captionRows && x < captionRight;
                const bool inModeLine =
                    pane.modeLine && y >= captionRows && y < modeLineRows && x < modeRight;
                if (got == yellow && (inCaption || inModeLine)) {
                    if (inCaption) ++captionYellow;
                    if (inModeLine) {
                        ++modeYellow;
                        signature = (signature ^ std::uint64_t(y * 64 + x)) * 1099511628211ull;
                    }
                    continue;
                }
                if (mismatches++ == 0)
                    std::fprintf(stderr,
                                 "%s: first mismatch at (x %d, y %d): expected %d, got (%d, %d, "
                                 "%d)\n",
                                 pane.file, x, y, level, got.r, got.g, got.b);
            }
        if (mismatches > 0) std::fprintf(stderr, "%s: %d pixels differ\n", pane.file, mismatches);
        // Each glyph of these captions sets more than 10 pixels.
        if (captionYellow < 10 * pane.captionLength) {
            std::fprintf(stderr, "%s: only %d yellow caption pixels\n", pane.file, captionYellow);
            ++failures;
        }
        if (pane.modeLine && modeYellow < 10 * modeLineLength) {
            std::fprintf(stderr, "%s: only %d yellow mode-line pixels\n", pane.file, modeYellow);
            ++failures;
        }
        failures += mismatches > 0;
        paneX += view.width;
    }
    // Beyond the panes the main window is cleared to black.
    int notBlack = 0;
    for (int y = 0; y < windowHeight; ++y)
        for (int x = 0; x < windowWidth; ++x)
            if ((x >= 3 * imageWidth || y >= imageHeight) && !(screen(x, y) == black)) ++notBlack;
    if (notBlack > 0) {
        std::fprintf(stderr, "%d pixels beyond the panes are not black\n", notBlack);
        ++failures;
    }
    std::printf("mode-line %016llx\n", static_cast<unsigned long long>(signature));
    return failures == 0 ? 0 : 1;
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
    if (command == "check" && argc == 8)
        return check(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                     std::atoi(argv[6]), argv[7]);
    std::fprintf(stderr,
                 "usage: e2e_screen crop IN OUT WIDTH HEIGHT\n"
                 "       e2e_screen check SHOT.xwd X Y WIDTH HEIGHT VIEWS_DIR\n");
    return 2;
}
