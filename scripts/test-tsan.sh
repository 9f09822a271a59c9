#!/usr/bin/env bash
# The threaded code under ThreadSanitizer: the library and tests built with clang and
# -fsanitize=thread, then the thread tests and every per-target comparison (which run the
# row bands on every target), from a test binary of their sources alone. Extra arguments
# replace the test filter.
set -euo pipefail
cd "$(dirname "$0")/.."

filter="${1:-ThreadsTest.*:Targets/*}"
# Line tables only (-g1): enough for the reports' file:line, and a quicker build.
CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DEDGEVIEW_SANITIZE_THREAD=ON -DEDGEVIEW_BUILD_BENCH=OFF -DEDGEVIEW_BUILD_VIEWER=OFF >/dev/null
cmake --build build-tsan --target edgeview_thread_tests

# The first report fails the stage. No suppressions: TBB's hand-offs are described to the
# sanitizer in runtime/threads.cpp (see runtime/CMakeLists.txt).
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
build-tsan/bin/edgeview_thread_tests --gtest_filter="$filter" --gtest_brief=1
