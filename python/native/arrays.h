#pragma once

// Array plumbing of the Python module: numpy arrays checked and handed to the library as
// plain buffers, results made on memory the library allocates. Everything here runs with
// the GIL held; the bindings release it around the library's calls.
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <edgeview/runtime/resident.h>

namespace edgeview::python {

namespace py = pybind11;

std::string prefixed(const char* function, const std::string& message);
[[noreturn]] void valueError(const char* function, const std::string& message);
[[noreturn]] void typeError(const char* function, const std::string& message);

std::string dtypeOf(const py::array& array);
std::string shapeOf(const py::array& array);
// The type's name as Python shows it ("list", "NoneType").
std::string typeName(const py::handle& object);

// The object as an array (the package has already turned array-likes into arrays).
py::array asArray(const char* function, const char* what, const py::handle& object);

enum class Element { U8, U16, I32, F32, F64, Other };
Element elementOf(const py::array& array);

template <typename T>
constexpr const char* dtypeName() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return "uint8";
    if constexpr (std::is_same_v<T, std::int8_t>) return "int8";
    if constexpr (std::is_same_v<T, std::uint16_t>) return "uint16";
    if constexpr (std::is_same_v<T, std::int32_t>) return "int32";
    if constexpr (std::is_same_v<T, float>) return "float32";
    if constexpr (std::is_same_v<T, double>) return "float64";
}

[[noreturn]] void acceptedPictures(const char* function, const py::array& array,
                                   const char* accepted);
inline constexpr const char* kAllPictures = "uint8, uint16, int32, float32 or float64";

// The one switch over the element types the filters take: calls body with a value of the
// picture's element type, or refuses the picture naming the five types.
template <typename Body>
decltype(auto) withElementType(const char* function, const py::array& picture, Body&& body) {
    switch (elementOf(picture)) {
        case Element::U8:
            return body(std::uint8_t{});
        case Element::U16:
            return body(std::uint16_t{});
        case Element::I32:
            return body(std::int32_t{});
        case Element::F32:
            return body(float{});
        case Element::F64:
            return body(double{});
        default:
            acceptedPictures(function, picture, kAllPictures);
    }
}

bool isContiguous(const py::array& array);

// The array itself when it is C-contiguous and aligned, else one copy that is.
template <typename T>
py::array_t<T> contiguous(const py::array& array) {
    if (isContiguous(array)) return py::reinterpret_borrow<py::array_t<T>>(array);
    py::object copy = py::module_::import("numpy").attr("require")(array, py::none(), "CA");
    return py::reinterpret_steal<py::array_t<T>>(copy.release());
}

// A new C-contiguous array on memory that is already faulted in (and on huge pages where the
// system has them): a fresh numpy array pays a page fault per 4 KiB on its first pass, which
// costs more than the routine itself on large pictures. Faulting the pages in takes as long as
// a quick routine's pass, so it runs without the GIL too.
template <typename T>
py::array_t<T> newArray(const std::vector<py::ssize_t>& shape) {
    std::size_t count = 1;
    for (const auto extent : shape)
        count *= static_cast<std::size_t>(extent);
    void* memory = nullptr;
    {
        py::gil_scoped_release release;
        memory = edgeview::allocateResidentArray<T>(count);
    }
    py::capsule owner(memory, [](void* p) { edgeview::releaseResident(p); });
    return py::array_t<T>(shape, static_cast<T*>(memory), owner);
}

// Sizes are checked before any copy, so that a huge broadcast view is refused, not copied.
void checkPixelCount(const char* function, const char* what, const py::array& array);

struct Picture2d {
    int width = 0;
    int height = 0;
};

// A 2-D picture of T, contiguous, with its size.
template <typename T>
py::array_t<T> picture2d(const char* function, const py::array& array, Picture2d& size,
                         const char* what = "the picture") {
    if (array.ndim() != 2)
        valueError(function, std::string(what) + " must be 2-D (rows, columns), not of shape " +
                                 shapeOf(array));
    checkPixelCount(function, what, array);
    size.height = static_cast<int>(array.shape(0));
    size.width = static_cast<int>(array.shape(1));
    return contiguous<T>(array);
}

// A picture whose element type must be T (the bindings that take one type only).
template <typename T>
py::array_t<T> picture2dOf(const char* function, const py::handle& object, Picture2d& size,
                           const char* what = "the picture") {
    const py::array array = asArray(function, what, object);
    if (!py::isinstance<py::array_t<T>>(array))
        typeError(function,
                  std::string(what) + " must be " + dtypeName<T>() + ", not " + dtypeOf(array));
    return picture2d<T>(function, array, size, what);
}

template <typename T>
py::array_t<T> kernelOf(const char* function, const char* what, const py::handle& object,
                        int ndim) {
    const py::array array = asArray(function, what, object);
    if (!py::isinstance<py::array_t<T>>(array))
        typeError(function,
                  std::string(what) + " must be " + dtypeName<T>() + ", not " + dtypeOf(array));
    if (array.ndim() != ndim)
        valueError(function, std::string(what) + " must be " + std::to_string(ndim) +
                                 "-D, not of shape " + shapeOf(array));
    checkPixelCount(function, what, array);
    return contiguous<T>(array);
}

// The caller's array checked to take a result of T and shape as it stands.
void checkOutput(const char* function, const char* what, const py::array& array,
                 const std::vector<py::ssize_t>& shape, const char* dtype, bool rightType);

// A new array, or the caller's out after checking that it can take the result.
template <typename T>
py::array_t<T> output(const char* function, const py::object& out, std::vector<py::ssize_t> shape,
                      const char* what = "out") {
    if (out.is_none()) return newArray<T>(shape);
    const py::array array = asArray(function, what, out);
    checkOutput(function, what, array, shape, dtypeName<T>(),
                py::isinstance<py::array_t<T>>(array));
    return py::reinterpret_borrow<py::array_t<T>>(array);
}

bool overlap(const py::array& a, const py::array& b);
void refuseOverlap(const char* function, const py::array& in, const py::array& out,
                   const char* what = "out");

// The routines refuse only what is checked above; a refusal here is a fault of this module.
void mustSucceed(const char* function, bool ok);

// The bindings of each room.
void bindFilters(py::module_& module);
void bindFiles(py::module_& module);

}  // namespace edgeview::python
