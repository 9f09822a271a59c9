// The PNG filter and level choice, measured on the pictures edgetool writes: for each 8-bit
// BMP named, the encode time (median of RUNS, all threads) and the file size of every fixed
// filter and libpng's per-row heuristic at levels 4 and 6 (level 1 codes runs only), of the
// heuristic at levels 0 to 9, and of libpng's own writer at its defaults (one zlib stream, one
// thread), as a markdown table.
//   edgeview_png_filters RUNS FILE.bmp...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <edgeview/bmp/Bmp.h>
#include <edgeview/imageio/ImageFile.h>
#include <edgeview/imageio/png_encoder.h>

namespace {

using edgeview::imageio::PngFilter;

struct Setting {
    // Null for the heuristic's rows, whose label main() builds from the level.
    const char* name;
    PngFilter filter;
    int level;
    // When set, main() calls libpng's writer and ignores filter and level.
    bool libpng = false;
};

// Needs runs to be at least 1, since the middle element of an empty list is read otherwise. An
// even count gives the upper of the two middle times: with 4 runs, times[2], the third smallest.
double medianSeconds(int runs, const auto& encode) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        encode();
        times.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: edgeview_png_filters RUNS FILE.bmp...\n");
        return 2;
    }
    // atoi gives 0 for text that is not a number, which becomes one run here.
    const int runs = std::max(1, std::atoi(argv[1]));
    // With levels 4 and 6 from the first two groups, the last four entries give Average every
    // level from 1 to 6.
    std::vector<Setting> settings = {
        {"None, 4", PngFilter::None, 4},
        {"Sub, 4", PngFilter::Sub, 4},
        {"Up, 4", PngFilter::Up, 4},
        {"Average, 4", PngFilter::Average, 4},
        {"Paeth, 4", PngFilter::Paeth, 4},
        {"None, 6", PngFilter::None, 6},
        {"Sub, 6", PngFilter::Sub, 6},
        {"Up, 6", PngFilter::Up, 6},
        {"Average, 6", PngFilter::Average, 6},
        {"Paeth, 6", PngFilter::Paeth, 6},
        {"Average, 1 (runs only)", PngFilter::Average, 1},
        {"Average, 2", PngFilter::Average, 2},
        {"Average, 3", PngFilter::Average, 3},
        {"Average, 5", PngFilter::Average, 5},
    };
    for (int level = 0; level <= 9; ++level)
        settings.push_back({nullptr, PngFilter::Adaptive, level});
    settings.push_back({"libpng's writer, defaults", PngFilter::Adaptive, 6, true});

    std::printf("| picture | filter, level | time (ms) | size (bytes) | / libpng |\n");
    std::printf("|---|---|---|---|---|\n");
    // Pictures start at the third argument. The first one that fails to load ends the program with
    // status 1, after the rows of the earlier pictures are printed.
    for (int f = 2; f < argc; ++f) {
        edgeview::Bmp bmp;
        edgeview::Image image;
        std::string error;
        // A failed read skips the conversion and leaves error empty, so printing both messages
        // shows whichever step failed.
        if (!bmp.read(argv[f]) || !edgeview::imageFromBmp(bmp, image, error)) {
            std::fprintf(stderr, "%s: %s%s\n", argv[f], bmp.lastError.c_str(), error.c_str());
            return 1;
        }
        std::vector<std::uint8_t> bytes;
        edgeview::imageio::encodePngLibpng(image.data(), image.width(), image.height(),
                                           image.channels(), bytes, error);
        // Taken before the loop, because the encodes below reuse bytes for their own output.
        const double reference = static_cast<double>(bytes.size());
        std::string name = argv[f];
        // Without a slash rfind returns npos, and npos + 1 wraps to 0, which keeps the whole name.
        // For "pics/a.bmp" the slash is at 4, so the name starts at 5: "a.bmp".
        name = name.substr(name.rfind('/') + 1);
        for (const Setting& setting : settings) {
            // Every run encodes the same picture with the same setting, so the size printed below
            // is read from what the last run left in bytes.
            const double seconds = medianSeconds(runs, [&] {
                if (setting.libpng) {
                    edgeview::imageio::encodePngLibpng(image.data(), image.width(), image.height(),
                                                       image.channels(), bytes, error);
                    return;
                }
                // Made anew for each encode; settings other than filter and level keep their
                // defaults.
                edgeview::imageio::PngSettings png;
                png.filter = setting.filter;
                png.level = setting.level;
                edgeview::imageio::encodePngStrips(
                    image.data(), image.width(), image.height(), image.channels(),
                    static_cast<std::size_t>(image.width()) * image.channels(), png, bytes, error);
            });
            const std::string label = setting.name != nullptr
                                          ? setting.name
                                          : "heuristic, " + std::to_string(setting.level) +
                                                (setting.level == 1 ? " (runs only)" : "");
            // The last column is this size over that of libpng's writer for the same picture:
            // 0.900 means a file 10% smaller.
            std::printf("| %s | %s | %.1f | %zu | %.3f |\n", name.c_str(), label.c_str(),
                        seconds * 1e3, bytes.size(), static_cast<double>(bytes.size()) / reference);
        }
    }
    return 0;
}
