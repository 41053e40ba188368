#!/usr/bin/env bash
# Sets up the machine, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and once
# more without sanitizers (the build a user makes: the loader binds names in another order there),
# replays the fuzz corpora with a short fuzzing run, and runs every test on both builds, then lists
# every skipped test of each with its reason. Exits non-zero on any failure. Tests that need pcscd take
# the machine's pcscd lock (/tmp/tokensuite-pcscd.lock, also usable with flock from the shell) and wait
# for it, bounded.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SUITE_TEST_BUILD_DIR:-$root/build-test}
plain=${SUITE_PLAIN_BUILD_DIR:-$root/build-plain}
jobs=$(nproc 2>/dev/null || echo 2)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$build" -DSUITE_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
bash "$root/scripts/build.sh" "$plain" -DSUITE_SANITIZE=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Fuzz targets (clang, libFuzzer): every seed once and about a minute of fuzzing in all.
FUZZ_JOBS=$jobs bash "$root/scripts/fuzz.sh" "${SUITE_FUZZ_BUILD_DIR:-$root/build-fuzz}"

# The client library's two-thread test under ThreadSanitizer (a focused build of its own).
bash "$root/scripts/tsan.sh" "${SUITE_TSAN_BUILD_DIR:-$root/build-tsan}"

# run_tests BUILD_DIR: the whole CTest of one build, its log in BUILD_DIR/ctest.log. Each test program
# writes a GoogleTest report, so that skipped cases can be listed with their reasons. A test that nears
# its time limit leaves every thread's stack in the log before CTest kills it (watch_ctest.py).
run_tests() {
  local dir=$1 reports=$1/test-reports timeout=600
  rm -rf "$reports"
  mkdir -p "$reports"
  (cd "$dir" && GTEST_OUTPUT="xml:$reports/" python3 "$root/scripts/watch_ctest.py" "$timeout" -- \
    ctest --output-on-failure --parallel "$jobs" --timeout "$timeout" 2>&1) | tee "$dir/ctest.log"
  return "${PIPESTATUS[0]}"
}

status=0
echo "== Tests of the sanitizer build ($build)"
# Outside tools without the sanitizer runtime load the plain build's libraries (SUITE_PLAIN_BUILD_DIR).
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
SUITE_PLAIN_BUILD_DIR=$plain \
  run_tests "$build" || status=1
echo "== Tests of the plain build ($plain)"
run_tests "$plain" || status=1

echo "== Skipped tests of the sanitizer build"
python3 "$root/scripts/list_skips.py" "$build/ctest.log" "$build/test-reports"
echo "== Skipped tests of the plain build"
python3 "$root/scripts/list_skips.py" "$plain/ctest.log" "$plain/test-reports"
exit "$status"
