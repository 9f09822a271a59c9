// edgetool info FILE...: the summary of each BMP, PNG or JPEG file.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>

#include <edgeview/app/out_of_memory.h>
#include <edgeview/bmp/Bmp.h>
#include <edgeview/imageio/ImageFile.h>
#include <edgeview/runtime/quoting.h>
#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/common.h"

namespace edgeview::cli {

const CommandHelp kInfoHelp = {
    "info", "FILE...",
    "Reads each BMP, PNG or JPEG file (told by its first bytes) and prints its\n"
    "summary: for BMP files the header summary (width, height, bit count,\n"
    "data size), for PNG and JPEG files the format, width, height, channels as read\n"
    "and how the file stores them, with the EXIF orientation when there is one (the\n"
    "size is the stored one); of a PNG or JPEG file only the header is read.\n"
    "FILE '-' is standard input. With several files each summary follows a line\n"
    "'FILE:'. A file that cannot be read is reported on standard error as\n"
    "'edgetool info: FILE: reason', and the next file is read.\n",
    nullptr, "0 all read, 1 any file failed, 2 usage error."};

// Files are taken in command-line order, and a failed one does not stop the rest. With A and C
// readable and B not, A and C are summarised, B gets a message, and the returned status is B's
// failure.
int runInfo(int argc, char** argv) {
    CommandLine line;
    std::string error;
    if (!parseCommandLine(argc, argv, {}, line, error)) return usageError(kInfoHelp, error);
    if (line.help) {
        printHelp(kInfoHelp, stdout);
        return kExitOk;
    }
    if (line.files.empty()) return usageError(kInfoHelp, "no FILE given");
    // Only a failure assigns this again, so a later good file cannot turn the result back into
    // success.
    int status = kExitOk;
    for (const char* name : line.files) {
        // The header alone: BMP files keep the reader's summary, whatever depth it takes.
        ImageFile file;
        bool read = false;
        // Caught inside the loop: read stays false, so running out of memory counts against this
        // file alone and the next is still tried.
        try {
            read = readInput(name, file, error, true);
        } catch (const std::bad_alloc&) {
            error = outOfMemoryMessage(name, {0, 1});
        }
        if (!read) {
            // Earlier summaries go out before the error message, keeping the two streams in order
            // when they share a terminal.
            std::cout << std::flush;
            status = failure(kInfoHelp, quotedFileName(name) + ": " + error);
            continue;
        }
        // Comes after the read succeeded, so a failed file leaves no heading without a summary.
        if (line.files.size() > 1) std::cout << name << ":\n";
        std::cout << imageSummary(file) << std::flush;
    }
    return status;
}

}  // namespace edgeview::cli
