/*
 * Turns pixels into BMP bytes held in memory and hands collected outputs to the library's writer.
 * bmpOutput just appends to the caller's list; files are written when that list is passed to
 * writeOutputs.
 */
#include "cli/output.h"

#include <utility>

#include <edgeview/bmp/Bmp.h>

namespace edgeview::cli {

bool writeOutputs(const std::vector<Output>& outputs, std::string& error,
                  const std::string& createDirectory) {
    WriteOptions options;
    options.createDirectory = createDirectory;
    options.guardSignals = true;
    return writeFiles(outputs, error, options);
}

bool bmpOutput(const std::string& path, int width, int height, int channels,
               const unsigned char* pixels, std::vector<Output>& outputs, std::string& error) {
    Output output;
    output.path = path;
    // Encoding precedes the append, so a refused image leaves outputs unchanged.
    if (!encodeBmp(width, height, channels, pixels, output.bytes, error)) {
        error = path + ": " + error;
        return false;
    }
    outputs.push_back(std::move(output));
    return true;
}

}  // namespace edgeview::cli
