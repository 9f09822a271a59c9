// The edge viewer's window: one main window three images wide holding three panes of the
// image's size, from left to right the smoothed input, the Laplacian shifted to mid-gray and
// its magnitude, each with a yellow caption in the 8x13 bitmap font. Where three such panes
// would not fit the screen, all three show the views shrunk by the same whole factor, each by
// its own rule (pane_scale.h), and the input pane says the scale ("1:7").
//
// Keys (in any of the four windows):
//   Space   next Laplacian mode, 1 -> 2 -> 3 -> 1; recomputes, prints and redraws
//   Escape  releases the buffers and quits (status 0)
//   others  redraw the three panes
// Mouse (the three panes move together):
//   wheel   zooms in or out at the pointer: the fitted scale, the powers of two below it, 1:1,
//           then 2:1 up to 32:1
//   drag    pans with the left button held
//   right   the menu: Fit, 1:1 (at the pointer), Mode 1, Mode 2, Mode 3, Save views
//   moving  over a pane shows the pixel under the pointer at the pane's foot
#include <edgeview/app/viewer.h>

#include <GL/glu.h>
#include <GL/glut.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <edgeview/app/pane_scale.h>
#include <edgeview/app/viewer_readout.h>
#include <edgeview/app/viewer_save.h>
#include <edgeview/app/viewer_shrunk.h>
#include <edgeview/app/viewer_start.h>

