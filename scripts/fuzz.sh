#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own build folder, runs every target over its seed
# corpus, then a short time-boxed run of each. Fails on any crash, leak or time-out.
#   scripts/fuzz.sh [BUILD_DIR]
# FUZZ_SECONDS: time-boxed fuzzing in all, split across the targets (default 60; 0 replays only).
# FUZZ_TARGETS: space-separated subset of target names (default: every built target).
# FUZZ_JOBS: build parallelism (default 4).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-fuzz}
total=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-4}

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DSUITE_FUZZ=ON -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DSUITE_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_all --parallel "$jobs"

bin=$build/fuzz
if [[ -n ${FUZZ_TARGETS:-} ]]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  mapfile -t targets < <(grep -v '^$' "$bin/fuzz_targets.txt")
fi
if ((${#targets[@]} == 0)); then
  echo "fuzz: no targets built" >&2
  exit 1
fi
per=$((total / ${#targets[@]}))
((total > 0 && per < 1)) && per=1

work=$build/fuzz-work
artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
common=(-timeout=10 -rss_limit_mb=2048 -max_len=16384 -print_final_stats=0)

failed=()
for t in "${targets[@]}"; do
  exe=$bin/fuzz_$t
  seeds=$root/fuzz/corpus/$t
  mkdir -p "$seeds" "$work/$t"
  log=$build/fuzz-$t.log
  # Every seed and every earlier finding once.
  if ! "$exe" "${common[@]}" -runs=0 -artifact_prefix="$artifacts/$t-" "$seeds" "$work/$t" >"$log" 2>&1; then
    echo "fuzz: $t failed on its corpus (see $log)"
    failed+=("$t")
    continue
  fi
  if ((per > 0)); then
    # New inputs go to the work folder, never into the repository's seeds.
    if ! "$exe" "${common[@]}" -max_total_time="$per" -artifact_prefix="$artifacts/$t-" \
        "$work/$t" "$seeds" >>"$log" 2>&1; then
      echo "fuzz: $t failed while fuzzing (see $log, inputs in $artifacts)"
      failed+=("$t")
      continue
    fi
  fi
  echo "fuzz: $t ok ($(find "$seeds" -type f | wc -l) seeds, ${per}s)"
done

if ((${#failed[@]})); then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets passed"
