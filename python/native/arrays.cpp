/*
 * Checks numpy arrays handed in from Python and turns each refusal into a Python exception whose
 * text starts with the calling function's name. Type mismatches go through typeError, while wrong
 * shapes, sizes, layouts or shared memory go through valueError; both throw, so code after a
 * failed check does not run. The header's templates call these checks before they borrow, copy or
 * allocate a buffer. No state is kept between calls.
 */
#include "arrays.h"

#include <edgeview/app/pipeline.h>

namespace edgeview::python {

namespace {
constexpr int kCContiguous = py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_;
constexpr int kAligned = py::detail::npy_api::NPY_ARRAY_ALIGNED_;
}  // namespace

std::string prefixed(const char* function, const std::string& message) {
    return std::string(function) + ": " + message;
}

void valueError(const char* function, const std::string& message) {
    throw py::value_error(prefixed(function, message));
}

void typeError(const char* function, const std::string& message) {
    throw py::type_error(prefixed(function, message));
}

std::string dtypeOf(const py::array& array) {
    return py::str(static_cast<py::object>(array.dtype()));
}

std::string shapeOf(const py::array& array) {
    std::string text = "(";
    for (py::ssize_t d = 0; d < array.ndim(); ++d) {
        if (d > 0) text += ", ";
        text += std::to_string(array.shape(d));
    }
    // A single dimension gets Python's trailing comma, so extents {5} give "(5,)" and {4, 5} give
    // "(4, 5)".
    return text + (array.ndim() == 1 ? ",)" : ")");
}

std::string typeName(const py::handle& object) {
    return py::str(py::type::of(object).attr("__name__"));
}

py::array asArray(const char* function, const char* what, const py::handle& object) {
    if (!py::isinstance<py::array>(object))
        typeError(function, std::string(what) + " must be a numpy array, not " + typeName(object));
    return py::reinterpret_borrow<py::array>(object);
}

// Matches on dtype alone, whatever the strides; a dtype outside these five, such as int64, falls
// through to Other.
Element elementOf(const py::array& array) {
    if (py::isinstance<py::array_t<std::uint8_t>>(array)) return Element::U8;
    if (py::isinstance<py::array_t<std::uint16_t>>(array)) return Element::U16;
    if (py::isinstance<py::array_t<std::int32_t>>(array)) return Element::I32;
    if (py::isinstance<py::array_t<float>>(array)) return Element::F32;
    if (py::isinstance<py::array_t<double>>(array)) return Element::F64;
    return Element::Other;
}

void acceptedPictures(const char* function, const py::array& array, const char* accepted) {
    typeError(function, std::string("the picture must be ") + accepted + ", not " + dtypeOf(array));
}

bool isContiguous(const py::array& array) {
    // Comparing with the whole mask requires both flags; a plain non-zero test would accept an
    // array that has just one.
    return (array.flags() & (kCContiguous | kAligned)) == (kCContiguous | kAligned);
}

void checkPixelCount(const char* function, const char* what, const py::array& array) {
    std::int64_t count = 1;
    for (py::ssize_t d = 0; d < array.ndim(); ++d) {
        if (array.shape(d) == 0)
            valueError(function, std::string(what) + " is empty, shape " + shapeOf(array));
        // The limit is tested after each factor, so the loop stops at the first product above it
        // instead of multiplying on.
        count *= array.shape(d);
        if (count > edgeview::kMaxBufferElements)
            valueError(function, std::string(what) + " has shape " + shapeOf(array) + "; at most " +
                                     std::to_string(edgeview::kMaxBufferElements) +
                                     " elements fit");
    }
}

void checkOutput(const char* function, const char* what, const py::array& array,
                 const std::vector<py::ssize_t>& shape, const char* dtype, bool rightType) {
    if (!rightType)
        typeError(function, std::string(what) + " must be " + dtype + ", not " + dtypeOf(array));
    bool same = array.ndim() == static_cast<py::ssize_t>(shape.size());
    // The loop starts only if the ranks agree, which keeps shape(d) within the array's dimensions.
    for (std::size_t d = 0; same && d < shape.size(); ++d)
        same = array.shape(d) == shape[d];
    if (!same) {
        std::string wanted = "(";
        for (std::size_t d = 0; d < shape.size(); ++d)
            wanted += (d ? ", " : "") + std::to_string(shape[d]);
        valueError(function, std::string(what) + " has shape " + shapeOf(array) + ", the result " +
                                 wanted + (shape.size() == 1 ? ",)" : ")"));
    }
    if (!isContiguous(array) || !array.writeable())
        valueError(function, std::string(what) + " must be C-contiguous, aligned and writeable");
}

bool overlap(const py::array& a, const py::array& b) {
    const auto* pa = static_cast<const char*>(a.data());
    const auto* pb = static_cast<const char*>(b.data());
    // std::less orders pointers into unrelated allocations, where the built-in < gives no
    // specified result.
    const std::less<const char*> before;
    // Ranges are half-open: bytes 0-100 and 100-200 touch but do not overlap. nbytes() is element
    // count times item size, so it spans the real memory only for contiguous arrays.
    return before(pa, pb + b.nbytes()) && before(pb, pa + a.nbytes());
}

void refuseOverlap(const char* function, const py::array& in, const py::array& out,
                   const char* what) {
    if (overlap(in, out))
        valueError(function, std::string(what) + " must not share memory with the input");
}

void mustSucceed(const char* function, bool ok) {
    // pybind11 turns this into RuntimeError, distinct from the ValueError and TypeError used for
    // bad arguments.
    if (!ok) throw std::runtime_error(prefixed(function, "the library refused the arguments"));
}

}  // namespace edgeview::python
