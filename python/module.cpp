// The native half of the Python module: numpy arrays handed to the library's routines and
// back. Every argument is checked here with the GIL held, so that a bad one becomes a Python
// exception; the routines themselves run with the GIL released. The package (edgeview/) turns
// array-likes into kernels of the library's types before they get here.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <edgeview/app/pipeline.h>
#include <edgeview/app/resident.h>
#include <edgeview/bmp/Bmp.h>
#include <edgeview/filters/convolution.h>
#include <edgeview/gradient/gradient.h>
#include <edgeview/imageio/ImageFile.h>
#include <edgeview/runtime/dispatch.h>
#include <edgeview/runtime/limits.h>
#include <edgeview/runtime/threads.h>
#include <edgeview/runtime/vector_code.h>
#include <edgeview/version.h>

namespace py = pybind11;

namespace {

// Each array routine here follows one path: asArray and elementOf find out what came in, a switch
// on the element type picks a template, and picture2d, kernelOf and output check shapes and give
// C-contiguous views of the memory. The bare pointers then go to the library inside a block
// without the GIL, and the block ends before a result is returned or an error raised. The arrays
// stay in local variables meanwhile, which keeps their memory alive. Files go the same way:
// decoding, encoding and disk access run without the GIL, and their errors are kept as strings or
// errno values until it is held again.
constexpr int kCContiguous = py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_;
// Contiguity alone is not enough: an array laid over a byte buffer can be C-contiguous and still
// start at an address unfit for its element type, so both bits are tested together.
constexpr int kAligned = py::detail::npy_api::NPY_ARRAY_ALIGNED_;

// The function name passed in is the one a Python caller knows, so a message reads like "convolve:
// kernel must be 2-D, not of shape (5,)".
std::string prefixed(const char* function, const std::string& message) {
    return std::string(function) + ": " + message;
}

[[noreturn]] void valueError(const char* function, const std::string& message) {
    throw py::value_error(prefixed(function, message));
}

[[noreturn]] void typeError(const char* function, const std::string& message) {
    throw py::type_error(prefixed(function, message));
}

// The conversion to py::object makes py::str call Python's str() on the dtype, which gives
// "float64", or ">f4" for big-endian floats on a little-endian machine.
std::string dtypeOf(const py::array& array) {
    return py::str(static_cast<py::object>(array.dtype()));
}

// Writes the shape as Python prints a tuple: (480, 640) for two axes, (5,) with its trailing comma
// for one, and () for an array without axes.
std::string shapeOf(const py::array& array) {
    std::string text = "(";
    for (py::ssize_t d = 0; d < array.ndim(); ++d) {
        if (d > 0) text += ", ";
        text += std::to_string(array.shape(d));
    }
    return text + (array.ndim() == 1 ? ",)" : ")");
}

// Nothing is converted here: a list or a scalar is a TypeError that names its Python type. The
// returned handle takes a reference of its own, so the array lives as long as the caller's local
// variable does.
py::array asArray(const char* function, const char* what, const py::handle& object) {
    if (!py::isinstance<py::array>(object))
        typeError(function, std::string(what) + " must be a numpy array, not " +
                                std::string(py::str(py::type::of(object).attr("__name__"))));
    return py::reinterpret_borrow<py::array>(object);
}

// Other stands for whatever the routines have no version for; the callers turn it into a TypeError
// by way of their default case or a comparison with the type they need.
enum class Element { U8, U16, I32, F32, F64, Other };

// The isinstance test compares dtypes for equivalence, byte order included, and does not look at
// the layout. A strided float32 array is therefore F32, to be copied later, while a byte-swapped
// one is Other and refused, so the library never reads swapped elements.
Element elementOf(const py::array& array) {
    if (py::isinstance<py::array_t<std::uint8_t>>(array)) return Element::U8;
    if (py::isinstance<py::array_t<std::uint16_t>>(array)) return Element::U16;
    if (py::isinstance<py::array_t<std::int32_t>>(array)) return Element::I32;
    if (py::isinstance<py::array_t<float>>(array)) return Element::F32;
    if (py::isinstance<py::array_t<double>>(array)) return Element::F64;
    return Element::Other;
}

// The spelling is numpy's, because the name stands beside dtypeOf's text in messages such as
// "kernel must be float32, not float64".
template <typename T>
const char* dtypeName() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return "uint8";
    if constexpr (std::is_same_v<T, std::int8_t>) return "int8";
    if constexpr (std::is_same_v<T, std::uint16_t>) return "uint16";
    if constexpr (std::is_same_v<T, std::int32_t>) return "int32";
    if constexpr (std::is_same_v<T, float>) return "float32";
    if constexpr (std::is_same_v<T, double>) return "float64";
}

