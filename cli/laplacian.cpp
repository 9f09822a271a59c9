#include <cstdio>

#include "cli/commands.h"

namespace edgeview::cli {

int runLaplacian(int, char**) {
    std::fprintf(stderr, "edgetool laplacian: not built yet\n");
    return kExitFailure;
}

}  // namespace edgeview::cli
