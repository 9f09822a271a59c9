#!/usr/bin/env bash
# PNG and JPEG output, and PNG input, on a 24-megapixel (6000 x 4000) photograph made here as
# scripts/bench-command.sh makes it:
# 1. edgetool laplacian writing its three views as BMP, PNG (each level asked for) and JPEG,
#    on every thread; the PNG files' sizes against libpng's own writer at its defaults.
# 2. One 24 MP gray view (the smoothed one) saved as PNG by each peer at its own defaults,
#    beside edgetool: cv2.imwrite, Pillow's save, vips pngsave, ImageMagick; the Python
#    peers timed around their call alone, the programs as whole processes.
# 3. The colour photograph's PNG decoded: edgetool, pngtopnm, Pillow.
# usage: scripts/bench-png.sh [RUNS]   (RUNS timed runs each, default 5)
# The peers are installed for this script only (Debian packages python3-opencv, python3-pil,
# libvips-tools, imagemagick, netpbm).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}

scripts/setup.sh hyperfine jq imagemagick libvips-tools netpbm python3-opencv python3-pil
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target edgetool edgeview_png_filters >/dev/null
cmake --build build --target edgeview_python >/dev/null 2>&1 || true  # the Python module, if built
edgetool=$PWD/build/bin/edgetool
filters=$PWD/build/bin/edgeview_png_filters
results=$PWD/build/bench-png
mkdir -p "$results"
work=$(mktemp -d "${TMPDIR:-/tmp}/edgeview-bench-png.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The Debian interpreter, where python3-opencv and python3-pil put their modules.
python=/usr/bin/python3
# ImageMagick's own program, not a wrapper that may stand before it on PATH.
magick=/usr/bin/convert
[ -x "$magick" ] || magick=convert
cd "$work"

"$magick" "$OLDPWD/data/quolt_512.bmp" -filter Lanczos -resize '6000x4000!' \
    +level-colors '#1c1208,#f4e6c8' -attenuate 0.25 +noise Gaussian -quality 90 photo.jpg
"$magick" photo.jpg photo.png
"$edgetool" laplacian photo.jpg --out views >/dev/null
vips copy views/smoothed.bmp smoothed.v

mean() {  # the mean time of a command, hyperfine, as "mean ± stddev"
    hyperfine --shell=bash --warmup 1 --runs "$runs" --style none --prepare "${3:-true}" \
        --export-json "$results/$1.json" "$2" >/dev/null
    jq -r '.results[0] | "\(.mean) \(.stddev)"' "$results/$1.json"
}
bytes() { stat -c %s "$@" | awk '{s += $1} END {print s}'; }

echo "Machine: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)," \
    "$(nproc) threads; load before the run: $(cut -d' ' -f1-3 /proc/loadavg);" \
    "$runs runs each after one warm-up."
echo
echo "| edgetool laplacian photo.jpg --out v | time (s) | / BMP | three files (bytes) |"
echo "|---|---|---|---|"
bmp=
for variant in "bmp" "png" "png --png-level 4" "png --png-level 6" "png --png-level 9" "jpeg"; do
    read -r m s < <(mean "laplacian-${variant// /}" \
        "$edgetool laplacian photo.jpg --out v --format $variant" 'rm -rf v')
    rm -rf v
    "$edgetool" laplacian photo.jpg --out v --format $variant >/dev/null
    size=$(bytes v/*)
    [ -z "$bmp" ] && bmp=$m
    awk -v n="--format $variant" -v m="$m" -v s="$s" -v b="$bmp" -v z="$size" \
        'BEGIN {printf "| %s | %.3f ± %.3f | %.2f | %d |\n", n, m, s, m / b, z}'
done

echo
echo "libpng's own writer at its defaults (one zlib stream, one thread) on the same views:"
echo
"$filters" 1 views/smoothed.bmp views/laplacian.bmp views/magnitude.bmp |
    grep -E '^\| picture|^\|---|Average, (1|4)|libpng'

# ---- one view saved as PNG by each peer ----
peer_python() {  # NAME CODE: the median of RUNS timed calls of CODE (after a warm-up)
    "$python" - "$runs" <<EOF
import sys, time, statistics, os
import numpy as np
runs = int(sys.argv[1])
import cv2
from PIL import Image
pixels = cv2.imread("views/smoothed.bmp", cv2.IMREAD_GRAYSCALE)
image = Image.fromarray(pixels)
def call():
    $2
call()
times = []
for _ in range(runs):
    start = time.perf_counter(); call(); times.append(time.perf_counter() - start)
print(statistics.mean(times), statistics.stdev(times) if runs > 1 else 0, os.path.getsize("$1"))
EOF
}
echo
echo "| one 24 MP gray view to PNG | threads | time (s) | size (bytes) | / libpng |"
echo "|---|---|---|---|---|"
libpng=$("$filters" 1 views/smoothed.bmp | awk -F'|' '/writer/ {gsub(/ /, "", $5); print $5}')
row() { awk -v n="$1" -v t="$2" -v m="$3" -v s="$4" -v z="$5" -v l="$libpng" \
    'BEGIN {printf "| %s | %s | %.3f ± %.3f | %d | %.3f |\n", n, t, m, s, z, z / l}'; }
read -r m s < <(mean convert-png "$edgetool convert views/smoothed.bmp s.png")
row "edgetool convert (BMP read + PNG)" all "$m" "$s" "$(bytes s.png)"
read -r m s < <(mean convert-png-1 "$edgetool --threads 1 convert views/smoothed.bmp s.png")
row "edgetool convert (BMP read + PNG)" 1 "$m" "$s" "$(bytes s.png)"
read -r m s z < <(peer_python cv.png 'cv2.imwrite("cv.png", pixels)')
row "cv2.imwrite (its defaults)" 1 "$m" "$s" "$z"
read -r m s z < <(peer_python pil.png 'image.save("pil.png")')
row "Pillow save (its defaults: level 6)" 1 "$m" "$s" "$z"
read -r m s < <(mean vips "vips pngsave smoothed.v vips.png")
row "vips pngsave (.v in)" all "$m" "$s" "$(bytes vips.png)"
read -r m s < <(mean magick "$magick views/smoothed.bmp im.png")
row "ImageMagick convert (BMP read + PNG)" all "$m" "$s" "$(bytes im.png)"

# ---- the colour photograph's PNG decoded ----
echo
echo "| 24 MP RGB PNG decoded | time (s) |"
echo "|---|---|"
read -r m s < <(mean decode-edgetool "$edgetool convert photo.png --format bmp /dev/null")
printf '| edgetool convert to /dev/null (PNG read + BMP bytes) | %.3f ± %.3f |\n' "$m" "$s"
read -r m s < <(mean decode-pngtopnm "pngtopnm photo.png >/dev/null")
printf '| pngtopnm | %.3f ± %.3f |\n' "$m" "$s"
read -r m s z < <(peer_python photo.png 'Image.open("photo.png").load()')
printf '| Pillow open + load (timed in-process) | %.3f ± %.3f |\n' "$m" "$s"
if [ -d "$OLDPWD/build/python/edgeview" ]; then
    read -r m s z < <(PYTHONPATH="$OLDPWD/build/python" peer_python photo.png \
        'import edgeview; edgeview.imread("photo.png")')
    printf '| edgeview.imread (timed in-process) | %.3f ± %.3f |\n' "$m" "$s"
fi
echo
echo "Load after the run: $(cut -d' ' -f1-3 /proc/loadavg)."
