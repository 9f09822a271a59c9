#!/usr/bin/env bash
# Builds and runs the benchmarks, single-threaded on one core, with OpenCV 4 and Halide 14 as
# the peers.
# Extra arguments go to the benchmark program, e.g. --benchmark_filter=Separable.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh libopencv-dev libhalide14-0-dev
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target edgeview_bench
core=${BENCH_CORE:-2}
# The machine goes into the JSON output's context, for scripts/bench-chart.sh.
cpu_model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)
[ -n "$cpu_model" ] || cpu_model=$(lscpu 2>/dev/null | sed -n 's/^Model name:[[:space:]]*//p' | head -n1)
opencv=$(pkg-config --modversion opencv4 2>/dev/null || echo none)
halide=$(dpkg-query -W -f='${Version}' libhalide14-0-dev 2>/dev/null | cut -d- -f1 || true)
exec taskset -c "$core" build/bin/edgeview_bench --benchmark_min_time=0.2 \
    --benchmark_context="cpu_model=${cpu_model//,/ },opencv=$opencv,halide=${halide:-none}" "$@"
