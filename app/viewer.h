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

// Starts the window system (glutInit with argc and argv) on a thread of its own, so that it
// overlaps the caller's reading of the picture; runViewer waits for it. Only when the display
// can be reached: otherwise nothing starts early, and runViewer's glutInit reports the
// display as freeglut always has, after whatever the caller reported first.
void startWindowSystem(int argc, char** argv);

// Opens the three-pane window over the pipeline's views and runs freeglut's main loop, which
// keeps the thread from then on; returns only if the loop ever does.
void runViewer(Pipeline& pipeline, int argc, char** argv, const ViewerOptions& options);

}  // namespace edgeview