// The array itself when it is C-contiguous and aligned, else one copy that is.
template <typename T>
py::array_t<T> contiguous(const py::array& array) {
    // A cast without conversion is enough, since the callers have compared the dtype with T before
    // they come here; with another T the bytes would be misread.
    if ((array.flags() & (kCContiguous | kAligned)) == (kCContiguous | kAligned))
        return py::reinterpret_borrow<py::array_t<T>>(array);
    // numpy.require reads "CA" letter by letter as C-contiguous and aligned, and None keeps the
    // dtype. The copy belongs to this call, so its one reference is handed on with release and
    // steal rather than counted twice.
    py::object copy = py::module_::import("numpy").attr("require")(array, py::none(), "CA");
    return py::reinterpret_steal<py::array_t<T>>(copy.release());
}

// A new C-contiguous array on memory that is already faulted in (and on huge pages where the
// system has them): a fresh numpy array pays a page fault per 4 KiB on its first pass, which
// costs more than the routine itself on large pictures. Faulting the pages in takes as long as
// a quick routine's pass, so it runs without the GIL too.
template <typename T>
py::array_t<T> newArray(const std::vector<py::ssize_t>& shape) {
    // An empty shape would give one element. The extents come from pictures that passed
    // checkPixelCount, so none of them is zero.
    std::size_t count = 1;
    for (const auto extent : shape)
        count *= static_cast<std::size_t>(extent);
    void* memory = nullptr;
    {
        // Only the allocation runs without the GIL; the capsule and the array below are Python
        // objects and need it back, which is why the block closes first.
        py::gil_scoped_release release;
        memory = edgeview::allocateResidentArray<T>(count);
    }
    // The capsule becomes the array's base object, so numpy uses this memory without copying it
    // and releaseResident runs when the last array or view on it is gone. The memory comes from
    // allocateResidentArray, so no other deallocator may take its place.
    py::capsule owner(memory, [](void* p) { edgeview::releaseResident(p); });
    return py::array_t<T>(shape, static_cast<T*>(memory), owner);
}

// Sizes are checked before any copy, so that a huge broadcast view is refused, not copied.
void checkPixelCount(const char* function, const char* what, const py::array& array) {
    // The product is compared after each axis, so counting stops at the first excess. It counts
    // elements and not pixels: a picture of 1000 x 1000 with 3 channels counts as 3,000,000. The
    // bound is the constant kMaxPixels, not the limit that set_max_pixels changes.
    std::int64_t count = 1;
    for (py::ssize_t d = 0; d < array.ndim(); ++d) {
        if (array.shape(d) == 0)
            valueError(function, std::string(what) + " is empty, shape " + shapeOf(array));
        count *= array.shape(d);
        if (count > edgeview::kMaxPixels)
            valueError(function, std::string(what) + " has shape " + shapeOf(array) + "; at most " +
                                     std::to_string(edgeview::kMaxPixels) + " elements fit");
    }
}

// Numpy gives rows first and the library takes width first; naming the two once here keeps them
// from being swapped at the calls.
struct Picture2d {
    int width = 0;
    int height = 0;
};

// The caller must have matched the dtype with T. The size is written before the possible copy and
// is the same for both, since copying changes the strides but not the shape.
template <typename T>
py::array_t<T> picture2d(const char* function, const py::array& array, Picture2d& size) {
    if (array.ndim() != 2)
        valueError(function,
                   "the picture must be 2-D (rows, columns), not of shape " + shapeOf(array));
    // This has to come before the casts to int: an extent above kMaxPixels is refused here and
    // never reaches them.
    checkPixelCount(function, "the picture", array);
    size.height = static_cast<int>(array.shape(0));
    size.width = static_cast<int>(array.shape(1));
    return contiguous<T>(array);
}

// Kernels are not converted between types: a float64 kernel for a float32 picture is a TypeError,
// so precision is never lost silently. Type, number of axes and size are checked in that order,
// and only then may a strided kernel, such as a transposed or reversed view, be copied.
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

// A new array, or the caller's out after checking that it can take the result as it stands.
template <typename T>
py::array_t<T> output(const char* function, const py::object& out, std::vector<py::ssize_t> shape,
                      const char* what = "out") {
    if (out.is_none()) return newArray<T>(shape);
    const py::array array = asArray(function, what, out);
    if (!py::isinstance<py::array_t<T>>(array))
        typeError(function,
                  std::string(what) + " must be " + dtypeName<T>() + ", not " + dtypeOf(array));
    // The number of axes is compared first and the loop stops once same is false, so
    // array.shape(d) is never asked for an axis the array lacks.
    bool same = array.ndim() == static_cast<py::ssize_t>(shape.size());
    for (std::size_t d = 0; same && d < shape.size(); ++d)
        same = array.shape(d) == shape[d];
    if (!same) {
        std::string wanted = "(";
        for (std::size_t d = 0; d < shape.size(); ++d)
            wanted += (d ? ", " : "") + std::to_string(shape[d]);
        valueError(function, std::string(what) + " has shape " + shapeOf(array) + ", the result " +
                                 wanted + (shape.size() == 1 ? ",)" : ")"));
    }
    // A strided input can be copied, but a strided out cannot: the result would land in the copy
    // and the caller's array would stay as it was. So it is refused, as is a read-only one.
    if ((array.flags() & (kCContiguous | kAligned)) != (kCContiguous | kAligned) ||
        !array.writeable())
        valueError(function, std::string(what) + " must be C-contiguous, aligned and writeable");
    return py::reinterpret_borrow<py::array_t<T>>(array);
}

