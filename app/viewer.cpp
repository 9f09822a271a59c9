// The edge viewer's window: one main window three images wide holding three panes of the
// image's size, from left to right the smoothed input, the Laplacian shifted to mid-gray and
// its magnitude, each with a yellow caption in the 8x13 bitmap font. Where three such panes
// would not fit the screen, all three show the views shrunk by the same whole factor (box
// filtered), captions at the font's own size.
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
#include <vector>

#include <edgeview/app/pane_scale.h>

namespace edgeview {
namespace {

// Everything the handlers share, set once by the start-up sequence. A picture whose panes
// would not fit the screen is shown shrunk by paneFactor: the views are box-filtered into
// the shrunk copies, which the panes draw in their place.
struct ViewerState {
    Pipeline* pipeline = nullptr;
    int mainWindow = 0;
    int inputPane = 0;
    int laplacianPane = 0;
    int magnitudePane = 0;
    int paneFactor = 1;
    int paneWidth = 0;
    int paneHeight = 0;
    std::vector<std::uint8_t> shrunkInput;
    std::vector<std::uint8_t> shrunkLaplacian;
    std::vector<std::uint8_t> shrunkMagnitude;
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
    ImageView<std::uint8_t> Pipeline::*image;
    std::vector<std::uint8_t> ViewerState::*shrunk;
    const char* caption;
    bool showsMode;
};

constexpr Pane inputPane = {&ViewerState::inputPane, &Pipeline::smoothedImage,
                            &ViewerState::shrunkInput, "Input (Smoothed)", false};
constexpr Pane laplacianPane = {&ViewerState::laplacianPane, &Pipeline::laplacianView,
                                &ViewerState::shrunkLaplacian, "Laplacian", true};
constexpr Pane magnitudePane = {&ViewerState::magnitudePane, &Pipeline::magnitudeView,
                                &ViewerState::shrunkMagnitude, "Magnitude", false};
constexpr const Pane* panes[] = {&inputPane, &laplacianPane, &magnitudePane};

// What a pane draws: its view, or the view's shrunk copy.
const std::uint8_t* paneImage(const Pane& pane) {
    if (viewer.paneFactor == 1) return (viewer.pipeline->*pane.image).pixels;
    return (viewer.*pane.shrunk).data();
}

// The shrunk copies of the views as they stand (after each Laplacian step).
void shrinkViews() {
    if (viewer.paneFactor == 1) return;
    const Pipeline& p = *viewer.pipeline;
    for (const Pane* pane : panes)
        shrinkByBoxes((p.*pane->image).pixels, p.imageWidth, p.imageHeight, viewer.paneFactor,
                      (viewer.*pane->shrunk).data());
}

// The pane size for the screen, and room for the shrunk copies where they are needed.
void choosePaneSize() {
    const Pipeline& p = *viewer.pipeline;
    viewer.paneFactor = paneFactor(p.imageWidth, p.imageHeight, glutGet(GLUT_SCREEN_WIDTH),
                                   glutGet(GLUT_SCREEN_HEIGHT));
    viewer.paneWidth = shrunkSide(p.imageWidth, viewer.paneFactor);
    viewer.paneHeight = shrunkSide(p.imageHeight, viewer.paneFactor);
    if (viewer.paneFactor == 1) return;
    for (const Pane* pane : panes)
        (viewer.*pane->shrunk).resize(std::size_t(viewer.paneWidth) * viewer.paneHeight);
    shrinkViews();
}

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
    const int width = viewer.paneWidth, height = viewer.paneHeight;
    glutSetWindow(pane);
    glutPositionWindow(x, 0);
    glutReshapeWindow(width, height);
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluOrtho2D(0, width, 0, height);
}

void displayMain() {
    glutSetWindow(viewer.mainWindow);
    glClear(GL_COLOR_BUFFER_BIT);
    glutSwapBuffers();
}

void reshapeMain(int width, int height) {
    const int paneWidth = viewer.paneWidth;
    glViewport(0, 0, width, height);
    layoutPane(viewer.inputPane, 0);
    layoutPane(viewer.laplacianPane, paneWidth);
    layoutPane(viewer.magnitudePane, 2 * paneWidth);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void displayPane(const Pane& pane) {
    const int width = viewer.paneWidth, height = viewer.paneHeight;
    glutSetWindow(viewer.*pane.window);
    glClear(GL_COLOR_BUFFER_BIT);
    // From the top-left corner downwards, so the top-to-bottom rows show upright.
    glRasterPos2i(0, height);
    glPixelZoom(1, -1);
    glDrawPixels(width, height, GL_LUMINANCE, GL_UNSIGNED_BYTE, paneImage(pane));
    // Before the caption's raster position, which takes the current colour. Captions keep
    // the font's size in a shrunk pane too.
    glColor3f(1, 1, 0);
    drawText(pane.caption, 1, height - captionLineHeight, captionFont);
    if (pane.showsMode) {
        if (const char* mode = modeCaption(viewer.pipeline->laplacianMode))
            drawText(mode, 1, height - 2 * captionLineHeight, captionFont);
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
    const int mode = viewer.pipeline->laplacianMode;
    if (viewer.pipeline->onKey(key) == KeyResult::Quit) std::exit(0);
    if (viewer.pipeline->laplacianMode != mode) shrinkViews();
    glutPostWindowRedisplay(viewer.inputPane);
    glutPostWindowRedisplay(viewer.laplacianPane);
    glutPostWindowRedisplay(viewer.magnitudePane);
}

int createMainWindow(int argc, char** argv) {
    int argumentCount = argc;
    glutInit(&argumentCount, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE);
    choosePaneSize();
    // Three widths may pass INT_MAX for a very wide image; the window system refuses it then.
    const std::int64_t width = std::min<std::int64_t>(3 * std::int64_t{viewer.paneWidth}, INT_MAX);
    glutInitWindowSize(static_cast<int>(width), viewer.paneHeight);
    glutInitWindowPosition(kWindowX, kWindowY);
    return glutCreateWindow(argc > 0 && argv[0] != nullptr ? argv[0] : "edgeview");
}

int createPane(int x, void (*display)()) {
    const int pane =
        glutCreateSubWindow(viewer.mainWindow, x, 0, viewer.paneWidth, viewer.paneHeight);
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
    const int paneWidth = viewer.paneWidth;
    viewer.inputPane = createPane(0, displayInputPane);
    viewer.laplacianPane = createPane(paneWidth, displayLaplacianPane);
    viewer.magnitudePane = createPane(2 * paneWidth, displayMagnitudePane);
    glutMainLoop();
}

}  // namespace edgeview
