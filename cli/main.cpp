// edgetool: the imaging library on the command line, for scripts and machines with no display.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <edgeview/app/pipeline.h>
#include <edgeview/runtime/bands.h>
#include <edgeview/runtime/limits.h>
#include <edgeview/runtime/threads.h>
#include <edgeview/version.h>
#include "cli/commands.h"
#include "cli/common.h"

namespace {

struct Command {
    const char* summary;
    const edgeview::cli::CommandHelp* help;
    int (*run)(int argc, char** argv);
    // Run before the input is read (null: nothing): the threads' workers started, and for
    // laplacian its steps run once, so that the times it prints are the steps' own.
    void (*prepare)();
};

void startWorkers() {
    edgeview::bands::startWorkers();
}
// Asks for the same Views buffers that laplacianOutputs allocates, so the warm-up works with the
// same set of images as the real run.
void warmUpLaplacian() {
    edgeview::warmUpSteps(edgeview::PipelineBuffers::Views);
}

constexpr Command kCommands[] = {
    {"print the summary of each BMP, PNG or JPEG file", &edgeview::cli::kInfoHelp,
     edgeview::cli::runInfo, nullptr},
    {"rewrite a picture as BMP, PNG or JPEG", &edgeview::cli::kConvertHelp,
     edgeview::cli::runConvert, startWorkers},
    {"the viewer's pipeline, its views written as files", &edgeview::cli::kLaplacianHelp,
     edgeview::cli::runLaplacian, warmUpLaplacian},
    {"central-difference gradient images", &edgeview::cli::kGradientHelp,
     edgeview::cli::runGradient, startWorkers},
};

constexpr const char* kSynopsis =
    "COMMAND [ARGS...] [--threads N] [--max-pixels N] [--keep-orientation]";

void printUsage(std::FILE* stream) {
    std::fprintf(stream, "usage: edgetool %s\n\ncommands:\n", kSynopsis);
    for (const Command& command : kCommands)
        std::fprintf(stream, "  %-10s %s\n", command.help->name, command.summary);
    std::fprintf(
        stream,
        "\nEvery command takes these options:\n"
        "  --threads N         at most N threads (0: every hardware thread, the default;\n"
        "                      1: one thread). Without it EDGEVIEW_THREADS decides.\n"
        "  --max-pixels N      decode no picture of more than N pixels (default 2^28 =\n"
        "                      268435456). Without it EDGEVIEW_MAX_PIXELS decides.\n"
        "  --keep-orientation  keep the rows as stored, ignoring a JPEG's or PNG's EXIF\n"
        "                      orientation (by default pictures are turned upright)\n"
        "An input named '-' is standard input (a pipe works for every format).\n"
        "'--' ends the options: what follows are file names, even those starting\n"
        "with '-'. Every option takes its value as '--name value' or '--name=value'.\n"
        "Messages go to standard error as 'edgetool COMMAND: ...', those about a file\n"
        "as 'edgetool COMMAND: FILE: reason'.\n"
        "\nExit status: 0 done, 1 the work failed (a file refused or not written), 2 usage\n"
        "error.\n"
        "\n'edgetool COMMAND --help' describes a command.\n");
}

// Usage errors before a command takes over: its own form when the command is known.
int usageError(const Command* command, const std::string& message) {
    if (command != nullptr) return edgeview::cli::usageError(*command->help, message);
    std::fprintf(stderr,
                 "edgetool: %s\nusage: edgetool %s\n'edgetool --help' describes the commands.\n",
                 message.c_str(), kSynopsis);
    return edgeview::cli::kExitUsage;
}

const Command* findCommand(const char* name) {
    for (const Command& command : kCommands)
        if (std::strcmp(name, command.help->name) == 0) return &command;
    return nullptr;
}

// A count option's value: a decimal number of at least min.
template <typename T>
bool parseCount(const char* value, T min, T& count) {
    const char* end = value + std::strlen(value);
    // from_chars skips no blanks and takes no plus sign, and it reports a number too large for T
    // as an error instead of wrapping.
    const auto [rest, status] = std::from_chars(value, end, count);
    // The whole text must be used up: "8x" parses as 8 but rest stops at the x, so it is refused.
    // A negative number parses and then fails the test against min.
    return status == std::errc() && rest == end && rest != value && count >= min;
}

// Takes the options every command shares (--threads N, --max-pixels N, each also as
// --NAME=N, and --keep-orientation) out of the arguments, wherever they stand before a "--",
// so that each command sees only its own; the last one counts. Returns false, with the
// message, for a missing or bad value.
bool takeSharedOptions(int& argc, char** argv, std::string& error) {
    constexpr const char* kCountOptions[] = {"--threads", "--max-pixels"};
    int kept = 0;
    bool ended = false;
    for (int i = 0; i < argc; ++i) {
        const char* argument = argv[i];
        if (ended || std::strcmp(argument, "--") == 0) {
            ended = true;
            argv[kept++] = argv[i];
            continue;
        }
        if (std::strcmp(argument, "--keep-orientation") == 0) {
            edgeview::cli::inputOptions().keepOrientation = true;
            continue;
        }
        if (std::strncmp(argument, "--keep-orientation=", 19) == 0) {
            error = "--keep-orientation takes no value";
            return false;
        }
        const char* name = nullptr;
        const char* value = nullptr;
        for (const char* option : kCountOptions) {
            const std::size_t length = std::strlen(option);
            if (std::strcmp(argument, option) == 0) {
                if (i + 1 >= argc) {
                    error = std::string(option) + " needs a value";
                    return false;
                }
                name = option;
                value = argv[++i];
            } else if (std::strncmp(argument, option, length) == 0 && argument[length] == '=') {
                name = option;
                value = argument + length + 1;
            }
        }
        if (name == nullptr) {
            argv[kept++] = argv[i];
            continue;
        }
        if (std::strcmp(name, "--threads") == 0) {
            int count = 0;
            if (!parseCount(value, 0, count)) {
                error = std::string("--threads takes a count of 0 or more, not '") + value + "'";
                return false;
            }
            edgeview::setThreadCount(count);
        } else {
            std::int64_t pixels = 0;
            if (!parseCount<std::int64_t>(value, 1, pixels) ||
                pixels > edgeview::kMaxSettablePixels) {
                error = std::string("--max-pixels takes a count from 1 to ") +
                        std::to_string(edgeview::kMaxSettablePixels) + ", not '" + value + "'";
                return false;
            }
            edgeview::setMaxPixels(pixels);
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const bool taken = takeSharedOptions(argc, argv, error);
    if (!taken) {
        // The command the line names, for its own form of the message.
        const Command* named = nullptr;
        for (int i = 1; i < argc && named == nullptr && std::strcmp(argv[i], "--") != 0; ++i)
            named = findCommand(argv[i]);
        return usageError(named, error);
    }
    const Command* command = argc >= 2 ? findCommand(argv[1]) : nullptr;
    if (argc < 2) return usageError(nullptr, "no COMMAND given");
    if (edgeview::cli::isHelp(argv[1])) {
        printUsage(stdout);
        return edgeview::cli::kExitOk;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("edgetool %s\n", edgeview::version());
        return edgeview::cli::kExitOk;
    }
    if (command == nullptr)
        return usageError(nullptr, std::string("unknown command '") + argv[1] + "'");
    if (command->prepare != nullptr) command->prepare();
    try {
        return command->run(argc - 2, argv + 2);
    } catch (const std::bad_alloc&) {
        // The commands name the picture; this is for what runs out before one is read.
        return edgeview::cli::failure(*command->help, "out of memory");
    }
}
