"""The module against independent computations (scipy.ndimage, plain numpy) and edgetool."""

import gc
import os
import re
import resource
import subprocess
import sys
import threading
import zlib
import time
from functools import partial

import numpy as np
import pytest
from scipy import ndimage

import edgeview as ev

DATA = os.environ.get("EDGEVIEW_DATA_DIR", os.path.join(os.path.dirname(__file__), "../../data"))
QUOLT = os.path.join(DATA, "quolt_512.bmp")
EDGETOOL = os.environ.get("EDGETOOL")
PICTURE_TYPES = [np.uint8, np.uint16, np.int32, np.float32, np.float64]


def random_picture(shape, dtype=np.uint8, seed=0, high=256):
    return np.random.default_rng(seed).integers(0, high, shape).astype(dtype)


def store(sums, dtype):
    """The family's conversion of exact float64 sums into the destination type."""
    if dtype in (np.uint8, np.uint16):
        return np.trunc(np.abs(sums) + 0.5).astype(np.int64).astype(dtype)
    if dtype == np.int32:
        return np.trunc(sums + np.where(sums >= 0, 0.5, -0.5)).astype(np.int32)
    return sums.astype(dtype)


def scipy_convolve(picture, kernel):
    """The library's rule (true convolution, anchor size // 2, zeros outside) via scipy."""
    kernel = np.asarray(kernel, np.float64)
    return ndimage.convolve(picture.astype(np.float64), kernel, mode="constant")


def kernel_order_float32(picture, kernel):
    """The direct member's float32 sums, term by term in kernel order, in plain numpy."""
    kh, kw = kernel.shape
    cy, cx = kh // 2, kw // 2
    h, w = picture.shape
    padded = np.zeros((h + kh, w + kw), np.float32)
    padded[kh - 1 - cy:kh - 1 - cy + h, kw - 1 - cx:kw - 1 - cx + w] = picture
    acc = np.zeros((h, w), np.float32)
    for k in range(kh):
        for m in range(kw):
            # source (y + cy - k, x + cx - m) sits at padded (y + kh - 1 - k, x + kw - 1 - m)
            acc = acc + kernel[k, m] * padded[kh - 1 - k:kh - 1 - k + h, kw - 1 - m:kw - 1 - m + w]
    return acc


def smoothed_reference(gray):
    k = np.array([0.25, 0.5, 0.25])
    rows = ndimage.convolve1d(gray.astype(np.float64), k, axis=1, mode="constant")
    both = ndimage.convolve1d(rows, k, axis=0, mode="constant")
    return np.floor(both + 0.5).astype(np.uint8)  # exact: every value is a multiple of 1/16


def pictures():
    return [random_picture((37, 53), seed=3), random_picture((1, 1)), random_picture((2, 70), seed=4),
            ev.imread(QUOLT)]


