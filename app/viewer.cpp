// The edge viewer's window: one main window three images wide holding three panes of the
// image's size, from left to right the smoothed input, the Laplacian shifted to mid-gray and
// its magnitude, each with a yellow caption in the 8x13 bitmap font.
//
// Keys (in any of the four windows):
//   Space   next Laplacian mode, 1 -> 2 -> 3 -> 1; recomputes, prints and redraws
//   Escape  releases the buffers and quits (status 0)
//   others  redraw the three panes
#include <edgeview/app/viewer.h>

#include <GL/glu.h>
#include <GL/glut.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace edgeview {
namespace {

// Everything the handlers share, set once by the start-up sequence.
struct ViewerState {
    Pipeline* pipeline = nullptr;
    int mainWindow = 0;
    int inputPane = 0;
    int laplacianPane = 0;
    int magnitudePane = 0;
};
ViewerState viewer;

void* const captionFont = GLUT_BITMAP_8_BY_13;
constexpr int captionLineHeight = 13;

// The mode line of the Laplacian pane; other mode values show none.
constexpr const char* modeCaptions[] = {"Mode: 1", "Mode: 2", "Mode: 3"};

const char* modeCaption(int mode) {
    if (mode < kFirstLaplacianMode || mode > kLastLaplacianMode) return nullptr;
    return modeCaptions[mode - kFirstLaplacianMode];
}

struct Pane {
    int ViewerState::*window;
    std::uint8_t* Pipeline::*image;
    const char* caption;
    bool showsMode;
};

constexpr Pane inputPane = {&ViewerState::inputPane, &Pipeline::smoothedImage, "Input (Smoothed)",
                            false};
constexpr Pane laplacianPane = {&ViewerState::laplacianPane, &Pipeline::laplacianView, "Laplacian",
                                true};
constexpr Pane magnitudePane = {&ViewerState::magnitudePane, &Pipeline::magnitudeView, "Magnitude",
                                false};

void drawText(const char* text, int x, int y, void* font) {
    glRasterPos2i(x, y);
    for (const char* c = text; *c != '\0'; ++c)
        glutBitmapCharacter(font, static_cast<unsigned char>(*c));
}

void initGlState() {
    glClearColor(0, 0, 0, 0);
    glShadeModel(GL_FLAT);
    // Rows of the views are packed back to back, whatever the width.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (GLenum capability :
         {GL_ALPHA_TEST, GL_BLEND, GL_DEPTH_TEST, GL_DITHER, GL_FOG, GL_LIGHTING, GL_LOGIC_OP,
          GL_STENCIL_TEST, GL_TEXTURE_1D, GL_TEXTURE_2D})
        glDisable(capability);
}

void layoutPane(int pane, int x) {
    const Pipeline& p = *viewer.pipeline;
    glutSetWindow(pane);
    glutPositionWindow(x, 0);
    glutReshapeWindow(p.imageWidth, p.imageHeight);
    glViewport(0, 0, p.imageWidth, p.imageHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluOrtho2D(0, p.imageWidth, 0, p.imageHeight);
}

void displayMain() {
    glutSetWindow(viewer.mainWindow);
    glClear(GL_COLOR_BUFFER_BIT);
    glutSwapBuffers();
}

void reshapeMain(int width, int height) {
    const int imageWidth = viewer.pipeline->imageWidth;
    glViewport(0, 0, width, height);
    layoutPane(viewer.inputPane, 0);
    layoutPane(viewer.laplacianPane, imageWidth);
    layoutPane(viewer.magnitudePane, 2 * imageWidth);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void displayPane(const Pane& pane) {
    const Pipeline& p = *viewer.pipeline;
    glutSetWindow(viewer.*pane.window);
    glClear(GL_COLOR_BUFFER_BIT);
    // From the top-left corner downwards, so the top-to-bottom rows show upright.
    glRasterPos2i(0, p.imageHeight);
    glPixelZoom(1, -1);
    glDrawPixels(p.imageWidth, p.imageHeight, GL_LUMINANCE, GL_UNSIGNED_BYTE, p.*pane.image);
    // Before the caption's raster position, which takes the current colour.
    glColor3f(1, 1, 0);
    drawText(pane.caption, 1, p.imageHeight - captionLineHeight, captionFont);
    if (pane.showsMode) {
        if (const char* mode = modeCaption(p.laplacianMode))
            drawText(mode, 1, p.imageHeight - 2 * captionLineHeight, captionFont);
    }
    glutSwapBuffers();
}

void displayInputPane() {
    displayPane(inputPane);
}
void displayLaplacianPane() {
    displayPane(laplacianPane);
}
void displayMagnitudePane() {
    displayPane(magnitudePane);
}

void onKey(unsigned char key, int, int) {
    if (viewer.pipeline->onKey(key) == KeyResult::Quit) std::exit(0);
    glutPostWindowRedisplay(viewer.inputPane);
    glutPostWindowRedisplay(viewer.laplacianPane);
    glutPostWindowRedisplay(viewer.magnitudePane);
}

int createMainWindow(int argc, char** argv) {
    const Pipeline& p = *viewer.pipeline;
    int argumentCount = argc;
    glutInit(&argumentCount, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE);
    // Three widths may pass INT_MAX for a very wide image; the window system refuses it then.
    const std::int64_t width = std::min<std::int64_t>(3 * std::int64_t{p.imageWidth}, INT_MAX);
    glutInitWindowSize(static_cast<int>(width), p.imageHeight);
    glutInitWindowPosition(100, 100);
    return glutCreateWindow(argc > 0 && argv[0] != nullptr ? argv[0] : "edgeview");
}

int createPane(int x, void (*display)()) {
    const Pipeline& p = *viewer.pipeline;
    const int pane = glutCreateSubWindow(viewer.mainWindow, x, 0, p.imageWidth, p.imageHeight);
    glutDisplayFunc(display);
    glutKeyboardFunc(onKey);
    initGlState();
    return pane;
}

}  // namespace

void runViewer(Pipeline& pipeline, int argc, char** argv) {
    viewer.pipeline = &pipeline;
    viewer.mainWindow = createMainWindow(argc, argv);
    glutDisplayFunc(displayMain);
    glutReshapeFunc(reshapeMain);
    glutKeyboardFunc(onKey);
    const int imageWidth = pipeline.imageWidth;
    viewer.inputPane = createPane(0, displayInputPane);
    viewer.laplacianPane = createPane(imageWidth, displayLaplacianPane);
    viewer.magnitudePane = createPane(2 * imageWidth, displayMagnitudePane);
    glutMainLoop();
}

}  // namespace edgeview