// Each array is taken as one run of nbytes from its first element, which holds only for contiguous
// arrays; both have been through contiguous or output by now. The ends are exclusive: runs at 0 to
// 100 and 100 to 200 do not overlap, 0 to 100 and 99 to 199 do. std::less gives an order even for
// pointers into unrelated blocks, where a plain < promises none.
bool overlap(const py::array& a, const py::array& b) {
    const auto* pa = static_cast<const char*>(a.data());
    const auto* pb = static_cast<const char*>(b.data());
    const std::less<const char*> before;
    return before(pa, pb + b.nbytes()) && before(pb, pa + a.nbytes());
}

// The input compared is the array the routine will read. If a strided picture was copied, the copy
// is compared, and an out that shares memory with the original passes, since the original is no
// longer read.
void refuseOverlap(const char* function, const py::array& in, const py::array& out) {
    if (overlap(in, out)) valueError(function, "out must not share memory with the input");
}

// The routines refuse only what is checked above; a refusal here is a fault of this module.
void mustSucceed(const char* function, bool ok) {
    if (!ok) throw std::runtime_error(prefixed(function, "the library refused the arguments"));
}

// Marked noreturn so that the switches below may end in a call to it without a return value after
// it.
[[noreturn]] void acceptedPictures(const char* function, const py::array& array,
                                   const char* accepted) {
    typeError(function, std::string("the picture must be ") + accepted + ", not " + dtypeOf(array));
}

constexpr const char* kAllPictures = "uint8, uint16, int32, float32 or float64";

// convolve ------------------------------------------------------------------------------------

template <typename T, typename K>
py::array convolveAs(const py::array& picture, const py::handle& kernel, bool sourceOrder,
                     const py::object& out) {
    // T is the element type of picture and result, K that of the kernel. The kernel is checked
    // before output runs, so a bad one costs no allocation of a result.
    const char* function = "convolve";
    Picture2d size;
    const auto in = picture2d<T>(function, picture, size);
    const auto k = kernelOf<K>(function, "kernel", kernel, 2);
    auto result = output<T>(function, out, {size.height, size.width});
    refuseOverlap(function, in, result);
    // The kernel's rows are its first axis, as with the picture: one of shape (3, 5) has kw 5 and
    // kh 3.
    const int kw = static_cast<int>(k.shape(1)), kh = static_cast<int>(k.shape(0));
    bool ok = false;
    {
        py::gil_scoped_release release;
        // The source-order routine is called for uint8 and float pictures alone. With if constexpr
        // the other types never compile a call to it; convolve has already refused that order for
        // them.
        if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, float>) {
            ok = sourceOrder
                     ? edgeview::convolveImageSourceOrder(in.data(), result.mutable_data(),
                                                          size.width, size.height, k.data(), kw, kh)
                     : edgeview::convolveImage(in.data(), result.mutable_data(), size.width,
                                               size.height, k.data(), kw, kh);
        } else {
            ok = edgeview::convolveImage(in.data(), result.mutable_data(), size.width, size.height,
                                         k.data(), kw, kh);
        }
    }
    mustSucceed(function, ok);
    return result;
}

py::array convolve(const py::handle& object, const py::handle& kernel, const std::string& order,
                   const py::object& out) {
    const char* function = "convolve";
    const py::array picture = asArray(function, "the picture", object);
    const bool sourceOrder = order == "source";
    if (!sourceOrder && order != "direct")
        valueError(function, "order must be 'direct' or 'source', not '" + order + "'");
    const Element element = elementOf(picture);
    // Tested ahead of the switch, so that order='source' on an int32 picture is an error and does
    // not quietly run the direct order; the cases below can then pass false.
    if (sourceOrder && element != Element::U8 && element != Element::F32)
        acceptedPictures(function, picture, "uint8 or float32 with order='source'");
    switch (element) {
        case Element::U8:
            return convolveAs<std::uint8_t, float>(picture, kernel, sourceOrder, out);
        case Element::U16:
            return convolveAs<std::uint16_t, float>(picture, kernel, false, out);
        case Element::I32:
            return convolveAs<std::int32_t, float>(picture, kernel, false, out);
        case Element::F32:
            return convolveAs<float, float>(picture, kernel, sourceOrder, out);
        case Element::F64:
            // Only float64 pictures take a float64 kernel; the integer pictures and float32 take a
            // float32 one.
            return convolveAs<double, double>(picture, kernel, false, out);
        default:
            acceptedPictures(function, picture, kAllPictures);
    }
}

// convolve_separable --------------------------------------------------------------------------

