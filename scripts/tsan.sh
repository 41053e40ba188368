#!/usr/bin/env bash
# ThreadSanitizer build of the client library and its dlopen tests only (a separate build folder), then
# the threaded tests: two threads that each loop Init, a pooled request and Finalize on their own
# handles, and eight threads on their own handles sending pooled requests while other handles Init.
# scripts/tsan.supp holds the one false report that glibc's reuse of thread stacks causes.
# Usage: scripts/tsan.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-tsan}
jobs=${TSAN_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S "$root" -B "$build" -G Ninja -DSUITE_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" -j "$jobs" clientapi_api_dlopen_tests
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1 suppressions=$root/scripts/tsan.supp} "$build/clientapi/clientapi_api_dlopen_tests.d/clientapi_api_dlopen_tests" \
  --gtest_filter='TwoThreads.*:PooledStress.*' --gtest_brief=1
