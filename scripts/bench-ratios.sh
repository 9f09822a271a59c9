#!/usr/bin/env bash
# Our time over Halide's, and over the memcpy floor, for each step, size and thread count of
# one thread-scaling run (scripts/bench-threads.sh --benchmark_out=RUN.json
# --benchmark_out_format=json, with repetitions: medians are taken when the run has them;
# scripts/bench-load.sh makes such a run, quiet or under a memory load, and prints this).
#
# usage: scripts/bench-ratios.sh RUN.json
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 1 ] || { echo "usage: scripts/bench-ratios.sh RUN.json" >&2; exit 2; }
scripts/setup.sh jq

jq -r '
    def us: {"ns": 1e-3, "us": 1, "ms": 1e3, "s": 1e6}[.time_unit] * .real_time;
    [.benchmarks[] | select(.error_occurred | not)] as $all
    | ([$all[] | select(.aggregate_name == "median")] | if length > 0 then . else
        [$all[] | select(.run_type != "aggregate")] end)
    | map({key: (.run_name | sub("/real_time$"; "")), value: us}) | group_by(.key)
    | map({key: .[0].key, value: (map(.value) | add / length)}) | from_entries as $t
    | ["step", "side", "threads", "ours us", "Halide us", "ours/Halide", "ours/floor"], (
        ["Smoothing", "LaplacianStep"][] as $step
        | ($step | if . == "Smoothing" then 1 else 6 end) as $bytes
        | (512, 1024, 4096, 8192) as $side | (1, 2, 4, 8, 0) as $threads
        | "\($side)/\($threads)" as $arg
        | $t["BM_Threads\($step)/\($arg)"] as $ours
        | $t["BM_ThreadsHalide\($step)/\($arg)"] as $halide
        | $t["BM_ThreadsMemcpy/\($arg)/\($bytes)"] as $floor
        | select($ours != null)
        | def tenth: if . then (. * 10 | round / 10) else null end;
        [$step, $side, (if $threads == 0 then "all" else $threads end), ($ours | tenth),
           ($halide | tenth),
           (if $halide then ($ours / $halide * 100 | round / 100) else null end),
           (if $floor then ($ours / $floor * 100 | round / 100) else null end)])
    | map(. // "-" | tostring) | @tsv' "$1" | column -t -s $'\t'
