#include "cli/common.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

bool writeImages(const std::vector<OutputImage>& images, std::string& error) {
    std::vector<std::string> temporaries;
    auto discard = [&temporaries] {
        for (const std::string& t : temporaries)
            std::remove(t.c_str());
    };
    for (const OutputImage& image : images) {
        const std::string temporary =
            image.path + ".partial-" + std::to_string(static_cast<long>(getpid()));
        Bmp writer;
        temporaries.push_back(temporary);
        if (!writer.write(temporary.c_str(), image.width, image.height, image.channels,
                          image.pixels)) {
            error = image.path + ": " + writer.lastError;
            discard();
            return false;
        }
    }
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (std::rename(temporaries[i].c_str(), images[i].path.c_str()) != 0) {
            error = images[i].path + ": " + std::strerror(errno);
            // Files renamed so far stay: they are complete. The rest are removed.
            for (std::size_t j = i; j < temporaries.size(); ++j)
                std::remove(temporaries[j].c_str());
            return false;
        }
    }
    return true;
}

std::string joinPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    if (directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

}  // namespace edgeview::cli
