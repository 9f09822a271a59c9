#!/usr/bin/env bash
# The peer comparison (scripts/bench-threads.sh, then scripts/bench-ratios.sh) quiet or under
# a memory load that this script starts and stops itself: N background threads, each copying
# 64 MiB over and over (the benchmark program's BM_Memcpy/8192) pinned to a core of its own
# outside the benchmark's cores. The load starts before the first benchmark and is stopped
# when the last ends; each copier is also bounded by LOAD_SECONDS (default 1800), should this
# script be killed. Repetitions are interleaved at random, so ours and the peers' meet the
# same load.
#
# usage: scripts/bench-load.sh [--load N] RUN.json [benchmark arguments]
#   --load N     N copiers on the last N cores (default: none, a quiet run)
#   BENCH_CORES  the benchmark's cores (default: every core the copiers leave)
#   BENCH_FILTER the benchmarks (default: ours, Halide's and the copy floor; OpenCV left out)
#   e.g. scripts/bench-load.sh --load 4 build/loaded.json
set -euo pipefail
cd "$(dirname "$0")/.."

load=0
if [ "${1:-}" = --load ]; then
    load=${2:?usage: scripts/bench-load.sh [--load N] RUN.json [benchmark arguments]}
    shift 2
fi
[ $# -ge 1 ] || { echo "usage: scripts/bench-load.sh [--load N] RUN.json [benchmark arguments]" >&2; exit 2; }
out=$1
shift
cores=$(nproc --all)
[ "$load" -lt "$cores" ] || { echo "bench-load: $load copiers leave no core of $cores" >&2; exit 2; }

scripts/setup.sh libopencv-dev libhalide14-0-dev jq
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target edgeview_bench >/dev/null

copiers=()
stop() {
    for pid in "${copiers[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap stop EXIT
for ((i = 0; i < load; i++)); do
    core=$((cores - 1 - i))
    timeout "${LOAD_SECONDS:-1800}" taskset -c "$core" build/bin/edgeview_bench \
        --benchmark_filter='^BM_Memcpy/8192$' --benchmark_min_time=100000 >/dev/null 2>&1 &
    copiers+=($!)
done
export BENCH_CORES=${BENCH_CORES:-0-$((cores - 1 - load))}
echo "bench-load: benchmarks on cores $BENCH_CORES, $load copiers; $(uptime)"
scripts/bench-threads.sh --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_enable_random_interleaving=true --benchmark_min_time=0.1 \
    --benchmark_filter="${BENCH_FILTER:-^BM_Threads(Smoothing|LaplacianStep|Halide[A-Za-z]*|Memcpy)/}" \
    --benchmark_out="$out" --benchmark_out_format=json "$@" >/dev/null
echo "bench-load: done; $(uptime)"
stop
trap - EXIT
scripts/bench-ratios.sh "$out"