template <typename T, typename H>
py::array separableAs(const py::array& picture, const py::handle& horizontal,
                      const py::handle& vertical, const py::object& out) {
    // H is the type of the horizontal kernel only. The vertical one is float32 even for float64
    // pictures, so a caller with double kernels has to convert that one first.
    const char* function = "convolve_separable";
    Picture2d size;
    const auto in = picture2d<T>(function, picture, size);
    const auto h = kernelOf<H>(function, "the horizontal kernel", horizontal, 1);
    const auto v = kernelOf<float>(function, "the vertical kernel", vertical, 1);
    auto result = output<T>(function, out, {size.height, size.width});
    // The routine accepts its source as destination, but no partial overlap.
    if (in.data() != result.data()) refuseOverlap(function, in, result);
    bool ok = false;
    {
        py::gil_scoped_release release;
        ok = edgeview::convolveSeparable(in.data(), result.mutable_data(), size.width, size.height,
                                         h.data(), static_cast<int>(h.shape(0)), v.data(),
                                         static_cast<int>(v.shape(0)));
    }
    mustSucceed(function, ok);
    return result;
}

py::array convolveSeparable(const py::handle& object, const py::handle& horizontal,
                            const py::handle& vertical, const py::object& out) {
    const char* function = "convolve_separable";
    const py::array picture = asArray(function, "the picture", object);
    switch (elementOf(picture)) {
        case Element::U8:
            return separableAs<std::uint8_t, float>(picture, horizontal, vertical, out);
        case Element::U16:
            return separableAs<std::uint16_t, float>(picture, horizontal, vertical, out);
        case Element::I32:
            return separableAs<std::int32_t, float>(picture, horizontal, vertical, out);
        case Element::F32:
            return separableAs<float, float>(picture, horizontal, vertical, out);
        case Element::F64:
            return separableAs<double, double>(picture, horizontal, vertical, out);
        default:
            acceptedPictures(function, picture, kAllPictures);
    }
}

// convolve_zoned ------------------------------------------------------------------------------

py::array convolveZoned(const py::handle& object, const py::handle& kernel,
                        const std::optional<float> scale, const py::object& out) {
    const char* function = "convolve_zoned";
    const py::array picture = asArray(function, "the picture", object);
    // There is one version of this routine's picture type, so there is no switch and no template,
    // just the refusal of the other types.
    if (elementOf(picture) != Element::U8) acceptedPictures(function, picture, "uint8");
    Picture2d size;
    const auto in = picture2d<std::uint8_t>(function, picture, size);
    auto result = output<std::uint8_t>(function, out, {size.height, size.width});
    refuseOverlap(function, in, result);
    bool ok = false;
    // Whether a scale was given decides the kernel's type: with one the kernel must be int32 and
    // the scale goes to the library beside it, without one it must be float32. Python's None
    // arrives as an empty optional, so a scale of 0.0 still counts as given.
    if (scale) {
        const auto k = kernelOf<std::int32_t>(function, "kernel", kernel, 2);
        const int kw = static_cast<int>(k.shape(1)), kh = static_cast<int>(k.shape(0));
        // Declared after k on purpose of order: locals are destroyed in reverse, so the GIL is
        // held again before k gives up its reference. Moved above k, Python objects would be made
        // and dropped without it.
        py::gil_scoped_release release;
        ok = edgeview::convolveImageZoned(in.data(), result.mutable_data(), size.width, size.height,
                                          k.data(), *scale, kw, kh);
    } else {
        const auto k = kernelOf<float>(function, "kernel", kernel, 2);
        const int kw = static_cast<int>(k.shape(1)), kh = static_cast<int>(k.shape(0));
        py::gil_scoped_release release;
        ok = edgeview::convolveImageZoned(in.data(), result.mutable_data(), size.width, size.height,
                                          k.data(), kw, kh);
    }
    mustSucceed(function, ok);
    return result;
}

// convolve_line -------------------------------------------------------------------------------

py::array convolveLine(const py::handle& object, const py::handle& kernel, const py::object& out) {
    const char* function = "convolve_line";
    const py::array signal = asArray(function, "the signal", object);
    if (elementOf(signal) != Element::F32)
        typeError(function, "the signal must be float32, not " + dtypeOf(signal));
    // A signal has one axis, so picture2d does not fit and its steps are repeated here in the same
    // order: axes, size, then the possible copy.
    if (signal.ndim() != 1)
        valueError(function, "the signal must be 1-D, not of shape " + shapeOf(signal));
    checkPixelCount(function, "the signal", signal);
    const auto in = contiguous<float>(signal);
    const auto k = kernelOf<float>(function, "kernel", kernel, 1);
    const int length = static_cast<int>(in.shape(0));
    auto result = output<float>(function, out, {length});
    refuseOverlap(function, in, result);
    bool ok = false;
    {
        py::gil_scoped_release release;
        ok = edgeview::convolveLine(in.data(), result.mutable_data(), length, k.data(),
                                    static_cast<int>(k.shape(0)));
    }
    mustSucceed(function, ok);
    return result;
}

// gradients -----------------------------------------------------------------------------------

