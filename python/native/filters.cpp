// The filter bindings: the convolution family, the gradients and the viewer's Laplacian step.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <edgeview/app/pipeline.h>
#include <edgeview/filters/convolution.h>
#include <edgeview/gradient/gradient.h>
#include <edgeview/runtime/threads.h>

#include "arrays.h"

namespace edgeview::python {

namespace {

// The kernel type of a picture type: double pictures take double kernels.
template <typename T>
using KernelOf = std::conditional_t<std::is_same_v<T, double>, double, float>;

// withElementType calls the generic lambda with a zero of the picture's element type, so its body
// is compiled once for each type and decltype(zero) picks the matching array and kernel types.
// Whatever touches Python objects, the conversions, checks and allocation, is done before the GIL
// is released. Only the routine runs without it.
py::array convolve(const py::handle& object, const py::handle& kernel, const std::string& order,
                   const py::object& out) {
    const char* function = "convolve";
    const py::array picture = asArray(function, "the picture", object);
    const bool sourceOrder = order == "source";
    if (!sourceOrder && order != "direct")
        valueError(function, "order must be 'direct' or 'source', not '" + order + "'");
    const Element element = elementOf(picture);
    // Source order is taken for uint8 and float32 alone. Other types are refused here, before the
    // dispatch, since the lambda has no source-order call for them and would reach its end with
    // nothing computed.
    if (sourceOrder && element != Element::U8 && element != Element::F32)
        acceptedPictures(function, picture, "uint8 or float32 with order='source'");
    return withElementType(function, picture, [&](auto zero) -> py::array {
        using T = decltype(zero);
        Picture2d size;
        const auto in = picture2d<T>(function, picture, size);
        const auto k = kernelOf<KernelOf<T>>(function, "kernel", kernel, 2);
        auto result = output<T>(function, out, {size.height, size.width});
        // A convolution reads the neighbours of each pixel, so a destination lying over the source
        // would overwrite pixels that later ones still need.
        refuseOverlap(function, in, result);
        // Numpy shapes give rows first and the routines take width first: a kernel of shape (3, 5)
        // has kh = 3 and kw = 5.
        const int kw = static_cast<int>(k.shape(1)), kh = static_cast<int>(k.shape(0));
        bool ok = false;
        {
            py::gil_scoped_release release;
            // This call is compiled only for the two types that the check above lets through with
            // 'source'. For every picture that gets here, exactly one of the two calls runs.
            if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, float>) {
                if (sourceOrder) {
                    ok = edgeview::convolveImageSourceOrder(in.data(), result.mutable_data(),
                                                            size.width, size.height, k.data(), kw,
                                                            kh);
                }
            }
            if (!sourceOrder)
                ok = edgeview::convolveImage(in.data(), result.mutable_data(), size.width,
                                             size.height, k.data(), kw, kh);
        }
        // Failure is carried out of the block in ok and raised here, because a Python exception
        // may only be set with the GIL held.
        mustSucceed(function, ok);
        return result;
    });
}

// Works as convolve does, with two 1-D kernels in place of one 2-D kernel. Their lengths are
// independent of each other, as each is passed with its own.
py::array convolveSeparable(const py::handle& object, const py::handle& horizontal,
                            const py::handle& vertical, const py::object& out) {
    const char* function = "convolve_separable";
    const py::array picture = asArray(function, "the picture", object);
    return withElementType(function, picture, [&](auto zero) -> py::array {
        using T = decltype(zero);
        Picture2d size;
        const auto in = picture2d<T>(function, picture, size);
        const auto h = kernelOf<KernelOf<T>>(function, "the horizontal kernel", horizontal, 1);
        // The vertical kernel is float for every picture type, while the horizontal one follows
        // the picture: a double picture takes a double horizontal and a float vertical kernel.
        const auto v = kernelOf<float>(function, "the vertical kernel", vertical, 1);
        auto result = output<T>(function, out, {size.height, size.width});
        // The routine accepts its source as destination, but no partial overlap.
        if (in.data() != result.data()) refuseOverlap(function, in, result);
        bool ok = false;
        {
            py::gil_scoped_release release;
            ok = edgeview::convolveSeparable(in.data(), result.mutable_data(), size.width,
                                             size.height, h.data(), static_cast<int>(h.shape(0)),
                                             v.data(), static_cast<int>(v.shape(0)));
        }
        mustSucceed(function, ok);
        return result;
    });
}

// Only uint8 pictures are taken, so there is no dispatch on the element type. What varies is the
// kernel: its type depends on whether a scale is given, and each case calls its own overload of
// the routine.
py::array convolveZoned(const py::handle& object, const py::handle& kernel,
                        const py::object& scaleObject, const py::object& out) {
    const char* function = "convolve_zoned";
    Picture2d size;
    const auto in = picture2dOf<std::uint8_t>(function, object, size);
    auto result = output<std::uint8_t>(function, out, {size.height, size.width});
    refuseOverlap(function, in, result);
    // The cast throws when the object cannot become a float, so it is done here, while the GIL is
    // still held.
    const std::optional<float> scale =
        scaleObject.is_none() ? std::nullopt : std::optional<float>(py::cast<float>(scaleObject));
    bool ok = false;
    // With a scale the kernel is read as int32 and the factor goes to the routine beside it; with
    // None the kernel is float and no factor is passed.
    if (scale) {
        const auto k = kernelOf<std::int32_t>(function, "kernel", kernel, 2);
        const int kw = static_cast<int>(k.shape(1)), kh = static_cast<int>(k.shape(0));
        // Declared after k and so destroyed before it: the GIL is held again by the time k gives
        // up its reference to the kernel array, which needs it. The same order holds in the other
        // branch.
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

// The 1-D counterpart of convolve, for float32 only: another element type is a type error, not a
// conversion, and another number of dimensions is a value error.
py::array convolveLine(const py::handle& object, const py::handle& kernel, const py::object& out) {
    const char* function = "convolve_line";
    const py::array signal = asArray(function, "the signal", object);
    if (elementOf(signal) != Element::F32)
        typeError(function, "the signal must be float32, not " + dtypeOf(signal));
    if (signal.ndim() != 1)
        valueError(function, "the signal must be 1-D, not of shape " + shapeOf(signal));
    // Comes before the signal is made contiguous and its length narrowed to int, so a signal over
    // the limit is refused before either happens.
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

// Shared body of the three gradient kinds. D is the element type of dx and dy, E that of the
// edges; both must be named by the caller, as the arguments do not reveal them, while Routine is
// deduced. The outputs are allocated here and not taken from the caller, so there is no overlap to
// check.
template <typename D, typename E, typename Routine>
py::tuple gradientAs(const py::array_t<std::uint8_t>& in, const Picture2d& size, Routine routine) {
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
    // Checked before the picture is looked at, so the chain of ifs below can end in a plain return
    // for the last kind.
    if (kind != "8" && kind != "32" && kind != "offset")
        valueError(function, "kind must be '8', '32' or 'offset', not '" + kind + "'");
    Picture2d size;
    const auto in = picture2dOf<std::uint8_t>(function, object, size);
    // The kind decides the types of the result: '8' gives int8 derivatives with uint8 edges, '32'
    // gives int32 for all three arrays, and 'offset' gives uint8 for all three.
    if (kind == "8")
        return gradientAs<std::int8_t, std::uint8_t>(in, size, edgeview::computeGradient8);
    if (kind == "32")
        return gradientAs<std::int32_t, std::int32_t>(in, size, edgeview::computeGradient32);
    return gradientAs<std::uint8_t, std::uint8_t>(in, size, edgeview::computeGradient8Offset);
}

py::array gradientMagnitude(const py::handle& dxObject, const py::handle& dyObject,
                            const py::object& out) {
    const char* function = "gradient_magnitude";
    Picture2d size, other;
    const auto dx = picture2dOf<std::int32_t>(function, dxObject, size, "dx");
    const auto dy = picture2dOf<std::int32_t>(function, dyObject, other, "dy");
    // The routine gets a single width and height for both inputs, so a smaller dy would be read
    // past its end.
    if (size.width != other.width || size.height != other.height)
        valueError(function, "dx has shape " + shapeOf(dx) + ", dy " + shapeOf(dy));
    auto result = output<std::int32_t>(function, out, {size.height, size.width});
    // The result is compared with each input, but the inputs not with one another: both are only
    // read, so dx and dy may be the same array.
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

// out: None, or the four arrays of an earlier step (smoothed, laplacian, view, magnitude) to
// write again, so that repeated steps touch no fresh memory.
py::tuple laplacianStep(const py::handle& object, int mode, const py::object& out) {
    const char* function = "laplacian_step";
    if (mode < edgeview::kFirstLaplacianMode || mode > edgeview::kLastLaplacianMode)
        valueError(function, "mode must be 1, 2 or 3, not " + std::to_string(mode));
    Picture2d size;
    const auto in = picture2dOf<std::uint8_t>(function, object, size);
    const std::vector<py::ssize_t> shape{size.height, size.width};
    const char* names[4] = {"out.smoothed", "out.laplacian", "out.view", "out.magnitude"};
    py::object outs[4];
    if (!out.is_none()) {
        // reinterpret_borrow neither converts nor checks, so out must already be a tuple with four
        // items, in the order of names.
        const auto given = py::reinterpret_borrow<py::tuple>(out);
        for (int i = 0; i < 4; ++i)
            outs[i] = given[i];
    } else {
        // A default-constructed py::object holds a null handle, which is not None, so None is
        // stored explicitly before output() is given these.
        for (auto& o : outs)
            o = py::none();
    }
    auto smoothed = output<std::uint8_t>(function, outs[0], shape, names[0]);
    auto laplacian = output<std::int32_t>(function, outs[1], shape, names[1]);
    auto view = output<std::uint8_t>(function, outs[2], shape, names[2]);
    auto magnitude = output<std::uint8_t>(function, outs[3], shape, names[3]);
    // Further references to the same four arrays under their common base type, so that the loop
    // can index them; no pixels are copied.
    const py::array arrays[4] = {smoothed, laplacian, view, magnitude};
    for (int i = 0; i < 4; ++i) {
        refuseOverlap(function, in, arrays[i], names[i]);
        // Each array is compared with those before it, which covers all six pairs once: i = 2
        // checks the view against smoothed and laplacian. Without this, one result could overwrite
        // another when the caller passes the same array twice.
        for (int j = 0; j < i; ++j)
            if (overlap(arrays[i], arrays[j]))
                valueError(function,
                           std::string(names[i]) + " must not share memory with " + names[j]);
    }
    edgeview::LaplacianExtremes extremes;
    {
        py::gil_scoped_release release;
        // The pipeline writes straight into the result arrays, which it borrows as views.
        edgeview::Pipeline pipeline;
        std::string error;
        const int width = size.width, height = size.height;
        if (!pipeline.attach(edgeview::ImageView<const std::uint8_t>(in.data(), width, height),
                             error) ||
            !pipeline.useBuffers({smoothed.mutable_data(), width, height},
                                 {laplacian.mutable_data(), width, height},
                                 {view.mutable_data(), width, height},
                                 {magnitude.mutable_data(), width, height}, error)) {
            // The exception is built while the GIL is released, so it is taken back first.
            // Unwinding then destroys acquire before release, and the caller gets the exception
            // with the GIL held.
            py::gil_scoped_acquire acquire;
            valueError(function, error);
        }
        // The buffers must be in place before these calls. The arrays behind them are declared
        // outside this block and so outlive the pipeline that borrows them.
        pipeline.smooth();
        extremes = pipeline.computeLaplacian(mode);
    }
    return py::make_tuple(smoothed, laplacian, view, magnitude, extremes.minimum, extremes.maximum);
}

// edgeview.dask's task for one chunk: the step on the chunk with its halo (trimmed by top,
// bottom, left and right afterwards), the chunk's own extremes (the halo left out) taken in
// the same pass as the views. Every picture equals one call's on the whole block.
py::tuple laplacianChunk(const py::handle& object, int mode, int top, int bottom, int left,
                         int right) {
    const char* function = "laplacian_chunk";
    if (mode < edgeview::kFirstLaplacianMode || mode > edgeview::kLastLaplacianMode)
        valueError(function, "mode must be 1, 2 or 3, not " + std::to_string(mode));
    Picture2d size;
    const auto in = picture2dOf<std::uint8_t>(function, object, size);
    // Equality is refused too: a block of 10 rows with trims of 4 and 6 keeps none, with 4 and 5
    // it keeps one.
    if (top < 0 || bottom < 0 || left < 0 || right < 0 || top + bottom >= size.height ||
        left + right >= size.width)
        valueError(function, "the trims leave nothing of the block");
    const int width = size.width, height = size.height;
    const std::vector<py::ssize_t> shape{height, width};
    // All four results are new arrays, so the overlap checks of laplacianStep have no counterpart
    // here.
    auto smoothed = newArray<std::uint8_t>(shape), view = newArray<std::uint8_t>(shape);
    auto magnitude = newArray<std::uint8_t>(shape);
    auto laplacian = newArray<std::int32_t>(shape);
    edgeview::LaplacianExtremes extremes;
    bool ok = false;
    {
        py::gil_scoped_release release;
        edgeview::Pipeline pipeline;
        std::string error;
        // The && chain skips useBuffers when attach fails. Nothing is thrown in this block on a
        // refusal, so the GIL need not be taken back as in laplacianStep; mustSucceed reports it
        // afterwards.
        ok = pipeline.attach(edgeview::ImageView<const std::uint8_t>(in.data(), width, height),
                             error) &&
             pipeline.useBuffers({smoothed.mutable_data(), width, height},
                                 {laplacian.mutable_data(), width, height},
                                 {view.mutable_data(), width, height},
                                 {magnitude.mutable_data(), width, height}, error);
        if (ok) {
            pipeline.smooth();
            // The trims become bounds within the block: with 100 rows, top 2 and bottom 3, the
            // extremes are taken from row 2 up to, not including, row 97.
            ok = edgeview::computeLaplacianWithin(
                pipeline, mode, {top, height - bottom, left, width - right}, extremes);
        }
    }
    mustSucceed(function, ok);
    return py::make_tuple(smoothed, laplacian, view, magnitude, extremes.minimum, extremes.maximum);
}

}  // namespace

// No argument has a default, so a caller passes every one, with None for an absent scale or out.
// The Python names equal the function strings used in the error messages above.
void bindFilters(py::module_& module) {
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
    module.def("laplacian_step", &laplacianStep, py::arg("gray"), py::arg("mode"), py::arg("out"));
    module.def("laplacian_chunk", &laplacianChunk, py::arg("block"), py::arg("mode"),
               py::arg("top"), py::arg("bottom"), py::arg("left"), py::arg("right"));
}

}  // namespace edgeview::python