class TestAgainstScipy:
    @pytest.mark.parametrize("mode", [1, 2, 3])
    def test_laplacian_step(self, mode):
        for gray in pictures():
            step = ev.laplacian_step(gray, mode=mode)
            smoothed = smoothed_reference(gray)
            laplacian = scipy_convolve(smoothed, ev.LAPLACIAN_KERNELS[mode]).astype(np.int32)
            np.testing.assert_array_equal(step.smoothed, smoothed)
            np.testing.assert_array_equal(step.laplacian, laplacian)
            np.testing.assert_array_equal(step.view, np.clip(laplacian + 127, 0, 255))
            np.testing.assert_array_equal(step.magnitude, np.minimum(np.abs(laplacian), 255))
            assert (step.minimum, step.maximum) == (min(0, laplacian.min()), max(0, laplacian.max()))
            assert step.smoothed.dtype == np.uint8 and step.laplacian.dtype == np.int32

    @pytest.mark.parametrize("dtype", PICTURE_TYPES)
    @pytest.mark.parametrize("kshape", [(3, 3), (1, 4), (4, 2), (5, 1)])
    def test_convolution_family(self, dtype, kshape):
        # Integer values keep every sum exact, so scipy's float64 arithmetic agrees bit for bit;
        # negative taps give negative sums, large ones wrap the 8- and 16-bit results.
        rng = np.random.default_rng(kshape[0] * 10 + kshape[1])
        kernel = rng.integers(-3, 4, kshape).astype(np.float32)
        picture = random_picture((23, 31), dtype, seed=5)
        expected = store(scipy_convolve(picture, kernel), dtype)
        np.testing.assert_array_equal(ev.convolve(picture, kernel), expected)
        if dtype in (np.uint8, np.float32):
            np.testing.assert_array_equal(ev.convolve(picture, kernel, order="source"), expected)
        if dtype == np.uint8:
            np.testing.assert_array_equal(ev.convolve_zoned(picture, kernel), expected)
            np.testing.assert_array_equal(ev.convolve_zoned(picture, kernel.astype(np.int32), scale=1), expected)
        h, v = kernel[0], kernel[:, 0]
        separable = store(scipy_convolve(picture, np.outer(v, h)), dtype)
        np.testing.assert_array_equal(ev.convolve_separable(picture, h, v), separable)

    def test_float_sums_in_kernel_order(self):
        # Rounding shows: random floats, random taps; summed in float32 term by term.
        rng = np.random.default_rng(7)
        picture = rng.standard_normal((29, 41)).astype(np.float32)
        kernel = rng.standard_normal((5, 4)).astype(np.float32)
        expected = kernel_order_float32(picture, kernel)
        assert np.array_equal(ev.convolve(picture, kernel).view(np.uint32), expected.view(np.uint32))

    def test_conversion_rules(self):
        one = np.ones((1, 1), np.uint8)
        cases = [(255.49, 255), (255.5, 0), (300, 44), (-3.5, 4)]
        for value, stored in cases:
            assert ev.convolve(one, np.array([[value]], np.float32))[0, 0] == stored
        ints = np.ones((1, 1), np.int32)
        for value, stored in [(2.5, 3), (-2.5, -3), (-0.4, 0), (np.nan, -2**31)]:
            assert ev.convolve(ints, np.array([[value]], np.float32))[0, 0] == stored

    @pytest.mark.parametrize("kind", ["8", "32", "offset"])
    def test_gradients(self, kind):
        for gray in pictures():
            dx, dy, edges = ev.gradient(gray, kind=kind)
            full = [ndimage.correlate1d(gray.astype(np.int32), [-1, 0, 1], axis=a, mode="constant")
                    for a in (1, 0)]
            inside = np.zeros(gray.shape, bool)
            inside[1:-1, 1:-1] = True
            full = [np.where(inside, d, 0) for d in full]
            if kind == "32":
                want = full + [np.abs(full[0]) + np.abs(full[1])]
                types = [np.int32] * 3
            else:
                halves = [d >> 1 for d in full]
                sums = (np.abs(halves[0]) + np.abs(halves[1])) % 256
                shift = 128 if kind == "offset" else 0
                want = [np.where(inside, d + shift, 0) for d in halves] + [sums]
                types = [np.int8 if kind == "8" else np.uint8] * 2 + [np.uint8]
            for got, expected, dtype in zip((dx, dy, edges), want, types):
                assert got.dtype == dtype
                np.testing.assert_array_equal(got, expected.astype(dtype))
            if kind == "32":
                magnitude = np.floor(np.hypot(dx, dy) + 0.5)  # no tie lies near a float32 boundary here
                np.testing.assert_array_equal(ev.gradient_magnitude(dx, dy), magnitude)

    def test_line(self):
        signal = np.random.default_rng(2).standard_normal(300).astype(np.float32)
        kernel = np.random.default_rng(3).standard_normal(7).astype(np.float32)
        expected = np.zeros_like(signal)
        for j in range(7):  # j ascending, each term and sum in float32
            expected[j:] = expected[j:] + kernel[j] * signal[:300 - j]
        assert np.array_equal(ev.convolve_line(signal, kernel).view(np.uint32), expected.view(np.uint32))
        np.testing.assert_array_equal(ev.convolve_line(np.ones(2, np.float32), [1, 1, 1]), [1, 2])


