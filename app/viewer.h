#pragma once

#include <edgeview/app/pipeline.h>

namespace edgeview {

// Opens the three-pane window over the pipeline's views and runs freeglut's main loop, which
// keeps the thread from then on; returns only if the loop ever does.
void runViewer(Pipeline& pipeline, int argc, char** argv);

}  // namespace edgeview
