#!/usr/bin/env bash
# Builds and runs the benchmarks, single-threaded on one core, with OpenCV 4 as the peer.
# Extra arguments go to the benchmark program, e.g. --benchmark_filter=Separable.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh libopencv-dev
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target edgeview_bench
core=${BENCH_CORE:-2}
exec taskset -c "$core" build/bin/edgeview_bench --benchmark_min_time=0.2 "$@"
