"""edgeview on dask.array: pictures in chunks, on one machine or a cluster.

Each operation is one task per output chunk: the chunk with a halo of the operation's reach
taken from its neighbours goes through one whole-picture call, and every result of that call
(the four pictures of the Laplacian step, the three gradients) comes out of the same task, so
nothing is computed twice. At the picture's edges no halo is added, so the library's own
border rule (taps outside left out) applies there: the results equal the whole-picture call
bit for bit, whatever the chunking. Chunks smaller than the halo are merged with a neighbour
first. The tasks are named after the operation (``edgeview-laplacian_step``) in the
dashboard. read_zarr and to_zarr move pictures from and to Zarr stores.

>>> import dask.array as da, numpy as np, edgeview, edgeview.dask
>>> gray = np.random.default_rng(1).integers(0, 256, (300, 200), dtype=np.uint8)
>>> step = edgeview.dask.laplacian_step(da.from_array(gray, chunks=64))
>>> bool((step.view.compute() == edgeview.laplacian_step(gray).view).all())
True
"""

from __future__ import annotations

import functools
import itertools
import operator
import threading
from typing import NamedTuple

import numpy as np

import dask
import dask.array as da
from dask.array.overlap import ensure_minimum_chunksize
from dask.base import tokenize
from dask.highlevelgraph import HighLevelGraph

import edgeview as _ev

__all__ = [
    "DaskLaplacianStep",
    "smooth",
    "laplacian_step",
    "gradient",
    "gradient_magnitude",
    "convolve",
    "convolve_separable",
    "convolve_zoned",
    "convolve_line",
    "read_zarr",
    "to_zarr",
]


def __dir__() -> list[str]:
    return sorted(__all__)


class DaskLaplacianStep(NamedTuple):
    """edgeview.LaplacianStep with dask arrays: four pictures and two 0-d extremes."""

    smoothed: da.Array
    laplacian: da.Array
    view: da.Array
    magnitude: da.Array
    minimum: da.Array
    maximum: da.Array


def _reach(length: int) -> int:
    """How far a kernel of that length reaches on its longer side (anchor length // 2)."""
    anchor = length // 2
    return max(anchor, length - 1 - anchor)


def _picture(x, ndim: int = 2) -> da.Array:
    x = da.asarray(x)
    if x.ndim != ndim:
        shape = "2-D (rows, columns)" if ndim == 2 else "1-D"
        raise ValueError(f"the picture must be {shape}, not of shape {x.shape}")
    return x


def _window(array, trims):
    return array[tuple(slice(front, array.shape[axis] - back) for axis, (front, back) in enumerate(trims))]


def _run(function, block, trims, *args):
    """One chunk: the call on the chunk with its halo, every result cut back to the chunk."""
    results = function(block, *args)
    if isinstance(results, np.ndarray):
        return _window(results, trims)
    return tuple(_window(r, trims) if isinstance(r, np.ndarray) else r for r in results)


def _laplacian_chunk(block, trims, mode):
    """The step on one chunk with its halo: its four pictures cut back to the chunk and the
    chunk's extremes (not the halo's, whose outer ring is not final), in one pass."""
    (top, bottom), (left, right) = trims
    *pictures, minimum, maximum = _ev._native.laplacian_chunk(block, mode, top, bottom, left, right)
    return tuple(_window(p, trims) for p in pictures) + ((minimum, maximum),)


def _extremes(pairs) -> np.ndarray:
    """The picture's extremes from its chunks' (minimum, maximum)."""
    return np.array([min(p[0] for p in pairs), max(p[1] for p in pairs)], np.int32)


def _pick(extremes: np.ndarray, index: int) -> np.ndarray:
    return extremes[index].reshape(())


def _directions(depth: tuple):
    """The neighbours a chunk takes a halo from: every offset in -1, 0, 1 along the axes with
    a halo (0 along the others) but the chunk itself."""
    steps = [(-1, 0, 1) if d else (0,) for d in depth]
    return [o for o in itertools.product(*steps) if any(o)]


