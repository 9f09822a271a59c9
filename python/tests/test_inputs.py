"""What users pass and what they get back: array-likes, file objects, bytes, errors in Python's
terms, the public names, and laplacian_step writing into an earlier step."""

import errno
import io
import os
import re
import resource
import signal
import stat
import subprocess
import sys

import numpy as np
import pytest

import edgeview as ev

DATA = os.environ.get("EDGEVIEW_DATA_DIR", os.path.join(os.path.dirname(__file__), "../../data"))
QUOLT = os.path.join(DATA, "quolt_512.bmp")


def gray_picture(shape=(9, 11), seed=0):
    return np.random.default_rng(seed).integers(0, 256, shape, dtype=np.uint8)


class ArrayProtocol:
    """An object numpy reads through __array__, as xarray's and pandas' do."""

    def __init__(self, array):
        self.array = array

    def __array__(self, dtype=None):
        return self.array if dtype is None else self.array.astype(dtype)


class TestArrayLikes:
    def test_every_array_like_gives_the_array_result(self):
        gray = gray_picture()
        expected = ev.laplacian_step(gray)
        likes = [gray.tolist(), ArrayProtocol(gray), memoryview(gray), np.asfortranarray(gray),
                 gray[::-1][::-1]]
        pil = pytest.importorskip("PIL.Image")
        likes.append(pil.fromarray(gray))
        for like in likes:
            got = ev.laplacian_step(like)
            for field in ("smoothed", "laplacian", "view", "magnitude"):
                assert np.array_equal(getattr(got, field), getattr(expected, field)), (type(like), field)
        # Plain Python numbers take the function's type when they fit it exactly; typed data
        # keeps its type and is refused when it is the wrong one.
        with pytest.raises(ValueError, match="holds 256, which uint8 cannot hold exactly"):
            ev.laplacian_step([[0, 256]])
        with pytest.raises(TypeError, match="must be uint8, not int64"):
            ev.laplacian_step(ArrayProtocol(gray.astype(np.int64)))
        assert ev.convolve([[1, 2], [3, 4]], [[2]]).tolist() == [[2, 4], [6, 8]]
        assert ev.to_gray(pil.fromarray(np.dstack([gray] * 3))).tolist() == gray.tolist()

    @pytest.mark.parametrize("call, message", [
        (lambda: ev.laplacian_step(np.zeros((3, 3), np.uint8), mode="1"),
         "laplacian_step: mode must be an int (1, 2 or 3), not str"),
        (lambda: ev.gradient(np.zeros((3, 3), np.uint8), kind=8),
         "gradient: kind must be a str ('32', '8', 'offset'), not int"),
        (lambda: ev.convolve(np.zeros((300, 300), np.uint8), [[1]], order=None),
         "convolve: order must be a str ('direct', 'source'), not NoneType"),
        (lambda: ev.convolve(np.zeros((300, 300), np.uint8), [[1]], out=[[0]]),
         "convolve: out must be a numpy array or None, not list"),
        (lambda: ev.convolve_zoned(np.zeros((300, 300), np.uint8), [[1]], scale="2"),
         "convolve_zoned: scale must be a float or None, not str"),
        (lambda: ev.laplacian_step(np.zeros((300, 300), np.uint8), out=np.zeros((300, 300))),
         "laplacian_step: out must be a LaplacianStep (or four arrays"),
        (lambda: ev.laplacian_step("picture"), "laplacian_step: the picture must be an array of uint8, not str"),
        (lambda: ev.laplacian_step(np.uint8(7)), None),
        (lambda: ev.set_thread_count(1.5), "set_thread_count: n must be an int (0 for all, or more), not float"),
        (lambda: ev.set_max_pixels("10"), "set_max_pixels: n must be an int (1 or more), not str"),
        (lambda: ev.imencode(np.zeros((300, 300), np.uint8), 1), "imencode: format must be a str ('png', 'jpeg' or 'bmp'), not int"),
        (lambda: ev.convolve(np.zeros((300, 300), np.uint8), "kernel"),
         "convolve: kernel must be an array-like of bools, integers or floats, not str"),
        (lambda: ev.convolve_separable(np.zeros((300, 300), np.uint8), [1], None),
         "convolve_separable: the vertical kernel must be an array-like of bools, integers or floats, not NoneType"),
        (lambda: ev.imread(QUOLT, keep_orientation="no"), "imread: keep_orientation must be a bool, not str"),
    ])
    def test_wrong_types_in_one_line(self, call, message):
        with pytest.raises((TypeError, ValueError)) as raised:
            call()
        text = str(raised.value)
        if message is None:  # a 0-d uint8 is a uint8 picture of the wrong shape
            assert raised.type is ValueError and "2-D (rows, columns), not of shape ()" in text
            return
        assert raised.type is TypeError and text.startswith(message), text
        assert "\n" not in text and "incompatible function arguments" not in text and len(text) < 200

    def test_public_names(self):
        assert set(dir(ev)) == set(ev.__all__) | {"__version__"}
        assert not {"np", "os", "io", "NamedTuple", "operator"} & set(ev.__all__)
        for name in ev.__all__:
            assert getattr(ev, name) is not None
        dask = pytest.importorskip("edgeview.dask")
        assert set(dir(dask)) == set(dask.__all__) and "da" not in dir(dask)


