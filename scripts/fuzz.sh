#!/usr/bin/env bash
# A bounded libFuzzer run of the BMP reader under AddressSanitizer and
# UndefinedBehaviorSanitizer, seeded with BMP Suite and the kept fuzz finds.
# Fails on any finding; the crashing input is left in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"

CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DEDGEVIEW_SANITIZE=ON -DEDGEVIEW_FUZZ=ON -DEDGEVIEW_BUILD_TESTS=OFF \
    -DEDGEVIEW_BUILD_BENCH=OFF -DEDGEVIEW_BUILD_VIEWER=OFF >/dev/null
cmake --build build-fuzz --target fuzz_bmp_read

# The growing corpus and any artifacts live outside the repository.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/artifacts"
seeds=(tests/data/bmpsuite/g tests/data/bmpsuite/q tests/data/bmpsuite/b tests/data/bmpsuite/x
    tests/data/fuzz)

status=0
# A small quarantine keeps ASan's hold on freed memory (large RLE8 images among it) from
# growing the process towards the RSS limit over a long run.
ASAN_OPTIONS="quarantine_size_mb=64:${ASAN_OPTIONS:-}" \
build-fuzz/bin/fuzz_bmp_read -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    "$work/corpus" "${seeds[@]}" || status=$?

if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/artifacts")" ]; then
    mkdir -p build-fuzz/findings
    cp "$work/artifacts/"* build-fuzz/findings/ 2>/dev/null || true
    echo "fuzz_bmp_read found a failure (status $status); inputs in build-fuzz/findings/" >&2
    exit 1
fi
echo "fuzz_bmp_read: no findings in ${seconds}s"
