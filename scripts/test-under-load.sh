#!/usr/bin/env bash
# Runs the test command (scripts/test.sh) while one CPU-bound process per processor runs beside it,
# and ends those processes when it ends, whether it passes, fails or is interrupted (an interrupt or
# termination also ends the test command). Exits with the test command's status.
# SUITE_LOAD_PROCESSES sets the number of CPU-bound processes (default: nproc).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=${SUITE_LOAD_PROCESSES:-$(nproc 2>/dev/null || echo 2)}

# Every background job gets its own process group, so that it can be ended whole.
set -m
busy=()
test_pid=
stop_all() {
  local pid
  if [[ -n $test_pid ]] && kill -0 "$test_pid" 2>/dev/null; then
    kill -TERM -- "-$test_pid" 2>/dev/null || true
    wait "$test_pid" 2>/dev/null || true
  fi
  for pid in "${busy[@]}"; do
    kill -TERM -- "-$pid" 2>/dev/null || true
  done
  for pid in "${busy[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  busy=()
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

for ((i = 0; i < count; ++i)); do
  # A shell loop that only counts: CPU-bound, no output, no files.
  bash -c 'while :; do :; done' &
  busy+=("$!")
done
echo "test-under-load: ${#busy[@]} CPU-bound processes run beside the test command" >&2

bash "$root/scripts/test.sh" &
test_pid=$!
status=0
wait "$test_pid" || status=$?
test_pid=
echo "test-under-load: the test command ended with status $status" >&2
exit "$status"
