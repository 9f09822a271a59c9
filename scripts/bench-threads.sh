#!/usr/bin/env bash
# Builds and runs the thread-scaling benchmarks (bench/bench_threads.cpp): the smoothing and
# the whole Laplacian step at 512², 4096² and 8192² on 1, 2, 4, 8 and all hardware threads,
# Halide 14 on the same thread counts, OpenCV 4 with its default threads, and the memcpy floor
# on the same threads. Runs on the cores in BENCH_CORES (a taskset list, default: every core);
# counts above the cores given are skipped. Extra arguments go to the benchmark program.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh libopencv-dev libhalide14-0-dev
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target edgeview_bench
cores=${BENCH_CORES:-0-$(($(nproc --all) - 1))}
exec taskset -c "$cores" build/bin/edgeview_bench --benchmark_filter='^BM_Threads' \
    --benchmark_min_time=0.3 "$@"
