#pragma once

#include <string>
#include <vector>

#include <edgeview/bmp/Bmp.h>
#include <edgeview/imageio/ImageFile.h>
#include "cli/arguments.h"
#include "cli/common.h"
#include "cli/output.h"

// Each edgetool command takes the arguments after its name. Exit statuses: 0 success,
// 1 the work failed (bad input file, write failure), 2 the command line is wrong.
namespace edgeview::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// What each command's --help and usage errors print.
extern const CommandHelp kInfoHelp;
extern const CommandHelp kConvertHelp;
extern const CommandHelp kLaplacianHelp;
extern const CommandHelp kGradientHelp;

int runInfo(int argc, char** argv);
int runConvert(int argc, char** argv);
int runLaplacian(int argc, char** argv);
int runGradient(int argc, char** argv);

// What laplacian and gradient make of a loaded image, encoded in memory in the format and
// named for directory, without writing anything (the fuzz target runs them too). laplacian
// prints its report (the file's summary first) as it goes when report is true. False with
// error set when the image is refused. Both release the file's pixels once they have its gray
// image (makeGray), so that they never hold the colour and their own buffers together.
bool laplacianOutputs(ImageFile& file, int mode, bool report, const std::string& directory,
                      const OutputSettings& settings, std::vector<Output>& outputs,
                      std::string& error);
bool gradientOutputs(ImageFile& file, const std::string& directory, const OutputSettings& settings,
                     std::vector<Output>& outputs, std::string& error);
// The same for a loaded Bmp, as BMP files.
bool laplacianOutputs(Bmp& image, int mode, bool report, const std::string& directory,
                      std::vector<Output>& outputs, std::string& error);
bool gradientOutputs(const Bmp& image, const std::string& directory, std::vector<Output>& outputs,
                     std::string& error);

}  // namespace edgeview::cli
