#!/usr/bin/env bash
# The viewer end to end under its own Xvfb: window size, place and title, every pane pixel for
# pixel against the tests' own computation of the views, the caption texts exactly, Space
# cycling the modes, an odd image width, a larger main window, a picture wider than the
# screen (shrunk to fit), Escape, and a missing input file. Starts and stops everything it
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

# Starts the viewer in DIR (holding quolt_512.bmp, or with FILE given) and waits for its window.
start_viewer() {  # DIR [FILE]
    (cd "$1" && exec "$viewer" "${@:2}" >"$1/stdout" 2>"$1/stderr") &
    viewer_pid=$!
    window=""
    local tries=0
    while [ -z "$window" ] && [ "$tries" -lt 300 ]; do
        kill -0 "$viewer_pid" 2>/dev/null || die "the viewer ended early; stderr: $(cat "$1/stderr")"
        window=$(xdotool search --onlyvisible --name 'edgeview$' 2>/dev/null | head -n1)
        [ -n "$window" ] || sleep 0.1
        tries=$((tries + 1))
    done
    [ -n "$window" ] || die "no viewer window appeared; stderr: $(cat "$1/stderr")"
    eval "$(xdotool getwindowgeometry --shell "$window")"  # X Y WIDTH HEIGHT
}
# Screenshot of the whole screen, checked against the views of IMAGE in MODE with their
# captions (bounded retries, since the panes draw asynchronously). Leaves the last check's
# output in $work/check.txt.
screen_matches() {  # IMAGE MODE [WINDOW_WIDTH WINDOW_HEIGHT [FACTOR]]
    local w=${3:-$WIDTH} h=${4:-$HEIGHT} factor=${5:-1}
    xwd -root -silent -out "$work/shot.xwd" &&
        "$screen" check "$work/shot.xwd" "$X" "$Y" "$w" "$h" "$1" "$2" "$factor" \
            >"$work/check.txt" 2>&1
}
expect_screen() {  # WHAT IMAGE MODE [WINDOW_WIDTH WINDOW_HEIGHT [FACTOR]]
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
# would not fit 1820, of 2100 / 4 (525 x 75) they do. Space recomputes the shrunk views.
run="$work/run-wide"
mkdir -p "$run"
"$screen" tile "$image" "$run/quolt_512.bmp" 2100 300 || die "cannot make the 2100 x 300 image"
start_viewer "$run"
[ "$WIDTH"x"$HEIGHT" = 1575x75 ] || fail "wide window is ${WIDTH}x$HEIGHT, not 1575x75"
expect_screen "2100 x 300 image shrunk by 4" "$run/quolt_512.bmp" 1 "$WIDTH" "$HEIGHT" 4
press space
wait_lines "$run/stdout" '^Laplacian mode=' 2 || fail "wide image: no console lines after Space"
expect_screen "2100 x 300 image shrunk by 4, mode 2" "$run/quolt_512.bmp" 2 "$WIDTH" "$HEIGHT" 4
stop_viewer

# ---- a colour PNG FILE of odd width, and a 24-bit default image: both shown as gray ----
# Gray levels repeated into RGB turn back into the same levels, so the views are the odd ones.
run="$work/run-file"
mkdir -p "$run"
"$edgetool" convert "$work/run-odd/quolt_512.bmp" "$run/odd.png" --channels 3 >/dev/null &&
    "$edgetool" convert "$work/run-odd/quolt_512.bmp" "$run/quolt_512.bmp" --channels 3 ||
    die "cannot make the colour images"
start_viewer "$run" "$run/odd.png"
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
