#!/usr/bin/env bash
# The checks CI runs after the README's test command:
#   1. the whole test suite again under AddressSanitizer + UndefinedBehaviorSanitizer;
#   2. the program on a real Linux kernel in QEMU, both back-ends;
#   3. every fuzz target from its committed seed corpus (about 2.5 minutes);
#   4. the 32-bit Windows cross-build of everything but the window;
#   5. the Windows check: the 64-bit Windows build of the program and of its
#      test suites run under wine64, its runs compared with the Linux build's;
#   6. the Debian package, installed and run in a clean chroot.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== Test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
scripts/install_deps.sh
cmake --preset asan >/dev/null
cmake --build --preset asan -- -j2
scripts/run_ctest.sh asan

echo "== Real-kernel check: Debian's kernel in QEMU with an emulated parallel port (scripts/kernel_check.sh)"
scripts/kernel_check.sh

echo "== Fuzz targets"
fuzz/run.sh

echo "== Windows cross-build"
scripts/cross_windows.sh

echo "== Windows check: 64-bit build under wine64, test suites and runs compared with Linux"
scripts/windows_check.sh

# The package as a user installs it: built, checked by lintian, installed, run
# and purged in a fresh Debian 12 chroot (a few minutes; needs Debian's mirror).
echo "== Debian package in a clean chroot"
scripts/package_check.sh
