#pragma once

// Each edgetool command takes the arguments after its name. Exit statuses: 0 success,
// 1 the work failed (bad input file, write failure), 2 the command line is wrong.
namespace edgeview::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int runInfo(int argc, char** argv);
int runConvert(int argc, char** argv);
int runLaplacian(int argc, char** argv);
int runGradient(int argc, char** argv);

}  // namespace edgeview::cli
