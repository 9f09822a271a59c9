"""edgeview.dask on a local cluster of worker processes: equal to the whole-picture calls."""

import zlib

import numpy as np
import pytest

da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")

import dask  # noqa: E402

import edgeview as ev  # noqa: E402
import edgeview.dask as evd  # noqa: E402

# Big enough that no worker could hold it: 20480 x 16384 bytes (320 MiB) against workers of
# 256 MiB, in 2048^2 chunks (a chunk's step holds its four pictures, 7 bytes a pixel, about
# 30 MiB, until each is written).
BIG_SHAPE = (20480, 16384)
BIG_CHUNK = 2048
WORKER_MEMORY = "256MiB"


@pytest.fixture(scope="module")
def client():
    # Every server of the cluster (scheduler, workers, their HTTP ends) listens on 127.0.0.1.
    with dask.config.set({"distributed.logging.distributed": "error"}):
        cluster = distributed.LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
            dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0",
            memory_limit=WORKER_MEMORY, silence_logs=40,
        )
        with cluster, distributed.Client(cluster) as c:
            yield c


def picture(shape, dtype=np.uint8, seed=0):
    return np.random.default_rng(seed).integers(0, 256, shape).astype(dtype)


# Chunkings of a 61 x 47 picture: odd grids, one chunk, chunks of one pixel (dask merges those
# with a neighbour before the halo is taken). Chunks of the halo's size come with a smaller
# picture (SMALL), as a task graph of hundreds of chunks costs the cluster seconds.
CHUNKINGS = [((5, 7, 3, 20, 26), (1, 2, 44)), (61, 47), (13, 9)]
SHAPE = (61, 47)
SMALL = ((10, 9), (2, 2))


def same(a, b):
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


@pytest.mark.parametrize("shape, chunks", [SMALL] + [(SHAPE, c) for c in CHUNKINGS])
def test_laplacian_step_and_smoothing(client, shape, chunks):
    gray = picture(shape, seed=1)
    x = da.from_array(gray, chunks=chunks)
    for mode in (1, 3):
        whole = ev.laplacian_step(gray, mode)
        parts = dask.compute(*evd.laplacian_step(x, mode))
        assert all(same(a, b) for a, b in zip(whole[:4], parts[:4]))
        assert (int(parts[4]), int(parts[5])) == (whole.minimum, whole.maximum)
    assert same(evd.smooth(x).compute(), whole.smoothed)


def test_extremes_start_at_zero(client):
    # A constant picture's Laplacian is negative at the border only, zero inside.
    x = da.from_array(np.full((30, 30), 200, np.uint8), chunks=7)
    step = evd.laplacian_step(x)
    assert int(step.maximum.compute()) == 0 and int(step.minimum.compute()) < 0


# Every member and chunking in this process (the same graph and chunk calls as on the
# cluster, without its per-task cost); the cluster runs one chunking of them all.
@pytest.mark.parametrize("shape, chunks, scheduler", [(SHAPE, CHUNKINGS[0], None), SMALL + ("sync",)] +
                         [(SHAPE, c, "sync") for c in CHUNKINGS[1:]])
@pytest.mark.filterwarnings("ignore:Running on a single-machine scheduler")
def test_convolution_family_and_gradients(request, shape, chunks, scheduler):
    if scheduler is None:
        request.getfixturevalue("client")
    rng = np.random.default_rng(2)
    kernels = [rng.standard_normal(shape).astype(np.float32) for shape in [(3, 3), (4, 5), (1, 6), (7, 2)]]
    tasks, wanted = [], []
    for dtype in (np.uint8, np.uint16, np.int32, np.float32, np.float64):
        p = picture(shape, dtype, seed=3)
        x = da.from_array(p, chunks=chunks)
        for k in kernels:
            k = k.astype(np.float64) if dtype == np.float64 else k
            tasks.append(evd.convolve(x, k))
            wanted.append(ev.convolve(p, k))
            tasks.append(evd.convolve_separable(x, k[0], k[:, 0].astype(np.float32)))
            wanted.append(ev.convolve_separable(p, k[0], k[:, 0].astype(np.float32)))
    gray = picture(shape, seed=4)
    x = da.from_array(gray, chunks=chunks)
    for k in kernels:
        tasks.append(evd.convolve(x, k, order="source"))
        wanted.append(ev.convolve(gray, k, order="source"))
        tasks.append(evd.convolve_zoned(x, k))
        wanted.append(ev.convolve_zoned(gray, k))
        integer = np.round(k * 10).astype(np.int32)
        tasks.append(evd.convolve_zoned(x, integer, scale=0.1))
        wanted.append(ev.convolve_zoned(gray, integer, scale=0.1))
    for kind in ("8", "32", "offset"):
        tasks.extend(evd.gradient(x, kind))
        wanted.extend(ev.gradient(gray, kind))
    signal = rng.standard_normal(500).astype(np.float32)
    tasks.append(evd.convolve_line(da.from_array(signal, chunks=(9, 100, 391)), kernels[1].ravel()))
    wanted.append(ev.convolve_line(signal, kernels[1].ravel()))
    for index, (got, expected) in enumerate(zip(dask.compute(*tasks, scheduler=scheduler), wanted)):
        assert same(got, expected), f"result {index} differs"


def test_arguments_checked_before_any_chunk_runs():
    x = da.zeros((10, 10), dtype=np.uint8, chunks=5)
    with pytest.raises(ValueError, match="cannot hold exactly"):
        evd.convolve(x, [[0.1]])
    with pytest.raises(TypeError, match="uint8"):
        evd.laplacian_step(x.astype(np.int32))
    with pytest.raises(ValueError, match="2-D"):
        evd.smooth(da.zeros((3, 3, 3), dtype=np.uint8))


