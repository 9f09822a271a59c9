#pragma once

// What the programs say when memory runs out, instead of ending on an uncaught exception:
// "out of memory (the picture is W × H, about N MB needed)".
#include <string>

namespace edgeview {

// What a program's buffers take for one pixel: perPixel bytes, plus perChannel bytes for
// each channel the file decodes to.
struct MemoryUse {
    double perPixel = 0;
    double perChannel = 0;
};

// The width, height and decoded channels that a BMP, PNG or JPEG file's header declares, read
// from the header alone (a few bytes; nothing is decoded or allocated). False when the file
// cannot be read or declares no size.
bool readPictureSize(const char* path, int& width, int& height, int& channels);

// The message for the picture at path; "out of memory" alone when its size cannot be told.
std::string outOfMemoryMessage(const char* path, MemoryUse use);

}  // namespace edgeview
