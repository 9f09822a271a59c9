// edgeview [FILE]: reads FILE (BMP, PNG or JPEG; without FILE quolt_512.bmp from the working
// directory), prints its header summary, the step timings and the Laplacian's extremes, and
// shows the three views (see viewer.cpp for the keys). A missing or refused input is reported
// on standard error with status 1, before any window opens.
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <edgeview/app/out_of_memory.h>
#include <edgeview/app/pipeline.h>
#include <edgeview/app/viewer.h>
#include <edgeview/bmp/Bmp.h>
#include <edgeview/imageio/ImageFile.h>
#include <edgeview/runtime/bands.h>
#include <edgeview/runtime/limits.h>
#include <edgeview/runtime/quoting.h>
#include <edgeview/version.h>

namespace {

constexpr const char* inputFile = "quolt_512.bmp";
constexpr int kExitUsage = 2;

constexpr const char* usage =
    "usage: edgeview [FREEGLUT OPTIONS] [FILE]\n"
    "\n"
    "Shows the Laplacian edges of a picture in one window of three panes: the smoothed image,\n"
    "the Laplacian + 127 and its magnitude. FILE is a BMP, PNG or JPEG file, told by its first\n"
    "bytes ('-': standard input); colour is turned into gray with the luma weights 0.299, 0.587,\n"
    "0.114; a JPEG or PNG is turned upright by its EXIF orientation. Without FILE\n"
    "the viewer reads quolt_512.bmp from the working directory. The console shows the file's\n"
    "header summary, the smoothing time, the Laplacian time and the Laplacian's minimum and\n"
    "maximum. A file that cannot be read is reported as 'FILE: reason' on standard error with\n"
    "exit status 1, and no window opens.\n"
    "\n"
    "A picture too large for the screen is shown shrunk, the input pane saying the scale\n"
    "(1:7); the Laplacian pane keeps each box's value farthest from 127, the magnitude pane\n"
    "its largest, so edges stay visible. A picture taking over half a second to read is\n"
    "announced on standard error.\n"
    "\n"
    "Keys: Space  next Laplacian kernel, 1 -> 2 -> 3 -> 1 (recomputes, prints, redraws)\n"
    "      Escape quit (status 0)\n"
    "      others redraw\n"
    "Mouse: wheel zooms at the pointer (fitted scale to 32:1, through 1:1), left drag\n"
    "      pans (the three panes together), right button menu: Fit, 1:1, Mode 1, Mode 2,\n"
    "      Mode 3, Save views (FILE-smoothed.bmp, FILE-laplacian.bmp, FILE-magnitude.bmp\n"
    "      beside FILE, else in the working directory); the pixel under the pointer is read\n"
    "      out at the pane's foot\n"
    "\n"
    "freeglut's options are taken as freeglut takes them: -display DISPLAY, -direct,\n"
    "-indirect, -iconic, -gldebug, -sync; -geometry WxH+X+Y sets the window's size, its place\n"
    "or both (the panes keep their size, fitted to the screen from that place).\n"
    "  --max-pixels N      decode no picture of more than N pixels (default 2^28 =\n"
    "                      268435456; without it EDGEVIEW_MAX_PIXELS decides)\n"
    "  --keep-orientation  keep FILE's rows as stored, ignoring its EXIF orientation\n"
    "  --quit-after-first-frame  end (status 0) once the three panes are drawn, for timing\n"
    "  --         what follows is FILE, even if it starts with '-'\n"
    "  --help     this text\n"
    "  --version  the program's version\n";

// freeglut's own options, which glutInit consumes; the first two take a value.
constexpr const char* glutOptionsWithValue[] = {"-display", "-geometry"};
constexpr const char* glutFlags[] = {"-direct", "-indirect", "-iconic", "-gldebug", "-sync"};

template <std::size_t N>
bool isOneOf(const char* argument, const char* const (&names)[N]) {
    for (const char* name : names)
        if (std::strcmp(argument, name) == 0) return true;
    return false;
}

struct Arguments {
    enum class Action { Run, Help, Version, Usage } action = Action::Run;
    const char* file = nullptr;
    edgeview::ReadOptions read;
    bool quitAfterFirstFrame = false;
    std::string problem;
    // What glutInit is given: the invocation name and freeglut's options.
    std::vector<char*> glut;
};

// Parsed before glutInit, so that --help, --version and a bad FILE need no display.
Arguments parseArguments(int argc, char** argv) {
    Arguments arguments;
    static char fallbackName[] = "edgeview";
    arguments.glut.push_back(argc > 0 && argv[0] != nullptr ? argv[0] : fallbackName);
    auto refuse = [&arguments](std::string problem) {
        arguments.action = Arguments::Action::Usage;
        arguments.problem = std::move(problem);
        return arguments;
    };
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        char* argument = argv[i];
        const bool option = !optionsEnded && argument[0] == '-' && argument[1] != '\0';
        if (!option) {
            if (arguments.file != nullptr) return refuse("one FILE only");
            arguments.file = argument;
        } else if (std::strcmp(argument, "--") == 0) {
            optionsEnded = true;
        } else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
            arguments.action = Arguments::Action::Help;
            return arguments;
        } else if (std::strcmp(argument, "--version") == 0) {
            arguments.action = Arguments::Action::Version;
            return arguments;
        } else if (std::strcmp(argument, "--keep-orientation") == 0) {
            arguments.read.keepOrientation = true;
        } else if (std::strcmp(argument, "--quit-after-first-frame") == 0) {
            arguments.quitAfterFirstFrame = true;
        } else if (std::strcmp(argument, "--max-pixels") == 0) {
            if (i + 1 >= argc) return refuse("--max-pixels needs a value");
            const char* value = argv[++i];
            const char* end = value + std::strlen(value);
            std::int64_t pixels = 0;
            const auto [rest, status] = std::from_chars(value, end, pixels);
            if (status != std::errc() || rest != end || rest == value || pixels < 1 ||
                pixels > edgeview::kMaxSettablePixels)
                return refuse(std::string("--max-pixels takes a count from 1 to ") +
                              std::to_string(edgeview::kMaxSettablePixels) + ", not '" + value +
                              "'");
            edgeview::setMaxPixels(pixels);
        } else if (isOneOf(argument, glutOptionsWithValue)) {
            if (i + 1 >= argc) return refuse(std::string(argument) + " needs a value");
            arguments.glut.push_back(argument);
            arguments.glut.push_back(argv[++i]);
        } else if (isOneOf(argument, glutFlags)) {
            arguments.glut.push_back(argument);
        } else {
            return refuse(std::string("unknown option '") + argument + "'");
        }
    }
    arguments.glut.push_back(nullptr);
    return arguments;
}

