#pragma once

#include <string>

#include <edgeview/app/pipeline.h>

namespace edgeview {

// Writes the three views as 8-bit gray BMP files NAME-smoothed.bmp, NAME-laplacian.bmp and
// NAME-magnitude.bmp (NAME: the picture's file name without its extension, "stdin" for
// standard input), all or none, through the library's writer (as edgetool writes): beside the picture, or in the
// working directory when that fails or the picture came from standard input. Prints where
// they went on standard output, or why they did not on standard error; false then.
bool saveViews(const Pipeline& pipeline, const std::string& picturePath);

}  // namespace edgeview
