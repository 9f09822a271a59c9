#!/usr/bin/env bash
# Builds edgeview and starts the viewer on data/quolt_512.bmp. With no display (DISPLAY unset)
# it runs the same pipeline through edgetool instead and writes the three views to out/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# Only the program that runs: the library and the viewer (or edgetool), not the tests and
# benchmarks.
if [ -z "${DISPLAY:-}" ]; then
    cmake --build build --target edgetool
else
    cmake --build build --target edgeview_viewer
fi
if [ -z "${DISPLAY:-}" ]; then
    echo "run: DISPLAY is not set, so no window can open; running" \
         "'edgetool laplacian data/quolt_512.bmp --out out' instead: the views go to out/" >&2
    exec build/bin/edgetool laplacian data/quolt_512.bmp --out out
fi
cd data
exec ../build/bin/edgeview "$@"