template <typename D, typename E, typename Routine>
py::tuple gradientAs(const py::array_t<std::uint8_t>& in, const Picture2d& size, Routine routine) {
    // D is the type of the two derivatives, E that of the edge picture; both must match the
    // parameters of the routine passed in, which gets bare pointers. The three results are always
    // new arrays, so no overlap with the input can arise.
    auto dx = newArray<D>({size.height, size.width}), dy = newArray<D>({size.height, size.width});
    auto edges = newArray<E>({size.height, size.width});
    bool ok = false;
    {
        py::gil_scoped_release release;
        ok = routine(in.data(), size.width, size.height, dx.mutable_data(), dy.mutable_data(),
                     edges.mutable_data());
    }
    mustSucceed("gradient", ok);
    return py::make_tuple(dx, dy, edges);
}

py::tuple gradient(const py::handle& object, const std::string& kind) {
    const char* function = "gradient";
    const py::array picture = asArray(function, "the picture", object);
    // The kind is checked first, so the last return below can stand for 'offset' without another
    // comparison.
    if (kind != "8" && kind != "32" && kind != "offset")
        valueError(function, "kind must be '8', '32' or 'offset', not '" + kind + "'");
    if (elementOf(picture) != Element::U8) acceptedPictures(function, picture, "uint8");
    Picture2d size;
    const auto in = picture2d<std::uint8_t>(function, picture, size);
    // '8' gives int8 derivatives with uint8 edges, '32' gives int32 for the three of them, and
    // 'offset' gives uint8 for the three of them.
    if (kind == "8")
        return gradientAs<std::int8_t, std::uint8_t>(in, size, edgeview::computeGradient8);
    if (kind == "32")
        return gradientAs<std::int32_t, std::int32_t>(in, size, edgeview::computeGradient32);
    return gradientAs<std::uint8_t, std::uint8_t>(in, size, edgeview::computeGradient8Offset);
}

py::array gradientMagnitude(const py::handle& dxObject, const py::handle& dyObject,
                            const py::object& out) {
    const char* function = "gradient_magnitude";
    const py::array dxArray = asArray(function, "dx", dxObject);
    const py::array dyArray = asArray(function, "dy", dyObject);
    if (elementOf(dxArray) != Element::I32)
        typeError(function, "dx must be int32, not " + dtypeOf(dxArray));
    if (elementOf(dyArray) != Element::I32)
        typeError(function, "dy must be int32, not " + dtypeOf(dyArray));
    Picture2d size, other;
    const auto dx = picture2d<std::int32_t>(function, dxArray, size);
    const auto dy = picture2d<std::int32_t>(function, dyArray, other);
    // Both pictures are handed over with one width and height, so a smaller dy would be read past
    // its end; (480, 640) against (640, 480) is refused although the element counts agree.
    if (size.width != other.width || size.height != other.height)
        valueError(function, "dx has shape " + shapeOf(dxArray) + ", dy " + shapeOf(dyArray));
    auto result = output<std::int32_t>(function, out, {size.height, size.width});
    // Only out is compared with the inputs. dx and dy may share memory with each other, as both
    // are just read.
    refuseOverlap(function, dx, result);
    refuseOverlap(function, dy, result);
    bool ok = false;
    {
        py::gil_scoped_release release;
        ok = edgeview::gradientMagnitude(dx.data(), dy.data(), size.width, size.height,
                                         result.mutable_data());
    }
    mustSucceed(function, ok);
    return result;
}

// The viewer's pipeline -----------------------------------------------------------------------

// The pipeline writes straight into the result arrays; they are handed back before it is
// destroyed, so that it never releases memory it does not own.
struct BorrowedBuffers {
    edgeview::Pipeline& pipeline;
    ~BorrowedBuffers() {
        pipeline.smoothedImage = nullptr;
        pipeline.laplacianImage = nullptr;
        pipeline.laplacianView = nullptr;
        pipeline.magnitudeView = nullptr;
    }
};

py::tuple laplacianStep(const py::handle& object, int mode) {
    const char* function = "laplacian_step";
    const py::array picture = asArray(function, "the picture", object);
    // The bounds are the library's constants, while the message spells the modes out; a new mode
    // needs both the constant and this text changed.
    if (mode < edgeview::kFirstLaplacianMode || mode > edgeview::kLastLaplacianMode)
        valueError(function, "mode must be 1, 2 or 3, not " + std::to_string(mode));
    if (elementOf(picture) != Element::U8) acceptedPictures(function, picture, "uint8");
    Picture2d size;
    const auto in = picture2d<std::uint8_t>(function, picture, size);
    const std::vector<py::ssize_t> shape{size.height, size.width};
    auto smoothed = newArray<std::uint8_t>(shape), view = newArray<std::uint8_t>(shape);
    auto magnitude = newArray<std::uint8_t>(shape);
    auto laplacian = newArray<std::int32_t>(shape);
    edgeview::LaplacianExtremes extremes;
    {
        py::gil_scoped_release release;
        edgeview::Pipeline pipeline;
        // Declared after the pipeline and so destroyed before it, also when attach fails and the
        // exception passes through. The pointers are thus null by the time the pipeline's
        // destructor runs, while the arrays outside the block keep their memory.
        const BorrowedBuffers borrowed{pipeline};
        std::string error;
        // The cast comes before the product, which is then computed in size_t; as an int it would
        // overflow from 2,147,483,648 pixels on.
        const auto count = static_cast<std::size_t>(size.width) * size.height;
        if (!pipeline.attach(in.data(), count, size.width, size.height, error)) {
            // Throwing here happens in the middle of a block without the GIL, so it is taken for
            // as long as the Python exception is made and given back while the stack unwinds.
            py::gil_scoped_acquire acquire;
            valueError(function, error);
        }
        pipeline.smoothedImage = smoothed.mutable_data();
        pipeline.laplacianImage = laplacian.mutable_data();
        pipeline.laplacianView = view.mutable_data();
        pipeline.magnitudeView = magnitude.mutable_data();
        // The four pointers must be in place before this call and the next, as the results
        // returned below are read from these arrays and nowhere else.
        pipeline.smooth();
        extremes = pipeline.computeLaplacian(mode);
    }
    return py::make_tuple(smoothed, laplacian, view, magnitude, extremes.minimum, extremes.maximum);
}

