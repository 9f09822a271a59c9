#include "cli/common.h"

#include <cstring>

#include "imageio/ImageFile.h"

namespace edgeview::cli {

bool isHelp(const char* argument) {
    return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0;
}

bool toGray(const Bmp& image, std::vector<std::uint8_t>& gray, std::string& error) {
    Image pixels;
    return imageFromBmp(image, pixels, error) && edgeview::toGray(pixels, gray, error);
}

std::string joinPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    if (directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

}  // namespace edgeview::cli
