"""pip install . into a fresh virtual environment, offline: import, metadata, the command
line, the types of a user's script, uninstall. EDGEVIEW_BUILD_DIR (the tests' build) is the
CMake folder the build backend uses, so the install only packs what is built."""

import os
import subprocess
import sys
import textwrap

import pytest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

USER_SCRIPT = """
import dask.array as da
import numpy as np
import numpy.typing as npt

import edgeview
import edgeview.dask

x = da.zeros((64, 64), dtype=np.uint8, chunks=32)
view: da.Array = edgeview.dask.laplacian_step(x).view
low: da.Array = edgeview.dask.laplacian_step(x, mode=2).minimum
dx, dy, edges = edgeview.dask.gradient(x)
length: da.Array = edgeview.dask.gradient_magnitude(dx, dy)
step = edgeview.laplacian_step([[1, 2], [3, 4]])
pixels: npt.NDArray[np.uint8] = edgeview.laplacian_step(step.smoothed, out=step).view
png: bytes = edgeview.imencode(pixels, "png")
wrong: np.ndarray = edgeview.dask.smooth(x)
"""


def run(*command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    assert result.returncode == 0, f"{command}: {result.stdout}\n{result.stderr}"
    return result.stdout


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    home = tmp_path_factory.mktemp("venv")
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(home / "env")],
                   check=True)
    return home


def test_install_show_check_and_uninstall(venv):
    python = str(venv / "env" / "bin" / "python")
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    environment["PIP_NO_INDEX"] = "1"  # nothing may come from an index
    run(python, "-m", "pip", "install", SOURCE, env=environment, cwd=str(venv))

    inside = run(python, "-c", textwrap.dedent("""
        import importlib.metadata as m, edgeview, edgeview.dask, numpy as np
        assert edgeview.laplacian_step(np.zeros((3, 3), np.uint8)).maximum == 0
        print(edgeview.__file__)
        print(m.version("edgeview"), edgeview.__version__)
        print(sorted(m.requires("edgeview")))
        """), env=environment, cwd=str(venv)).split("\n")
    assert inside[0].startswith(str(venv / "env")), inside[0]
    version, native = inside[1].split()
    assert version == native
    assert "numpy" in inside[2] and 'dask[array]; extra == "dask"' in inside[2]
    shown = run(python, "-m", "pip", "show", "-f", "edgeview", env=environment)
    assert f"Version: {version}" in shown and "Requires: numpy" in shown

    # python -m edgeview is edgetool: the same report and, for a bad command, the same failure.
    picture = os.path.join(os.environ["EDGEVIEW_DATA_DIR"], "quolt_512.bmp")
    assert run(python, "-m", "edgeview", "info", picture, env=environment) == \
        run(os.environ["EDGETOOL"], "info", picture)
    bad = subprocess.run([python, "-m", "edgeview", "laplacian", picture, "--mode", "7"],
                         capture_output=True, text=True, env=environment)
    tool = subprocess.run([os.environ["EDGETOOL"], "laplacian", picture, "--mode", "7"],
                          capture_output=True, text=True)
    assert (bad.returncode, bad.stderr) == (tool.returncode, tool.stderr) and bad.returncode != 0

    # A user's script, checked against the installed copy's types: only the wrong line fails.
    (venv / "user.py").write_text(USER_SCRIPT)
    checked = subprocess.run([python, "-m", "mypy", "--no-incremental", "--python-version", "3.11",
                              "user.py"], capture_output=True, text=True, env=environment,
                             cwd=str(venv))
    errors = [line for line in checked.stdout.splitlines() if ": error:" in line]
    wrong = USER_SCRIPT.split("\n").index("wrong: np.ndarray = edgeview.dask.smooth(x)") + 1
    assert len(errors) == 1 and errors[0].startswith(f"user.py:{wrong}:"), checked.stdout
    assert 'expression has type "Array"' in errors[0], errors[0]

    run(python, "-m", "pip", "uninstall", "-y", "edgeview", env=environment)
    gone = subprocess.run([python, "-c", "import edgeview"], capture_output=True, text=True,
                          env=environment, cwd=str(venv))
    assert gone.returncode != 0 and "No module named 'edgeview'" in gone.stderr
