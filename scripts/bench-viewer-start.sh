#!/usr/bin/env bash
# The viewer's start beside the command line's, in one run: a 96-megapixel (12000 x 8000)
# JPEG photograph made here, `edgetool laplacian` on it and `edgeview
# --quit-after-first-frame` on it (read, the console report, the window and its three panes
# drawn once, then exit) under a private Xvfb of 1920 x 1080, timed alternately by hyperfine;
# /usr/bin/time gives each one's peak memory.
#
# usage: scripts/bench-viewer-start.sh [RUNS]   (RUNS timed runs per command, default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}

scripts/setup.sh hyperfine imagemagick libjpeg-turbo-progs time jq
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target edgetool edgeview_viewer e2e_screen >/dev/null
edgetool=$PWD/build/bin/edgetool viewer=$PWD/build/bin/edgeview
source scripts/xvfb-session.sh bench-viewer-start
start_xvfb || { echo "bench-viewer-start: Xvfb did not start" >&2; exit 1; }

# The shipped image upscaled to 6000 x 4000 with noise, as a camera's photograph would look
# (ImageMagick's default limits refuse 96 megapixels), repeated 2 x 2 and made a colour JPEG.
convert data/quolt_512.bmp -filter Lanczos -resize '6000x4000!' -attenuate 0.25 \
    +noise Gaussian -colorspace gray "$work/quarter.png"
"$edgetool" convert "$work/quarter.png" "$work/quarter.bmp" --channels 1 >/dev/null
build/bin/e2e_screen tile "$work/quarter.bmp" "$work/gray.bmp" 12000 8000
"$edgetool" convert "$work/gray.bmp" "$work/colour.bmp" --channels 3 >/dev/null
cjpeg -quality 90 "$work/colour.bmp" >"$work/photo.jpg"
rm "$work/quarter.png" "$work/quarter.bmp" "$work/gray.bmp" "$work/colour.bmp"

hyperfine --warmup 1 --runs "$runs" --export-json "$work/times.json" --style basic \
    -n edgetool "$edgetool laplacian $work/photo.jpg" \
    -n edgeview "$viewer --quit-after-first-frame $work/photo.jpg" >/dev/null
median() { jq -r --arg n "$1" '.results[] | select(.command == $n) | .median' "$work/times.json"; }
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n1; }
tool=$(median edgetool) view=$(median edgeview)
echo "| command | first frame / end, s (median of $runs) | peak memory, MB |"
echo "|---|---|---|"
printf '| `edgetool laplacian photo.jpg` | %.3f | %d |\n' "$tool" \
    $(($(peak "$edgetool" laplacian "$work/photo.jpg") / 1024))
printf '| `edgeview photo.jpg` to its first frame | %.3f | %d |\n' "$view" \
    $(($(peak "$viewer" --quit-after-first-frame "$work/photo.jpg") / 1024))
awk -v a="$view" -v b="$tool" 'BEGIN { printf "viewer / edgetool: %.2f\n", a / b }'
