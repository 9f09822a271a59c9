#!/usr/bin/env bash
# The whole command, end to end: edgetool laplacian and gradient on 24-megapixel (6000 x 4000)
# JPEG and PNG photographs made here, beside djpeg decoding the same JPEG (the floor),
# ImageMagick and vips doing the nearest equivalent (gray, the 3-tap smoothing both ways, the
# 3x3 Laplacian), each on one thread and on all; hyperfine times them, /usr/bin/time gives the
# peak memory. Then the times edgetool prints for the shipped 512 x 512 image in fresh
# processes, beside the warm steps of the benchmark program in the same run.
#
# usage: scripts/bench-command.sh [RUNS]   (RUNS timed runs per command, default 5;
#        EDGETOOL_BASELINE=PATH adds another build's laplacian rows)
# Prints markdown tables; hyperfine's JSON goes to build/bench-command/.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}

scripts/setup.sh hyperfine libjpeg-turbo-progs libvips-tools imagemagick time jq
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target edgetool edgeview_bench >/dev/null
edgetool=$PWD/build/bin/edgetool
results=$PWD/build/bench-command
mkdir -p "$results"
work=$(mktemp -d "${TMPDIR:-/tmp}/edgeview-bench-command.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# ---- the photographs: the shipped image upscaled, toned from dark brown to cream, with
# per-channel noise for the fine texture of a real photograph; the PNG holds the JPEG's pixels.
convert "$OLDPWD/data/quolt_512.bmp" -filter Lanczos -resize '6000x4000!' \
    +level-colors '#1c1208,#f4e6c8' -attenuate 0.25 +noise Gaussian -quality 90 photo.jpg
convert photo.jpg photo.png
pixels=$((6000 * 4000))

# The peers' kernels: the 3-tap smoothing (1 2 1) / 4 and the mode-1 Laplacian.
printf '3 1 4 0\n1 2 1\n' >smooth.mat
printf '3 3 1 0\n0 1 0\n1 -4 1\n0 1 0\n' >laplacian.mat
vips_pipeline() {  # IN: gray, smoothed both ways, Laplacian, as vips's own files
    vips colourspace "$1" gray.v b-w && vips convsep gray.v smooth.v smooth.mat &&
        vips conv smooth.v laplacian.v laplacian.mat
}
export -f vips_pipeline

# name | command | threads (1 or all); the all-thread runs leave every default alone.
commands=()
add() { commands+=("$1|$2|$3"); }
for input in photo.jpg photo.png; do
    kind=${input#photo.}
    kind=${kind^^}
    [ "$kind" = JPG ] && kind=JPEG
    add "edgetool laplacian, $kind" "$edgetool --threads 1 laplacian $input --out lap" 1
    add "edgetool laplacian, $kind" "$edgetool laplacian $input --out lap" all
    add "edgetool gradient, $kind" "$edgetool --threads 1 gradient $input --out grad" 1
    add "edgetool gradient, $kind" "$edgetool gradient $input --out grad" all
done
# EDGETOOL_BASELINE=path/to/edgetool adds the laplacian rows of another build (an earlier
# commit, say) to the same run.
if [ -n "${EDGETOOL_BASELINE:-}" ]; then
    add "baseline edgetool laplacian, JPEG" "$EDGETOOL_BASELINE --threads 1 laplacian photo.jpg --out lap" 1
    add "baseline edgetool laplacian, JPEG" "$EDGETOOL_BASELINE laplacian photo.jpg --out lap" all
fi
add "djpeg, JPEG to PPM (the floor)" "djpeg -outfile /dev/null photo.jpg" 1
add "ImageMagick convert, JPEG" "convert -limit thread 1 photo.jpg -colorspace Gray \
-morphology Convolve '3x1:0.25,0.5,0.25' -morphology Convolve '1x3:0.25,0.5,0.25' \
-morphology Convolve Laplacian:0 im.bmp" 1
add "ImageMagick convert, JPEG" "convert photo.jpg -colorspace Gray \
-morphology Convolve '3x1:0.25,0.5,0.25' -morphology Convolve '1x3:0.25,0.5,0.25' \
-morphology Convolve Laplacian:0 im.bmp" all
add "vips colourspace, convsep, conv, JPEG" "VIPS_CONCURRENCY=1 vips_pipeline photo.jpg" 1
add "vips colourspace, convsep, conv, JPEG" "vips_pipeline photo.jpg" all

# fsync's share: the laplacian command with fsync made a no-op through a preloaded stub
# (measurement only; edgetool itself always flushes its files to disk).
printf 'int fsync(int fd) { (void)fd; return 0; }\n' >nofsync.c
cc -shared -fPIC -O2 -o nofsync.so nofsync.c
add "edgetool laplacian, JPEG, fsync skipped (measurement only)" \
    "LD_PRELOAD=$work/nofsync.so $edgetool laplacian photo.jpg --out lap" all

declare -A mean stddev rss
for i in "${!commands[@]}"; do
    IFS='|' read -r name command threads <<<"${commands[$i]}"
    # Each run writes new files, as a first run into an empty directory does.
    hyperfine --shell=bash --warmup 1 --runs "$runs" --style none \
        --prepare 'rm -rf lap grad im.bmp gray.v smooth.v laplacian.v' \
        --export-json "$results/command-$i.json" "$command" >/dev/null
    mean[$i]=$(jq '.results[0].mean' "$results/command-$i.json")
    stddev[$i]=$(jq '.results[0].stddev' "$results/command-$i.json")
    rm -rf lap grad im.bmp gray.v smooth.v laplacian.v
    rss[$i]=$(bash -c "/usr/bin/time -f %M bash -c \"$command\" 2>&1 >/dev/null | tail -n1")
done

floor=
for i in "${!commands[@]}"; do
    case ${commands[$i]} in djpeg*) floor=${mean[$i]} ;; esac
done

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)
warm_json=$results/warm.json
"$OLDPWD/build/bin/edgeview_bench" \
    --benchmark_filter='BM_PipelineSmoothing/512$|BM_PipelineLaplacianStepViews/512$' \
    --benchmark_format=json >"$warm_json" 2>/dev/null
