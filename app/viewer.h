#pragma once

#include <string>

#include <edgeview/app/pipeline.h>

namespace edgeview {

struct ViewerOptions {
    // The main window's title.
    std::string title;
    // The picture's path ("" for standard input): "Save views" writes beside it.
    std::string picturePath;
    // Ends the process (status 0) once the three panes have been drawn, for timing the start.
    bool quitAfterFirstFrame = false;
};

// Opens the three-pane window over the pipeline's views and runs freeglut's main loop, which
// keeps the thread from then on; returns only if the loop ever does.
void runViewer(Pipeline& pipeline, int argc, char** argv, const ViewerOptions& options);

}  // namespace edgeview
