#include <cstdio>

#include "cli/commands.h"

namespace edgeview::cli {

int runGradient(int, char**) {
    std::fprintf(stderr, "edgetool gradient: not built yet\n");
    return kExitFailure;
}

}  // namespace edgeview::cli
