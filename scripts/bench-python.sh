#!/usr/bin/env bash
# Builds the Python module and runs its benchmarks: bench/python/bench_module.py (per-call cost
# against the C++ calls and the peers cv2, scipy.ndimage, skimage.filters, on one core,
# BENCH_CORE, default 2), then bench/python/bench_dask.py (edgeview.dask's task per chunk and
# its scaling over local worker processes; arguments after the script's go to it, e.g.
# --side 16384). --skip-dask leaves the Dask tables out.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh python3-opencv python3-skimage
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target edgeview_python edgeview_bench_calls
python=$(sed -n 's/^Python_EXECUTABLE:FILEPATH=//p' build/CMakeCache.txt)
core=${BENCH_CORE:-2}
export PYTHONPATH=$PWD/build/python
taskset -c "$core" "$python" bench/python/bench_module.py --cpp-calls build/bin/edgeview_bench_calls
if [[ " $* " == *" --skip-dask "* ]]; then exit 0; fi
echo
"$python" bench/python/bench_dask.py "$@"
