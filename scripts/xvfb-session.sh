# Sourced by the scripts that run the viewer under a private X server. Gives them a scratch
# directory in $work, the Xvfb and viewer process ids, a cleanup that stops both and removes
# $work on any exit, and start_xvfb.
# usage: source scripts/xvfb-session.sh NAME
work=$(mktemp -d "${TMPDIR:-/tmp}/edgeview-$1.XXXXXX")
xvfb_pid="" viewer_pid=""
# Each step may fail (the process already gone) without skipping the next.
cleanup() {
    if [ -n "$viewer_pid" ]; then kill "$viewer_pid" 2>/dev/null; wait "$viewer_pid" 2>/dev/null || true; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$work"
    return 0
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Starts Xvfb on a free display and exports DISPLAY; fails when it does not come up (its log
# is $work/xvfb.log).
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" \
        >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    local i
    for ((i = 0; i < 100; i++)); do
        [ -s "$work/display" ] && break
        sleep 0.1
    done
    [ -s "$work/display" ] || return 1
    export DISPLAY=":$(head -n1 "$work/display")"
}
