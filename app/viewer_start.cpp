#include <edgeview/app/viewer_start.h>

#include <GL/glut.h>

#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include <edgeview/app/viewer.h>

// Last: Xlib's macros (None, Status, ...) would otherwise rewrite the headers above.
#include <X11/Xlib.h>

namespace edgeview {
namespace {

struct EarlyStart {
    WindowGeometry geometry;
    bool begun = false;
    std::thread thread;
};
EarlyStart early;

// The value of freeglut's option name in argv, or null.
const char* optionValue(int argc, char** argv, const char* name) {
    const char* value = nullptr;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) value = argv[i + 1];
    return value;
}

void initWindowSystem(int argc, char** argv) {
    int argumentCount = argc;
    glutInit(&argumentCount, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE);
}

// At exit: after a refused picture, or when freeglut ends the process from that thread.
void awaitEarlyStart() {
    if (!early.thread.joinable()) return;
    if (early.thread.get_id() == std::this_thread::get_id())
        early.thread.detach();
    else
        early.thread.join();
}

}  // namespace

void startWindowSystem(int argc, char** argv) {
    // freeglut ends the process when it cannot open the display; then it waits for its turn.
    Display* connection = XOpenDisplay(optionValue(argc, argv, "-display"));
    if (connection == nullptr) return;
    XCloseDisplay(connection);
    early.geometry = parseGeometry(optionValue(argc, argv, "-geometry"));
    early.begun = true;
    std::atexit(awaitEarlyStart);
    try {
        early.thread = std::thread([argc, argv] { initWindowSystem(argc, argv); });
    } catch (const std::system_error&) {
        initWindowSystem(argc, argv);
    }
}

WindowGeometry startedWindowSystem(int argc, char** argv) {
    if (early.begun) {
        if (early.thread.joinable()) early.thread.join();
        return early.geometry;
    }
    const WindowGeometry geometry = parseGeometry(optionValue(argc, argv, "-geometry"));
    initWindowSystem(argc, argv);
    return geometry;
}

}  // namespace edgeview
