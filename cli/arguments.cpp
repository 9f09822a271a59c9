/*
 * Splits a command's arguments into file names and option-value pairs, and prints the help and
 * error texts. A command passes its options as specs, reads the CommandLine filled in, and gives a
 * failed parse's error to usageError, whose result is the exit status. The parser checks option
 * names and whether a value is present, not what the value says; parseNumber helps the caller with
 * that. File names and values are pointers into argv, not copies.
 */
#include "cli/arguments.h"

#include <charconv>
#include <cstring>

namespace edgeview::cli {
namespace {

bool isHelpArgument(const char* argument) {
    return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0;
}

}  // namespace

bool parseCommandLine(int argc, char** argv, const std::vector<OptionSpec>& specs,
                      CommandLine& line, std::string& error) {
    line = CommandLine{};
    // Help wins over every other argument before "--", right or wrong.
    for (int i = 0; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (isHelpArgument(argv[i])) {
            line.help = true;
            return true;
        }
    bool ended = false;
    for (int i = 0; i < argc; ++i) {
        const char* argument = argv[i];
        // "-" alone is standard input or output, a file name.
        if (ended || argument[0] != '-' || argument[1] == '\0') {
            line.files.push_back(argument);
            continue;
        }
        if (std::strcmp(argument, "--") == 0) {
            ended = true;
            continue;
        }
        const char* equals = std::strchr(argument, '=');
        // Split at the first '=': "--quality=80" gives "--quality" and "80", and any later '='
        // stays in the value. "--format=" gives an empty value, not a missing one.
        const std::string name =
            equals != nullptr ? std::string(argument, equals - argument) : std::string(argument);
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& candidate : specs)
            if (name == candidate.name) spec = &candidate;
        if (spec == nullptr) {
            error = "unknown option '" + name + "'";
            return false;
        }
        const char* value = nullptr;
        if (spec->value == nullptr) {
            if (equals != nullptr) {
                error = name + " takes no value";
                return false;
            }
        } else if (equals != nullptr) {
            value = equals + 1;
        } else if (i + 1 < argc) {
            // The next argument is taken whatever it looks like, so a value may start with '-',
            // and even "--" is consumed as one here.
            value = argv[++i];
        } else {
            error = name + " needs a value: " + spec->value;
            return false;
        }
        line.options.emplace_back(name, value);
    }
    return true;
}

void printHelp(const CommandHelp& help, std::FILE* stream) {
    std::fprintf(stream, "usage: edgetool %s %s\n\n%s", help.name, help.synopsis, help.description);
    if (help.options != nullptr) std::fprintf(stream, "\nOptions:\n%s", help.options);
    std::fprintf(stream, "\nExit status: %s\n", help.exitStatus);
}

int usageError(const CommandHelp& help, const std::string& message) {
    std::fprintf(stderr,
                 "edgetool %s: %s\nusage: edgetool %s %s\n"
                 "'edgetool %s --help' describes the command.\n",
                 help.name, message.c_str(), help.name, help.synopsis, help.name);
    return 2;
}

int failure(const CommandHelp& help, const std::string& message) {
    std::fprintf(stderr, "edgetool %s: %s\n", help.name, message.c_str());
    return 1;
}

// Leading spaces and a plus sign are refused, and so is "9x", where parsing stops before the end.
// The range is tested after number is stored: "12" against 0 to 9 returns false but leaves 12 in
// number.
bool parseNumber(const char* text, long min, long max, long& number) {
    const char* end = text + std::strlen(text);
    const auto [rest, status] = std::from_chars(text, end, number);
    return status == std::errc() && rest == end && rest != text && number >= min && number <= max;
}

}  // namespace edgeview::cli