// The two views and the extremes of a Laplacian already computed (edgeview.dask).
py::tuple laplacianViews(const py::handle& object) {
    const char* function = "laplacian_views";
    const py::array array = asArray(function, "the Laplacian", object);
    if (elementOf(array) != Element::I32)
        typeError(function, "the Laplacian must be int32, not " + dtypeOf(array));
    Picture2d size;
    const auto in = picture2d<std::int32_t>(function, array, size);
    const std::vector<py::ssize_t> shape{size.height, size.width};
    auto view = newArray<std::uint8_t>(shape), magnitude = newArray<std::uint8_t>(shape);
    edgeview::LaplacianExtremes extremes;
    {
        py::gil_scoped_release release;
        // No width is passed: the two views and the extremes are derived from one run of values.
        // That needs the contiguous array from picture2d, and the count is multiplied as a 64-bit
        // number.
        extremes =
            edgeview::deriveLaplacianViews(in.data(), view.mutable_data(), magnitude.mutable_data(),
                                           std::int64_t{size.width} * size.height);
    }
    return py::make_tuple(view, magnitude, extremes.minimum, extremes.maximum);
}

// Pictures in and out -------------------------------------------------------------------------

[[noreturn]] void osError(int code, const std::string& path) {
    errno = code;
    // The path is held as the raw bytes the system uses, which need not be valid UTF-8.
    // os.fsdecode turns them into the str that Python itself would show as the exception's
    // filename.
    const py::bytes name(path);
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError,
                                         py::module_::import("os").attr("fsdecode")(name).ptr());
    throw py::error_already_set();
}

// Reader messages about memory become MemoryError, the others ValueError.
[[noreturn]] void readError(const std::string& path, const std::string& error) {
    const std::string message = path.empty() ? error : path + ": " + error;
    // pybind11 turns std::bad_alloc into MemoryError, which carries no text of ours, so the path
    // is lost in this case. The match is on the start of the reader's message: if that wording
    // changes, the error becomes a ValueError.
    if (error.rfind("not enough memory", 0) == 0) throw std::bad_alloc();
    throw py::value_error(message);
}

py::array imageArray(edgeview::Image& image) {
    // The pixels are moved, not copied, into a vector on the heap whose capsule the array holds as
    // its base; the vector is deleted with the last view on it. The image passed in has no pixels
    // left afterwards.
    auto* pixels = new std::vector<std::uint8_t>(std::move(image.pixels));
    py::capsule owner(pixels, [](void* p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
    std::vector<py::ssize_t> shape{image.height, image.width};
    // One channel gives a 2-D array that the filters here take as it is; three channels of 640 x
    // 480 give the shape (480, 640, 3).
    if (image.channels != 1) shape.push_back(image.channels);
    return py::array_t<std::uint8_t>(shape, pixels->data(), owner);
}

py::array readPath(const std::string& path, bool keepOrientation) {
    edgeview::ImageFile file;
    std::string error;
    int openError = 0;
    bool ok = false;
    {
        py::gil_scoped_release release;
        // The readers say "cannot open" for every reason; Python wants the errno.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status {};
        if (fd < 0)
            openError = errno;
        else if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode))
            openError = EISDIR;
        if (fd >= 0) ::close(fd);
        edgeview::ReadOptions options;
        options.keepOrientation = keepOrientation;
        if (openError == 0) ok = edgeview::readImageFile(path.c_str(), file, options, error);
    }
    // The system's error is reported first, since ok is also false when the reader was never
    // called and error is empty then.
    if (openError != 0) osError(openError, path);
    if (!ok) readError(py::str(py::module_::import("os").attr("fsdecode")(py::bytes(path))), error);
    return imageArray(file.image);
}