def _edges(block, depth: tuple) -> dict:
    """What the neighbour at each offset takes from this chunk: the rows (and columns) of this
    chunk on its side, depth deep, copied so that they travel alone."""
    pieces = {}
    for offset in _directions(depth):
        # The neighbour at -1 (before) takes this chunk's first rows, at +1 its last ones.
        index = tuple(slice(None) if o == 0 else slice(0, d) if o < 0 else slice(n - d, n)
                      for o, d, n in zip(offset, depth, block.shape))
        pieces[offset] = np.ascontiguousarray(block[index])
    return pieces


_scratch = threading.local()


def _haloed(shape: tuple, dtype) -> np.ndarray:
    """This thread's buffer for a chunk with its halo, kept for the next chunk of the same
    shape: its memory is then not fresh, so the copy into it does not fault pages in. The
    library's calls never return their input, so nothing the task returns holds it."""
    block = getattr(_scratch, "block", None)
    if block is None or block.shape != shape or block.dtype != dtype:
        block = None
        _scratch.block = None  # the old one freed before the new one is made
        block = _scratch.block = np.empty(shape, dtype)
    return block


def _with_halo(function, centre, neighbours: dict, trims, args):
    """The chunk with its halo (the neighbours' edges copied around it), through function."""
    if not neighbours:
        return function(centre, trims, *args)
    shape = tuple(n + front + back for n, (front, back) in zip(centre.shape, trims))
    block = _haloed(shape, centre.dtype)
    # Each piece at its offset: -1 before the chunk, 0 over it, +1 after it, along each axis.
    for offset in itertools.product((-1, 0, 1), repeat=centre.ndim):
        if any(o and not trims[axis][o > 0] for axis, o in enumerate(offset)):
            continue
        piece = centre if not any(offset) else neighbours[offset][tuple(-o for o in offset)]
        index = tuple(slice(0, front) if o < 0 else slice(front, front + n) if o == 0
                      else slice(front + n, front + n + back)
                      for o, n, (front, back) in zip(offset, centre.shape, trims))
        block[index] = piece
    return function(block, trims, *args)


def _chunked(operation: str, function, x: da.Array, depth: tuple, args: tuple, outputs: list,
             trims_too: bool = False):
    """One task per chunk of x running function(chunk with halo, *args) (or with trims_too,
    function(chunk with halo, trims, *args), which cuts back its results itself), then the
    outputs (name, dtype, per_chunk): the result's fields as dask arrays; per_chunk fields
    have one element per chunk. A single output is the task's result itself.

    The halo comes from one task per chunk that cuts the chunk's edges for all its
    neighbours at once, so a chunk costs two tasks before its results are picked apart."""
    chunks = tuple(ensure_minimum_chunksize(d, c) if d else c for d, c in zip(depth, x.chunks))
    x = x.rechunk(chunks)
    token = tokenize(operation, x, depth, args)
    name = f"edgeview-{operation}-{token}"
    edges_name = f"edgeview-halo-{token}"
    blocks = [len(c) for c in chunks]
    layers = {edges_name: {(edges_name, *index): (_edges, (x.name, *index), depth)
                           for index in np.ndindex(*blocks)}}
    layer = {}
    run = function if trims_too else functools.partial(_run, function)
    for index in np.ndindex(*blocks):
        trims = tuple((d if i > 0 else 0, d if i < n - 1 else 0) for i, n, d in zip(index, blocks, depth))
        neighbours = []  # [offset, key] pairs: dask fills in the keys inside lists, not dicts
        for offset in _directions(depth):
            other = tuple(i + o for i, o in zip(index, offset))
            if all(0 <= i < n for i, n in zip(other, blocks)):
                neighbours.append([offset, (edges_name, *other)])
        layer[(name, *index)] = (_with_halo, run, (x.name, *index), (dict, neighbours), trims, args)
    layers[name] = layer
    graph = HighLevelGraph.merge(x.__dask_graph__(), HighLevelGraph(
        layers, {edges_name: {x.name}, name: {x.name, edges_name}}))
    if len(outputs) == 1:
        (field, dtype, _), = outputs
        return [da.Array(graph, name, chunks, dtype=dtype, meta=np.empty((0,) * x.ndim, dtype))]
    arrays = []
    for position, (field, dtype, per_chunk) in enumerate(outputs):
        field_name = f"edgeview-{operation}-{field}-{token}"
        fields = {(field_name, *index): (operator.getitem, (name, *index), position)
                  for index in np.ndindex(*blocks)}
        field_graph = HighLevelGraph.merge(graph, HighLevelGraph({field_name: fields},
                                                                 {field_name: {name}}))
        field_chunks = tuple((1,) * n for n in blocks) if per_chunk else chunks
        arrays.append(da.Array(field_graph, field_name, field_chunks, dtype=dtype,
                               meta=np.empty((0,) * x.ndim, dtype)))
    return arrays


