// edgetool info FILE...: the header summary of each BMP file.
#include <cstdio>
#include <cstring>
#include <iostream>

#include "bmp/Bmp.h"
#include "cli/commands.h"
#include "cli/common.h"

namespace edgeview::cli {
namespace {

void printInfoUsage(std::FILE* stream) {
    std::fprintf(stream,
                 "usage: edgetool info FILE...\n"
                 "\n"
                 "Reads each BMP file and prints its header summary (width, height, bit count,\n"
                 "data size). With several files each summary follows a line 'FILE:'.\n"
                 "A file that cannot be read is reported as 'FILE: reason' on standard error.\n"
                 "Exit status: 0 all read, 1 any file failed, 2 usage error.\n");
}

}  // namespace

int runInfo(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        if (isHelp(argv[i])) {
            printInfoUsage(stdout);
            return kExitOk;
        }
    }
    if (argc == 0) {
        std::fprintf(stderr,
                     "edgetool info: no FILE given\n"
                     "usage: edgetool info FILE...\n");
        return kExitUsage;
    }
    int status = kExitOk;
    for (int i = 0; i < argc; ++i) {
        Bmp image;
        if (!image.read(argv[i])) {
            std::cout << std::flush;
            std::fprintf(stderr, "%s: %s\n", argv[i], image.lastError.c_str());
            status = kExitFailure;
            continue;
        }
        if (argc > 1) std::cout << argv[i] << ":\n";
        image.printHeader();
    }
    return status;
}

}  // namespace edgeview::cli
