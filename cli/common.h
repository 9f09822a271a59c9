#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bmp/Bmp.h"

namespace edgeview::cli {

// True when the argument asks for help.
bool isHelp(const char* argument);

// The image as 8-bit gray: 8-bit images as they stand, 24- and 32-bit ones through the luma
// weights 0.299, 0.587, 0.114 (rounded to nearest). Other bit counts are refused.
bool toGray(const Bmp& image, std::vector<std::uint8_t>& gray, std::string& error);

// Joins a directory and a file name.
std::string joinPath(const std::string& directory, const std::string& name);

}  // namespace edgeview::cli
