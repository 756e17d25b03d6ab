#!/usr/bin/env bash
# The checks CI runs after the README's test command:
#   1. the whole test suite again under AddressSanitizer + UndefinedBehaviorSanitizer;
#   2. the link fuzzer for about a minute from the committed seed corpus;
#   3. the 32-bit Windows cross-build of everything but the window;
#   4. the Windows check: the 64-bit Windows build of the program and of its
#      test suites run under wine64, its runs compared with the Linux build's.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== Test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
scripts/install_deps.sh
cmake --preset asan >/dev/null
cmake --build --preset asan -- -j2
scripts/run_ctest.sh asan

echo "== Link fuzzer"
fuzz/run.sh "${PELKO_FUZZ_SECONDS:-60}"

echo "== Windows cross-build"
scripts/cross_windows.sh

echo "== Windows check: 64-bit build under wine64, test suites and runs compared with Linux"
scripts/windows_check.sh