target=$(jq -r '.benchmarks[0].label' "$warm_json")
echo "Machine: $cpu, $(nproc) threads; vector target $target; $runs runs each after one warm-up"
echo "(hyperfine), the files written to $(df -T . | awk 'NR == 2 {print $2}') under ${TMPDIR:-/tmp}."
echo
echo "| command | threads | time (s) | / djpeg | peak RSS (MB) | bytes a pixel |"
echo "|---|---|---|---|---|---|"
for i in "${!commands[@]}"; do
    IFS='|' read -r name command threads <<<"${commands[$i]}"
    awk -v n="$name" -v t="$threads" -v m="${mean[$i]}" -v s="${stddev[$i]}" -v f="$floor" \
        -v r="${rss[$i]}" -v p="$pixels" 'BEGIN {
            printf "| %s | %s | %.3f ± %.3f | %.2f | %.0f | %.1f |\n",
                n, t, m, s, m / f, r / 1024, r * 1024 / p }'
done

# ---- printed times of fresh processes, 512 x 512, against the warm steps ----
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
cp "$OLDPWD/data/quolt_512.bmp" quolt.bmp
echo
echo "| 512² step | threads | fresh process, printed (µs, median of 21) | warm (µs) | fresh / warm |"
echo "|---|---|---|---|---|"
for threads in 1 0; do
    printed=$(for _ in $(seq 21); do "$edgetool" --threads "$threads" laplacian quolt.bmp; done)
    smoothing=$(sed -n 's/^Smoothing: \(.*\) ms$/\1/p' <<<"$printed" | awk '{print $1 * 1000}' | median)
    laplacian=$(sed -n 's/^Laplacian mode=1: \(.*\) ms$/\1/p' <<<"$printed" | awk '{print $1 * 1000}' | median)
    EDGEVIEW_THREADS=$threads "$OLDPWD/build/bin/edgeview_bench" \
        --benchmark_filter='BM_PipelineSmoothing/512$|BM_PipelineLaplacianStepViews/512$' \
        --benchmark_format=json >"$warm_json" 2>/dev/null
    warm_smoothing=$(jq '.benchmarks[] | select(.name == "BM_PipelineSmoothing/512") | .real_time' "$warm_json")
    warm_laplacian=$(jq '.benchmarks[] | select(.name == "BM_PipelineLaplacianStepViews/512") | .real_time' "$warm_json")
    label=$([ "$threads" = 1 ] && echo 1 || echo "all ($(nproc))")
    awk -v l="$label" -v a="$smoothing" -v b="$warm_smoothing" -v c="$laplacian" -v d="$warm_laplacian" 'BEGIN {
        printf "| smoothing | %s | %.1f | %.1f | %.2f |\n", l, a, b, a / b
        printf "| Laplacian step | %s | %.1f | %.1f | %.2f |\n", l, c, d, c / d }'
done
