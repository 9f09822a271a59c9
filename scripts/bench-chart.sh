#!/usr/bin/env bash
# The benchmark chart: nanoseconds per pixel of the viewer's two timed steps (the smoothing
# and the whole Laplacian step), edgeview against OpenCV and Halide on one thread, at 512² and 4096²,
# drawn with gnuplot from Google Benchmark's JSON output. The chart names the CPU and the
# vector target it was measured with.
#
# usage: scripts/bench-chart.sh [JSON [PNG]]
#   JSON  Google Benchmark JSON holding BM_PipelineSmoothing, BM_PipelineLaplacianStep,
#         BM_OpenCvSmoothing, BM_OpenCvLaplacianStep, BM_HalideSmoothing and
#         BM_HalideLaplacianStep at 512 and 4096 (a missing peer is a missing bar), for example from
#           scripts/bench.sh --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
#               --benchmark_out=build/bench.json --benchmark_out_format=json
#         Medians are used when the file has them, else means, else the mean of the runs. Default
#         build/bench-pipeline.json; when that file is missing, the four benchmarks are run
#         first (through scripts/bench.sh, 3 repetitions) to make it.
#   PNG   the chart to write (default docs/bench-pipeline.png)
# The CPU model comes from the JSON's context (scripts/bench.sh records it), the target from
# the benchmarks' labels. Entries with further arguments than the side are left out. The run
# should be pinned to one core, as scripts/bench.sh does, so that both sides use one thread.
set -euo pipefail
cd "$(dirname "$0")/.."

json=${1:-build/bench-pipeline.json}
png=${2:-docs/bench-pipeline.png}

scripts/setup.sh gnuplot-nox jq
if [ ! -f "$json" ]; then
    [ $# -eq 0 ] || { echo "bench-chart: $json does not exist" >&2; exit 1; }
    echo "bench-chart: running the pipeline benchmarks into $json"
    scripts/bench.sh '--benchmark_filter=^BM_(Pipeline|OpenCv|Halide)(Smoothing|LaplacianStep)/' \
        --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
        --benchmark_out="$json" --benchmark_out_format=json >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One line per benchmark and size: name, side, ns per pixel, label.
jq -r '
    def ns: {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[.time_unit] * .real_time;
    [.benchmarks[] | select(.error_occurred | not)] as $all
    | [[$all[] | select(.aggregate_name == "median")],
       [$all[] | select(.aggregate_name == "mean")],
       [$all[] | select(.run_type != "aggregate")]]
    | map(select(length > 0)) | (.[0] // [])
    | group_by(.run_name)[]
    | (.[0].run_name | sub("(/real_time|/threads:1)+$"; "") | split("/")) as $parts
    | select(($parts | length) == 2 and ($parts[1] | test("^[0-9]+$")))
    | ($parts[1] | tonumber) as $side
    | [$parts[0], $side, ((map(ns) | add / length) / ($side * $side)), (.[0].label // "")]
    | @tsv' "$json" >"$work/runs.tsv"

value() {  # NAME SIDE: ns per pixel, or NaN (a missing bar) when the run is not there
    awk -F'\t' -v n="$1" -v s="$2" '$1 == n && $2 == s { v = $3 } END { print (v == "" ? "NaN" : v) }' \
        "$work/runs.tsv"
}
{
    for step in Smoothing LaplacianStep; do
        for side in 512 4096; do
            [ "$step" = Smoothing ] && what=smoothing || what="Laplacian step"
            printf '"%s, %s²"\t%s\t%s\t%s\n' "$what" "$side" \
                "$(value "BM_Pipeline$step" "$side")" "$(value "BM_OpenCv$step" "$side")" \
                "$(value "BM_Halide$step" "$side")"
        done
    done
} >"$work/chart.dat"
if ! awk -F'\t' '$2 != "NaN" { found = 1 } END { exit !found }' "$work/chart.dat"; then
    echo "bench-chart: $json holds none of the pipeline benchmarks" >&2
    exit 1
fi

cpu=$(jq -r '.context.cpu_model // empty' "$json")
[ -n "$cpu" ] || cpu="CPU not recorded ($(jq -r '.context.host_name // "unknown host"' "$json"))"
opencv=$(jq -r '.context.opencv // empty' "$json")
halide=$(jq -r '.context.halide // empty' "$json")
target=$(awk -F'\t' '$1 ~ /^BM_Pipeline/ && $4 != "" { print $4; exit }' "$work/runs.tsv")
date=$(jq -r '.context.date // empty' "$json" | cut -c1-10)
machine="one core of ${cpu}; edgeview's vector target: ${target:-not recorded}"
peer="OpenCV${opencv:+ $opencv}"
halidePeer="Halide${halide:+ $halide}"

mkdir -p "$(dirname "$png")"
gnuplot <<EOF
set terminal pngcairo size 900,540 enhanced font "DejaVu Sans,11"
set output "$png"
set title "The viewer's two steps on one thread: edgeview, ${peer//\"/} and ${halidePeer//\"/}\n{/*0.8 ${machine//\"/}${date:+, $date}}"
set ylabel "ns per pixel (lower is faster)"
set style data histogram
set style histogram cluster gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set xrange [-0.6:3.6]
set yrange [0:*]
set offsets 0, 0, graph 0.12, 0
set grid ytics
set key top left
set datafile separator "\t"
set datafile missing "NaN"
plot "$work/chart.dat" using 2:xtic(1) title "edgeview" linecolor rgb "#2a6fb0", \
     "" using 3 title "${peer//\"/}" linecolor rgb "#d9822b", \
     "" using 4 title "${halidePeer//\"/}" linecolor rgb "#5a9e4b", \
     "" using (\$0 - 0.25):2:(sprintf("%.2f", \$2)) with labels offset 0,0.8 notitle, \
     "" using (\$0):3:(sprintf("%.2f", \$3)) with labels offset 0,0.8 notitle, \
     "" using (\$0 + 0.25):4:(sprintf("%.2f", \$4)) with labels offset 0,0.8 notitle
EOF
echo "bench-chart: wrote $png"
