// edgetool: the imaging library on the command line, for scripts and machines with no display.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <edgeview/runtime/threads.h>
#include <edgeview/version.h>
#include "cli/commands.h"
#include "cli/common.h"

namespace {

struct Command {
    const char* name;
    const char* synopsis;
    int (*run)(int argc, char** argv);
};

constexpr Command kCommands[] = {
    {"info", "FILE...                 print the summary of each BMP, PNG or JPEG file",
     edgeview::cli::runInfo},
    {"convert", "IN OUT [--channels 1|3|4] [--format bmp|png] [--top-down]   rewrite as BMP or PNG",
     edgeview::cli::runConvert},
    {"laplacian", "IN [--mode 1|2|3] [--out DIR] [--format bmp|png]   the viewer's pipeline",
     edgeview::cli::runLaplacian},
    {"gradient", "IN --out DIR [--format bmp|png]   central-difference gradient images",
     edgeview::cli::runGradient},
};

void printUsage(std::FILE* stream) {
    std::fprintf(stream, "usage: edgetool COMMAND [ARGS...] [--threads N]\n\ncommands:\n");
    for (const Command& command : kCommands)
        std::fprintf(stream, "  %-10s %s\n", command.name, command.synopsis);
    std::fprintf(stream,
                 "\nEvery command takes --threads N: at most N threads (0: every hardware\n"
                 "thread, the default; 1: one thread). Without it EDGEVIEW_THREADS decides.\n"
                 "'--' ends the options: what follows are file names, even those starting\n"
                 "with '-'.\n"
                 "\n'edgetool COMMAND --help' describes a command.\n");
}

// Takes every --threads N (or --threads=N) out of the arguments, wherever it stands, so that
// each command sees only its own; the last one counts. Returns false, with the message, for
// a missing or bad count.
bool takeThreadsOption(int& argc, char** argv, std::string& error) {
    constexpr const char* kName = "--threads";
    const std::size_t nameLength = std::strlen(kName);
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        const char* argument = argv[i];
        const char* value = nullptr;
        if (std::strcmp(argument, "--") == 0) {
            // The command's arguments from here on, file names among them.
            while (i < argc)
                argv[kept++] = argv[i++];
            break;
        }
        if (std::strcmp(argument, kName) == 0) {
            if (i + 1 >= argc) {
                error = "--threads needs a value";
                return false;
            }
            value = argv[++i];
        } else if (std::strncmp(argument, kName, nameLength) == 0 && argument[nameLength] == '=') {
            value = argument + nameLength + 1;
        } else {
            argv[kept++] = argv[i];
            continue;
        }
        int count = 0;
        const char* end = value + std::strlen(value);
        const auto [rest, status] = std::from_chars(value, end, count);
        if (status != std::errc() || rest != end || rest == value || count < 0) {
            error = std::string("--threads takes a count of 0 or more, not '") + value + "'";
            return false;
        }
        edgeview::setThreadCount(count);
    }
    argc = kept;
    argv[argc] = nullptr;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    if (!takeThreadsOption(argc, argv, error)) {
        std::fprintf(stderr, "edgetool: %s\n", error.c_str());
        printUsage(stderr);
        return edgeview::cli::kExitUsage;
    }
    if (argc < 2) {
        printUsage(stderr);
        return edgeview::cli::kExitUsage;
    }
    if (edgeview::cli::isHelp(argv[1])) {
        printUsage(stdout);
        return edgeview::cli::kExitOk;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("edgetool %s\n", edgeview::version());
        return edgeview::cli::kExitOk;
    }
    for (const Command& command : kCommands) {
        if (std::strcmp(argv[1], command.name) != 0) continue;
        try {
            return command.run(argc - 2, argv + 2);
        } catch (const std::bad_alloc&) {
            // The commands name the picture; this is for what runs out before one is read.
            std::fprintf(stderr, "edgetool %s: out of memory\n", command.name);
            return edgeview::cli::kExitFailure;
        }
    }
    std::fprintf(stderr, "edgetool: unknown command '%s'\n", argv[1]);
    printUsage(stderr);
    return edgeview::cli::kExitUsage;
}
