#!/usr/bin/env bash
# The checks CI runs after the README's test command:
#   1. the whole test suite again under AddressSanitizer + UndefinedBehaviorSanitizer;
#   2. every fuzz target from its committed seed corpus (about 2.5 minutes);
#   3. the 32-bit Windows cross-build of everything but the window.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== Test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
scripts/install_deps.sh
cmake --preset asan >/dev/null
cmake --build --preset asan -- -j2
scripts/run_ctest.sh asan

echo "== Fuzz targets"
fuzz/run.sh

echo "== Windows cross-build"
scripts/cross_windows.sh
