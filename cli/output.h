#pragma once

// The files a command writes, written all or none.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <edgeview/runtime/image.h>

namespace edgeview::cli {

// One file to write: its encoded bytes and its path; "-" is standard output.
struct Output {
    std::string path;
    std::vector<std::uint8_t> bytes;
    // Rows written after bytes as they stand, each followed by rowPadding zero bytes, the last
    // row first when bottomUp: a picture stored without a copy of its pixels. rowsOwner keeps
    // them alive as long as the output (empty when something else does).
    ImageView<const std::uint8_t> rows;
    int rowPadding = 0;
    bool bottomUp = false;
    std::shared_ptr<const void> rowsOwner;

    // Everything the file holds, bytes and rows, in one buffer (for checks).
    std::vector<std::uint8_t> contents() const;
};

// Writes every output or none, and on failure sets error to a message naming the path.
// - A new or regular file is written to an exclusive temporary beside it, flushed to disk,
//   and renamed into place only when every output is complete; a replaced file keeps its
//   permission bits (and owner when that can be kept).
// - A symbolic link is followed: its target is replaced and the link stays. A link to
//   nothing is refused.
// - A character device or FIFO (and "-") is written directly, once every file is complete;
//   a directory, block device or socket is refused.
// - Every path is checked before anything is written, and again before the first rename. If
//   a rename fails, the files renamed before it are put back as they were (each replaced
//   file is kept under a hard link, or moved aside where links are not possible) and the
//   new ones removed. No temporary stays behind.
// - Each directory renamed into is locked (flock) from before the planning through the last
//   rename, so runs into one directory write their sets one after the other.
// - SIGINT, SIGTERM, SIGHUP and SIGPIPE while it runs take everything back as a failure would,
//   then end the process by the signal. Memory running out does the same, then the
//   std::bad_alloc goes on to the caller.
// - Names are made relative to their open directory: any path the system accepts works.
// When createDirectory is not empty, it (and its missing parents) is made first; the
// directories made are removed again when the outputs are not written. One call at a time.
bool writeOutputs(const std::vector<Output>& outputs, std::string& error,
                  const std::string& createDirectory = {});

// The output's bytes, then its rows, through short writes and interruptions; false with errno
// set.
bool writeOutputTo(int fd, const Output& output);

// An Output of BMP bytes (what Bmp::write stores); false with error set when the image
// cannot be encoded.
bool bmpOutput(const std::string& path, int width, int height, int channels,
               const unsigned char* pixels, std::vector<Output>& outputs, std::string& error);
// An 8-bit gray BMP Output that stores the view's rows as they stand (top to bottom in the file
// when topDown), kept alive by owner; the same refusals.
bool bmpOutput(const std::string& path, ImageView<const std::uint8_t> gray, bool topDown,
               std::shared_ptr<const void> owner, std::vector<Output>& outputs, std::string& error);

}  // namespace edgeview::cli
