// A gray BMP output whose rows are stored from the picture they are in, without a copy.
#include <utility>
#include <vector>

#include <edgeview/bmp/Bmp.h>
#include "cli/output.h"

namespace edgeview::cli {

// Encodes only the header and refers to the caller's rows, with a shared owner kept beside them;
// the output is appended after every check has passed, so a failure leaves outputs as it was.
bool bmpOutput(const std::string& path, ImageView<const std::uint8_t> gray, bool topDown,
               std::shared_ptr<const void> owner, std::vector<Output>& outputs,
               std::string& error) {
    Output output;
    output.path = path;
    if (gray.pixels == nullptr) {
        error = path + ": Pixel buffer is not specified (NULL pointer).";
        return false;
    }
    // BMP marks top-down rows by a negative height: 480 rows become -480.
    if (gray.channels != 1 || !encodeBmpHeader(gray.width, topDown ? -gray.height : gray.height, 1,
                                               output.bytes, output.rowPadding, error)) {
        // With the wrong channel count the header call was skipped, so no reason has been written
        // yet.
        if (gray.channels != 1) error = "the rows of a BMP stored as they stand are gray";
        error = path + ": " + error;
        return false;
    }
    output.rows = gray;
    output.bottomUp = !topDown;
    output.rowsOwner = std::move(owner);
    outputs.push_back(std::move(output));
    return true;
}

}  // namespace edgeview::cli
