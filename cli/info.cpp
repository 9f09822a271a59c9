// edgetool info FILE...: the summary of each BMP, PNG or JPEG file.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>

#include <edgeview/app/out_of_memory.h>
#include <edgeview/bmp/Bmp.h>
#include <edgeview/imageio/ImageFile.h>
#include <edgeview/runtime/quoting.h>
#include "cli/commands.h"
#include "cli/common.h"

namespace edgeview::cli {
namespace {

void printInfoUsage(std::FILE* stream) {
    std::fprintf(stream,
                 "usage: edgetool info FILE...\n"
                 "\n"
                 "Reads each BMP, PNG or JPEG file (told by its first bytes) and prints its\n"
                 "summary: for BMP files the header summary (width, height, bit count,\n"
                 "data size), for PNG and JPEG files the format, width, height, channels as read\n"
                 "and how the file stores them, with the EXIF orientation when there is one (the\n"
                 "size is the stored one); of a PNG or JPEG file only the header is read.\n"
                 "FILE '-' is standard input. With several files each summary follows a line\n"
                 "'FILE:'.\n"
                 "A file that cannot be read is reported as 'FILE: reason' on standard error.\n"
                 "Exit status: 0 all read, 1 any file failed, 2 usage error.\n");
}

}  // namespace

int runInfo(int argc, char** argv) {
    for (int i = 0; i < argc && !isEndOfOptions(argv[i]); ++i) {
        if (isHelp(argv[i])) {
            printInfoUsage(stdout);
            return kExitOk;
        }
    }
    // What follows a first "--" are files, whatever their names.
    for (int i = 0; i < argc; ++i) {
        if (!isEndOfOptions(argv[i])) continue;
        for (int j = i; j + 1 < argc; ++j)
            argv[j] = argv[j + 1];
        --argc;
        break;
    }
    if (argc == 0) {
        std::fprintf(stderr,
                     "edgetool info: no FILE given\n"
                     "usage: edgetool info FILE...\n");
        return kExitUsage;
    }
    int status = kExitOk;
    for (int i = 0; i < argc; ++i) {
        // The header alone: BMP files keep the reader's summary, whatever depth it takes.
        ImageFile file;
        std::string error;
        bool read = false;
        try {
            read = readInput(argv[i], file, error, true);
        } catch (const std::bad_alloc&) {
            error = outOfMemoryMessage(argv[i], {0, 1});
        }
        if (!read) {
            std::cout << std::flush;
            std::fprintf(stderr, "%s: %s\n", quotedFileName(argv[i]).c_str(), error.c_str());
            status = kExitFailure;
            continue;
        }
        if (argc > 1) std::cout << argv[i] << ":\n";
        std::cout << imageSummary(file) << std::flush;
    }
    return status;
}

}  // namespace edgeview::cli
