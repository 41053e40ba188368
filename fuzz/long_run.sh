#!/usr/bin/env bash
# Long fuzzing run over the built targets, a few processes at a time, with the CPU time of each.
#   fuzz/long_run.sh BUILD_DIR SECONDS_PER_TARGET [PARALLEL] [TARGET...]
# BUILD_DIR is a folder scripts/fuzz.sh has built. New inputs go to BUILD_DIR/fuzz-long/<target>,
# crash, leak and time-out inputs to BUILD_DIR/fuzz-long/artifacts; the summary is printed at the end
# and kept in BUILD_DIR/fuzz-long/summary.txt.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?build folder}
seconds=${2:?seconds per target}
parallel=${3:-3}
shift 3 2>/dev/null || shift $#
bin=$build/fuzz
if (($# > 0)); then targets=("$@"); else mapfile -t targets < <(grep -v '^$' "$bin/fuzz_targets.txt"); fi
out=$build/fuzz-long
mkdir -p "$out/artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local t=$1
  mkdir -p "$out/$t"
  local TIMEFORMAT="%R %U %S"
  { time "$bin/fuzz_$t" -timeout=10 -rss_limit_mb=2048 -max_len=16384 -max_total_time="$seconds" \
      -print_final_stats=1 -artifact_prefix="$out/artifacts/$t-" "$out/$t" "$root/fuzz/corpus/$t" \
      >"$out/$t.log" 2>&1; } 2>"$out/$t.time"
  echo $? >"$out/$t.rc"
}

for t in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= parallel)); do wait -n; done
  run_one "$t" &
done
wait

{
  printf '%-18s %8s %8s %12s %8s %s\n' target wall_s cpu_s execs corpus result
  total=0
  for t in "${targets[@]}"; do
    read -r wall user sys <"$out/$t.time"
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')
    total=$(awk -v a="$total" -v b="$cpu" 'BEGIN { print a + b }')
    execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$out/$t.log" | awk '{print $2}')
    corpus=$(find "$out/$t" -type f | wc -l)
    rc=$(cat "$out/$t.rc")
    printf '%-18s %8.0f %8.0f %12s %8s %s\n' "$t" "$wall" "$cpu" "${execs:-?}" "$corpus" \
      "$([ "$rc" = 0 ] && echo ok || echo "FAILED ($rc)")"
  done
  printf 'total CPU: %.0f s\n' "$total"
} | tee "$out/summary.txt"
! grep -q FAILED "$out/summary.txt"
