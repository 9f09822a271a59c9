"""edgeview: exact, fast convolution, gradients and the Laplacian edge view on numpy arrays.

Pictures are numpy arrays, row-major, top row first: (rows, columns) for gray, (rows,
columns, channels) for colour. Results are bit for bit those of the C++ library, for every
thread count and instruction set. Pictures may be anything numpy.asarray takes (arrays, lists,
buffers, PIL images); C-contiguous arrays of the right type are used in place, anything else is
copied once. Every computation and file access releases the GIL, and every function may be
called from many threads at once. ``python -m edgeview`` runs the edgetool commands.

>>> import numpy as np, edgeview
>>> gray = np.zeros((5, 5), np.uint8); gray[2, 2] = 255
>>> step = edgeview.laplacian_step(gray)
>>> int(step.minimum), int(step.maximum)
(-128, 32)
"""

from __future__ import annotations

import io
import os
from typing import NamedTuple

import numpy as np

from . import _edgeview as _native
from ._arguments import (_ALL, _U8, _choice, _count, _flag, _float_kernel_type, _kernel, _out,
                         _picture, _type_name)

__version__: str = _native.__version__

__all__ = [
    "LaplacianStep",
    "Targets",
    "SMOOTHING_KERNEL",
    "LAPLACIAN_KERNELS",
    "imread",
    "imencode",
    "imwrite",
    "to_gray",
    "convolve",
    "convolve_separable",
    "convolve_zoned",
    "convolve_line",
    "gradient",
    "gradient_magnitude",
    "laplacian_step",
    "set_max_pixels",
    "max_pixels",
    "set_thread_count",
    "thread_count",
    "set_vector_code",
    "vector_code",
    "targets",
]

#: The viewer's 3-tap smoothing kernel, used in both directions.
SMOOTHING_KERNEL = np.array([0.25, 0.5, 0.25], np.float32)
#: The 3x3 Laplacian kernels of modes 1, 2 and 3.
LAPLACIAN_KERNELS = {
    1: np.array([[0, 1, 0], [1, -4, 1], [0, 1, 0]], np.float32),
    2: np.array([[0, -1, 0], [-1, 4, -1], [0, -1, 0]], np.float32),
    3: np.array([[1, 1, 1], [1, -8, 1], [1, 1, 1]], np.float32),
}
for _kernel_of_mode in LAPLACIAN_KERNELS.values():
    _kernel_of_mode.flags.writeable = False
SMOOTHING_KERNEL.flags.writeable = False


class LaplacianStep(NamedTuple):
    """The viewer's pipeline on one gray picture (see laplacian_step)."""

    smoothed: np.ndarray  #: uint8, the picture smoothed by SMOOTHING_KERNEL both ways
    laplacian: np.ndarray  #: int32, the smoothed picture convolved with the mode's kernel
    view: np.ndarray  #: uint8, laplacian + 127 clamped to 0..255
    magnitude: np.ndarray  #: uint8, |laplacian| clamped to 255
    minimum: int  #: the smallest Laplacian value, or 0 when all are positive
    maximum: int  #: the largest Laplacian value, or 0 when all are negative


class Targets(NamedTuple):
    """The instruction sets of this build (see targets)."""

    compiled: tuple  #: every instruction set the library was built for, "scalar" first
    supported: tuple  #: those this machine runs
    active: str  #: the one calls use now


def __dir__() -> list[str]:
    return sorted(__all__ + ["__version__"])


def _path_bytes(function: str, path) -> bytes:
    path = os.fsencode(path)
    if b"\0" in path:
        raise ValueError(f"{function}: embedded null byte in the path {path!r}")
    return path


_BYTES_LIKE = (bytes, bytearray, memoryview)


