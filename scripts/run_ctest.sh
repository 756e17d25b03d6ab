#!/usr/bin/env bash
# Runs ctest for a preset (default: default) and ends with ctest's summary
# line: how many tests ran and how many failed. Exit status is ctest's.
set -uo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
log="build/$preset/ctest.log"

ctest --preset "$preset" -j2 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
echo
grep -E "tests passed|tests failed" "$log" | tail -n 1 || echo "ctest ran no tests"
exit "$rc"
