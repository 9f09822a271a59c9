#!/usr/bin/env bash
# Bounded libFuzzer runs under AddressSanitizer and UndefinedBehaviorSanitizer:
#   fuzz_bmp_read   the BMP reader
#   fuzz_cli_views  what edgetool laplacian and gradient make of a file (vector paths
#                   checked against the plain ones)
#   fuzz_image_read the image-file reader: PNG (libpng), JPEG (libjpeg-turbo), BMP, from a
#                   file and from a pipe (which must agree)
# the first two seeded with BMP Suite and the kept fuzz finds, the last with small PNG and
# JPEG files, the peer-style pictures of tests/data/peer-seeds (scripts/make-fuzz-seeds.py)
# and the hostile files the readers refuse at once (tests/data/image-hostile).
#   scripts/fuzz.sh [DURATION]
# runs each target for DURATION: seconds, or a number with s, m or h (8h for a night);
# FUZZ_SECONDS is the default, else 60 s. Fails on any finding; the crashing inputs are left
# in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."

duration="${1:-${FUZZ_SECONDS:-60}}"
case "$duration" in
    *[0-9]s) seconds="${duration%s}" ;;
    *[0-9]m) seconds=$((${duration%m} * 60)) ;;
    *[0-9]h) seconds=$((${duration%h} * 3600)) ;;
    *) seconds="$duration" ;;
esac
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
    echo "usage: scripts/fuzz.sh [DURATION]  (seconds, or N s, N m, N h; not '$duration')" >&2
    exit 2
fi

# Line tables only (-g1): enough for a crash report's file:line, and a quicker build.
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DEDGEVIEW_SANITIZE=ON -DEDGEVIEW_FUZZ=ON -DEDGEVIEW_BUILD_TESTS=OFF \
    -DEDGEVIEW_BUILD_BENCH=OFF -DEDGEVIEW_BUILD_VIEWER=OFF >/dev/null

# The growing corpora and any artifacts live outside the repository.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0

# fuzz TARGET SEED_DIR...: one bounded run; seed folders that do not exist are left out.
fuzz() {
    local target="$1" seeds=() status=0
    shift
    for seed in "$@"; do
        [ -d "$seed" ] && seeds+=("$seed")
    done
    cmake --build build-fuzz --target "$target"
    mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
    # A small quarantine keeps ASan's hold on freed memory (large RLE8 images among it) from
    # growing the process towards the RSS limit over a long run.
    ASAN_OPTIONS="quarantine_size_mb=64:${ASAN_OPTIONS:-}" \
    "build-fuzz/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
        -max_len=65536 -print_final_stats=1 -artifact_prefix="$work/$target/artifacts/" \
        "$work/$target/corpus" "${seeds[@]}" || status=$?
    if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/$target/artifacts")" ]; then
        mkdir -p build-fuzz/findings
        cp "$work/$target/artifacts/"* build-fuzz/findings/ 2>/dev/null || true
        echo "$target found a failure (status $status); inputs in build-fuzz/findings/" >&2
        failed=1
    else
        echo "$target: no findings in ${seconds}s"
    fi
}

bmp_seeds=(tests/data/bmpsuite/g tests/data/bmpsuite/q tests/data/bmpsuite/b
    tests/data/bmpsuite/x tests/data/fuzz)
fuzz fuzz_bmp_read "${bmp_seeds[@]}"
fuzz fuzz_cli_views "${bmp_seeds[@]}" tests/data/fuzz-views
# The image-file reader (PNG and JPEG through their libraries), seeded with small files.
fuzz fuzz_image_read tests/data/image-seeds tests/data/peer-seeds tests/data/image-hostile
exit "$failed"
