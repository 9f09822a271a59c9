#pragma once

// The files a command writes, written all or none through the library's writer.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <edgeview/imageio/file_output.h>
#include <edgeview/runtime/image.h>

namespace edgeview::cli {

using Output = FileOutput;

// writeFiles with the signals guarded: an interrupted command leaves nothing behind.
bool writeOutputs(const std::vector<Output>& outputs, std::string& error,
                  const std::string& createDirectory = {});

// An Output of BMP bytes (what Bmp::write stores); false with error set when the image
// cannot be encoded.
bool bmpOutput(const std::string& path, int width, int height, int channels,
               const unsigned char* pixels, std::vector<Output>& outputs, std::string& error);
// An 8-bit gray BMP Output that stores the view's rows as they stand (top to bottom in the file
// when topDown), kept alive by owner; the same refusals.
bool bmpOutput(const std::string& path, ImageView<const std::uint8_t> gray, bool topDown,
               std::shared_ptr<const void> owner, std::vector<Output>& outputs, std::string& error);

}  // namespace edgeview::cli
