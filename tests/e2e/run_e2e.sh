#!/usr/bin/env bash
# The viewer end to end under its own Xvfb: window size, place and title, every pane pixel for
# pixel against the tests' own computation of the views, the caption texts exactly, Space
# cycling the modes, an odd image width, a larger main window, a picture wider than the
# screen (shrunk to fit), a 6000 x 4000 photograph driven by the mouse (wheel, drag, menu,
# readout), -geometry, a slow read's progress line, Escape, and a missing input file. Starts and stops everything it
# runs by process id. No step is timed; waits are bounded only so a hang fails instead of
# stalling.
#
# usage: run_e2e.sh EDGEVIEW E2E_SCREEN IMAGE.bmp EDGETOOL (edgetool only makes input files)
set -uo pipefail

[ $# -eq 4 ] || { echo "usage: $0 EDGEVIEW E2E_SCREEN IMAGE.bmp EDGETOOL" >&2; exit 2; }
# Absolute, since the viewer runs from temporary directories.
viewer=$(realpath "$1") screen=$(realpath "$2") image=$(realpath "$3") edgetool=$(realpath "$4")
# A missing tool skips (status 77), except in CI, where a skipped end-to-end test is a failure.
for tool in Xvfb xdotool xwd; do
    if ! command -v "$tool" >/dev/null; then
        if [ "${CI:-}" = true ]; then
            echo "FAIL: $tool is not installed, and CI=true does not allow skipping" >&2
            exit 1
        fi
        echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"
        exit 77
    fi
done

source "$(dirname "$0")/../../scripts/xvfb-session.sh" e2e

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
die() {
    echo "FAIL: $*" >&2
    exit 1
}
# Retries a command a bounded number of times, 0.1 s apart.
retry() {
    local tries=$1 i
    shift
    for ((i = 0; i < tries; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
# Console text with the timings replaced, so runs compare exactly.
untimed() { sed -E 's/: [0-9]+\.[0-9]{6} ms$/: T ms/' "$1"; }

# ---- our own X server on a free display ----
start_xvfb || die "Xvfb did not start: $(cat "$work/xvfb.log")"
echo "Xvfb on $DISPLAY"

# Starts the viewer in DIR (holding quolt_512.bmp, or with FILE given) and waits for its window,
# the one titled $title_pattern.
title_pattern='edgeview$'
start_viewer() {  # DIR [ARGUMENTS]
    (cd "$1" && exec "$viewer" "${@:2}" >"$1/stdout" 2>"$1/stderr") &
    viewer_pid=$!
    window=""
    local tries=0
    while [ -z "$window" ] && [ "$tries" -lt 300 ]; do
        kill -0 "$viewer_pid" 2>/dev/null || die "the viewer ended early; stderr: $(cat "$1/stderr")"
        window=$(xdotool search --onlyvisible --name "$title_pattern" 2>/dev/null | head -n1)
        [ -n "$window" ] || sleep 0.1
        tries=$((tries + 1))
    done
    [ -n "$window" ] || die "no viewer window appeared; stderr: $(cat "$1/stderr")"
    eval "$(xdotool getwindowgeometry --shell "$window")"  # X Y WIDTH HEIGHT
}
# Screenshot of the whole screen, checked against the views of IMAGE (or a views directory)
# in MODE with their captions, at the scale and place the check options give (bounded
# retries, since the panes draw asynchronously). Leaves the last check's output in
# $work/check.txt.
screen_matches() {  # IMAGE MODE [WINDOW_WIDTH WINDOW_HEIGHT [CHECK OPTIONS]]
    local w=${3:-$WIDTH} h=${4:-$HEIGHT}
    xwd -root -silent -out "$work/shot.xwd" &&
        "$screen" check "$work/shot.xwd" "$X" "$Y" "$w" "$h" "$1" "$2" "${@:5}" \
            >"$work/check.txt" 2>&1
}
expect_screen() {  # WHAT IMAGE MODE [WINDOW_WIDTH WINDOW_HEIGHT [CHECK OPTIONS]]
    local what=$1
    shift
    retry 50 screen_matches "$@" || fail "$what: $(cat "$work/check.txt")"
}
press() {  # KEY: to the focused viewer window, through the XTEST extension
    xdotool windowfocus --sync "$window" && xdotool key "$1"
}
count_at_least() { [ "$(grep -c -- "$2" "$1")" -ge "$3" ]; }
wait_lines() { retry 100 count_at_least "$@"; }  # FILE PATTERN COUNT
stop_viewer() {  # sends Escape and expects status 0
    press Escape
    local status=0
    wait "$viewer_pid" || status=$?
    viewer_pid=""
    [ "$status" -eq 0 ] || fail "Escape ended the viewer with status $status"
}

# ---- the shipped image ----
run="$work/run-quolt"
mkdir -p "$run" && cp "$image" "$run/quolt_512.bmp"
start_viewer "$run"
[ "$WIDTH"x"$HEIGHT" = 1536x512 ] || fail "window is ${WIDTH}x$HEIGHT, not 1536x512"
[ "$X,$Y" = 100,100 ] || fail "window is at ($X, $Y), not (100, 100)"
title=$(xdotool getwindowname "$window")
[ "$title" = "$viewer" ] || fail "window title is '$title', not '$viewer'"

expect_screen "mode 1 at start" "$image" 1
for mode in 2 3 1; do
    press space
    presses=$((${presses:-0} + 1))
    wait_lines "$run/stdout" '^Laplacian mode=' $((presses + 1)) ||
        fail "no console lines after Space number $presses"
    expect_screen "mode $mode after Space number $presses" "$image" "$mode"
done

press a  # any other key only redraws: nothing printed (checked with the whole console below)
expect_screen "after the key a" "$image" 1
stop_viewer

"$screen" console "$image" 1 2 3 1 >"$work/expected-console" ||
    die "cannot compute the expected console"
untimed "$run/stdout" >"$work/got-console"
diff -u "$work/expected-console" "$work/got-console" >&2 || fail "console output differs"
[ -s "$run/stderr" ] && fail "standard error is not empty: $(cat "$run/stderr")"

# ---- an odd width, drawn without skew; a larger main window keeps the panes ----
run="$work/run-odd"
mkdir -p "$run"
"$screen" crop "$image" "$run/quolt_512.bmp" 301 200 || die "cannot make the 301 x 200 image"
start_viewer "$run"
[ "$WIDTH"x"$HEIGHT" = 903x200 ] || fail "odd window is ${WIDTH}x$HEIGHT, not 903x200"
expect_screen "301 x 200 image" "$run/quolt_512.bmp" 1
xdotool windowsize --sync "$window" 1000 260
expect_screen "301 x 200 image in a 1000 x 260 window" "$run/quolt_512.bmp" 1 1000 260
stop_viewer

# ---- a picture wider than the screen: all three panes shrunk by one whole factor ----
# 2100 x 300 on the 1920 x 1080 screen, the window at (100, 100): three panes of 2100 / 3
# would not fit 1820, of 2100 / 4 (525 x 75) they do. Each pane keeps its own shrink rule,
# the captions are backed and the input pane says "1:4". Space recomputes the shrunk views.
run="$work/run-wide"
mkdir -p "$run"
"$screen" tile "$image" "$run/quolt_512.bmp" 2100 300 || die "cannot make the 2100 x 300 image"
start_viewer "$run"
[ "$WIDTH"x"$HEIGHT" = 1575x75 ] || fail "wide window is ${WIDTH}x$HEIGHT, not 1575x75"
expect_screen "2100 x 300 image shrunk by 4" "$run/quolt_512.bmp" 1 "$WIDTH" "$HEIGHT" \
    --shrink 4 --backed
press space
wait_lines "$run/stdout" '^Laplacian mode=' 2 || fail "wide image: no console lines after Space"
expect_screen "2100 x 300 image shrunk by 4, mode 2" "$run/quolt_512.bmp" 2 "$WIDTH" "$HEIGHT" \
    --shrink 4 --backed
stop_viewer

# ---- a 6000 x 4000 photograph: zoom, pan, the menu and the readout ----
# Shown at 1:10 (600 x 400 panes). The views are computed once into views1/ and views2/.
run="$work/run-photo"
mkdir -p "$run/views1" "$run/views2" "$run/saved"
"$screen" photo "$image" "$run/photo.bmp" &&
    "$screen" views "$run/photo.bmp" 1 "$run/views1" &&
    "$screen" views "$run/photo.bmp" 2 "$run/views2" || die "cannot make the 6000 x 4000 photo"
title_pattern='^edgeview: photo\.bmp$'
start_viewer "$run" "$run/photo.bmp"
title_pattern='edgeview$'
[ "$WIDTH"x"$HEIGHT" = 1800x400 ] || fail "photo window is ${WIDTH}x$HEIGHT, not 1800x400"
pane="--pane 600 400"
# The pointer moves to a pane pixel (PANE X Y: pane 0, 1 or 2) through the XTEST extension.
point() { xdotool mousemove $((X + 600 * $1 + $2)) $((Y + $3)); }
# The right button opens freeglut's menu (the window "freeglut menu") at the pointer, its six
# entries 25 pixels apart below a border of 2; an entry is chosen with the left button, which
# closes the menu.
menu_shown() { xdotool search --onlyvisible --name '^freeglut menu$' >/dev/null 2>&1; }
menu_gone() { ! menu_shown; }
choose() {  # ENTRY (0 Fit, 1 1:1, 2-4 Mode 1-3, 5 Save views), the pointer where it opens
    xdotool click 3 && retry 50 menu_shown || { echo "the menu did not open" >&2; return 1; }
    local menu_window
    menu_window=$(xdotool search --onlyvisible --name '^freeglut menu$' | head -n1)
    eval "$(xdotool getwindowgeometry --shell "$menu_window" | sed 's/^/MENU_/')"
    xdotool mousemove $((MENU_X + 10)) $((MENU_Y + 2 + 25 * $1 + 12)) && sleep 0.1 &&
        xdotool click 1 && retry 50 menu_gone
}
menu() { point "$1" "$2" "$3" && choose "$4"; }  # PANE X Y ENTRY
# Away from the window, so no readout shows.
xdotool mousemove 5 1000
expect_screen "photo at 1:10" "$run/views1" 1 "$WIDTH" "$HEIGHT" --shrink 10 --backed
# One wheel step at (300, 200) of the input pane: 1:8, image (3005, 2005) kept at the
# pointer's pixel centre, so the origin is (-75, -50); the readout names the box's middle.
point 0 300 200 && xdotool click 4
expect_screen "photo, wheel to 1:8 at (300, 200)" "$run/views1" 1 "$WIDTH" "$HEIGHT" \
    --shrink 8 --origin -75 -50 --backed --pointer 0 300 200 $pane
# Fit from the menu, then 1:1 from the menu opened at the Laplacian pane's (599, 399): image
# (5995, 3995) stays under it, origin (-5395, -3595): the bottom-right corner at 1:1.
menu 2 300 200 0
menu 1 599 399 1
xdotool mousemove 5 1000
expect_screen "photo, 1:1 at the bottom-right corner" "$run/views1" 1 "$WIDTH" "$HEIGHT" \
    --origin -5395 -3595 --backed $pane
# Dragged 50 up and left: 5 columns and rows past the picture's edge show black.
point 1 300 200 && xdotool mousedown 1 && point 1 275 175 && point 1 250 150 && xdotool mouseup 1
expect_screen "photo, dragged past the bottom-right edge" "$run/views1" 1 "$WIDTH" "$HEIGHT" \
    --origin -5445 -3645 --backed --pointer 1 250 150 $pane
# Dragged much further: it stops with the last column and row at the pane's middle (301, 201).
point 0 500 350 && xdotool mousedown 1 && point 0 100 50 && point 0 0 0 && xdotool mouseup 1
expect_screen "photo, dragged as far as it goes" "$run/views1" 1 "$WIDTH" "$HEIGHT" \
    --origin $((301 - 6000)) $((201 - 4000)) --backed --pointer 0 0 0 $pane
# Back to the corner, then three wheel steps at the input pane's (597, 100): 2:1, 4:1, 8:1,
# each keeping the point under the pointer; the zoomed pixels are cut at the pane border.
point 0 0 0 && xdotool mousedown 1 && point 0 300 200 && point 0 400 300 && xdotool mouseup 1
expect_screen "photo, dragged back" "$run/views1" 1 "$WIDTH" "$HEIGHT" \
    --origin -5299 -3499 --backed --pointer 0 400 300 $pane
point 0 597 100 && xdotool click 4 && xdotool click 4 && xdotool click 4
# The image point under the pointer's pixel centre, x 5896.5 and y 3599.5 at 1:1, stays
# there, rounded at each step: origins (-11195, -7098), (-22987, -14296), (-46571, -28692).
expect_screen "photo, 8:1 across the pane border" "$run/views1" 1 "$WIDTH" "$HEIGHT" \
    --zoom 8 --origin -46571 -28692 --backed --pointer 0 597 100 $pane
# Mode 2 from the menu: the Laplacian step reruns and prints; the view stays.
menu 1 100 100 3
wait_lines "$run/stdout" '^Laplacian mode=2' 1 || fail "photo: no mode 2 lines after the menu"
xdotool mousemove 5 1000
expect_screen "photo, mode 2 from the menu" "$run/views2" 2 "$WIDTH" "$HEIGHT" \
    --zoom 8 --origin -46571 -28692 --backed $pane
# Save views: the three views of mode 2 beside the picture, as edgetool writes them.
menu 1 100 100 5
wait_lines "$run/stdout" '^Views saved: ' 1 || fail "photo: Save views printed nothing"
"$edgetool" laplacian "$run/photo.bmp" --mode 2 --out "$run/saved" >/dev/null ||
    die "edgetool laplacian failed"
for view in smoothed laplacian magnitude; do
    cmp -s "$run/saved/$view.bmp" "$run/photo-$view.bmp" ||
        fail "photo: photo-$view.bmp differs from edgetool's $view.bmp"
done
expected_saved="Views saved: $run/photo-smoothed.bmp, $run/photo-laplacian.bmp, $run/photo-magnitude.bmp"
grep -qxF "$expected_saved" "$run/stdout" || fail "photo: no line '$expected_saved'"
menu 1 100 100 0
xdotool mousemove 5 1000
expect_screen "photo, Fit from the menu, mode 2" "$run/views2" 2 "$WIDTH" "$HEIGHT" \
    --shrink 10 --backed
stop_viewer
[ -s "$run/stderr" ] && fail "photo: standard error is not empty: $(cat "$run/stderr")"

# ---- -geometry: its place and size are kept ----
run="$work/run-geometry"
mkdir -p "$run"
cp "$work/run-odd/quolt_512.bmp" "$run/quolt_512.bmp"
start_viewer "$run" -geometry +0+0
[ "$X,$Y,$WIDTH,$HEIGHT" = 0,0,903,200 ] || fail "-geometry +0+0: window $WIDTH x $HEIGHT at ($X, $Y)"
expect_screen "-geometry +0+0" "$run/quolt_512.bmp" 1
stop_viewer
start_viewer "$run" -geometry 1000x260-20-30
[ "$X,$Y,$WIDTH,$HEIGHT" = 900,790,1000,260 ] ||
    fail "-geometry 1000x260-20-30: window $WIDTH x $HEIGHT at ($X, $Y)"
expect_screen "-geometry 1000x260-20-30" "$run/quolt_512.bmp" 1
stop_viewer

# ---- a slow read is announced on standard error; standard output keeps the report ----
run="$work/run-slow"
mkdir -p "$run"
"$edgetool" convert "$image" "$run/quolt.png" >/dev/null || die "cannot make the PNG"
status=0
(sleep 1.5; cat "$run/quolt.png") |
    "$viewer" --quit-after-first-frame - >"$run/stdout" 2>"$run/stderr" || status=$?
[ "$status" -eq 0 ] || fail "slow read: status $status"
grep -qE '^edgeview: reading standard input \.\.\. [0-9]+\.[0-9] s$' "$run/stderr" ||
    fail "slow read: standard error is '$(cat "$run/stderr")'"
[ "$(head -n 1 "$run/stdout")" = "===== PNG =====" ] && grep -q '^Min Max: ' "$run/stdout" ||
    fail "slow read: the report is not on standard output: $(cat "$run/stdout")"

# ---- standard input: its title, and Save views into the working directory ----
run="$work/run-stdin"
mkdir -p "$run"
"$edgetool" convert "$work/run-odd/quolt_512.bmp" "$run/odd.png" >/dev/null || die "cannot make the PNG"
(cd "$run" && exec "$viewer" - <"$run/odd.png" >"$run/stdout" 2>"$run/stderr") &
viewer_pid=$!
title_pattern='^edgeview: standard input$'
retry 100 xdotool search --onlyvisible --name "$title_pattern" >/dev/null ||
    die "no window titled 'edgeview: standard input'"
window=$(xdotool search --onlyvisible --name "$title_pattern" | head -n1)
title_pattern='edgeview$'
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove 5 1000
expect_screen "301 x 200 PNG from standard input" "$work/run-odd/quolt_512.bmp" 1
xdotool mousemove $((X + 100)) $((Y + 100)) && choose 5
wait_lines "$run/stdout" '^Views saved: stdin-smoothed.bmp, stdin-laplacian.bmp, stdin-magnitude.bmp$' 1 ||
    fail "standard input: Save views did not write stdin-*.bmp in the working directory"
"$edgetool" laplacian "$work/run-odd/quolt_512.bmp" --out "$run/saved" >/dev/null ||
    die "edgetool laplacian failed"
for view in smoothed laplacian magnitude; do
    cmp -s "$run/saved/$view.bmp" "$run/stdin-$view.bmp" ||
        fail "standard input: stdin-$view.bmp differs from edgetool's $view.bmp"
done
stop_viewer

# ---- a colour PNG FILE of odd width, and a 24-bit default image: both shown as gray ----
# Gray levels repeated into RGB turn back into the same levels, so the views are the odd ones.
run="$work/run-file"
mkdir -p "$run"
"$edgetool" convert "$work/run-odd/quolt_512.bmp" "$run/odd.png" --channels 3 >/dev/null &&
    "$edgetool" convert "$work/run-odd/quolt_512.bmp" "$run/quolt_512.bmp" --channels 3 ||
    die "cannot make the colour images"
title_pattern='^edgeview: odd\.png$'
start_viewer "$run" "$run/odd.png"
title_pattern='edgeview$'
[ "$WIDTH"x"$HEIGHT" = 903x200 ] || fail "PNG window is ${WIDTH}x$HEIGHT, not 903x200"
expect_screen "301 x 200 colour PNG given as FILE" "$work/run-odd/quolt_512.bmp" 1
stop_viewer
[ "$(head -n 1 "$run/stdout")" = "===== PNG =====" ] || fail "PNG FILE: no PNG summary first"
start_viewer "$run"
expect_screen "301 x 200 24-bit quolt_512.bmp" "$work/run-odd/quolt_512.bmp" 1
stop_viewer

# ---- a missing input file ----
run="$work/run-missing"
mkdir -p "$run"
status=0
(cd "$run" && exec "$viewer" >"$run/stdout" 2>"$run/stderr") || status=$?
[ "$status" -eq 1 ] || fail "missing file: status $status, not 1"
[ -s "$run/stdout" ] && fail "missing file: standard output is not empty"
expected_error="quolt_512.bmp: Failed to open a BMP file to read."
[ "$(cat "$run/stderr")" = "$expected_error" ] ||
    fail "missing file: standard error is '$(cat "$run/stderr")', not '$expected_error'"
xdotool search --onlyvisible --name 'edgeview$' >/dev/null && fail "a viewer window is still open"

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "all end-to-end checks passed"