class TestLaplacianStepInto:
    def test_out_is_written_again(self):
        first, second = gray_picture(seed=1), gray_picture(seed=2)
        earlier = ev.laplacian_step(first)
        arrays = [id(a) for a in earlier[:4]]
        again = ev.laplacian_step(second, mode=3, out=earlier)
        assert [id(a) for a in again[:4]] == arrays
        fresh = ev.laplacian_step(second, mode=3)
        assert all(np.array_equal(a, b) for a, b in zip(again, fresh))

    def test_bad_out(self):
        gray = gray_picture()
        step = ev.laplacian_step(gray)
        smaller = ev.laplacian_step(gray[1:])
        cases = [
            (step._replace(laplacian=step.view), TypeError, "out.laplacian must be int32, not uint8"),
            (smaller, ValueError, "out.smoothed has shape (8, 11), the result (9, 11)"),
            (step._replace(magnitude=step.view), ValueError, "out.magnitude must not share memory with out.view"),
            (step._replace(smoothed=gray), ValueError, "out.smoothed must not share memory with the input"),
            (step._replace(view=step.view[:, ::-1]), ValueError, "out.view must be C-contiguous"),
        ]
        for out, error, message in cases:
            with pytest.raises(error, match=re.escape(message)):
                ev.laplacian_step(gray, out=out)


