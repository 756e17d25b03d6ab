#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
# The last line is ctest's summary: how many tests ran and how many failed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -- -j2

set +e
ctest --preset default -j2 2>&1 | tee build/default/ctest.log
rc=${PIPESTATUS[0]}
set -e
echo
grep -E "tests passed|tests failed" build/default/ctest.log | tail -n 1 || echo "ctest ran no tests"
exit "$rc"