def _result_type(x: da.Array, function, *args):
    """The dtype the whole-picture call gives, checking its arguments on a tiny sample."""
    return function(np.zeros((1,) * x.ndim, x.dtype), *args).dtype


def convolve(x, kernel, order: str = "direct") -> da.Array:
    """edgeview.convolve on a 2-D dask array."""
    x = _picture(x)
    kernel = _ev._kernel(kernel, _ev._float_kernel_type(x), "kernel")
    dtype = _result_type(x, _ev.convolve, kernel, order)
    depth = tuple(_reach(n) for n in kernel.shape)
    return _chunked("convolve", _ev.convolve, x, depth, (kernel, order), [("", dtype, False)])[0]


def convolve_separable(x, horizontal, vertical) -> da.Array:
    """edgeview.convolve_separable on a 2-D dask array."""
    x = _picture(x)
    horizontal = _ev._kernel(horizontal, _ev._float_kernel_type(x), "the horizontal kernel")
    vertical = _ev._kernel(vertical, np.float32, "the vertical kernel")
    dtype = _result_type(x, _ev.convolve_separable, horizontal, vertical)
    depth = (_reach(vertical.size), _reach(horizontal.size))
    return _chunked("convolve_separable", _ev.convolve_separable, x, depth, (horizontal, vertical),
                    [("", dtype, False)])[0]


def convolve_zoned(x, kernel, scale: float | None = None) -> da.Array:
    """edgeview.convolve_zoned on a 2-D uint8 dask array."""
    x = _picture(x)
    kernel = _ev._kernel(kernel, np.float32 if scale is None else np.int32)
    dtype = _result_type(x, _ev.convolve_zoned, kernel, scale)
    depth = tuple(_reach(n) for n in kernel.shape)
    return _chunked("convolve_zoned", _ev.convolve_zoned, x, depth, (kernel, scale),
                    [("", dtype, False)])[0]


def convolve_line(x, kernel) -> da.Array:
    """edgeview.convolve_line on a 1-D float32 dask array (causal: the halo lies before)."""
    x = _picture(x, 1)
    kernel = _ev._kernel(kernel, np.float32)
    _ev.convolve_line(np.zeros(1, x.dtype), kernel)
    return _chunked("convolve_line", _ev.convolve_line, x, (kernel.size - 1,), (kernel,),
                    [("", np.dtype(np.float32), False)])[0]


def smooth(x) -> da.Array:
    """The viewer's smoothing (SMOOTHING_KERNEL both ways) of a 2-D uint8 dask array."""
    kernel = _ev.SMOOTHING_KERNEL
    return convolve_separable(x, kernel, kernel)


_GRADIENT_TYPES = {"32": (np.int32, np.int32), "8": (np.int8, np.uint8), "offset": (np.uint8, np.uint8)}


def gradient(x, kind: str = "32") -> tuple[da.Array, da.Array, da.Array]:
    """edgeview.gradient on a 2-D uint8 dask array: (dx, dy, edges), one task per chunk."""
    x = _picture(x)
    _ev.gradient(np.zeros((1, 1), x.dtype), kind)
    difference, edge = (np.dtype(t) for t in _GRADIENT_TYPES[kind])
    dx, dy, edges = _chunked("gradient", _ev.gradient, x, (1, 1), (kind,),
                             [("dx", difference, False), ("dy", difference, False),
                              ("edges", edge, False)])
    return dx, dy, edges


