// A program that knows edgeview only from its installed headers and library.
#include <cstdint>
#include <cstdio>
#include <string>

#include <edgeview/edgeview.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer SCRATCH.bmp\n");
        return 2;
    }
    edgeview::Stopwatch stopwatch;
    const std::uint8_t pixels[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::uint8_t out[9] = {};
    const float kernel[1] = {1.0f};
    std::int32_t dx[9], dy[9], magnitude[9];
    const bool convolved = edgeview::convolveImage(pixels, out, 3, 3, kernel, 1, 1) &&
                           edgeview::convolveSeparable(out, out, 3, 3, kernel, 1, kernel, 1);
    const bool gradient = edgeview::computeGradient32(pixels, 3, 3, dx, dy, nullptr) &&
                          edgeview::gradientMagnitude(dx, dy, 3, 3, magnitude);

    // A round trip through a file exercises the exported class: construction, copy, read.
    edgeview::Bmp writer;
    edgeview::Bmp reader;
    const bool written = writer.write(argv[1], 3, 3, 1, out);
    const bool read = reader.read(argv[1]);
    const edgeview::Bmp copy(reader);
    stopwatch.stop();
    if (!convolved || out[8] != 9 || !gradient || dx[4] != 2 || dy[4] != 6 || magnitude[4] != 6) {
        std::fprintf(stderr, "consumer: wrong filter results\n");
        return 1;
    }
    if (!written || !read || copy.width != 3 || copy.height != 3 || copy.filePixels.size() != 9 ||
        copy.filePixels[4] != 5 || stopwatch.elapsedSeconds() < 0.0) {
        std::fprintf(stderr, "consumer: BMP round trip failed: %s %s\n", writer.lastError.c_str(),
                     reader.lastError.c_str());
        return 1;
    }
    // A picture in the library's resident memory, filtered through a band of its view.
    edgeview::ImageBuffer<std::uint8_t> picture(3, 3);
    for (int i = 0; i < 9; ++i)
        picture.data()[i] = pixels[i];
    const edgeview::ImageView<const std::uint8_t> band = picture.view().rows(1, 3);
    std::uint8_t banded[6] = {};
    if (!edgeview::convolveImage(band.row(0), banded, band.width, band.height, kernel, 1, 1) ||
        banded[5] != 9) {
        std::fprintf(stderr, "consumer: wrong band of the picture\n");
        return 1;
    }
    // The library linked is the one the headers describe; the plain path can be chosen.
    edgeview::setVectorCode(false);
    if (std::string(edgeview::version()) != EDGEVIEW_VERSION_STRING || edgeview::vectorCode() ||
        std::string(edgeview::activeInstructionSet()) != "scalar" || edgeview::threadCount() < 1) {
        std::fprintf(stderr, "consumer: version %s, headers %s\n", edgeview::version(),
                     EDGEVIEW_VERSION_STRING);
        return 1;
    }
    std::printf("consumer ok\n");
    return 0;
}
