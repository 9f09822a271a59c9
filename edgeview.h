#pragma once

// Every public header of the edgeview library.
#include <edgeview/app/Stopwatch.h>
#include <edgeview/bmp/Bmp.h>
#include <edgeview/filters/convolution.h>
#include <edgeview/gradient/gradient.h>
#include <edgeview/imageio/ImageFile.h>
#include <edgeview/imageio/file_output.h>
#include <edgeview/runtime/image.h>
#include <edgeview/runtime/limits.h>
#include <edgeview/runtime/threads.h>
#include <edgeview/runtime/vector_code.h>
#include <edgeview/version.h>
