#!/usr/bin/env bash
# The library and its unit tests cross-built for aarch64 and run under qemu-aarch64: every
# per-target comparison, on each compiled ARM target against the plain twin. The SVE bodies
# run at three vector lengths (512, 256 and 128 bits); the two fixed-length targets, when
# compiled, only run at theirs.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${EDGEVIEW_AARCH64_BUILD:-build-aarch64}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake -DEDGEVIEW_UNIT_TESTS_ONLY=ON >/dev/null
cmake --build "$build" --target edgeview_tests

tests=("$build/bin/edgeview_tests")
qemu=(qemu-aarch64 -L /usr/aarch64-linux-gnu)
filter='Targets/*'

# The targets the binary was compiled for, from the names of its per-target instances
# (Suite.Test/<target>).
compiled=$("${qemu[@]}" "${tests[@]}" --gtest_list_tests --gtest_filter="$filter" |
    sed -n 's|^  [^ ]*/\([a-z0-9_]*\)\( .*\)\{0,1\}$|\1|p' | sort -u | tr '\n' ' ')
echo "aarch64: compiled targets: ${compiled:-none}"
has() { [[ " $compiled " == *" $1 "* ]]; }

# run CPU REQUIRED: the per-target tests on that emulated CPU, each REQUIRED target a failure
# when the CPU does not offer it.
run() {
    echo "== aarch64 under qemu, QEMU_CPU=$1, required: $2"
    QEMU_CPU=$1 EDGEVIEW_REQUIRE_TARGETS=$2 "${qemu[@]}" "${tests[@]}" \
        --gtest_filter="$filter" --gtest_brief=1
}
run max neon,sve,sve2
if has sve_256; then run max,sve-default-vector-length=32 sve_256,sve,sve2; fi
if has sve2_128; then run max,sve-default-vector-length=16 sve2_128,sve,sve2; fi
