"""edgeview on dask.array: pictures in chunks, on one machine or a cluster.

Each operation runs edgeview on every chunk through ``map_overlap``, with a halo of the
kernel's reach taken from the neighbouring chunks. At the picture's edges no halo is added,
so the library's own border rule (taps outside left out) applies there: the result equals
the whole-picture call bit for bit, whatever the chunking. Chunks smaller than the halo are
merged with a neighbour first (dask does so).

>>> import dask.array as da, numpy as np, edgeview, edgeview.dask
>>> gray = np.random.default_rng(1).integers(0, 256, (300, 200), dtype=np.uint8)
>>> step = edgeview.dask.laplacian_step(da.from_array(gray, chunks=64))
>>> bool((step.view.compute() == edgeview.laplacian_step(gray).view).all())
True
"""

from __future__ import annotations

import numpy as np

import dask.array as da

import edgeview as _ev
from edgeview import LaplacianStep

__all__ = [
    "smooth",
    "laplacian_step",
    "gradient",
    "convolve",
    "convolve_separable",
    "convolve_zoned",
    "convolve_line",
]


def _reach(length: int) -> int:
    """How far a kernel of that length reaches on its longer side (anchor length // 2)."""
    anchor = length // 2
    return max(anchor, length - 1 - anchor)


def _picture(x) -> da.Array:
    x = da.asarray(x)
    if x.ndim != 2:
        raise ValueError(f"the picture must be 2-D (rows, columns), not of shape {x.shape}")
    return x


def _overlapped(function, x: da.Array, rows: int, columns: int, dtype) -> da.Array:
    return da.map_overlap(
        function,
        x,
        depth={0: rows, 1: columns},
        boundary="none",
        trim=True,
        dtype=dtype,
        meta=np.empty((0, 0), dtype),
    )


def _result_type(x: da.Array, function, *args):
    """The dtype the whole-picture call gives, checking its arguments on a tiny sample."""
    return function(np.zeros((1, 1), x.dtype), *args).dtype


def convolve(x, kernel, order: str = "direct") -> da.Array:
    """edgeview.convolve on a 2-D dask array."""
    x = _picture(x)
    kernel = _ev._kernel(kernel, _ev._float_kernel_type(x), "kernel")
    dtype = _result_type(x, _ev.convolve, kernel, order)
    rows, columns = (_reach(n) for n in kernel.shape)
    return _overlapped(lambda b: _ev.convolve(b, kernel, order), x, rows, columns, dtype)


def convolve_separable(x, horizontal, vertical) -> da.Array:
    """edgeview.convolve_separable on a 2-D dask array."""
    x = _picture(x)
    horizontal = _ev._kernel(horizontal, _ev._float_kernel_type(x), "the horizontal kernel")
    vertical = _ev._kernel(vertical, np.float32, "the vertical kernel")
    dtype = _result_type(x, _ev.convolve_separable, horizontal, vertical)
    return _overlapped(
        lambda b: _ev.convolve_separable(b, horizontal, vertical),
        x, _reach(vertical.size), _reach(horizontal.size), dtype,
    )


def convolve_zoned(x, kernel, scale: float | None = None) -> da.Array:
    """edgeview.convolve_zoned on a 2-D uint8 dask array."""
    x = _picture(x)
    kernel = _ev._kernel(kernel, np.float32 if scale is None else np.int32)
    dtype = _result_type(x, _ev.convolve_zoned, kernel, scale)
    rows, columns = (_reach(n) for n in kernel.shape)
    return _overlapped(lambda b: _ev.convolve_zoned(b, kernel, scale), x, rows, columns, dtype)


def convolve_line(x, kernel) -> da.Array:
    """edgeview.convolve_line on a 1-D float32 dask array (causal: the halo lies before)."""
    x = da.asarray(x)
    kernel = _ev._kernel(kernel, np.float32)
    _ev.convolve_line(np.zeros(1, x.dtype), kernel)
    return da.map_overlap(
        lambda b: _ev.convolve_line(b, kernel), x, depth={0: kernel.size - 1},
        boundary="none", trim=True, dtype=np.float32, meta=np.empty(0, np.float32),
    )


def smooth(x) -> da.Array:
    """The viewer's smoothing (SMOOTHING_KERNEL both ways) of a 2-D uint8 dask array."""
    kernel = _ev.SMOOTHING_KERNEL
    return convolve_separable(x, kernel, kernel)


_GRADIENT_TYPES = {"32": (np.int32, np.int32), "8": (np.int8, np.uint8), "offset": (np.uint8, np.uint8)}


def gradient(x, kind: str = "32") -> tuple[da.Array, da.Array, da.Array]:
    """edgeview.gradient on a 2-D uint8 dask array: (dx, dy, edges), computed once per chunk."""
    x = _picture(x)
    _ev.gradient(np.zeros((1, 1), x.dtype), kind)
    difference, edge = _GRADIENT_TYPES[kind]
    record = np.dtype([("dx", difference), ("dy", difference), ("edges", edge)])

    def chunk(block):
        dx, dy, edges = _ev.gradient(block, kind)
        out = np.empty(block.shape, record)
        out["dx"], out["dy"], out["edges"] = dx, dy, edges
        return out

    fields = _overlapped(chunk, x, 1, 1, record)
    return fields["dx"], fields["dy"], fields["edges"]


def laplacian_step(x, mode: int = 1) -> LaplacianStep:
    """edgeview.laplacian_step on a 2-D uint8 dask array.

    The smoothed and Laplacian chunks are computed with a halo of 2 (the smoothing and the
    Laplacian each reach 1), the two views chunk by chunk from the Laplacian; minimum and
    maximum are 0-d dask arrays reduced over the chunks, starting from 0 as in the
    whole-picture call.
    """
    x = _picture(x)
    _ev.laplacian_step(np.zeros((1, 1), x.dtype), mode)
    # Both take the picture with the same halo of 2, which dask then builds once; the
    # smoothing runs twice per chunk, which costs less than a second exchange of halos.
    kernel = _ev.SMOOTHING_KERNEL
    smoothed = _overlapped(lambda b: _ev.convolve_separable(b, kernel, kernel), x, 2, 2, np.uint8)
    laplacian = _overlapped(lambda b: _ev.laplacian_step(b, mode).laplacian, x, 2, 2, np.int32)

    def view(index):
        return laplacian.map_blocks(lambda b: _ev._native.laplacian_views(b)[index], dtype=np.uint8,
                                    meta=np.empty((0, 0), np.uint8))

    zero = np.int32(0)
    return LaplacianStep(
        smoothed, laplacian, view(0), view(1),
        da.minimum(laplacian.min(), zero), da.maximum(laplacian.max(), zero),
    )
