// edgetool: the imaging library on the command line, for scripts and machines with no display.
#include <cstdio>
#include <cstring>

#include "cli/commands.h"
#include "cli/common.h"

namespace {

struct Command {
    const char* name;
    const char* synopsis;
    int (*run)(int argc, char** argv);
};

constexpr Command kCommands[] = {
    {"info", "FILE...                 print the header summary of each BMP file",
     edgeview::cli::runInfo},
    {"convert", "IN OUT [--channels 1|3|4] [--top-down]   rewrite a BMP file",
     edgeview::cli::runConvert},
    {"laplacian", "IN [--mode 1|2|3] [--out DIR]   the viewer's pipeline without a window",
     edgeview::cli::runLaplacian},
    {"gradient", "IN --out DIR            central-difference gradient images",
     edgeview::cli::runGradient},
};

void printUsage(std::FILE* stream) {
    std::fprintf(stream, "usage: edgetool COMMAND [ARGS...]\n\ncommands:\n");
    for (const Command& command : kCommands)
        std::fprintf(stream, "  %-10s %s\n", command.name, command.synopsis);
    std::fprintf(stream, "\n'edgetool COMMAND --help' describes a command.\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        printUsage(stderr);
        return edgeview::cli::kExitUsage;
    }
    if (edgeview::cli::isHelp(argv[1])) {
        printUsage(stdout);
        return edgeview::cli::kExitOk;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("edgetool %s\n", EDGEVIEW_VERSION);
        return edgeview::cli::kExitOk;
    }
    for (const Command& command : kCommands)
        if (std::strcmp(argv[1], command.name) == 0) return command.run(argc - 2, argv + 2);
    std::fprintf(stderr, "edgetool: unknown command '%s'\n", argv[1]);
    printUsage(stderr);
    return edgeview::cli::kExitUsage;
}
