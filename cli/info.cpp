#include <cstdio>

#include "cli/commands.h"

namespace edgeview::cli {

int runInfo(int, char**) {
    std::fprintf(stderr, "edgetool info: not built yet\n");
    return kExitFailure;
}

}  // namespace edgeview::cli
