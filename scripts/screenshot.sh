#!/usr/bin/env bash
# Remakes docs/screenshot.png: the viewer on data/quolt_512.bmp in mode 1, under a private
# Xvfb. Needs xvfb, xdotool, x11-apps (xwd) and netpbm (xwdtopnm, pnmcut, pnmtopng).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build

source scripts/xvfb-session.sh screenshot
start_xvfb || { echo "screenshot: Xvfb did not start" >&2; exit 1; }

(cd data && exec ../build/bin/edgeview >/dev/null) &
viewer_pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name 'edgeview$' | head -n1)
eval "$(xdotool getwindowgeometry --shell "$window")"  # X Y WIDTH HEIGHT

# The panes draw asynchronously: take shots until two in a row are the same.
shoot() { xwd -root -silent | xwdtopnm 2>/dev/null | pnmcut "$X" "$Y" "$WIDTH" "$HEIGHT" >"$1"; }
shoot "$work/a.pnm"
for _ in $(seq 50); do
    sleep 0.2
    shoot "$work/b.pnm"
    cmp -s "$work/a.pnm" "$work/b.pnm" && break
    mv "$work/b.pnm" "$work/a.pnm"
done
mkdir -p docs
pnmtopng -compression 9 "$work/a.pnm" >docs/screenshot.png
echo "wrote docs/screenshot.png (${WIDTH}x$HEIGHT)"