def imread(source, keep_orientation: bool = False) -> np.ndarray:
    """Reads a BMP, PNG or JPEG picture (told by its first bytes) into uint8 pixels.

    source is a path (str or os.PathLike), the file's contents (bytes, bytearray, memoryview
    or any other contiguous buffer) or a binary file object (open(path, "rb"), io.BytesIO),
    read from where it stands to its end. Note that bytes are contents, never a path: pass
    os.fsdecode(name) or a pathlib.Path for a path held as bytes. The result is (rows,
    columns) for gray pictures and (rows, columns, 3 or 4) for colour (red, green, blue and
    alpha), top row first, turned upright by the file's EXIF orientation unless
    keep_orientation. Pictures of more than max_pixels() pixels are refused from their header
    (set_max_pixels raises the limit).

    Raises OSError when the file cannot be opened, ValueError with the reader's message when
    it is not a picture the readers accept, MemoryError when it does not fit.

    >>> import io, numpy as np, edgeview
    >>> png = edgeview.imencode(np.zeros((2, 3), np.uint8), "png")
    >>> edgeview.imread(io.BytesIO(png)).shape
    (2, 3)
    """
    keep = _flag("imread", "keep_orientation", keep_orientation)
    if isinstance(source, (str, os.PathLike)):
        return _native.read_path(_path_bytes("imread", source), keep)
    if hasattr(source, "read") and not isinstance(source, _BYTES_LIKE):
        if isinstance(source, io.TextIOBase):
            raise TypeError("imread: the file must be opened in binary mode ('rb'), not as text")
        data = source.read()
        if not isinstance(data, _BYTES_LIKE):
            raise TypeError(f"imread: the file's read() must give bytes (open it with 'rb'), "
                            f"not {_type_name(data)}")
        source = data
    try:
        view = memoryview(source)
    except TypeError:
        raise TypeError("imread: source must be a path (str or os.PathLike), the file's bytes "
                        f"or a binary file object, not {_type_name(source)}") from None
    return _native.read_bytes(view if view.c_contiguous else view.tobytes(), keep)


_FORMATS = {"png": "png", "bmp": "bmp", "jpeg": "jpeg", "jpg": "jpeg"}
_FORMAT_NAMES = "'png', 'jpeg' or 'bmp'"


def _format(function: str, format) -> str:
    if not isinstance(format, str):
        raise TypeError(f"{function}: format must be a str ({_FORMAT_NAMES}), not {_type_name(format)}")
    name = format.lower().lstrip(".")
    if name not in _FORMATS:
        raise ValueError(f"{function}: format must be {_FORMAT_NAMES}, not {format!r}")
    return _FORMATS[name]


def _format_of_name(function: str, name) -> str:
    extension = os.path.splitext(os.fsdecode(name))[1].lower()
    if extension.lstrip(".") not in _FORMATS:
        raise ValueError(
            f"{function}: cannot tell the format from {os.fsdecode(name)!r}; "
            f"name it .png, .jpg, .jpeg or .bmp, or pass format={_FORMAT_NAMES}"
        )
    return _FORMATS[extension.lstrip(".")]


