#!/usr/bin/env bash
# The library and its unit tests cross-built for aarch64 and run under qemu-aarch64: every
# per-target comparison, on each compiled ARM target against the plain twin, the SVE ones at
# three vector lengths.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${EDGEVIEW_AARCH64_BUILD:-build-aarch64}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake -DEDGEVIEW_UNIT_TESTS_ONLY=ON >/dev/null
cmake --build "$build" --target edgeview_tests

tests=("$build/bin/edgeview_tests")
# One CPU for the emulated process: with two or more, oneTBB's first parallel loop under
# qemu-user never starts its worker and the caller spins for good. With one, TBB runs every band
# on the calling thread (the thread tests still split, and warn that no workers are allowed).
cpu=$(taskset -pc $$ | sed -E 's/.*: *//; s/[-,].*//')
qemu=(taskset -c "$cpu" qemu-aarch64 -L /usr/aarch64-linux-gnu)
filter='Targets/*'

# The targets the binary was compiled for, from the names of its per-target instances
# (Targets/Suite.Test/<target>).
compiled=$("${qemu[@]}" "${tests[@]}" --gtest_list_tests --gtest_filter="$filter" |
    sed -n 's|^  [^ ]*/\([a-z0-9_]*\)\( .*\)\{0,1\}$|\1|p' | sort -u | tr '\n' ' ')
echo "aarch64: per-target tests for: ${compiled:-nothing}"
if [ -z "$compiled" ]; then
    echo "aarch64: no per-target tests in the build" >&2
    exit 1
fi
has() { [[ " $compiled " == *" $1 "* ]]; }

# run CPU REQUIRED FILTER: the per-target tests on that emulated CPU; a REQUIRED target the
# CPU does not offer fails instead of skipping.
run() {
    echo "== aarch64 under qemu, QEMU_CPU=$1, required: $2"
    QEMU_CPU=$1 EDGEVIEW_REQUIRE_TARGETS=$2 "${qemu[@]}" "${tests[@]}" \
        --gtest_filter="$3" --gtest_brief=1
}
# qemu's "max" CPU has NEON, SVE and SVE2 with 512-bit vectors: every target once.
run max neon,sve,sve2 "$filter"
# The scalable targets again at 256 and 128 bits (and the fixed-length ones, if compiled).
run max,sve-default-vector-length=32 "sve,sve2$(has sve_256 && echo ,sve_256)" 'Targets/*/sve*'
run max,sve-default-vector-length=16 "sve,sve2$(has sve2_128 && echo ,sve2_128)" 'Targets/*/sve*'
