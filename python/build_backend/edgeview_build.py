"""The package's build backend (PEP 517): the project's CMake builds the module and edgetool,
and the standard library packs them into a wheel.

It needs nothing outside the standard library and CMake, so every front end works offline:
``pip install .`` (whose isolated build environment then has nothing to fetch),
``pip install --no-build-isolation .`` and ``python3 -m build --no-isolation --wheel``.
The metadata is pyproject.toml's [project] table with the version from CMakeLists.txt.

CMake builds in ``build-python/`` at the top of the tree (kept, so a second install only
relinks), or in the folder named by EDGEVIEW_BUILD_DIR or the config setting build-dir; a
folder CMake has already configured is built as it is. CMAKE_ARGS adds options to a first
configuration.
"""

from __future__ import annotations

import base64
import hashlib
import io
import os
import re
import shlex
import shutil
import subprocess
import stat
import sys
import sysconfig
import tarfile
import tomllib
import zipfile

_SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
_PACKAGE_FILES = ("__init__.py", "__init__.pyi", "__main__.py", "_arguments.py", "dask.py", "dask.pyi",
                  "py.typed")


def _project() -> dict:
    with open(os.path.join(_SOURCE, "pyproject.toml"), "rb") as file:
        return tomllib.load(file)["project"]


def _version() -> str:
    with open(os.path.join(_SOURCE, "CMakeLists.txt"), encoding="utf-8") as file:
        found = re.search(r"project\(\s*edgeview\s+VERSION\s+([0-9.]+)", file.read())
    if not found:
        raise RuntimeError("CMakeLists.txt names no project(edgeview VERSION ...)")
    return found.group(1)


def _metadata() -> str:
    project = _project()
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {_version()}",
             f"Summary: {project['description']}"]
    if "requires-python" in project:
        lines.append(f"Requires-Python: {project['requires-python']}")
    lines += [f"Requires-Dist: {d}" for d in project.get("dependencies", [])]
    for extra, requirements in project.get("optional-dependencies", {}).items():
        lines.append(f"Provides-Extra: {extra}")
        lines += [f'Requires-Dist: {r}; extra == "{extra}"' for r in requirements]
    return "\n".join(lines) + "\n"


def _tag() -> str:
    python = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return f"{python}-{python}{sys.abiflags}-{platform}"


def _build_dir(config_settings) -> str:
    chosen = (config_settings or {}).get("build-dir") or os.environ.get("EDGEVIEW_BUILD_DIR")
    return os.path.abspath(chosen or os.path.join(_SOURCE, "build-python"))


def _cmake(build_dir: str) -> None:
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        configure = ["cmake", "-S", _SOURCE, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                     "-DEDGEVIEW_BUILD_TESTS=OFF", "-DEDGEVIEW_BUILD_BENCH=OFF",
                     "-DEDGEVIEW_BUILD_VIEWER=OFF", f"-DPython_EXECUTABLE={sys.executable}"]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        configure += shlex.split(os.environ.get("CMAKE_ARGS", ""))
        subprocess.run(configure, check=True, stdout=sys.stderr)
    subprocess.run(["cmake", "--build", build_dir, "--target", "edgeview_python", "edgetool"],
                   check=True, stdout=sys.stderr)


def _package(build_dir: str) -> list[tuple[str, str]]:
    """(name in the wheel, file) for every file of the package."""
    folder = os.path.join(build_dir, "python", "edgeview")
    modules = [n for n in os.listdir(folder) if n.startswith("_edgeview") and n.endswith(".so")]
    if len(modules) != 1:
        raise RuntimeError(f"{folder}: expected one _edgeview module, found {modules}; is the "
                           "folder configured for this Python?")
    names = list(_PACKAGE_FILES) + modules + ["edgetool"]
    return [(f"edgeview/{n}", os.path.realpath(os.path.join(folder, n))) for n in names]


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _add(archive: zipfile.ZipFile, name: str, data: bytes, executable: bool = False) -> None:
    info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
    info.external_attr = (stat.S_IFREG | (0o755 if executable else 0o644)) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    archive.writestr(info, data)


def get_requires_for_build_wheel(config_settings=None) -> list[str]:
    return []


def get_requires_for_build_sdist(config_settings=None) -> list[str]:
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None) -> str:
    build_dir = _build_dir(config_settings)
    _cmake(build_dir)
    version = _version()
    wheel_name = f"edgeview-{version}-{_tag()}.whl"
    info = f"edgeview-{version}.dist-info"
    records = []
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w") as archive:
        for name, path in _package(build_dir):
            with open(path, "rb") as file:
                data = file.read()
            _add(archive, name, data, executable=os.access(path, os.X_OK))
            records.append(_record_line(name, data))
        wheel = f"Wheel-Version: 1.0\nGenerator: edgeview_build\nRoot-Is-Purelib: false\nTag: {_tag()}\n"
        for name, text in ((f"{info}/METADATA", _metadata()), (f"{info}/WHEEL", wheel),
                           (f"{info}/top_level.txt", "edgeview\n")):
            _add(archive, name, text.encode())
            records.append(_record_line(name, text.encode()))
        records.append(f"{info}/RECORD,,")
        _add(archive, f"{info}/RECORD", ("\n".join(records) + "\n").encode())
    return wheel_name


def build_sdist(sdist_directory, config_settings=None) -> str:
    """The tracked files of the tree (git ls-files), with PKG-INFO."""
    version = _version()
    root = f"edgeview-{version}"
    listed = subprocess.run(["git", "-C", _SOURCE, "ls-files", "-z"], check=True,
                            capture_output=True).stdout.decode().split("\0")
    name = f"{root}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz") as archive:
        for path in filter(None, listed):
            full = os.path.join(_SOURCE, path)
            if os.path.lexists(full):
                archive.add(full, f"{root}/{path}", recursive=False)
        data = _metadata().encode()
        entry = tarfile.TarInfo(f"{root}/PKG-INFO")
        entry.size = len(data)
        archive.addfile(entry, io.BytesIO(data))
    return name
