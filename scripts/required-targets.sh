#!/usr/bin/env bash
# Sourced by scripts/test.sh: required_targets prints the vector targets this machine must
# run (comma-separated, for EDGEVIEW_REQUIRE_TARGETS), read from the CPU flags, so a per-target
# test that skips a target the machine has fails instead. Prints nothing where the flags are
# not known (not x86, no /proc/cpuinfo).

# Whether every flag named is in the first "flags" line of /proc/cpuinfo.
cpu_has() {
    local flags f
    flags=" $(grep -m1 '^flags' /proc/cpuinfo 2>/dev/null | cut -d: -f2) "
    for f in "$@"; do
        [[ "$flags" == *" $f "* ]] || return 1
    done
}

required_targets() {
    case "$(uname -m)" in
        x86_64 | i?86) ;;
        *) return 0 ;;
    esac
    local targets=scalar
    cpu_has sse4_1 && targets+=,sse4
    cpu_has avx2 && targets+=,avx2
    cpu_has avx512f avx512bw avx512dq avx512vl && targets+=,avx3
    echo "$targets"
}