// A name beside the target that nobody else uses, created with the umask's permissions.
int createTemporary(const std::string& target, std::string& name) {
    // Atomic because writers run here without the GIL and several threads may count at once. The
    // process number keeps separate processes apart: process 4242 writing out.png first tries
    // out.png.tmp-4242-0.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        // O_EXCL makes the creation fail if the name exists, so a file left by an earlier process
        // of the same number is never overwritten; the next count is tried instead. Other errors,
        // such as a missing directory, would not change with the name and are returned at once
        // with errno set.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Writes the whole file under a temporary name and renames it into place, so that a reader
// never sees half a file and a failure leaves the old one. Returns 0 or the errno.
int writeWhole(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::string temporary;
    const int fd = createTemporary(path, temporary);
    // Returns without unlink, as no temporary file was made.
    if (fd < 0) return errno;
    std::size_t done = 0;
    int code = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than it was offered, so the rest is offered again from done
        // on. An interrupted call is repeated, and a return of 0 counts as EIO, since the loop
        // would otherwise never end.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            code = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The data goes to disk before the rename; the other way round, a power cut could leave the
    // final name on a file whose contents were never stored.
    if (code == 0 && ::fsync(fd) != 0) code = errno;
    // The descriptor is closed after a failure too, and the first error is the one kept. A failing
    // close counts, because some file systems report a failed write only then.
    if (::close(fd) != 0 && code == 0) code = errno;
    // Both names lie in the same directory and so on one file system, which rename needs to
    // replace the target in one step.
    if (code == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) code = errno;
    if (code != 0) ::unlink(temporary.c_str());
    return code;
}

// The bytes of a C-contiguous buffer (the package hands others over as a copy).
struct ContiguousBytes {
    Py_buffer view{};
    explicit ContiguousBytes(const py::object& object) {
        // The request does not ask for a writable buffer, so bytes objects are accepted. If it
        // fails the constructor throws, and the destructor does not run on a view that was never
        // filled.
        if (PyObject_GetBuffer(object.ptr(), &view, PyBUF_C_CONTIGUOUS) != 0)
            throw py::error_already_set();
    }
    // A copy would release the same view twice.
    ContiguousBytes(const ContiguousBytes&) = delete;
    ContiguousBytes& operator=(const ContiguousBytes&) = delete;
    ~ContiguousBytes() { PyBuffer_Release(&view); }
};

py::array readBytes(const py::object& data, bool keepOrientation) {
    // Held until the function returns: while the view is out, an object such as a bytearray
    // refuses to be resized, so the pointer stays valid when other Python threads run during
    // decoding.
    const ContiguousBytes buffer(data);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer.view.buf);
    const auto length = static_cast<std::size_t>(buffer.view.len);
    edgeview::ImageFile file;
    std::string error;
    bool ok = false;
    {
        py::gil_scoped_release release;
        edgeview::ReadOptions options;
        options.keepOrientation = keepOrientation;
        ok = edgeview::decodeImage(bytes, length, file, options, error);
    }
    // Bytes have no name, so the path is empty and the message stands alone.
    if (!ok) readError("", error);
    return imageArray(file.image);
}

void writePicture(const std::string& path, const py::handle& object, const std::string& format) {
    const char* function = "imwrite";
    const py::array picture = asArray(function, "the picture", object);
    if (elementOf(picture) != Element::U8) acceptedPictures(function, picture, "uint8");
    if (format != "png" && format != "bmp")
        valueError(function, "format must be 'png' or 'bmp', not '" + format + "'");
    if (picture.ndim() != 2 && picture.ndim() != 3)
        valueError(
            function,
            "the picture must be (rows, columns) or (rows, columns, channels), not of shape " +
                shapeOf(picture));
    // A picture of shape (rows, columns, 1) is taken as one channel, just like a 2-D one.
    const int channels = picture.ndim() == 3 ? static_cast<int>(picture.shape(2)) : 1;
    if (channels != 1 && channels != 3 && channels != 4)
        valueError(function, "a picture has 1, 3 or 4 channels, not " + std::to_string(channels));
    checkPixelCount(function, "the picture", picture);
    const auto pixels = contiguous<std::uint8_t>(picture);
    const int height = static_cast<int>(picture.shape(0)),
              width = static_cast<int>(picture.shape(1));
    std::vector<std::uint8_t> bytes;
    std::string error;
    bool ok = false;
    // Two results are kept apart: ok says whether encoding worked, code is the errno of the
    // writing. The file is touched only after encoding has succeeded, so a picture the encoder
    // refuses leaves the target as it was.
    int code = 0;
    {
        py::gil_scoped_release release;
        // Rows top to bottom; a negative height stores them so in the BMP file too, as
        // edgetool's laplacian and gradient files do.
        ok = format == "png"
                 ? edgeview::encodePng(pixels.data(), width, height, channels, bytes, error)
                 : edgeview::encodeBmp(width, -height, channels, pixels.data(), bytes, error);
        if (ok) code = writeWhole(path, bytes);
    }
    if (!ok) {
        // The word may stand anywhere in the message here, unlike in readError, where it must
        // begin it.
        if (error.find("memory") != std::string::npos) throw std::bad_alloc();
        valueError(function, error);
    }
    if (code != 0) osError(code, path);
}