def block_of(seed_grid, block_id):
    """Block (i, j) of the big picture, the same bytes wherever it is made."""
    i, j = block_id
    return np.random.default_rng(i * 1000 + j).integers(0, 256, (BIG_CHUNK, BIG_CHUNK), dtype=np.uint8)


def digest_blocks(array):
    """One CRC per chunk, computed where the chunk is."""
    return array.map_blocks(
        lambda b: np.array([[zlib.crc32(np.ascontiguousarray(b).tobytes())]], np.int64),
        dtype=np.int64, chunks=(1, 1))


def test_zarr_store_larger_than_a_worker(client, tmp_path):
    zarr = pytest.importorskip("zarr")
    rows, columns = (side // BIG_CHUNK for side in BIG_SHAPE)
    grid = da.zeros((rows, columns), dtype=np.uint8, chunks=1)
    x = grid.map_blocks(lambda g, block_id=None: block_of(g, block_id), dtype=np.uint8,
                        chunks=(BIG_CHUNK, BIG_CHUNK))
    evd.to_zarr(x, str(tmp_path / "in.zarr"))
    source = evd.read_zarr(str(tmp_path / "in.zarr"))
    assert source.nbytes > dask.utils.parse_bytes(WORKER_MEMORY)
    assert source.chunks == x.chunks
    extremes = evd.to_zarr(evd.laplacian_step(source, mode=3), str(tmp_path / "out.zarr"))
    gray = np.block([[block_of(None, (i, j)) for j in range(columns)] for i in range(rows)])
    whole = ev.laplacian_step(gray, mode=3)
    assert extremes == (whole.minimum, whole.maximum)
    stored = zarr.open_group(str(tmp_path / "out.zarr"), mode="r")
    for field in ("smoothed", "laplacian", "view", "magnitude"):
        got, expected = stored[field], getattr(whole, field)
        assert got.dtype == expected.dtype and got.shape == expected.shape
        for i in range(0, BIG_SHAPE[0], 4 * BIG_CHUNK):  # row bands, to bound the memory
            assert np.array_equal(got[i:i + 4 * BIG_CHUNK], expected[i:i + 4 * BIG_CHUNK]), field


def test_each_chunk_runs_the_step_once(monkeypatch):
    calls = []
    run = evd._laplacian_chunk
    monkeypatch.setattr(evd, "_laplacian_chunk", lambda *args: calls.append(1) or run(*args))
    gray = picture((61, 47))
    step = evd.laplacian_step(da.from_array(gray, chunks=(20, 16)), mode=2)
    got = dask.compute(*step, scheduler="sync")
    assert len(calls) == step.view.npartitions == 12
    for field, value in zip(ev.LaplacianStep._fields, got):
        assert np.array_equal(value, getattr(ev.laplacian_step(gray, mode=2), field)), field
    # One task per chunk, named for the dashboard; the fields only pick from its result.
    graph = dict(step.view.__dask_graph__())
    names = {key[0].rsplit("-", 1)[0] for key in graph if isinstance(key, tuple)}
    assert "edgeview-laplacian_step" in names and "edgeview-laplacian_step-view" in names
    assert sum(key[0].startswith("edgeview-laplacian_step-") and key[0].count("-") == 2
               for key in graph) == 12


def test_gradient_magnitude_and_gradients_once():
    gray = picture((40, 33), seed=3)
    x = da.from_array(gray, chunks=(9, 13))
    dx, dy, edges = evd.gradient(x)
    magnitude = evd.gradient_magnitude(dx, dy)
    expected = ev.gradient(gray)
    got = dask.compute(dx, dy, edges, magnitude, scheduler="sync")
    for a, b in zip(got[:3], expected):
        assert np.array_equal(a, b)
    assert np.array_equal(got[3], ev.gradient_magnitude(expected[0], expected[1]))
    assert magnitude.name.startswith("edgeview-gradient_magnitude-")
    with pytest.raises(ValueError, match="shape"):
        evd.gradient_magnitude(dx, dy[:-1])


@pytest.mark.parametrize("threads", [1, 0])
def test_chunk_task_equals_one_call(threads):
    # Heights about the library's bands, trims of every side, rows wide enough for the vector
    # pass, and the extremes of the trimmed window alone (the halo holds steeper edges).
    ev.set_thread_count(threads)
    try:
        for height, trims in [(1, ((0, 0), (0, 0))), (3, ((1, 1), (0, 2))), (64, ((2, 2), (2, 2))),
                              (65, ((2, 0), (0, 2))), (66, ((0, 2), (2, 0))), (130, ((2, 2), (2, 2))),
                              (1100, ((0, 0), (2, 2)))]:
            block = picture((height, 301), seed=height) // 8 + 100
            block[: min(height, 2), ::3] = 255  # extremes in the halo that must be left out
            block[:, :2] = 0
            block[:, -2:] = 255
            got = evd._laplacian_chunk(block, trims, 3)
            whole = ev.laplacian_step(block, mode=3)
            inside = tuple(slice(front, n - back) for (front, back), n in zip(trims, block.shape))
            for value, expected in zip(got[:4], whole[:4]):
                assert np.array_equal(value, expected[inside]), (height, trims)
            window = whole.laplacian[inside]
            assert got[4] == (min(0, window.min()), max(0, window.max()))
    finally:
        ev.set_thread_count(0)