namespace edgeview {
namespace {

constexpr int kPaneCount = 3;

// Everything the handlers share. The panes draw the views at view's scale: zoomed straight
// from the pipeline's buffers, shrunk from copies made for the current shrink factor.
struct ViewerState {
    Pipeline* pipeline = nullptr;
    ViewerOptions options;
    int mainWindow = 0;
    int panes[kPaneCount] = {};
    int menu = 0;
    PaneGeometry geometry;
    PaneView view;
    // The views' pixels with their shrink rules, and the shrunk copies.
    ShrunkViews::Source sources[kPaneCount] = {};
    ShrunkViews shrunk;
    // The pane the pointer is over (-1: none) and where, in pane pixels from the top-left.
    int pointerPane = -1;
    int pointerX = 0, pointerY = 0;
    bool dragging = false;
    int dragX = 0, dragY = 0;
    // Where the menu was opened, for 1:1.
    int menuPane = -1;
    int menuX = 0, menuY = 0;
    unsigned drawnPanes = 0;
};
ViewerState viewer;

void* const captionFont = GLUT_BITMAP_8_BY_13;
constexpr int captionLineHeight = 13;
constexpr int captionCharacterWidth = 8;
// The readout's baseline above the pane's foot.
constexpr int readoutBaseline = 3;

// The mode line of the Laplacian pane; other mode values show none.
constexpr const char* modeCaptions[] = {"Mode: 1", "Mode: 2", "Mode: 3"};

const char* modeCaption(int mode) {
    if (mode < kFirstLaplacianMode || mode > kLastLaplacianMode) return nullptr;
    return modeCaptions[mode - kFirstLaplacianMode];
}

struct Pane {
    ImageView<std::uint8_t> Pipeline::*image;
    ShrinkRule rule;
    const char* caption;
    bool showsMode;
    bool showsScale;
    // Its view changes with the Laplacian mode.
    bool followsMode;
};

constexpr Pane paneTable[kPaneCount] = {
    {&Pipeline::smoothedImage, ShrinkRule::Mean, "Input (Smoothed)", false, true, false},
    {&Pipeline::laplacianView, ShrinkRule::FarthestFromMid, "Laplacian", true, false, true},
    {&Pipeline::magnitudeView, ShrinkRule::Maximum, "Magnitude", false, false, true},
};

enum MenuItem { MenuFit = 1, MenuOneToOne, MenuMode1, MenuMode2, MenuMode3, MenuSave };

int paneOf(int window) {
    for (int i = 0; i < kPaneCount; ++i)
        if (viewer.panes[i] == window) return i;
    return -1;
}

// The window as it has always opened on a picture that fits: captions stay exactly as they
// were.
bool showsPicturePlain() {
    return viewer.geometry.fitShrink == 1 && viewer.view == fittedView(viewer.geometry);
}

// Everything that reads or makes the shrunk copies waits for the first ones.
void awaitFirstShrink() {
    viewer.shrunk.await();
}

// The shrunk copies for the view's shrink factor; after a new Laplacian step (modeChanged)
// those of the Laplacian's two views are made again.
void prepareShrunk(bool modeChanged) {
    viewer.shrunk.await();
    for (int i = 0; i < kPaneCount && modeChanged; ++i)
        if (paneTable[i].followsMode) viewer.shrunk.markStale(i);
    const Pipeline& p = *viewer.pipeline;
    viewer.shrunk.prepare(viewer.sources, p.imageWidth, p.imageHeight, viewer.view.scale.shrink);
}

void redrawPanes() {
    for (int pane : viewer.panes)
        glutPostWindowRedisplay(pane);
}

void setView(const PaneView& view) {
    viewer.view = view;
    prepareShrunk(false);
    redrawPanes();
}

void drawText(const char* text, int x, int y, void* font) {
    glRasterPos2i(x, y);
    for (const char* c = text; *c != '\0'; ++c)
        glutBitmapCharacter(font, static_cast<unsigned char>(*c));
}

// A caption line in yellow at (x, y); backed by black over the font's cell (two rows below the
// baseline to ten above it) and a column either side, so lines 13 apart never overlap.
void drawCaption(const char* text, int x, int y, bool backed) {
    if (backed) {
        glColor3f(0, 0, 0);
        const int width = captionCharacterWidth * static_cast<int>(std::strlen(text));
        glRecti(x - 1, y - 2, x + width + 1, y + captionLineHeight - 2);
    }
    // Before the caption's raster position, which takes the current colour.
    glColor3f(1, 1, 0);
    drawText(text, x, y, captionFont);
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
    const int width = viewer.geometry.paneWidth, height = viewer.geometry.paneHeight;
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
    const int paneWidth = viewer.geometry.paneWidth;
    glViewport(0, 0, width, height);
    for (int i = 0; i < kPaneCount; ++i)
        layoutPane(viewer.panes[i], i * paneWidth);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// The visible part of the pane's image, zoom x zoom screen pixels each, from the top down.
void drawImage(int index) {
    const Pipeline& p = *viewer.pipeline;
    const PaneView& view = viewer.view;
    const DrawnPart part = drawnPart(viewer.geometry, view);
    if (part.columns == 0) return;
    const bool shrunk = view.scale.shrink > 1;
    const int zoom = shrunk ? 1 : view.scale.zoom;
    const std::uint8_t* image =
        shrunk ? viewer.shrunk.data(index) : (p.*paneTable[index].image).pixels;
    const int rowLength = shrunk ? shrunkSide(p.imageWidth, view.scale.shrink) : p.imageWidth;
    const int paneHeight = viewer.geometry.paneHeight;
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, part.firstColumn);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, part.firstRow);
    const int top = paneHeight - part.screenY;
    if (part.screenX >= 0 && top <= paneHeight) {
        glRasterPos2i(part.screenX, top);
    } else {
        // A raster position outside the pane would be invalid and draw nothing; moved there
        // by an empty bitmap it stays valid, and the pixels are clipped at the pane's edge.
        glRasterPos2i(0, 0);
        glBitmap(0, 0, 0, 0, static_cast<float>(part.screenX), static_cast<float>(top), nullptr);
    }
    glPixelZoom(static_cast<float>(zoom), static_cast<float>(-zoom));
    glDrawPixels(part.columns, part.rows, GL_LUMINANCE, GL_UNSIGNED_BYTE, image);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
}

void displayPane(int index) {
    const Pane& pane = paneTable[index];
    const int height = viewer.geometry.paneHeight;
    glutSetWindow(viewer.panes[index]);
    glClear(GL_COLOR_BUFFER_BIT);
    awaitFirstShrink();
    drawImage(index);
    // Captions keep the font's size at every scale; over a picture that is not shown as it
    // is, they are backed, to stay legible on light areas.
    const bool backed = !showsPicturePlain();
    drawCaption(pane.caption, 1, height - captionLineHeight, backed);
    const char* second = nullptr;
    std::string scale;
    if (pane.showsMode) second = modeCaption(viewer.pipeline->laplacianMode);
    if (pane.showsScale && backed) {
        scale = scaleCaption(viewer.view.scale);
        second = scale.c_str();
    }
    if (second != nullptr) drawCaption(second, 1, height - 2 * captionLineHeight, backed);
    int x = 0, y = 0;
    if (viewer.pointerPane == index &&
        imagePixelAt(viewer.geometry, viewer.view, viewer.pointerX, viewer.pointerY, x, y))
        drawCaption(readoutText(*viewer.pipeline, x, y).c_str(), 1, readoutBaseline, true);
    glutSwapBuffers();
    viewer.drawnPanes |= 1u << index;
    if (viewer.options.quitAfterFirstFrame && viewer.drawnPanes == (1u << kPaneCount) - 1) {
        glFinish();
        std::exit(0);
    }
}

void displayInputPane() {
    displayPane(0);
}
void displayLaplacianPane() {
    displayPane(1);
}
void displayMagnitudePane() {
    displayPane(2);
}

void afterLaplacianStep() {
    prepareShrunk(true);
    redrawPanes();
}

void onKey(unsigned char key, int, int) {
    // Escape releases the views the first shrinking reads.
    awaitFirstShrink();
    const int mode = viewer.pipeline->laplacianMode;
    if (viewer.pipeline->onKey(key) == KeyResult::Quit) std::exit(0);
    if (viewer.pipeline->laplacianMode != mode) prepareShrunk(true);
    redrawPanes();
}

void pointerAt(int x, int y) {
    viewer.pointerPane = paneOf(glutGetWindow());
    viewer.pointerX = x;
    viewer.pointerY = y;
}

// freeglut reports the wheel as buttons 3 (away from the user) and 4 (towards).
constexpr int kWheelUp = 3;
constexpr int kWheelDown = 4;

void onMouse(int button, int state, int x, int y) {
    pointerAt(x, y);
    const PaneGeometry& g = viewer.geometry;
    if ((button == kWheelUp || button == kWheelDown) && state == GLUT_DOWN) {
        const PaneScale scale = button == kWheelUp ? zoomedIn(viewer.view.scale, g.fitShrink)
                                                   : zoomedOut(viewer.view.scale, g.fitShrink);
        setView(rescaledAt(g, viewer.view, scale, x, y));
    } else if (button == GLUT_LEFT_BUTTON) {
        viewer.dragging = state == GLUT_DOWN;
        viewer.dragX = x;
        viewer.dragY = y;
    }
}

// While a button is held, the pane it was pressed in keeps the pointer's events.
void onDrag(int x, int y) {
    if (viewer.dragging) {
        const int dx = x - viewer.dragX, dy = y - viewer.dragY;
        viewer.dragX = x;
        viewer.dragY = y;
        viewer.view = draggedBy(viewer.geometry, viewer.view, dx, dy);
    }
    pointerAt(x, y);
    redrawPanes();
}

void onPointer(int x, int y) {
    pointerAt(x, y);
    redrawPanes();
}

void onEntry(int state) {
    if (state == GLUT_LEFT && paneOf(glutGetWindow()) == viewer.pointerPane) {
        viewer.pointerPane = -1;
        redrawPanes();
    }
}

void onMenuStatus(int status, int x, int y) {
    if (status != GLUT_MENU_IN_USE) return;
    viewer.menuPane = paneOf(glutGetWindow());
    viewer.menuX = x;
    viewer.menuY = y;
}

void onMenu(int item) {
    Pipeline& p = *viewer.pipeline;
    const PaneGeometry& g = viewer.geometry;
    switch (item) {
        case MenuFit:
            setView(fittedView(g));
            break;
        case MenuOneToOne: {
            // At the menu's place in a pane, else at the panes' middle.
            const bool inPane = viewer.menuPane >= 0;
            setView(rescaledAt(g, viewer.view, PaneScale{}, inPane ? viewer.menuX : g.paneWidth / 2,
                               inPane ? viewer.menuY : g.paneHeight / 2));
            break;
        }
        case MenuMode1:
        case MenuMode2:
        case MenuMode3:
            p.laplacianMode = kFirstLaplacianMode + (item - MenuMode1);
            p.runLaplacian(p.laplacianMode);
            afterLaplacianStep();
            break;
        case MenuSave:
            saveViews(p, viewer.options.picturePath);
            break;
        default:
            break;
    }
}

void createMenu() {
    viewer.menu = glutCreateMenu(onMenu);
    glutAddMenuEntry("Fit", MenuFit);
    glutAddMenuEntry("1:1", MenuOneToOne);
    glutAddMenuEntry("Mode 1", MenuMode1);
    glutAddMenuEntry("Mode 2", MenuMode2);
    glutAddMenuEntry("Mode 3", MenuMode3);
    glutAddMenuEntry("Save views", MenuSave);
}

// The window's size and place are set after glutInit, which needs the display for the
// screen's size; what -geometry gives is kept, the rest is the viewer's own.
int createMainWindow(int argc, char** argv) {
    const WindowGeometry option = startedWindowSystem(argc, argv);
    const Pipeline& p = *viewer.pipeline;
    const int screenWidth = glutGet(GLUT_SCREEN_WIDTH), screenHeight = glutGet(GLUT_SCREEN_HEIGHT);
    // A window placed from the right or bottom edge has the room left of or above its offset.
    const int roomX = option.hasPosition ? option.x : kWindowX;
    const int roomY = option.hasPosition ? option.y : kWindowY;
    PaneGeometry& g = viewer.geometry;
    g.width = p.imageWidth;
    g.height = p.imageHeight;
    g.fitShrink = paneFactor(g.width, g.height, screenWidth, screenHeight, roomX, roomY);
    g.paneWidth = shrunkSide(g.width, g.fitShrink);
    g.paneHeight = shrunkSide(g.height, g.fitShrink);
    viewer.view = fittedView(g);
    for (int i = 0; i < kPaneCount; ++i)
        viewer.sources[i] = {(p.*paneTable[i].image).pixels, paneTable[i].rule};
    // Made while the windows are created; the first pane to draw waits for them.
    viewer.shrunk.startFirst(viewer.sources, g.width, g.height, g.fitShrink);
    // Three widths may pass INT_MAX for a very wide image; the window system refuses it then.
    const int width =
        option.hasSize
            ? option.width
            : static_cast<int>(std::min<std::int64_t>(3 * std::int64_t{g.paneWidth}, INT_MAX));
    const int height = option.hasSize ? option.height : g.paneHeight;
    glutInitWindowSize(width, height);
    if (option.hasPosition)
        glutInitWindowPosition(option.fromRight ? screenWidth - width - option.x : option.x,
                               option.fromBottom ? screenHeight - height - option.y : option.y);
    else
        glutInitWindowPosition(kWindowX, kWindowY);
    return glutCreateWindow(viewer.options.title.c_str());
}

int createPane(int x, void (*display)()) {
    const int pane = glutCreateSubWindow(viewer.mainWindow, x, 0, viewer.geometry.paneWidth,
                                         viewer.geometry.paneHeight);
    glutDisplayFunc(display);
    glutKeyboardFunc(onKey);
    glutMouseFunc(onMouse);
    glutMotionFunc(onDrag);
    glutPassiveMotionFunc(onPointer);
    glutEntryFunc(onEntry);
    glutSetMenu(viewer.menu);
    glutAttachMenu(GLUT_RIGHT_BUTTON);
    initGlState();
    return pane;
}

}  // namespace

void runViewer(Pipeline& pipeline, int argc, char** argv, const ViewerOptions& options) {
    viewer.pipeline = &pipeline;
    viewer.options = options;
    // Before anything at exit (closing the window included) releases what it reads.
    std::atexit(awaitFirstShrink);
    viewer.mainWindow = createMainWindow(argc, argv);
    glutDisplayFunc(displayMain);
    glutReshapeFunc(reshapeMain);
    glutKeyboardFunc(onKey);
    createMenu();
    glutMenuStatusFunc(onMenuStatus);
    const int paneWidth = viewer.geometry.paneWidth;
    viewer.panes[0] = createPane(0, displayInputPane);
    viewer.panes[1] = createPane(paneWidth, displayLaplacianPane);
    viewer.panes[2] = createPane(2 * paneWidth, displayMagnitudePane);
    glutMainLoop();
}

}  // namespace edgeview
