#!/usr/bin/env bash
# Builds edgeview and starts the viewer on data/quolt_512.bmp.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
cd data
exec ../build/bin/edgeview "$@"
