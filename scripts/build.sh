#!/usr/bin/env bash
# Configures and builds the suite into a build folder: scripts/build.sh [BUILD_DIR] [extra CMake options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
jobs=$(nproc 2>/dev/null || echo 2)
# ccache takes paths under the source root as relative, so that clones in other folders share its cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" "$@" >/dev/null
cmake --build "$build" --parallel "$jobs"
