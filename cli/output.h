#pragma once

// The files a command writes, written all or none through the library's writer.
#include <cstdint>
#include <string>
#include <vector>

#include <edgeview/imageio/file_output.h>

namespace edgeview::cli {

using Output = FileOutput;

// writeFiles with the signals guarded: an interrupted command leaves nothing behind.
bool writeOutputs(const std::vector<Output>& outputs, std::string& error,
                  const std::string& createDirectory = {});

// An Output of BMP bytes (what Bmp::write stores); false with error set when the image
// cannot be encoded.
bool bmpOutput(const std::string& path, int width, int height, int channels,
               const unsigned char* pixels, std::vector<Output>& outputs, std::string& error);

}  // namespace edgeview::cli
