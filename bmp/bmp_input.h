#pragma once

// Bmp::read over the byte input the image-file reader holds, for a file that can seek.
#include <edgeview/bmp/Bmp.h>
#include <edgeview/runtime/byte_input.h>

namespace edgeview {

// The same checks and messages as Bmp::read after it opens the file; the input is read at
// offsets (canReadAt) and its size tells the file's length. One that cannot seek or tell its
// size is refused with "Failed to read the BMP file.".
bool readBmp(Input& input, Bmp& image);

}  // namespace edgeview
