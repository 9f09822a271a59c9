#pragma once

// Runs one of the real programs (edgetool, the viewer) through the shell and keeps what it
// printed, for the tests that check the command lines end to end.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/bmp_test_files.h"

namespace edgeview::testing {

struct ToolRun {
    int status = -1;  // exit status; -1 when the program did not exit or could not start
    std::string out;
    std::string err;
};

// One shell word, whatever the text holds.
inline std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct ToolOptions {
    std::string workDir;                      // empty: the test's own working directory
    std::vector<std::string> unsetVariables;  // taken out of the program's environment
};

// Runs PROGRAM with ARGS. Standard error goes through ERRPATH, which is removed afterwards.
inline ToolRun runTool(const std::string& program, const std::vector<std::string>& args,
                       const std::string& errPath, const ToolOptions& options = {}) {
    std::string command;
    if (!options.workDir.empty())
        command.append("cd ").append(quoted(options.workDir)).append(" && ");
    if (!options.unsetVariables.empty()) {
        command.append("env");
        for (const std::string& name : options.unsetVariables)
            command.append(" -u ").append(name);
        command.append(" ");
    }
    command.append(quoted(program));
    for (const std::string& a : args)
        command.append(" ").append(quoted(a));
    command.append(" 2>").append(quoted(errPath));
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        run.err = "popen failed";
        return run;
    }
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.out.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const Bytes err = readFile(errPath);
    run.err.assign(err.begin(), err.end());
    std::filesystem::remove(errPath);
    return run;
}

}  // namespace edgeview::testing
