// The native half of the Python module: numpy arrays handed to the library's routines and
// back. Every argument is checked with the GIL held, so that a bad one becomes a Python
// exception; the routines themselves run with the GIL released. The package (edgeview/) turns
// array-likes into arrays and kernels of the library's types before they get here.
// Rooms: arrays.cpp (the plumbing), filters.cpp (the filters and the Laplacian step),
// files.cpp (pictures in and out); the runtime's settings are bound here.
#include <cstdint>
#include <string>

#include <edgeview/runtime/dispatch.h>
#include <edgeview/runtime/limits.h>
#include <edgeview/runtime/threads.h>
#include <edgeview/runtime/vector_code.h>
#include <edgeview/version.h>

#include "arrays.h"

namespace py = pybind11;

namespace {

py::tuple targets() {
    py::list compiled, supported;
    for (const auto target : edgeview::simd::compiledTargets())
        compiled.append(edgeview::simd::targetName(target));
    for (const auto target : edgeview::simd::supportedTargets())
        supported.append(edgeview::simd::targetName(target));
    return py::make_tuple(py::tuple(compiled), py::tuple(supported),
                          edgeview::activeInstructionSet());
}

void setMaxPixels(std::int64_t pixels) {
    if (pixels < 1)
        throw py::value_error("set_max_pixels: the limit must be 1 or more, not " +
                              std::to_string(pixels));
    edgeview::setMaxPixels(pixels);
}

void setThreadCount(int count) {
    if (count < 0)
        throw py::value_error("set_thread_count: the count must be 0 (all) or more, not " +
                              std::to_string(count));
    edgeview::setThreadCount(count);
}

}  // namespace

// Documentation lives in the package (edgeview/__init__.py), which wraps every function here.
PYBIND11_MODULE(_edgeview, module) {
    module.doc() = "The native half of edgeview; use the edgeview package.";
    module.attr("__version__") = edgeview::version();
    edgeview::python::bindFilters(module);
    edgeview::python::bindFiles(module);
    module.def("set_max_pixels", &setMaxPixels, py::arg("n"));
    module.def("max_pixels", &edgeview::maxPixels);
    module.def("set_thread_count", &setThreadCount, py::arg("n"));
    module.def("thread_count", &edgeview::threadCount);
    module.def("set_vector_code", &edgeview::setVectorCode, py::arg("enabled"));
    module.def("vector_code", &edgeview::vectorCode);
    module.def("targets", &targets);
}
