#!/usr/bin/env bash
# Builds the benchmark program in Release in its own build folder and runs it; the table at the end gives
# figure, project, peer, ratio, target and whether the target is met.
#   scripts/bench.sh [BUILD_DIR] [-- benchmark flags...]      e.g. scripts/bench.sh -- --benchmark_filter=sm4
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
if [[ $# -gt 0 && $1 != -- ]]; then build=$1; shift; fi
[[ ${1:-} == -- ]] && shift
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DSUITE_BENCH=ON >/dev/null
cmake --build "$build" --target suite_bench --parallel "$(nproc 2>/dev/null || echo 2)"
# glibc maps a buffer above its (moving) threshold afresh each time but reuses heap memory below it, so
# a 64 MiB reply would pay first-touch page faults that a 16 MiB one does not, and the long-reply figure
# would time the allocator. A fixed threshold maps every large buffer alike.
export GLIBC_TUNABLES=${GLIBC_TUNABLES:-glibc.malloc.mmap_threshold=131072}
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"
exec "$build/bench/suite_bench" "$@"
