#!/usr/bin/env bash
# Sets up the machine, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer, replays
# the fuzz corpora with a short fuzzing run, and runs every test, then lists every skipped test with
# its reason. Exits non-zero on any failure. Tests that need pcscd take the machine's pcscd lock
# (/tmp/tokensuite-pcscd.lock, also usable with flock from the shell) and wait for it, bounded.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SUITE_TEST_BUILD_DIR:-$root/build-test}
jobs=$(nproc 2>/dev/null || echo 2)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$build" -DSUITE_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Fuzz targets (clang, libFuzzer): every seed once and about a minute of fuzzing in all.
FUZZ_JOBS=$jobs bash "$root/scripts/fuzz.sh" "${SUITE_FUZZ_BUILD_DIR:-$root/build-fuzz}"

# The client library's two-thread test under ThreadSanitizer (a focused build of its own).
bash "$root/scripts/tsan.sh" "${SUITE_TSAN_BUILD_DIR:-$root/build-tsan}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
# Each test program writes a GoogleTest report, so that skipped cases can be listed with their reasons.
reports=$build/test-reports
rm -rf "$reports"
mkdir -p "$reports"
set +e
GTEST_OUTPUT="xml:$reports/" ctest --output-on-failure --parallel "$jobs" --timeout 600 2>&1 | tee "$build/ctest.log"
status=${PIPESTATUS[0]}
set -e
python3 "$root/scripts/list_skips.py" "$build/ctest.log" "$reports"
exit "$status"