def _level(function: str, name: str, value, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{function}: {name} must be an int from {low} to {high}, not {_type_name(value)}")
    if not low <= value <= high:
        raise ValueError(f"{function}: {name} must be {low} to {high}, not {value}")
    return int(value)


def imencode(array, format: str, *, png_level: int = 1, quality: int = 90) -> bytes:
    """The picture encoded as the bytes of a file of format "png", "jpeg" (or "jpg") or "bmp"
    (".png" also does): uint8 (rows, columns) or (rows, columns, 1, 3 or 4), as imwrite writes
    it. png_level is the PNG compression, as edgetool's --png-level: 0 stored, 1 runs only (the
    default: fastest, and for photographs as small as libpng's default), 2 to 9 zlib's levels;
    quality the JPEG quality, 1 to 100. JPEG files are gray or colour as the picture is (an
    alpha channel is left out).

    >>> import numpy as np, edgeview
    >>> edgeview.imencode(np.zeros((1, 1), np.uint8), "png")[:4]
    b'\\x89PNG'
    """
    format = _format("imencode", format)
    png_level = _level("imencode", "png_level", png_level, 0, 9)
    quality = _level("imencode", "quality", quality, 1, 100)
    return _native.encode(_picture("imencode", array, _U8), format, png_level, quality)


def imwrite(file, array, format: str | None = None, *, png_level: int = 1, quality: int = 90) -> None:
    """Writes uint8 pixels, (rows, columns) or (rows, columns, 1, 3 or 4), as a PNG, JPEG or BMP
    file.

    file is a path (str or os.PathLike) or a binary file object, written at its position.
    A path held as bytes is refused (imread takes bytes as a file's contents): pass
    os.fsdecode(name). format is "png", "jpeg" (or "jpg") or "bmp"; by default the path's
    extension (or the file object's name) chooses. png_level and quality are imencode's. A
    path is written through the library's writer, as edgetool writes its files: under a
    temporary name renamed into place, so it is never half-written; a file replaced keeps its
    permission bits. BMP files store the rows top to bottom (a negative height), as edgetool's
    views do.

    >>> import numpy as np, edgeview
    >>> edgeview.imwrite("ramp.png", np.arange(256, dtype=np.uint8).reshape(16, 16))  # doctest: +SKIP
    """
    if isinstance(file, _BYTES_LIKE):
        raise TypeError(f"imwrite: file must be a path (str or os.PathLike) or a binary file object, "
                        f"not {_type_name(file)}; for a path held as bytes pass os.fsdecode(path)")
    png_level = _level("imwrite", "png_level", png_level, 0, 9)
    quality = _level("imwrite", "quality", quality, 1, 100)
    if isinstance(file, (str, os.PathLike)):
        path = _path_bytes("imwrite", file)
        format = _format_of_name("imwrite", path) if format is None else _format("imwrite", format)
        _native.write(path, _picture("imwrite", array, _U8), format, png_level, quality)
        return
    if not hasattr(file, "write"):
        raise TypeError("imwrite: file must be a path (str or os.PathLike) or a binary file object, "
                        f"not {_type_name(file)}")
    if isinstance(file, io.TextIOBase):
        raise TypeError("imwrite: the file must be opened in binary mode ('wb'), not as text")
    if format is None:
        name = getattr(file, "name", None)
        if not isinstance(name, (str, bytes)):
            raise ValueError(f"imwrite: a file object without a name needs format={_FORMAT_NAMES}")
        format = _format_of_name("imwrite", name)
    else:
        format = _format("imwrite", format)
    file.write(_native.encode(_picture("imwrite", array, _U8), format, png_level, quality))


def to_gray(array: np.ndarray, out: np.ndarray | None = None) -> np.ndarray:
    """One gray level per pixel: gray as it stands, colour by the luma weights 0.299, 0.587
    and 0.114 rounded to nearest; alpha is ignored. uint8 in (rows, columns[, 1, 3 or 4])
    and out (rows, columns). The pixels are copied once on the way in.

    >>> import numpy as np, edgeview
    >>> edgeview.to_gray(np.array([[[255, 0, 0], [0, 0, 255]]], np.uint8))
    array([[76, 29]], dtype=uint8)
    """
    return _native.to_gray(_picture("to_gray", array, _U8), _out("to_gray", out))


def convolve(array: np.ndarray, kernel, order: str = "direct",
             out: np.ndarray | None = None) -> np.ndarray:
    """The direct 2-D convolution: every pixel the sum over the kernel's entries.

    array is (rows, columns) of uint8, uint16, int32, float32 or float64; kernel is
    (kernel rows, kernel columns), applied reversed (a true convolution) with its anchor at
    size // 2; taps outside the picture are left out, not rescaled. Integer results are
    |sum| + 0.5 truncated with the low bits kept (uint8, uint16; no clamping) or rounded half
    away from zero (int32). The kernel is converted to float32 (float64 for float64 pictures)
    and refused with ValueError if that would change any value. order="source" adds the
    terms in the opposite order (uint8 and float32 only).

    >>> import numpy as np, edgeview
    >>> edgeview.convolve(np.array([[10, 0, 0, 0]], np.int32), [[1, 2, 3]])
    array([[20, 30,  0,  0]], dtype=int32)
    """
    array = _picture("convolve", array, _ALL)
    order = _choice("convolve", "order", order, ("direct", "source"))
    kernel = _kernel(kernel, _float_kernel_type(array), "convolve: kernel")
    return _native.convolve(array, kernel, order, _out("convolve", out))


def convolve_separable(array: np.ndarray, horizontal, vertical,
                       out: np.ndarray | None = None) -> np.ndarray:
    """The separable 2-D convolution: rows with horizontal, then columns with vertical.

    Element types, orientation, anchor, border and conversion as in convolve; the two passes
    round differently from convolve with the outer product. Both kernels are 1-D float32,
    except the horizontal one of a float64 picture, which is float64. out may be array itself.

    >>> import numpy as np, edgeview
    >>> k = edgeview.SMOOTHING_KERNEL
    >>> edgeview.convolve_separable(np.full((3, 4), 255, np.uint8), k, k)
    array([[143, 191, 191, 143],
           [191, 255, 255, 191],
           [143, 191, 191, 143]], dtype=uint8)
    """
    array = _picture("convolve_separable", array, _ALL)
    horizontal = _kernel(horizontal, _float_kernel_type(array), "convolve_separable: the horizontal kernel")
    vertical = _kernel(vertical, np.float32, "convolve_separable: the vertical kernel")
    return _native.convolve_separable(array, horizontal, vertical, _out("convolve_separable", out))


def convolve_zoned(array: np.ndarray, kernel, scale: float | None = None,
                   out: np.ndarray | None = None) -> np.ndarray:
    """The zoned 2-D convolution of uint8 pictures, fast for large kernels.

    Without scale the kernel is float32 and the result that of convolve, byte for byte. With
    scale the kernel is int32: products are summed as integers, then scaled once per pixel
    (scale rounded to float32) and |value| + 0.5 truncated, low 8 bits kept.

    >>> import numpy as np, edgeview
    >>> edgeview.convolve_zoned(np.full((3, 3), 90, np.uint8), np.ones((3, 3)), scale=1 / 9)
    array([[40, 60, 40],
           [60, 90, 60],
           [40, 60, 40]], dtype=uint8)
    """
    array = _picture("convolve_zoned", array, _U8)
    out = _out("convolve_zoned", out)
    if scale is None:
        return _native.convolve_zoned(array, _kernel(kernel, np.float32, "convolve_zoned: kernel"), None, out)
    if isinstance(scale, bool) or not isinstance(scale, (int, float, np.integer, np.floating)):
        raise TypeError(f"convolve_zoned: scale must be a float or None, not {_type_name(scale)}")
    return _native.convolve_zoned(array, _kernel(kernel, np.int32, "convolve_zoned: kernel"), float(scale), out)


def convolve_line(array: np.ndarray, kernel, out: np.ndarray | None = None) -> np.ndarray:
    """The causal 1-D convolution of a float32 signal: out[i] = sum of kernel[j] * array[i - j]
    over j <= i (samples before the start left out). The kernel is converted to float32.

    >>> import numpy as np, edgeview
    >>> edgeview.convolve_line(np.array([1, 2, 3, 4], np.float32), [0.5, 0.25])
    array([0.5 , 1.25, 2.  , 2.75], dtype=float32)
    """
    array = _picture("convolve_line", array, (np.dtype(np.float32),), "the signal")
    kernel = _kernel(kernel, np.float32, "convolve_line: kernel")
    return _native.convolve_line(array, kernel, _out("convolve_line", out))


def gradient(array: np.ndarray, kind: str = "32") -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Central differences of a uint8 (rows, columns) picture: (dx, dy, edges).

    dx = right - left, dy = below - above, edges = |dx| + |dy|; the picture's border is 0.
    kind "32": int32, full differences; "8": int8 halved differences (floor of half) with
    uint8 edges modulo 256; "offset": the halved differences + 128 as uint8.

    >>> import numpy as np, edgeview
    >>> dx, dy, edges = edgeview.gradient(np.array([[0, 0, 0], [0, 5, 9], [0, 0, 0]], np.uint8))
    >>> int(dx[1, 1]), int(dy[1, 1]), int(edges[1, 1])
    (9, 0, 9)
    """
    kind = _choice("gradient", "kind", kind, ("32", "8", "offset"))
    return _native.gradient(_picture("gradient", array, _U8), kind)


def gradient_magnitude(dx: np.ndarray, dy: np.ndarray,
                       out: np.ndarray | None = None) -> np.ndarray:
    """The Euclidean length of two int32 gradient pictures, rounded half up (in float32).

    >>> import numpy as np, edgeview
    >>> edgeview.gradient_magnitude(np.array([[3, 1]], np.int32), np.array([[4, 2]], np.int32))
    array([[5, 2]], dtype=int32)
    """
    i32 = (np.dtype(np.int32),)
    dx, dy = _picture("gradient_magnitude", dx, i32, "dx"), _picture("gradient_magnitude", dy, i32, "dy")
    return _native.gradient_magnitude(dx, dy, _out("gradient_magnitude", out))


def laplacian_step(gray, mode: int = 1, out: LaplacianStep | None = None) -> LaplacianStep:
    """The viewer's pipeline on a uint8 (rows, columns) picture.

    Smooths with SMOOTHING_KERNEL both ways, convolves the smoothed picture as int32 with
    LAPLACIAN_KERNELS[mode] (mode 1, 2 or 3) and derives the two views and the extremes, as
    edgetool laplacian does. Returns a LaplacianStep. out may be an earlier LaplacianStep of the
    same size (or any four arrays smoothed, laplacian, view, magnitude of the right types; one
    left None is made fresh), written again in place: a loop over frames then touches no fresh
    memory.

    >>> import numpy as np, edgeview
    >>> step = edgeview.laplacian_step(np.full((4, 4), 200, np.uint8), mode=3)
    >>> step.view.dtype, step.laplacian.dtype
    (dtype('uint8'), dtype('int32'))
    >>> again = edgeview.laplacian_step(np.zeros((4, 4), np.uint8), out=step)
    >>> again.view is step.view
    True
    """
    gray = _picture("laplacian_step", gray, _U8)
    mode = _count("laplacian_step", "mode", mode, "1, 2 or 3")
    if out is not None:
        if isinstance(out, np.ndarray) or not isinstance(out, (tuple, list)) or len(out) < 4:
            raise TypeError("laplacian_step: out must be a LaplacianStep (or four arrays smoothed, "
                            f"laplacian, view, magnitude) or None, not {_type_name(out)}")
        out = tuple(out[:4])  # each checked by the native call (type, dtype, shape, overlap)
    return LaplacianStep(*_native.laplacian_step(gray, mode, out))


def set_max_pixels(n: int) -> None:
    """The most pixels imread decodes from one picture (default 2^28, or the environment
    variable EDGEVIEW_MAX_PIXELS); larger pictures are refused before anything is allocated.

    >>> import edgeview
    >>> edgeview.set_max_pixels(1 << 30); edgeview.max_pixels()
    1073741824
    >>> edgeview.set_max_pixels(1 << 28)
    """
    _native.set_max_pixels(_count("set_max_pixels", "n", n, "1 or more"))


def max_pixels() -> int:
    """The limit imread applies now (see set_max_pixels)."""
    return _native.max_pixels()


def set_thread_count(n: int) -> None:
    """How many threads each call may use: 0 (the default) all hardware threads, 1 the calling
    thread only. Results are the same bits for every count. The default comes from the
    environment variable EDGEVIEW_THREADS when set.

    >>> import edgeview
    >>> edgeview.set_thread_count(1); edgeview.thread_count()
    1
    >>> edgeview.set_thread_count(0)
    """
    _native.set_thread_count(_count("set_thread_count", "n", n, "0 for all, or more"))


def thread_count() -> int:
    """The thread count calls use now, 0 resolved to the number of hardware threads.

    >>> import edgeview
    >>> edgeview.thread_count() >= 1
    True
    """
    return _native.thread_count()


def set_vector_code(enabled: bool) -> None:
    """Whether the library runs its vector code (default True) or the plain code beside it.
    The results are the same bits; only the speed changes.

    >>> import edgeview
    >>> edgeview.set_vector_code(False); edgeview.targets().active
    'scalar'
    >>> edgeview.set_vector_code(True)
    """
    _native.set_vector_code(_flag("set_vector_code", "enabled", enabled))


def vector_code() -> bool:
    """Whether the vector code runs (see set_vector_code).

    >>> import edgeview
    >>> edgeview.vector_code()
    True
    """
    return _native.vector_code()


def targets() -> Targets:
    """The instruction sets: those compiled in, those this machine supports, the active one.

    >>> import edgeview
    >>> edgeview.targets().compiled[0]
    'scalar'
    """
    return Targets(*_native.targets())
