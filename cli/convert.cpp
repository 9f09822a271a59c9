#include <cstdio>

#include "cli/commands.h"

namespace edgeview::cli {

int runConvert(int, char**) {
    std::fprintf(stderr, "edgetool convert: not built yet\n");
    return kExitFailure;
}

}  // namespace edgeview::cli
