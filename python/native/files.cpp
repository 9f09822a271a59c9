// Pictures in and out: reading from paths and bytes, encoding to bytes, writing files whole,
// and the gray conversion.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <edgeview/bmp/Bmp.h>
#include <edgeview/imageio/ImageFile.h>
#include <edgeview/imageio/file_output.h>

#include "arrays.h"

namespace edgeview::python {

namespace {

[[noreturn]] void osError(int code, const std::string& path) {
    errno = code;
    const py::bytes name(path);
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError,
                                         py::module_::import("os").attr("fsdecode")(name).ptr());
    throw py::error_already_set();
}

// The readers name the command line's option for raising the pixel limit; Python has its own.
std::string inPythonTerms(std::string message) {
    const std::string option = "--max-pixels N or EDGEVIEW_MAX_PIXELS=N raises it";
    const auto at = message.find(option);
    if (at != std::string::npos)
        message.replace(at, option.size(),
                        "edgeview.set_max_pixels(n) or EDGEVIEW_MAX_PIXELS=n raises it");
    return message;
}

// Every refusal of the readers is a ValueError; memory running out comes as std::bad_alloc
// (MemoryError), never as a refusal.
[[noreturn]] void readError(const std::string& path, const std::string& error) {
    throw py::value_error(inPythonTerms(path.empty() ? error : path + ": " + error));
}

// The decoded picture handed to numpy as it lies: the buffer moves to the heap, owned by a
// capsule that is the array's base and frees it when the array goes.
py::array imageArray(edgeview::Image& image) {
    std::vector<py::ssize_t> shape{image.height(), image.width()};
    if (image.channels() != 1) shape.push_back(image.channels());
    auto* owned = new edgeview::Image(std::move(image));
    py::capsule owner(owned, [](void* p) { delete static_cast<edgeview::Image*>(p); });
    return py::array_t<std::uint8_t>(shape, owned->data(), owner);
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
    if (openError != 0) osError(openError, path);
    if (!ok) readError(py::str(py::module_::import("os").attr("fsdecode")(py::bytes(path))), error);
    return imageArray(file.image);
}

// The bytes of a C-contiguous buffer (the package hands others over as a copy).
struct ContiguousBytes {
    Py_buffer view{};
    explicit ContiguousBytes(const py::object& object) {
        if (PyObject_GetBuffer(object.ptr(), &view, PyBUF_C_CONTIGUOUS) != 0)
            throw py::error_already_set();
    }
    ContiguousBytes(const ContiguousBytes&) = delete;
    ContiguousBytes& operator=(const ContiguousBytes&) = delete;
    ~ContiguousBytes() { PyBuffer_Release(&view); }
};

py::array readBytes(const py::object& data, bool keepOrientation) {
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
    if (!ok) readError("", error);
    return imageArray(file.image);
}

// 8-bit pixels with 1, 3 or 4 channels: (rows, columns) or (rows, columns, channels).
struct Pixels {
    py::array_t<std::uint8_t> array;
    int width = 0, height = 0, channels = 1;
};

Pixels picturePixels(const char* function, const py::handle& object) {
    const py::array picture = asArray(function, "the picture", object);
    if (elementOf(picture) != Element::U8) acceptedPictures(function, picture, "uint8");
    if (picture.ndim() != 2 && picture.ndim() != 3)
        valueError(
            function,
            "the picture must be (rows, columns) or (rows, columns, channels), not of shape " +
                shapeOf(picture));
    Pixels pixels;
    pixels.channels = picture.ndim() == 3 ? static_cast<int>(picture.shape(2)) : 1;
    if (pixels.channels != 1 && pixels.channels != 3 && pixels.channels != 4)
        valueError(function,
                   "a picture has 1, 3 or 4 channels, not " + std::to_string(pixels.channels));
    checkPixelCount(function, "the picture", picture);
    pixels.array = contiguous<std::uint8_t>(picture);
    pixels.height = static_cast<int>(picture.shape(0));
    pixels.width = static_cast<int>(picture.shape(1));
    return pixels;
}

// The one place the output formats are told apart. Rows top to bottom; BMP files store them
// so too (a negative height), as edgetool's laplacian and gradient files do.
edgeview::ImageFormat formatNamed(const std::string& format) {
    if (format == "png") return edgeview::ImageFormat::Png;
    if (format == "jpeg") return edgeview::ImageFormat::Jpeg;
    return edgeview::ImageFormat::Bmp;
}

std::vector<std::uint8_t> encode(const char* function, const py::handle& object,
                                 const std::string& format, int pngLevel, int quality) {
    if (format != "png" && format != "bmp" && format != "jpeg")
        valueError(function, "format must be 'png', 'jpeg' or 'bmp', not '" + format + "'");
    const Pixels pixels = picturePixels(function, object);
    edgeview::EncodeOptions options;
    options.pngLevel = pngLevel;
    options.jpegQuality = quality;
    std::vector<std::uint8_t> bytes;
    std::string error;
    bool ok = false;
    {
        py::gil_scoped_release release;
        ok = edgeview::encodeImage(formatNamed(format), pixels.array.data(), pixels.width,
                                   pixels.height, pixels.channels, options, bytes, error);
    }
    if (!ok) valueError(function, error);
    return bytes;
}

py::bytes encodePicture(const py::handle& object, const std::string& format, int pngLevel,
                        int quality) {
    const auto bytes = encode("imencode", object, format, pngLevel, quality);
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Through the library's writer, as edgetool's outputs: a temporary renamed into place, a
// replaced file's permission bits kept, a link followed, a FIFO or device written directly.
void writePicture(const std::string& path, const py::handle& object, const std::string& format,
                  int pngLevel, int quality) {
    const auto bytes = encode("imwrite", object, format, pngLevel, quality);
    std::string error;
    int code = 0;
    bool ok = false;
    {
        py::gil_scoped_release release;
        ok = edgeview::writeFile(path, bytes, error, &code);
    }
    if (ok) return;
    if (code != 0) osError(code, path);
    PyErr_SetString(PyExc_OSError, ("imwrite: " + error).c_str());
    throw py::error_already_set();
}

py::array toGray(const py::handle& object, const py::object& out) {
    const char* function = "to_gray";
    const Pixels pixels = picturePixels(function, object);
    auto result = output<std::uint8_t>(function, out, {pixels.height, pixels.width});
    refuseOverlap(function, pixels.array, result);
    std::string error;
    bool ok = false;
    {
        py::gil_scoped_release release;
        if (pixels.channels == 1) {
            std::memcpy(result.mutable_data(), pixels.array.data(),
                        static_cast<std::size_t>(pixels.width) * pixels.height);
            ok = true;
        } else {
            const edgeview::ImageView<const std::uint8_t> picture(pixels.array.data(), pixels.width,
                                                                  pixels.height, pixels.channels);
            ok = edgeview::toGray(picture, result.mutable_data(), error);
        }
    }
    if (!ok) valueError(function, error);
    return result;
}

}  // namespace

void bindFiles(py::module_& module) {
    module.def("read_path", &readPath, py::arg("path"), py::arg("keep_orientation"));
    module.def("read_bytes", &readBytes, py::arg("data"), py::arg("keep_orientation"));
    module.def("encode", &encodePicture, py::arg("array"), py::arg("format"), py::arg("png_level"),
               py::arg("quality"));
    module.def("write", &writePicture, py::arg("path"), py::arg("array"), py::arg("format"),
               py::arg("png_level"), py::arg("quality"));
    module.def("to_gray", &toGray, py::arg("array"), py::arg("out"));
}

}  // namespace edgeview::python
