#pragma once

// Files written whole or not at all: the one writer of temporaries and renames that edgetool
// and the Python module share.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <edgeview/edgeview_export.h>
#include <edgeview/runtime/image.h>

namespace edgeview {

// One file to write: its path ("-" is standard output) and its bytes.
struct FileOutput {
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
    EDGEVIEW_API std::vector<std::uint8_t> contents() const;
};

struct WriteOptions {
    // Made first (with its missing parents) when not empty, and removed again when the
    // files are not written.
    std::string createDirectory;
    // Programs: while the call runs, SIGINT, SIGTERM, SIGHUP and SIGPIPE take everything
    // back as a failure would, then end the process by the signal. Off, the process's own
    // handlers stay (an interpreter's, say), and a signal that ends the process may leave a
    // temporary behind, never a half-written file.
    bool guardSignals = false;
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
// - Memory running out takes everything back, then the std::bad_alloc goes on to the caller.
// - Names are made relative to their open directory: any path the system accepts works.
// With guardSignals, one call at a time in a process. errorNumber, when given, gets the
// system's error number behind a failure (ENOENT, EACCES, EISDIR ...; 0 for a refusal of the
// writer's own, such as a file named twice), for callers that map it (Python's OSError).
EDGEVIEW_API bool writeFiles(const std::vector<FileOutput>& outputs, std::string& error,
                             const WriteOptions& options = {}, int* errorNumber = nullptr);

// One file, the same way.
EDGEVIEW_API bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                            std::string& error, int* errorNumber = nullptr);

}  // namespace edgeview
