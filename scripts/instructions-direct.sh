#!/usr/bin/env bash
# Instructions of one 512 x 512 call of each direct-family row, counted by callgrind on one
# thread: deterministic where timings on a shared machine are not, so a change to a kernel or
# to the plan shows its cost exactly. Valgrind runs the widest target it emulates (AVX2 on
# x86). Prints "row kernel instructions"; EDGEVIEW_INSTRUCTIONS=path/to/edgeview_instructions
# counts another build's (e.g. before a change), ROWS="int32:mode1 ..." a subset.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh valgrind
program=${EDGEVIEW_INSTRUCTIONS:-}
if [ -z "$program" ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build --target edgeview_instructions >/dev/null
    program=build/bin/edgeview_instructions
fi
rows=${ROWS:-"uint8:mode1 uint8:binomial uint8:binomial-int uint16:mode1 uint16:binomial
  int32:mode1 int32:mode2 int32:mode3 int32:weighted int32:binomial int32:binomial-int
  float:mode1 float:binomial double:mode1 double:binomial source-uint8:mode1
  source-uint8:binomial source-float:mode1 source-float:binomial zoned-float:mode1
  zoned-float:binomial zoned-int:mode1 zoned-int:weighted zoned-int:binomial-int
  from-bytes:mode1 from-bytes:mode2 from-bytes:mode3 from-bytes:weighted"}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for row in $rows; do
    EDGEVIEW_THREADS=1 valgrind --tool=callgrind --collect-atstart=no \
        --callgrind-out-file="$out" "$program" "${row%%:*}" "${row##*:}" 2>/dev/null
    printf '%s %s %s\n' "${row%%:*}" "${row##*:}" "$(sed -n 's/^summary: //p' "$out")"
done
