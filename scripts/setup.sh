#!/usr/bin/env bash
# Installs what building, testing and running edgeview need on Debian, when it is missing.
# Run as root to install; otherwise it only says what to install.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config  # build
    libhwy-dev                        # Highway: the vector kernels
    help2man                          # the manual pages from --help
    make                              # the pkg-config consumer test (a plain Makefile)
    libgtest-dev                      # tests
    libbenchmark-dev                  # benchmarks
    freeglut3-dev libglu1-mesa-dev    # the viewer
    libx11-dev                        # the viewer: is the display there before freeglut starts
    clang libclang-rt-14-dev          # libFuzzer and its sanitizer runtimes
    xvfb xdotool x11-apps x11-utils   # the viewer's end-to-end test under a real X server
    netpbm                            # the screenshot as PNG
    libpng-dev libjpeg62-turbo-dev    # PNG and JPEG files
    zlib1g-dev pngcheck               # PNG strips deflated and joined; their check
    gnuplot-nox jq                    # the benchmark chart
    libtbb-dev                        # the row bands' threads (oneTBB)
    pybind11-dev python3-dev python3-numpy  # the Python module
    python3-pytest python3-scipy            # its tests
    python3-dask python3-distributed        # edgeview.dask and its local-cluster tests
    python3-zarr python3-pil                # its Zarr stores; PIL images as pictures in the tests
    python3-venv python3-mypy python3-build # the packaging test (pip install . into a venv), wheels
)
# The aarch64 cross build of the library and its tests, run under qemu-user; the arm64
# packages (Debian multiarch) of what the library and the tests link.
packages+=(g++-aarch64-linux-gnu qemu-user
    libgtest-dev:arm64 libhwy-dev:arm64 libtbb-dev:arm64 libpng-dev:arm64 libjpeg62-turbo-dev:arm64)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing Debian packages: ${missing[*]}" >&2
    echo "setup: run as root, or: sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if [[ " ${missing[*]}" == *:arm64* ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    dpkg --add-architecture arm64
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
