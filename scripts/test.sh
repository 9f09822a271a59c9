#!/usr/bin/env bash
# Every test: the release build, the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, the thread tests under ThreadSanitizer, the per-target tests
# cross-built for aarch64 under qemu, and bounded fuzzing runs of the readers and the views.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

# The vector targets this machine has must run, not be skipped.
source scripts/required-targets.sh
export EDGEVIEW_REQUIRE_TARGETS="${EDGEVIEW_REQUIRE_TARGETS-$(required_targets)}"
echo "== required targets: ${EDGEVIEW_REQUIRE_TARGETS:-none}"

echo "== release build and tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure --no-tests=error -j "$(nproc)"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
# Line tables (-g1) are all a sanitizer report needs for file:line, at three quarters of the
# build's time with full debug information.
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DEDGEVIEW_SANITIZE=ON -DEDGEVIEW_BUILD_BENCH=OFF >/dev/null
cmake --build build-sanitize
ctest --test-dir build-sanitize --output-on-failure --no-tests=error -j "$(nproc)" \
    -LE no-sanitize

echo "== ThreadSanitizer build and thread tests"; scripts/test-tsan.sh
echo "== aarch64 cross build, per-target tests under qemu"; scripts/test-aarch64.sh

echo "== fuzzing"
scripts/fuzz.sh
echo "== all tests passed"
