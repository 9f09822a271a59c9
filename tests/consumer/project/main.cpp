#include <cstdio>

#include "app/Stopwatch.h"
#include "bmp/Bmp.h"
#include "filters/convolution.h"
#include "gradient/gradient.h"

int main() {
    edgeview::Stopwatch stopwatch;
    edgeview::Bmp image;
    const unsigned char pixels[4] = {1, 2, 3, 4};
    unsigned char out[4] = {};
    const float kernel[1] = {1.0f};
    const bool convolved = edgeview::convolveImage(pixels, out, 2, 2, kernel, 1, 1);
    std::int32_t dx[4], dy[4];
    const bool gradient = edgeview::computeGradient32(pixels, 2, 2, dx, dy, nullptr);
    stopwatch.stop();
    if (image.width != 0 || !convolved || out[3] != 4 || !gradient) return 1;
    std::printf("consumer ok\n");
    return 0;
}