// Process-wide, destroyed at exit in reverse order: the pipeline, which borrows the gray
// pixels, goes first.
struct Program {
    edgeview::Bmp inputBitmap;
    edgeview::Image gray;
    edgeview::Pipeline pipeline;
};
Program program;

// Says on standard error that a picture is being read when that takes more than half a
// second, and at the end how long it took; a quick read stays silent. Its thread only waits.
class ReadProgress {
  public:
    explicit ReadProgress(std::string what) : what_(std::move(what)) {
        try {
            waiter_ = std::thread([this] { announce(); });
        } catch (const std::system_error&) {
            // No thread, no progress line: the picture is read all the same.
        }
    }
    ReadProgress(const ReadProgress&) = delete;
    ReadProgress& operator=(const ReadProgress&) = delete;
    ~ReadProgress() { finish(); }

    void finish() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (done_) return;
            done_ = true;
        }
        changed_.notify_one();
        if (!waiter_.joinable()) return;
        waiter_.join();
        if (announced_)
            std::fprintf(stderr, " %.1f s\n",
                         std::chrono::duration<double>(Clock::now() - start_).count());
    }

  private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kDelay{500};

    void announce() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (changed_.wait_for(lock, kDelay, [this] { return done_; })) return;
        std::fprintf(stderr, "edgeview: reading %s ...", what_.c_str());
        std::fflush(stderr);
        announced_ = true;
    }

    std::string what_;
    Clock::time_point start_ = Clock::now();
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool announced_ = false;
    std::thread waiter_;
};

// The file's name, or what standard input is called.
std::string displayName(const char* file) {
    if (std::strcmp(file, "-") == 0) return "standard input";
    const std::string name = std::filesystem::path(file).filename().string();
    return name.empty() ? file : name;
}

int fail(const char* file, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", edgeview::quotedFileName(file).c_str(), message.c_str());
    return 1;
}