py::array toGray(const py::handle& object, const py::object& out) {
    const char* function = "to_gray";
    const py::array picture = asArray(function, "the picture", object);
    if (elementOf(picture) != Element::U8) acceptedPictures(function, picture, "uint8");
    if (picture.ndim() != 2 && picture.ndim() != 3)
        valueError(
            function,
            "the picture must be (rows, columns) or (rows, columns, channels), not of shape " +
                shapeOf(picture));
    const int channels = picture.ndim() == 3 ? static_cast<int>(picture.shape(2)) : 1;
    if (channels != 1 && channels != 3 && channels != 4)
        valueError(function, "a picture has 1, 3 or 4 channels, not " + std::to_string(channels));
    checkPixelCount(function, "the picture", picture);
    const auto pixels = contiguous<std::uint8_t>(picture);
    const int height = static_cast<int>(picture.shape(0)),
              width = static_cast<int>(picture.shape(1));
    auto result = output<std::uint8_t>(function, out, {height, width});
    std::string error;
    bool ok = false;
    {
        py::gil_scoped_release release;
        edgeview::Image image;
        image.width = width;
        image.height = height;
        image.channels = channels;
        // The library takes an Image that owns its pixels, so they are copied; size() counts
        // elements, channels included. This is also why out is not tested for overlap: the result
        // is written only after the conversion is done, and out may be the input picture itself.
        image.pixels.assign(pixels.data(), pixels.data() + pixels.size());
        std::vector<std::uint8_t> gray;
        ok = edgeview::toGray(image, gray, error);
        // Copies gray.size() bytes into an array of height x width, so it relies on one gray byte
        // a pixel. It is skipped on failure, which leaves the caller's out unchanged.
        if (ok) std::memcpy(result.mutable_data(), gray.data(), gray.size());
    }
    if (!ok) valueError(function, error);
    return result;
}

// The runtime ---------------------------------------------------------------------------------

py::tuple targets() {
    // Returns three things: the names of the compiled targets, those of the supported ones, and
    // the instruction set in use. The lists become tuples, so a caller cannot change them.
    py::list compiled, supported;
    for (const auto target : edgeview::simd::compiledTargets())
        compiled.append(edgeview::simd::targetName(target));
    for (const auto target : edgeview::simd::supportedTargets())
        supported.append(edgeview::simd::targetName(target));
    return py::make_tuple(py::tuple(compiled), py::tuple(supported),
                          edgeview::activeInstructionSet());
}

void setMaxPixels(std::int64_t pixels) {
    // Refused with the GIL held and before the library sees it, so a bad value leaves the old
    // limit in force.
    if (pixels < 1)
        throw py::value_error("set_max_pixels: the limit must be 1 or more, not " +
                              std::to_string(pixels));
    edgeview::setMaxPixels(pixels);
}

void setThreadCount(int count) {
    // Zero is let through and stands for all threads; only negative counts are errors.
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
    module.def("convolve", &convolve, py::arg("array"), py::arg("kernel"), py::arg("order"),
               py::arg("out"));
    module.def("convolve_separable", &convolveSeparable, py::arg("array"), py::arg("horizontal"),
               py::arg("vertical"), py::arg("out"));
    module.def("convolve_zoned", &convolveZoned, py::arg("array"), py::arg("kernel"),
               py::arg("scale"), py::arg("out"));
    module.def("convolve_line", &convolveLine, py::arg("array"), py::arg("kernel"), py::arg("out"));
    module.def("gradient", &gradient, py::arg("array"), py::arg("kind"));
    module.def("gradient_magnitude", &gradientMagnitude, py::arg("dx"), py::arg("dy"),
               py::arg("out"));
    module.def("laplacian_step", &laplacianStep, py::arg("gray"), py::arg("mode"));
    module.def("laplacian_views", &laplacianViews, py::arg("laplacian"));
    // A path may be bytes or str: pybind11 takes bytes into the std::string unchanged and a str as
    // UTF-8, so only bytes can carry a file name that is not valid UTF-8.
    module.def("read_path", &readPath, py::arg("path"), py::arg("keep_orientation"));
    module.def("read_bytes", &readBytes, py::arg("data"), py::arg("keep_orientation"));
    module.def("set_max_pixels", &setMaxPixels, py::arg("n"));
    module.def("max_pixels", &edgeview::maxPixels);
    // Errors from this one begin with "imwrite", not with the name registered here.
    module.def("write", &writePicture, py::arg("path"), py::arg("array"), py::arg("format"));
    module.def("to_gray", &toGray, py::arg("array"), py::arg("out"));
    module.def("set_thread_count", &setThreadCount, py::arg("n"));
    module.def("thread_count", &edgeview::threadCount);
    module.def("set_vector_code", &edgeview::setVectorCode, py::arg("enabled"));
    module.def("vector_code", &edgeview::vectorCode);
    module.def("targets", &targets);
}
