#pragma once

// Bmp::read over the byte input the image-file reader holds, for a file that can seek.
#include <cstddef>
#include <cstdint>
#include <string>

#include <edgeview/bmp/Bmp.h>
#include <edgeview/runtime/byte_input.h>

namespace edgeview {

// The same checks and messages as Bmp::read after it opens the file; the input is read at
// offsets (canReadAt) and its size tells the file's length. One that cannot seek or tell its
// size is refused with "Failed to read the BMP file.".
bool readBmp(Input& input, Bmp& image);

// For a file read from a stream, from its first bytes (at least 70, or all the stream holds):
// false when the header alone refuses it (the signature, the bit count, the compression; error
// says why, as Bmp::read would), else true with the bytes the reader needs at most: the
// headers and the stored rows of an uncompressed file (what follows them is never used), -1
// for all of the stream (RLE8, or a header the reader will refuse).
bool bmpStreamBytes(const std::uint8_t* first, std::size_t length, std::int64_t& needed,
                    std::string& error);

}  // namespace edgeview
