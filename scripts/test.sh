#!/usr/bin/env bash
# Every test: the release build, the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, and a bounded fuzzing run of the BMP reader.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

echo "== release build and tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DEDGEVIEW_SANITIZE=ON -DEDGEVIEW_BUILD_BENCH=OFF >/dev/null
cmake --build build-sanitize
ctest --test-dir build-sanitize --output-on-failure -j "$(nproc)" -LE no-sanitize

echo "== aarch64 cross build, per-target tests under qemu"; scripts/test-aarch64.sh

if [ -x scripts/fuzz.sh ]; then
    echo "== fuzzing the BMP reader"
    scripts/fuzz.sh
fi
echo "== all tests passed"