class TestArguments:
    def test_layouts_and_out(self):
        picture = random_picture((40, 60), seed=9)
        kernel = np.arange(9, dtype=np.float32).reshape(3, 3) - 4
        view = picture[::2, ::3]  # not contiguous: copied once
        np.testing.assert_array_equal(ev.convolve(view, kernel), ev.convolve(np.ascontiguousarray(view), kernel))
        np.testing.assert_array_equal(ev.convolve(picture, kernel.T), ev.convolve(picture, np.ascontiguousarray(kernel.T)))
        out = np.empty_like(picture)
        assert ev.convolve(picture, kernel, out=out) is out
        np.testing.assert_array_equal(out, ev.convolve(picture, kernel))
        smoothed = ev.convolve_separable(picture, ev.SMOOTHING_KERNEL, ev.SMOOTHING_KERNEL)
        in_place = picture.copy()
        ev.convolve_separable(in_place, ev.SMOOTHING_KERNEL, ev.SMOOTHING_KERNEL, out=in_place)
        np.testing.assert_array_equal(in_place, smoothed)
        gray = np.empty(picture.shape, np.uint8)
        assert ev.to_gray(np.dstack([picture] * 3), out=gray) is gray
        np.testing.assert_array_equal(gray, picture)

    def test_kernel_conversion(self):
        one = np.full((3, 3), 7, np.uint8)
        exact = [[[1, 2, 1]], [[True, False]], np.array([[0.5]], np.float64), [[2**24]]]
        for kernel in exact:
            ev.convolve(one, kernel)
        for kernel in ([[0.1]], [[2**24 + 1]], np.array([[1e300]])):
            with pytest.raises(ValueError, match="cannot hold exactly"):
                ev.convolve(one, kernel)
        ev.convolve(one.astype(np.float64), [[0.1]])  # float64 pictures take float64 kernels
        with pytest.raises(ValueError, match="cannot hold exactly"):
            ev.convolve_separable(one.astype(np.float64), [0.1], [0.1])  # its vertical kernel is float32
        ev.convolve_zoned(one, [[3.0, -2]], scale=0.5)
        for kernel in ([[1.5]], [[2**31]], [[np.nan]]):
            with pytest.raises(ValueError, match="int32 cannot hold exactly"):
                ev.convolve_zoned(one, kernel, scale=1)
        with pytest.raises(TypeError, match="bools, integers or floats"):
            ev.convolve(one, [["a"]])

    def test_errors(self):
        gray = np.zeros((4, 4), np.uint8)
        k = np.ones((3, 3), np.float32)
        huge = np.broadcast_to(np.uint8(0), (46341, 46341))  # past 31 bits, never copied
        cases = [
            (lambda: ev.convolve(gray.astype(np.int64), k), TypeError, "uint8, uint16, int32, float32 or float64, not int64"),
            (lambda: ev.convolve(gray.astype(">u2"), k), TypeError, "not >u2"),
            (lambda: ev.convolve(object(), k), TypeError, "convolve: the picture must be an array of uint8, uint16"),
            (lambda: ev.convolve(gray.astype(np.uint16), k, order="source"), TypeError, "uint8 or float32"),
            (lambda: ev.convolve(gray, k, order="sideways"), ValueError, "'direct' or 'source'"),
            (lambda: ev.convolve(gray[0], k), ValueError, "2-D"),
            (lambda: ev.convolve(gray[:0], k), ValueError, "empty"),
            (lambda: ev.convolve(huge, k), ValueError, "at most 2147483647"),
            (lambda: ev.convolve(gray, np.ones(3, np.float32)), ValueError, "must be 2-D"),
            (lambda: ev.convolve(gray, np.ones((0, 3), np.float32)), ValueError, "empty"),
            (lambda: ev.convolve_separable(gray, [], [1]), ValueError, "empty"),
            (lambda: ev.convolve_separable(gray, [[1]], [1]), ValueError, "1-D"),
            (lambda: ev.convolve_zoned(gray.astype(np.float32), k), TypeError, "uint8"),
            (lambda: ev.convolve_line(np.ones(3), [1]), TypeError, "float32"),
            (lambda: ev.convolve(gray, k, out=np.empty((4, 4), np.int32)), TypeError, "out must be uint8"),
            (lambda: ev.convolve(gray, k, out=np.empty((4, 5), np.uint8)), ValueError, "shape"),
            (lambda: ev.convolve(gray, k, out=np.empty((4, 8), np.uint8)[:, ::2]), ValueError, "C-contiguous"),
            (lambda: ev.convolve(gray, k, out=gray), ValueError, "share memory"),
            (lambda: ev.convolve_separable(gray, [1], [1], out=np.zeros(20, np.uint8)[2:18].reshape(4, 4)), None, None),
            (lambda: ev.gradient(gray, kind="16"), ValueError, "'8', '32' or 'offset'"),
            (lambda: ev.gradient_magnitude(np.zeros((2, 2), np.int32), np.zeros((2, 3), np.int32)), ValueError, "shape"),
            (lambda: ev.laplacian_step(gray, mode=4), ValueError, "1, 2 or 3"),
            (lambda: ev.laplacian_step(gray.astype(np.float32)), TypeError, "uint8"),
            (lambda: ev.to_gray(np.zeros((2, 2, 2), np.uint8)), ValueError, "1, 3 or 4 channels"),
            (lambda: ev.set_thread_count(-1), ValueError, "0 (all) or more"),
            (lambda: ev.set_max_pixels(0), ValueError, "1 or more"),
            (lambda: ev.imread(3), TypeError, "a path (str or os.PathLike), the file's bytes or a binary file object, not int"),
        ]
        for call, error, message in cases:
            if error is None:
                call()
                continue
            with pytest.raises(error, match=re.escape(message)):
                call()
        frozen = gray.copy()
        frozen.flags.writeable = False
        with pytest.raises(ValueError, match="writeable"):
            ev.convolve(np.ones((4, 4), np.uint8), k, out=frozen)


