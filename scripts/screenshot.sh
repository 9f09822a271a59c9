#!/usr/bin/env bash
# Remakes the README's screenshots under a private Xvfb (1920 x 1080):
# - docs/screenshot.png: the viewer on data/quolt_512.bmp in mode 1;
# - docs/screenshot-photo.png: a 6000 x 4000 photograph made here (the shipped image upscaled
#   and sharpened, with noise, so its edges are a few pixels wide as a camera's are), as the
#   viewer opens it: shrunk to 1:10;
# - docs/screenshot-photo-zoom.png: the same after three wheel steps at the input pane's
#   middle (1:2) and a drag of 40 pixels to the right, the pointer over the Laplacian pane;
# - with OLD_EDGEVIEW (a viewer built from an earlier commit), docs/screenshot-photo-before.png:
#   that viewer on the same photograph.
# Needs xvfb, xdotool, x11-apps (xwd), netpbm (xwdtopnm, pnmcut, pnmtopng) and imagemagick.
# usage: scripts/screenshot.sh [OLD_EDGEVIEW]
set -euo pipefail
cd "$(dirname "$0")/.."
old=${1:+$(realpath "$1")}

scripts/setup.sh imagemagick
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target edgeview_viewer >/dev/null

source scripts/xvfb-session.sh screenshot
start_xvfb || { echo "screenshot: Xvfb did not start" >&2; exit 1; }
mkdir -p docs

# The panes draw asynchronously: take shots until two in a row are the same.
shoot() { xwd -root -silent | xwdtopnm 2>/dev/null | pnmcut "$X" "$Y" "$WIDTH" "$HEIGHT" >"$1"; }
settle() {  # OUT.png
    shoot "$work/a.pnm"
    for _ in $(seq 50); do
        sleep 0.2
        shoot "$work/b.pnm"
        cmp -s "$work/a.pnm" "$work/b.pnm" && break
        mv "$work/b.pnm" "$work/a.pnm"
    done
    pnmtopng -compression 9 "$work/a.pnm" >"$1"
    echo "wrote $1 (${WIDTH}x$HEIGHT)"
}
# Starts VIEWER in DIR with ARGUMENTS and waits for the window titled PATTERN.
open_viewer() {  # DIR PATTERN VIEWER [ARGUMENTS]
    (cd "$1" && exec "$3" "${@:4}" >/dev/null) &
    viewer_pid=$!
    window=$(timeout 30 xdotool search --sync --onlyvisible --name "$2" | head -n1)
    eval "$(xdotool getwindowgeometry --shell "$window")"  # X Y WIDTH HEIGHT
}
close_viewer() {
    kill "$viewer_pid"
    wait "$viewer_pid" 2>/dev/null || true
    viewer_pid=""
}

xdotool mousemove 5 1075
open_viewer data 'edgeview$' ../build/bin/edgeview
settle docs/screenshot.png
close_viewer

convert data/quolt_512.bmp -filter Lanczos -resize '6000x4000!' -unsharp 0x4+6+0 \
    +level-colors '#1c1208,#f4e6c8' -attenuate 0.25 +noise Gaussian -quality 90 "$work/photo.jpg"
open_viewer "$work" '^edgeview: photo\.jpg$' "$PWD/build/bin/edgeview" photo.jpg
settle docs/screenshot-photo.png
xdotool mousemove $((X + 300)) $((Y + 200)) click 4 click 4 click 4
xdotool mousedown 1 mousemove $((X + 320)) $((Y + 200)) mousemove $((X + 340)) $((Y + 200)) \
    mouseup 1 mousemove $((X + 900)) $((Y + 200))
settle docs/screenshot-photo-zoom.png
close_viewer
if [ -n "$old" ]; then
    xdotool mousemove 5 1075
    open_viewer "$work" 'edgeview' "$old" photo.jpg
    settle docs/screenshot-photo-before.png
    close_viewer
fi
