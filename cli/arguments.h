#pragma once

// One command-line grammar for every edgetool command: options anywhere before "--", each
// value given as "--name value" or "--name=value", "--help" (or "-h") wherever it stands;
// one message prefix ("edgetool COMMAND: "), one usage-error output and one help layout.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace edgeview::cli {

// An option a command takes; value names its argument ("N", "DIR"), null for a flag.
struct OptionSpec {
    const char* name;
    const char* value;
};

struct CommandLine {
    std::vector<const char*> files;  // the arguments that are no options, in order
    // The options given, in order: name and value (null for a flag).
    std::vector<std::pair<std::string, const char*>> options;
    bool help = false;
};

// False with error for an unknown option, a missing value, or a value given to a flag.
bool parseCommandLine(int argc, char** argv, const std::vector<OptionSpec>& specs,
                      CommandLine& line, std::string& error);

// What a command's --help prints, in these sections: "usage: edgetool NAME SYNOPSIS", the
// description, "Options:" and "Exit status:".
struct CommandHelp {
    const char* name;
    const char* synopsis;
    const char* description;
    const char* options;  // lines of "  --option  what it does"; null for none
    const char* exitStatus;
};

void printHelp(const CommandHelp& help, std::FILE* stream);

// "edgetool NAME: message", the usage line and where help is; returns the usage status 2.
int usageError(const CommandHelp& help, const std::string& message);

// "edgetool NAME: message" on standard error; returns the failure status 1.
int failure(const CommandHelp& help, const std::string& message);

// A count from min to max, in decimal; false for anything else.
bool parseNumber(const char* text, long min, long max, long& number);

}  // namespace edgeview::cli