// The shipped image, read as ever by the BMP reader; colour turned into gray.
bool loadDefault(std::string& error) {
    edgeview::Bmp& input = program.inputBitmap;
    if (!input.read(inputFile)) {
        error = input.lastError;
        return false;
    }
    if (!edgeview::imageFromBmp(input, program.gray, error) ||
        !edgeview::makeGray(program.gray, error))
        return false;
    // The Bmp's own copy stays: its header is printed below, as the object holds it.
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments = parseArguments(argc, argv);
    switch (arguments.action) {
        case Arguments::Action::Help:
            std::fputs(usage, stdout);
            return 0;
        case Arguments::Action::Version:
            std::printf("edgeview %s\n", edgeview::version());
            return 0;
        case Arguments::Action::Usage:
            std::fprintf(stderr, "edgeview: %s\n%s", arguments.problem.c_str(), usage);
            return kExitUsage;
        case Arguments::Action::Run:
            break;
    }

    // Before the picture is read, so that the first printed times are the steps' own.
    // A FILE's pipeline, like edgetool's, makes only the three views, the Laplacian's over the
    // gray picture; the readout computes a pixel's Laplacian itself. Without FILE the five
    // buffers stay as they always were.
    const edgeview::PipelineBuffers buffers = arguments.file != nullptr
                                                  ? edgeview::PipelineBuffers::Views
                                                  : edgeview::PipelineBuffers::All;
    edgeview::warmUpSteps(buffers);
    edgeview::Pipeline& pipeline = program.pipeline;
    const char* name = arguments.file != nullptr ? arguments.file : inputFile;
    try {
        std::string error;
        edgeview::ImageFile file;
        // A FILE is read while the window system starts; without FILE the order is as ever.
        if (arguments.file != nullptr)
            edgeview::startWindowSystem(static_cast<int>(arguments.glut.size()) - 1,
                                        arguments.glut.data());
        ReadProgress progress(arguments.file != nullptr ? displayName(arguments.file) : name);
        if (arguments.file == nullptr) {
            const bool loaded = loadDefault(error);
            progress.finish();
            if (!loaded) {
                pipeline.releaseBuffers();
                return fail(name, error);
            }
        } else {
            // Colour is made gray as it is decoded, so it is never held whole.
            edgeview::ReadOptions read = arguments.read;
            read.gray = true;
            const bool done = (std::strcmp(arguments.file, "-") == 0
                                   ? edgeview::readImage(0, file, read, error)
                                   : edgeview::readImageFile(arguments.file, file, read, error)) &&
                              edgeview::makeGray(file.image, error);
            progress.finish();
            if (!done) return fail(name, error);
            program.gray = std::move(file.image);
        }
        if (!pipeline.attach(edgeview::viewOf(program.gray), error)) return fail(name, error);
        if (arguments.file == nullptr)
            program.inputBitmap.printHeader();
        else
            std::fputs(edgeview::imageSummary(file).c_str(), stdout);
        // Its only failure: memory ran out. A FILE's gray picture, read only by the smoothing,
        // takes the Laplacian view, as in edgetool.
        const edgeview::ImageView<std::uint8_t> gray = program.gray.view();
        if (!(arguments.file != nullptr ? pipeline.allocateViewsOver(gray, error)
                                        : pipeline.allocateBuffers(error, buffers)))
            throw std::bad_alloc();
        // The workers may have gone to sleep while the picture was read: woken, untimed.
        edgeview::bands::startWorkers();
        pipeline.runSmoothing();
        pipeline.widen();
        pipeline.runLaplacian(pipeline.laplacianMode);
    } catch (const std::bad_alloc&) {
        pipeline.releaseBuffers();
        std::fflush(stdout);
        // The decoded image (and the BMP reader's copy), its gray picture, the five buffers.
        return fail(name, edgeview::outOfMemoryMessage(name, {12, 2}));
    }
    edgeview::ViewerOptions options;
    // The invocation name without FILE, as the program has always been titled.
    options.title = arguments.file != nullptr ? "edgeview: " + displayName(arguments.file)
                                              : std::string(arguments.glut[0]);
    if (arguments.file != nullptr && std::strcmp(arguments.file, "-") != 0)
        options.picturePath = arguments.file;
    else if (arguments.file == nullptr)
        options.picturePath = inputFile;
    options.quitAfterFirstFrame = arguments.quitAfterFirstFrame;
    edgeview::runViewer(pipeline, static_cast<int>(arguments.glut.size()) - 1,
                        arguments.glut.data(), options);
    return 0;
}