class TestFiles:
    @pytest.mark.parametrize("channels", [1, 3, 4])
    @pytest.mark.parametrize("extension", ["png", "bmp"])
    def test_round_trip(self, tmp_path, channels, extension):
        shape = (13, 7) if channels == 1 else (13, 7, channels)
        picture = random_picture(shape, seed=channels)
        path = tmp_path / f"p.{extension}"
        ev.imwrite(path, picture)
        np.testing.assert_array_equal(ev.imread(path), picture)
        np.testing.assert_array_equal(ev.imread(path.read_bytes()), picture)
        np.testing.assert_array_equal(ev.imread(str(path)), picture)
        backwards = np.frombuffer(path.read_bytes(), np.uint8)[::-1].copy()
        np.testing.assert_array_equal(ev.imread(memoryview(backwards)[::-1]), picture)  # not contiguous
        other = tmp_path / "p.data"
        ev.imwrite(other, picture, format=extension)
        assert other.read_bytes() == path.read_bytes()

    def test_file_errors(self, tmp_path):
        gray = np.zeros((2, 2), np.uint8)
        (tmp_path / "junk.bmp").write_bytes(b"BM" + bytes(40))
        (tmp_path / "junk.txt").write_bytes(b"hello")
        cases = [
            (lambda: ev.imread(tmp_path / "missing.png"), FileNotFoundError, "missing.png"),
            (lambda: ev.imread(tmp_path), IsADirectoryError, str(tmp_path)),
            (lambda: ev.imread(tmp_path / "junk.txt"), ValueError, "junk.txt: "),
            (lambda: ev.imread(tmp_path / "junk.bmp"), ValueError, "junk.bmp: "),
            (lambda: ev.imread(b"BM" + bytes(10)), ValueError, ""),
            (lambda: ev.imread(b"\x89PNG\r\n\x1a\n" + bytes(30)), ValueError, ""),
            (lambda: ev.imread(b""), ValueError, "empty"),
            (lambda: ev.imread(str(tmp_path / "p.png") + "\0x"), ValueError, "null byte"),
            (lambda: ev.imwrite(tmp_path / "none" / "p.png", gray), FileNotFoundError, "p.png"),
            (lambda: ev.imwrite(tmp_path / "p.webp", gray), ValueError, ".png, .jpg, .jpeg or .bmp"),
            (lambda: ev.imwrite(tmp_path / "p.png", gray, format="gif"), ValueError, "'png', 'jpeg' or 'bmp'"),
            (lambda: ev.imwrite(tmp_path / "p.png", gray, png_level=10), ValueError, "png_level must be 0 to 9"),
            (lambda: ev.imwrite(tmp_path / "p.jpg", gray, quality=0), ValueError, "quality must be 1 to 100"),
            (lambda: ev.imencode(gray, "png", png_level=1.5), TypeError, "png_level must be an int"),
            (lambda: ev.imwrite(tmp_path, gray, "png"), IsADirectoryError, str(tmp_path.name)),
            (lambda: ev.imwrite(tmp_path / "p.png", gray.astype(np.int32)), TypeError, "uint8"),
        ]
        for call, error, message in cases:
            with pytest.raises(error, match=re.escape(message)):
                call()
        assert sorted(p.name for p in tmp_path.iterdir()) == ["junk.bmp", "junk.txt"]  # no leftovers
        ev.imwrite(tmp_path / "big.png", np.zeros((30, 40), np.uint8))
        limit = ev.max_pixels()
        try:
            ev.set_max_pixels(1199)
            with pytest.raises(ValueError, match="big.png: "):
                ev.imread(tmp_path / "big.png")
            ev.set_max_pixels(1200)
            assert ev.imread(tmp_path / "big.png").shape == (30, 40)
        finally:
            ev.set_max_pixels(limit)

    def test_jpeg_and_png_levels(self, tmp_path):
        rng = np.random.default_rng(4)
        gray = (np.add.outer(np.arange(48), np.arange(64)) * 2 + rng.integers(0, 4, (48, 64))).astype(np.uint8)
        colour = np.stack([gray, gray[::-1], 255 - gray], axis=2)
        for level in (0, 1, 6, 9):
            data = ev.imencode(gray, "png", png_level=level)
            assert np.array_equal(ev.imread(data), gray)
        assert len(ev.imencode(gray, "png", png_level=9)) < len(ev.imencode(gray, "png", png_level=0))
        ev.imwrite(tmp_path / "g.jpg", gray)
        ev.imwrite(tmp_path / "c.jpeg", colour, quality=95)
        ev.imwrite(tmp_path / "a.out", np.dstack([colour, gray]), "jpg")
        assert (tmp_path / "g.jpg").read_bytes()[:3] == b"\xff\xd8\xff"
        back = ev.imread(tmp_path / "g.jpg")
        assert back.shape == gray.shape and np.abs(back.astype(int) - gray).mean() < 3
        assert ev.imread(tmp_path / "c.jpeg").shape == colour.shape
        assert ev.imread(tmp_path / "a.out").shape == colour.shape  # alpha left out
        assert len(ev.imencode(colour, "jpeg", quality=10)) < len(ev.imencode(colour, "jpeg", quality=95))
        # A replaced file keeps its permission bits, through the library's writer.
        os.chmod(tmp_path / "g.jpg", 0o640)
        ev.imwrite(tmp_path / "g.jpg", gray, quality=50)
        assert (os.stat(tmp_path / "g.jpg").st_mode & 0o777) == 0o640
        assert sorted(p.name for p in tmp_path.iterdir()) == ["a.out", "c.jpeg", "g.jpg"]

    def test_orientation(self, tmp_path):
        # A PNG whose eXIf chunk says orientation 6: shown turned a quarter clockwise.
        stored = random_picture((3, 5), seed=8)
        ev.imwrite(tmp_path / "p.png", stored)
        png = (tmp_path / "p.png").read_bytes()
        exif = (b"MM\x00\x2a\x00\x00\x00\x08\x00\x01"
                b"\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00\x00\x00\x00\x00")
        chunk = len(exif).to_bytes(4, "big") + b"eXIf" + exif + zlib.crc32(b"eXIf" + exif).to_bytes(4, "big")
        turned = png[:33] + chunk + png[33:]
        np.testing.assert_array_equal(ev.imread(turned), np.rot90(stored, -1))
        np.testing.assert_array_equal(ev.imread(turned, keep_orientation=True), stored)

    @pytest.mark.skipif(not EDGETOOL, reason="EDGETOOL names the edgetool program")
    @pytest.mark.parametrize("mode", [1, 2, 3])
    def test_same_as_edgetool(self, tmp_path, mode):
        run = subprocess.run([EDGETOOL, "laplacian", QUOLT, "--mode", str(mode), "--out", str(tmp_path)],
                             capture_output=True, text=True, check=True)
        step = ev.laplacian_step(ev.imread(QUOLT), mode)
        for name, array in [("smoothed", step.smoothed), ("laplacian", step.view), ("magnitude", step.magnitude)]:
            np.testing.assert_array_equal(ev.imread(tmp_path / f"{name}.bmp"), array)
        assert f"Min Max: {step.minimum}, {step.maximum}" in run.stdout
        ev.imwrite(tmp_path / "ours.bmp", step.view)
        assert (tmp_path / "ours.bmp").read_bytes() == (tmp_path / "laplacian.bmp").read_bytes()
        if mode == 1:
            subprocess.run([EDGETOOL, "gradient", QUOLT, "--out", str(tmp_path)], check=True, capture_output=True)
            dx, dy, edges = ev.gradient(ev.imread(QUOLT), kind="offset")
            full_dx, full_dy, _ = ev.gradient(ev.imread(QUOLT))
            magnitude = np.minimum(ev.gradient_magnitude(full_dx, full_dy), 255)
            for name, array in [("dx", dx), ("dy", dy), ("edges", edges), ("magnitude", magnitude)]:
                np.testing.assert_array_equal(ev.imread(tmp_path / f"{name}.bmp"), array)


