#!/usr/bin/env bash
# The checks CI runs after the README's test command, each one a named step:
#   asan     the whole test suite again under AddressSanitizer + UndefinedBehaviorSanitizer
#            (with a shorter start soak: the full one ran in the test command);
#   window   the Qt window under Xvfb and openbox, driven as a person would
#            (closing it during a run, its place on a small screen);
#   sigrok   libsigrok (PulseView, sigrok-cli) reads a START's waveform whole;
#   kernel   the program on a real Linux kernel in QEMU, both back-ends;
#   fuzz     every fuzz target from its committed seed corpus (about 3 minutes);
#   cross    the 32-bit Windows cross-build (window and console twin included)
#            and its download: the zip, its programs checked against the oldest
#            Windows they claim (scripts/check_pe_imports.py), and the setup program;
#   package  the Debian package, built, checked by lintian, installed, run and
#            purged in a fresh Debian 12 chroot (needs Debian's mirror);
#   windows  the 64-bit Windows build of the program and of its test suites
#            under wine64, its runs compared with the package's Linux program,
#            its setup program installed and uninstalled, its window driven
#            under Xvfb and a window manager;
#   windows32  the shipped 32-bit zip and setup (made by cross) under Debian's
#            32-bit Wine through qemu-i386 10 in a private namespace: the
#            32-bit test suites, the runs compared with the Linux program,
#            the setup's checks (shortcuts per user, reinstalls, leftovers);
#            then again under Wine's Windows 98 setting: the suites that touch
#            files, the driver start-up's 9x branch, the compared runs, the
#            silent install, run and uninstall, and the setup's refusal of
#            win95 and nt351;
#   line     a scripted day of three simulated stations: --summary against the
#            plan and against the views of a real PostgreSQL server, and the
#            summary page in headless Chromium (scripts/line_check.sh); and a
#            scripted week of four stations under faketime, --summary equal
#            to the week's own plan figure for figure, the views of the
#            week's records in a server of its own equal to --summary, its
#            page in Chromium at 1280 px (scripts/line_week.sh);
#   openocd  Debian's OpenOCD through --serve on simulated chains of 1, 2 and
#            4 devices and on broken ones: init, scan_chain, irscan/drscan,
#            svf, and the accesses per shifted bit (scripts/openocd_check.sh).
# Usage: scripts/ci_extra.sh [STEP...]   (no STEP: all of them, in this order)
set -euo pipefail
cd "$(dirname "$0")/.."

step_asan() {
    scripts/install_deps.sh
    cmake --preset asan >/dev/null
    cmake --build --preset asan -- -j2
    PELKO_SOAK_RUNS=${PELKO_SOAK_RUNS:-1500} scripts/run_ctest.sh asan
    # The window on an X server without a desktop session's message bus, as
    # on a build server: it must end clean, with no leak (a few seconds).
    local shot
    shot=$(mktemp -d)
    env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR QT_QPA_PLATFORM=xcb \
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
        xvfb-run -a build/asan/test_station/pelko_tstr --simulate --autostart --grab "$shot/window.png"
    rm -rf "$shot"
    echo "asan window run without a session bus: clean"
}
step_window() { scripts/window_e2e.sh; }
step_sigrok() { scripts/sigrok_check.sh; }
step_kernel() { scripts/kernel_check.sh; }
step_fuzz() { fuzz/run.sh; }
step_cross() {
    scripts/cross_windows.sh
    local zip
    zip="$(scripts/package_windows.sh zip | tail -n 1)"
    # The programs as they ship, out of the zip: nothing the oldest claimed
    # Windows lacks (imports, header versions).
    scripts/check_pe_imports.py "$zip"
    scripts/package_windows.sh setup
}
step_package() { scripts/package_check.sh; }
step_windows() {
    # The package's Release build serves as the Linux reference when it is there.
    if [ -z "${LINUX_PROGRAM:-}" ] && [ -x build/package/test_station/pelko_tstr ]; then
        export LINUX_PROGRAM=build/package/test_station/pelko_tstr
    fi
    scripts/windows_check.sh
}
step_windows32() {
    if [ -z "${LINUX_PROGRAM:-}" ] && [ -x build/package/test_station/pelko_tstr ]; then
        export LINUX_PROGRAM=build/package/test_station/pelko_tstr
    fi
    scripts/windows32_check.sh
}

step_line() { scripts/line_check.sh; scripts/line_week.sh; }
step_openocd() { scripts/openocd_check.sh; }

all=(asan window sigrok kernel fuzz cross package windows windows32 line openocd)
for step in "${@:-${all[@]}}"; do
    declare -F "step_$step" >/dev/null || { echo "ci_extra.sh: no step '$step' (steps: ${all[*]})" >&2; exit 2; }
    echo "== $step"
    "step_$step"
done
