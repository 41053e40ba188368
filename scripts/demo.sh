#!/usr/bin/env bash
# Sets up the machine, builds the suite and runs its demonstration.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SUITE_DEMO_BUILD_DIR:-$root/build}
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$build"
if [ -x "$build/testing/demo/suite_demo" ]; then
  exec "$build/testing/demo/suite_demo"
fi
echo "Built. Running the platform self-check:"
exec "$build/platform/tests/platform_core_tests.d/platform_core_tests" --gtest_brief=1