class TestRuntime:
    def test_same_bits_for_every_thread_count_and_instruction_set(self):
        gray = random_picture((700, 900), seed=11)
        kernel = np.random.default_rng(1).standard_normal((5, 5)).astype(np.float32)
        expected = ev.laplacian_step(gray, 3), ev.convolve(gray.astype(np.float32), kernel)
        try:
            for threads, vector in [(1, True), (3, True), (0, False)]:
                ev.set_thread_count(threads)
                ev.set_vector_code(vector)
                got = ev.laplacian_step(gray, 3), ev.convolve(gray.astype(np.float32), kernel)
                for a, b in zip(expected[0][:4] + (expected[1],), got[0][:4] + (got[1],)):
                    assert a.tobytes() == b.tobytes()
        finally:
            ev.set_thread_count(0)
            ev.set_vector_code(True)
        assert ev.targets().compiled[0] == "scalar" and ev.targets().active in ev.targets().supported

    def test_many_python_threads_at_once(self):
        gray = random_picture((300, 400), seed=12)
        expected = ev.laplacian_step(gray, 2)
        results, failures = [], []

        def work():
            try:
                for _ in range(20):
                    step = ev.laplacian_step(gray, 2)
                    results.append(all(a.tobytes() == b.tobytes() for a, b in zip(step[:4], expected[:4])))
            except Exception as error:  # pragma: no cover - reported below
                failures.append(error)

        threads = [threading.Thread(target=work) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert not failures and len(results) == 160 and all(results)

    def test_gil_released_during_computation(self):
        # While another thread is inside a long call, this thread keeps running Python: the
        # longest pause it sees is far shorter than the call.
        picture = random_picture((1200, 1200), np.float32, seed=13)
        kernel = np.random.default_rng(13).standard_normal((15, 15)).astype(np.float32)
        done = threading.Event()
        took = []

        def work():
            start = time.perf_counter()
            ev.convolve(picture, kernel)
            took.append(time.perf_counter() - start)
            done.set()

        ev.set_thread_count(1)
        ev.set_vector_code(False)  # the plain code: a long call from a small picture
        try:
            worker = threading.Thread(target=work)
            last, longest = time.perf_counter(), 0.0
            worker.start()
            while not done.is_set():
                now = time.perf_counter()
                longest, last = max(longest, now - last), now
            worker.join()
        finally:
            ev.set_thread_count(0)
            ev.set_vector_code(True)
        assert took[0] > 0.1, "the call is too short to tell"
        assert longest < took[0] / 2

    def test_no_memory_growth(self, tmp_path):
        def resident():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

        gray = random_picture((64, 64), seed=14)
        out = np.empty((64, 64), np.uint8)
        png = tmp_path / "small.png"
        ev.imwrite(png, np.dstack([gray] * 3))
        data = png.read_bytes()

        def calls():
            ev.laplacian_step(gray)
            ev.to_gray(ev.imread(data))
            ev.convolve(gray, [[1, 2], [3, 4]], out=out)
            ev.gradient(gray)
            with pytest.raises(ValueError):
                ev.convolve(gray, [[0.1]])
            with pytest.raises(TypeError):
                ev.convolve(gray.astype(np.int64), [[1]])

        for _ in range(500):  # warm up: allocator pools, pytest's exception machinery
            calls()
        gc.collect()
        before = resident()
        for _ in range(10_000):
            calls()
        gc.collect()
        growth = resident() - before
        assert growth < 4 << 20, f"resident memory grew by {growth} bytes over 10^4 calls"

    def test_version(self):
        assert re.fullmatch(r"\d+\.\d+\.\d+", ev.__version__)


def _smooth_colour(rows, columns):
    """A colour picture that zlib packs tightly: quick to write and to read as PNG."""
    down = (np.arange(rows) * 3).astype(np.uint8)[:, None]
    across = (np.arange(columns) * 7).astype(np.uint8)[None, :]
    return np.dstack([down + across + np.uint8(40 * c) for c in range(3)])  # wrapping: mod 256


def _png_file(tmp_path):
    path = tmp_path / "read.png"
    ev.imwrite(path, _smooth_colour(4000, 4000))
    return path


_RNG = np.random.default_rng(21)
_KERNEL = _RNG.standard_normal((15, 15)).astype(np.float32)
_TAPS = _RNG.standard_normal(63).astype(np.float32)

# Every binding, with inputs that keep it busy for a while on one thread of plain code (a
# tenth of a second or more, but for the gradients, which are quick at any size and are called
# in a row): name -> factory(tmp_path) -> the call, its inputs made when the case runs.
_LONG_CALLS = {
    "convolve": lambda tmp: partial(ev.convolve, random_picture((1500, 1500), np.float32, 22), _KERNEL),
    "convolve, source order": lambda tmp: partial(ev.convolve, random_picture((1200, 1200), seed=23),
                                                  _KERNEL, order="source"),
    "convolve_separable": lambda tmp: partial(ev.convolve_separable,
                                              random_picture((3000, 3000), np.float32, 24), _TAPS, _TAPS),
    "convolve_zoned": lambda tmp: partial(ev.convolve_zoned, random_picture((1200, 1200), seed=25), _KERNEL),
    "convolve_zoned, integer kernel": lambda tmp: partial(
        ev.convolve_zoned, random_picture((1500, 1500), seed=26), np.round(_KERNEL * 8).astype(np.int32),
        scale=0.125),
    "convolve_line": lambda tmp: partial(ev.convolve_line, random_picture(1_500_000, np.float32, 27),
                                         random_picture(300, np.float32, 28)),
    "gradient": lambda tmp: partial(ev.gradient, random_picture((4000, 4000), seed=29)),
    "gradient_magnitude": lambda tmp: partial(ev.gradient_magnitude,
                                              random_picture((4000, 4000), np.int32, 30, 1 << 15),
                                              random_picture((4000, 4000), np.int32, 31, 1 << 15),
                                              out=np.empty((4000, 4000), np.int32)),
    "laplacian_step": lambda tmp: partial(ev.laplacian_step, random_picture((3000, 3000), seed=32)),
    "to_gray": lambda tmp: partial(ev.to_gray, _smooth_colour(5000, 5000)),
    "imwrite": lambda tmp: partial(ev.imwrite, tmp / "written.png", _smooth_colour(4000, 4000)),
    "imwrite, a large file": lambda tmp: partial(ev.imwrite, tmp / "written.bmp", _smooth_colour(4000, 4000)),
    "imencode": lambda tmp: partial(ev.imencode, _smooth_colour(4000, 4000), "png"),
    "imread, a path": lambda tmp: partial(ev.imread, _png_file(tmp)),
    "imread, bytes": lambda tmp: partial(ev.imread, _png_file(tmp).read_bytes()),
}
# edgeview.dask's task for a chunk, a binding of its own: the step on a block with its halo.
_LONG_CALLS["laplacian_chunk"] = lambda tmp: partial(
    ev._native.laplacian_chunk, random_picture((3000, 3000), seed=33), 1, 2, 2, 2, 2)


def _stopped_during(call, at_least=0.2):
    """Runs call() on another thread, again and again for at_least seconds, while this thread
    keeps running Python: the time spent inside the calls, and how much of it this thread stood
    still waiting (gaps of more than 1 ms between two of its steps). Each result is freed outside
    its call's span, as freeing a large array unmaps it with the GIL held."""
    done = threading.Event()
    spans, failed = [], []

    def work():
        try:
            first = time.perf_counter()
            while not spans or time.perf_counter() - first < at_least:
                start = time.perf_counter()
                result = call()
                spans.append((start, time.perf_counter()))
                del result
        except BaseException as error:  # pragma: no cover - raised below
            failed.append(error)
        finally:
            done.set()

    # A gap in which this thread slept (a voluntary context switch: waiting for the GIL) counts;
    # one in which a busy machine only held it back (an involuntary switch) does not. A sleep
    # after the clock was read shows in that step's count or the next one's.
    def sleeps():
        return resource.getrusage(resource.RUSAGE_THREAD).ru_nvcsw

    worker = threading.Thread(target=work)
    gaps = []
    last = time.perf_counter()
    before = slept = sleeps()
    worker.start()
    while not done.is_set():
        now = time.perf_counter()
        count = sleeps()
        if now - last > 0.001 and count != before:
            gaps.append((last, now))
        last, before, slept = now, slept, count
    worker.join()
    if failed:
        raise failed[0]
    took = sum(end - start for start, end in spans)
    stopped = sum(max(0.0, min(end, b) - max(start, a)) for start, end in spans for a, b in gaps)
    return took, stopped


class TestGilPerBinding:
    @pytest.mark.parametrize("name", list(_LONG_CALLS))
    def test_a_python_thread_runs_during_a_long_call(self, name, tmp_path):
        call = _LONG_CALLS[name](tmp_path)
        ev.set_thread_count(1)
        ev.set_vector_code(False)
        interval = sys.getswitchinterval()
        sys.setswitchinterval(0.0005)  # between two calls that hold the GIL this thread gets little
        try:
            # A call that holds the GIL stops this thread for all of it, every time (calls in a
            # row: all but the switch interval between them), and one that holds it for its
            # computing alone for half of it (the gradient's output arrays take as long to fault
            # in as it takes to fill them); three tries for the rest.
            for _ in range(3):
                took, stopped = _stopped_during(call)
                if stopped < took / 3:
                    break
        finally:
            sys.setswitchinterval(interval)
            ev.set_thread_count(0)
            ev.set_vector_code(True)
        assert stopped < took / 3, f"this thread stood still for {stopped:.3f} s of {took:.3f} s of calls"