def gradient_magnitude(dx, dy) -> da.Array:
    """edgeview.gradient_magnitude on two int32 dask arrays of one shape (pixel by pixel)."""
    dx, dy = _picture(dx), _picture(dy)
    if dx.shape != dy.shape:
        raise ValueError(f"dx has shape {dx.shape}, dy {dy.shape}")
    _ev.gradient_magnitude(np.zeros((1, 1), dx.dtype), np.zeros((1, 1), dy.dtype))
    dy = dy.rechunk(dx.chunks)
    return da.map_blocks(_ev.gradient_magnitude, dx, dy, dtype=np.int32,
                         name="edgeview-gradient_magnitude-" + tokenize(dx, dy),
                         meta=np.empty((0, 0), np.int32))


def laplacian_step(x, mode: int = 1) -> DaskLaplacianStep:
    """edgeview.laplacian_step on a 2-D uint8 dask array.

    One task per chunk runs the whole step once on the chunk with a halo of 2 (the smoothing
    and the Laplacian each reach 1) and gives all four pictures and the chunk's extremes;
    minimum and maximum are 0-d dask arrays reduced over the chunks, starting from 0 as in
    the whole-picture call. Compute the results together (dask.compute, persist, to_zarr of
    the whole step) for the step to run once per chunk.
    """
    x = _picture(x)
    _ev.laplacian_step(np.zeros((1, 1), x.dtype), mode)
    u8, i32 = np.dtype(np.uint8), np.dtype(np.int32)
    smoothed, laplacian, view, magnitude, pairs = _chunked(
        "laplacian_step", _laplacian_chunk, x, (2, 2), (int(mode),),
        [("smoothed", u8, False), ("laplacian", i32, False), ("view", u8, False),
         ("magnitude", u8, False), ("chunk_extremes", i32, True)],
        trims_too=True)
    # One task gathers the chunks' pairs (two ints each) for both extremes.
    both = "edgeview-laplacian_step-extremes-" + pairs.name.rsplit("-", 1)[1]
    graph = HighLevelGraph.merge(pairs.__dask_graph__(), HighLevelGraph(
        {both: {(both,): (_extremes, list(pairs.__dask_keys__()[i][j]
                                          for i in range(pairs.numblocks[0])
                                          for j in range(pairs.numblocks[1])))}},
        {both: {pairs.name}}))
    extremes = []
    for index, field in enumerate(("minimum", "maximum")):
        name = f"edgeview-laplacian_step-{field}-{both.rsplit('-', 1)[1]}"
        layer = HighLevelGraph({name: {(name,): (_pick, (both,), index)}}, {name: {both}})
        extremes.append(da.Array(HighLevelGraph.merge(graph, layer), name, (), dtype=i32,
                                 meta=np.empty((), i32)))
    return DaskLaplacianStep(smoothed, laplacian, view, magnitude, *extremes)


def read_zarr(url, component: str | None = None, **kwargs) -> da.Array:
    """A picture in a Zarr store (a path, URL or zarr array) as a dask array in the store's
    chunks: da.from_zarr, named here beside to_zarr."""
    return da.from_zarr(url, component=component, **kwargs)


def to_zarr(result, url, *, overwrite: bool = False, **kwargs):
    """Writes a dask array, or every picture of a DaskLaplacianStep (as the components
    smoothed, laplacian, view and magnitude of the group at url), in one computation, so that
    the step runs once per chunk. A step's extremes come back as (minimum, maximum) ints,
    computed in the same pass; a plain array gives None. Keyword arguments go to da.to_zarr.
    """
    if isinstance(result, DaskLaplacianStep):
        stores = [da.to_zarr(getattr(result, field), url, component=field, overwrite=overwrite,
                             compute=False, **kwargs)
                  for field in ("smoothed", "laplacian", "view", "magnitude")]
        *_, minimum, maximum = dask.compute(*stores, result.minimum, result.maximum)
        return int(minimum), int(maximum)
    da.to_zarr(result, url, overwrite=overwrite, **kwargs)
    return None
