#pragma once

// The window system's start (glutInit), early on a thread of its own or when the window is
// made; startWindowSystem itself is declared in viewer.h.
#include <edgeview/app/pane_scale.h>

namespace edgeview {

// Waits for the start that startWindowSystem began, or starts the window system now;
// returns what -geometry in argv gave (read before glutInit takes the option out).
WindowGeometry startedWindowSystem(int argc, char** argv);

}  // namespace edgeview