class TestFilesAndBytes:
    def test_every_source(self, tmp_path):
        expected = ev.imread(QUOLT)
        contents = open(QUOLT, "rb").read()
        copy = tmp_path / "q.bmp"
        copy.write_bytes(contents)
        holder = bytearray(b"xx" + contents)
        sources = [str(copy), copy, contents, bytearray(contents), memoryview(holder)[2:],
                   memoryview(bytes(contents) * 1)[::1], io.BytesIO(contents), open(copy, "rb"),
                   np.frombuffer(contents, np.uint8)]
        for source in sources:
            assert np.array_equal(ev.imread(source), expected), type(source)
        with open(copy, "rb") as file:  # read from where it stands
            file.read(0)
            assert np.array_equal(ev.imread(file), expected)
        with pytest.raises(TypeError, match="binary mode"):
            ev.imread(open(copy, encoding="latin-1"))
        with pytest.raises(TypeError, match=r"imread: source must be a path .*, not float"):
            ev.imread(1.5)

    def test_pictures_are_handed_over_without_a_copy_and_freed_with_the_array(self, tmp_path):
        # 2000 x 2000 colour: 12 MB a read, so a picture kept past its array shows at once.
        colour = np.random.default_rng(5).integers(0, 256, (2000, 2000, 3), dtype=np.uint8)
        path = tmp_path / "big.png"
        ev.imwrite(path, colour, "png", png_level=0)
        data = path.read_bytes()
        for picture in (ev.imread(path), ev.imread(data), ev.imread(QUOLT)):
            # The array borrows the library's buffer, owned by the capsule that is its base.
            assert not picture.flags.owndata and picture.flags.writeable
            assert type(picture.base).__name__ == "PyCapsule"
            assert picture.flags.c_contiguous
            picture[0, 0] = 7
        assert ev.imread(QUOLT).shape == (512, 512)
        assert np.array_equal(ev.imread(data), colour)

        def resident():
            with open("/proc/self/statm") as statm:
                return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

        ev.imread(path)
        before = resident()
        for _ in range(40):
            ev.imread(path)
            ev.imread(data)
        # 80 reads of 12 MB: kept, they would be 960 MB.
        assert resident() - before < 100 << 20

    @pytest.mark.parametrize("format", ["png", "bmp", ".PNG"])
    def test_encode_and_file_objects(self, tmp_path, format):
        colour = np.random.default_rng(4).integers(0, 256, (5, 7, 3), dtype=np.uint8)
        data = ev.imencode(colour, format)
        assert isinstance(data, bytes) and np.array_equal(ev.imread(data), colour)
        buffer = io.BytesIO(b"head")
        buffer.seek(4)
        ev.imwrite(buffer, colour, format)
        assert buffer.getvalue() == b"head" + data
        named = tmp_path / ("c." + format.lower().lstrip("."))
        with open(named, "wb") as file:  # the format from the file's name
            ev.imwrite(file, colour)
        assert named.read_bytes() == data
        ev.imwrite(tmp_path / "path.bin", colour, format)
        assert (tmp_path / "path.bin").read_bytes() == data

    def test_file_object_and_path_errors(self, tmp_path):
        gray = gray_picture()
        cases = [
            (lambda: ev.imwrite(os.fsencode(tmp_path / "p.png"), gray), TypeError,
             "imwrite: file must be a path (str or os.PathLike) or a binary file object, not bytes"),
            (lambda: ev.imwrite(io.BytesIO(), gray), ValueError, "a file object without a name needs format="),
            (lambda: ev.imwrite(io.StringIO(), gray, "png"), TypeError, "binary mode ('wb')"),
            (lambda: ev.imwrite(3, gray), TypeError, "binary file object, not int"),
            (lambda: ev.imencode(gray, "gif"), ValueError, "imencode: format must be 'png', 'jpeg' or 'bmp', not 'gif'"),
            (lambda: ev.imencode(gray.astype(np.float32), "png"), TypeError, "uint8"),
        ]
        for call, error, message in cases:
            with pytest.raises(error, match=re.escape(message)):
                call()
        assert list(tmp_path.iterdir()) == []

    def test_replaced_file_keeps_its_permission_bits(self, tmp_path):
        gray = gray_picture()
        target = tmp_path / "kept.png"
        target.write_bytes(b"old")
        for mode in (0o444, 0o640, 0o755):
            os.chmod(target, mode)
            ev.imwrite(target, gray)
            assert stat.S_IMODE(os.stat(target).st_mode) == mode
            assert np.array_equal(ev.imread(target), gray)
        link = tmp_path / "link.png"
        link.symlink_to(target)
        ev.imwrite(link, gray[:3])  # the file the link names is replaced; the link stays
        assert link.is_symlink() and ev.imread(target).shape == (3, 11)
        dangling = tmp_path / "dangling.png"
        dangling.symlink_to(tmp_path / "missing.png")
        with pytest.raises(FileNotFoundError):
            ev.imwrite(dangling, gray)
        assert dangling.is_symlink() and not (tmp_path / "missing.png").exists()
        dangling.unlink()
        assert sorted(p.name for p in tmp_path.iterdir()) == ["kept.png", "link.png"]
        fresh = tmp_path / "fresh.png"
        umask = os.umask(0o027)
        try:
            ev.imwrite(fresh, gray)
        finally:
            os.umask(umask)
        assert stat.S_IMODE(os.stat(fresh).st_mode) == 0o640

    def test_a_write_past_the_file_size_limit_is_os_error_with_its_errno(self, tmp_path):
        target = tmp_path / "kept.bmp"
        target.write_bytes(b"old")
        soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
        previous = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 16, hard))
        try:
            with pytest.raises(OSError) as raised:
                ev.imwrite(target, np.zeros((300, 300), np.uint8))
        finally:
            resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
            signal.signal(signal.SIGXFSZ, previous)
        assert (raised.value.errno, raised.value.filename) == (errno.EFBIG, str(target))
        assert target.read_bytes() == b"old" and os.listdir(tmp_path) == ["kept.bmp"]

    def test_pixel_limit_names_set_max_pixels(self):
        limit = ev.max_pixels()
        try:
            ev.set_max_pixels(100)
            with pytest.raises(ValueError) as raised:
                ev.imread(QUOLT)
        finally:
            ev.set_max_pixels(limit)
        assert "edgeview.set_max_pixels(n) or EDGEVIEW_MAX_PIXELS=n raises it" in str(raised.value)
        assert "--max-pixels" not in str(raised.value)

    def test_memory_running_out_in_a_decoder_is_memory_error(self, tmp_path):
        # libpng's two row buffers for a picture 2^23 pixels wide (8 MB each) fail in a child
        # allowed 4 MB beyond what it holds; with 160 MB the same read succeeds.
        path = tmp_path / "wide.png"
        ev.imwrite(path, np.full((2, 1 << 23), 90, np.uint8))
        script = """if True:
            import resource, sys
            import edgeview as ev
            with open("/proc/self/status") as status:
                held = next(int(line.split()[1]) << 10 for line in status if line.startswith("VmSize:"))
            limit = held + (int(sys.argv[2]) << 20)
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
            try:
                print(ev.imread(sys.argv[1]).shape)
            except MemoryError:
                print("MemoryError")
        """
        for headroom, printed in (("4", "MemoryError"), ("160", "(2, 8388608)")):
            run = subprocess.run([sys.executable, "-c", script, str(path), headroom],
                                 capture_output=True, text=True)
            assert (run.returncode, run.stdout) == (0, printed + "\n"), run.stderr
