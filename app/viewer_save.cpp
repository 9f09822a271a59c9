/*
 * Writes the pipeline's three views as BMP files and reports the outcome. saveViews picks the
 * directory and base name, while writeViews encodes the views in memory before handing the whole
 * set to writeFiles. A failed try beside the picture leads to a second in the working directory,
 * and a message is printed only once the last try is over.
 */
#include <edgeview/app/viewer_save.h>

#include <cstdio>
#include <filesystem>
#include <new>
#include <utility>
#include <vector>

#include <edgeview/bmp/Bmp.h>
#include <edgeview/imageio/file_output.h>

namespace edgeview {
namespace {

bool writeViews(const Pipeline& pipeline, const std::filesystem::path& directory,
                const std::string& name, std::string& written, std::string& error) {
    std::vector<FileOutput> outputs;
    // saveViews passes the same string to both tries, so paths from a failed first one must not
    // stay in the list.
    written.clear();
    for (const auto& [view, pixels] : {std::pair{"smoothed", pipeline.smoothedImage.pixels},
                                       std::pair{"laplacian", pipeline.laplacianView.pixels},
                                       std::pair{"magnitude", pipeline.magnitudeView.pixels}}) {
        const std::string path = (directory / (name + "-" + view + ".bmp")).string();
        // Rows stored top to bottom, as edgetool writes its views.
        FileOutput output;
        output.path = path;
        if (!encodeBmp(pipeline.imageWidth, -pipeline.imageHeight, 1, pixels, output.bytes,
                       error)) {
            error = path + ": " + error;
            return false;
        }
        outputs.push_back(std::move(output));
        written += (written.empty() ? "" : ", ") + path;
    }
    // As a program: a signal while the files are written takes them all back.
    WriteOptions options;
    options.guardSignals = true;
    return writeFiles(outputs, error, options);
}

}  // namespace

bool saveViews(const Pipeline& pipeline, const std::string& picturePath) {
    const std::filesystem::path picture(picturePath);
    // "shots/cat.bmp" gives "cat": the first try writes shots/cat-smoothed.bmp, the second
    // cat-smoothed.bmp. A bare "cat.bmp" has an empty parent path, so its first try already goes
    // to the working directory.
    const std::string name = picturePath.empty() ? "stdin" : picture.stem().string();
    std::string written, error;
    try {
        bool saved = false;
        if (!picturePath.empty())
            saved = writeViews(pipeline, picture.parent_path(), name, written, error);
        // The working directory, unless that is where the first try went.
        if (!saved && (picturePath.empty() || !picture.parent_path().empty())) {
            // The second try can overwrite error, so the first reason is kept to report both.
            std::string beside = error;
            saved = writeViews(pipeline, "", name, written, error);
            if (!saved && !beside.empty()) error = beside + "; " + error;
        }
        if (!saved) {
            std::fprintf(stderr, "edgeview: the views were not saved: %s\n", error.c_str());
            return false;
        }
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "edgeview: the views were not saved: not enough memory\n");
        return false;
    }
    std::printf("Views saved: %s\n", written.c_str());
    std::fflush(stdout);
    return true;
}

}  // namespace edgeview
