#!/usr/bin/env bash
# The Windows check: the program and every test suite that can run on Windows,
# built for 64-bit Windows and run under wine64; the window inside its own
# process, driven by a person's keys under a window manager, and installed and
# uninstalled by its setup program; the program's headless simulated runs
# compared with the Linux build's.
#
#   scripts/windows_check.sh
#
# Steps:
#   1. installs what is missing (mingw-w64 for x86_64, wine64, Wine's fonts,
#      GoogleTest's sources, CMake, Ninja, g++, NSIS, Xvfb, openbox, xdotool),
#      waiting a bounded time for the package lock;
#   2. builds, from nothing, the 64-bit Windows tree (program with its Win32
#      window, its console twin, test suites, GoogleTest compiled from
#      /usr/src/googletest) and a window-less Linux build of the program as the
#      reference;
#   3. runs each Windows test suite under wine64, on Wine's null graphics
#      driver (windows exist and draw, no display): among them the window's
#      own suite, in-process;
#   4. runs the console twin and the window program with --run without
#      --simulate: each must tell the missing driver and what to do on
#      standard error, show no message box and end; then the window program
#      without console or standard streams (start /wait /unix): --help,
#      --version, --probe, --chain, --run and a usage error each end with one
#      box (read and answered by tests/support/answer_box.cpp) naming the
#      exit status the console twin returns;
#   5. runs both programs through every simulated scenario on several ports
#      and speeds, each with --run --log --trace, and compares exit status,
#      transcript (standard output), messages and findings (standard error),
#      PTEST.LOG and the trace. Allowed differences: CR LF line ends in the
#      text the Windows program writes in text mode (its streams and the
#      trace; PTEST.LOG is written in binary and must match byte for byte),
#      and the measured milliseconds of the transcript ("- 14 Msec");
#   6. makes the 64-bit setup program, installs it silently (/S), runs the
#      program from where it was installed, uninstalls it and finds nothing
#      of it left (files, Start menu, list of installed programs); then
#      scripts/windows_setup_check.sh: the shortcuts' working folder, the
#      command-prompt entry, reinstalls into the earlier and into another folder;
#   7. drives the window as a person would, under Xvfb with the openbox window
#      manager and Wine's X11 driver: the driver's box before the window,
#      START by a click, a message box closed with Return, Tab to Log Results
#      and Return, typing into the transcript, Alt+F4, a start-up error's box
#      without a console, and Alt+F4 during a run.
# One Wine prefix (build/windows-check/wineprefix) serves every step; it is
# made once and reused by later runs. The shipped program is a 32-bit build
# (scripts/cross_windows.sh, scripts/package_windows.sh); this machine's
# kernel cannot execute 32-bit programs, so the same code is run here as a
# 64-bit build.
#
# Exit status 0 only when every step passed; the last line says which failed.
# Environment: BUILD_DIR (default build/windows-check; rebuilt incrementally
# when present), JOBS (default 2), PELKO_SOAK_RUNS (default 2000 here: the soak
# suite's full 10000 runs are for the Linux test command), LICENSE_FILE (for
# the setup program, default LICENSE at the top of the sources).
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${BUILD_DIR:-$root/build/windows-check}"
jobs="${JOBS:-2}"
triple=x86_64-w64-mingw32
gtest_src=/usr/src/googletest
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
export PELKO_SOAK_RUNS="${PELKO_SOAK_RUNS:-2000}"

say() { printf '%s\n' "$*"; }
die() { printf 'windows_check: %s\n' "$*" >&2; exit 1; }
failures=()
fail() { failures+=("$1"); printf 'FAIL: %s\n' "$*"; }
started=$SECONDS
# The suites, the runs without the driver and the comparisons with Linux,
# shared with the 32-bit check.
# shellcheck source=scripts/wine_twin.sh
. "$root/scripts/wine_twin.sh"

# --- 1. tools -------------------------------------------------------------------
missing=()
command -v "$triple-g++" >/dev/null || missing+=(g++-mingw-w64-x86-64)
[ -x "$wine" ] || missing+=(wine64)
[ -f /usr/share/wine/fonts/sserife.fon ] || missing+=(fonts-wine)
command -v makensis >/dev/null || missing+=(nsis)
command -v Xvfb >/dev/null || missing+=(xvfb)
command -v openbox >/dev/null || missing+=(openbox)
command -v xdotool >/dev/null || missing+=(xdotool)
[ -f "$gtest_src/CMakeLists.txt" ] || missing+=(googletest)
command -v cmake >/dev/null || missing+=(cmake)
command -v ninja >/dev/null || missing+=(ninja-build)
command -v g++ >/dev/null || missing+=(g++)
if [ ${#missing[@]} -gt 0 ]; then
    say "Installing: ${missing[*]}"
    runner=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || die "need root or sudo to install: ${missing[*]}"
        runner=(sudo)
    fi
    # Other installs may hold the package lock: wait for it, at most 10 minutes.
    apt=("${runner[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
    "${apt[@]}" update -qq || die "apt-get update failed"
    "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" || die "could not install: ${missing[*]}"
fi
[ -x "$wine" ] || die "$wine still missing after installing wine64"

# --- 2. builds ------------------------------------------------------------------
mkdir -p "$out" || die "cannot create $out"
build() {  # build <dir> <what> <cmake args...>; the logs stay in <dir>.*.log
    local dir="$1" what="$2"
    shift 2
    say "== Building $what in $dir"
    if ! cmake -S "$root" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1; then
        tail -n 30 "$dir.configure.log" >&2
        die "configure of $what failed (log: $dir.configure.log)"
    fi
    if ! ninja -C "$dir" -j "$jobs" >"$dir.build.log" 2>&1; then
        grep -E 'error|FAILED' "$dir.build.log" | head -n 20 >&2
        die "build of $what failed (log: $dir.build.log)"
    fi
    if grep -q 'warning:' "$dir.build.log"; then
        grep 'warning:' "$dir.build.log" | head -n 10
    fi
}
build "$out/win64" "the 64-bit Windows program and test suites" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DPELKO_BUILD_GUI=OFF -DPELKO_BUILD_TESTS=ON -DPELKO_GTEST_SOURCE_DIR="$gtest_src"
# The Linux reference: a Release program that is already built (CI hands in
# the package's, LINUX_PROGRAM=...), or one built here without the window.
if [ -n "${LINUX_PROGRAM:-}" ]; then
    linux_exe=$(readlink -f "$LINUX_PROGRAM")
    say "Linux reference: $linux_exe"
else
    build "$out/linux" "the Linux reference program (no window)" \
        -DCMAKE_BUILD_TYPE=Release -DPELKO_BUILD_GUI=OFF -DPELKO_BUILD_TESTS=OFF
    linux_exe="$out/linux/test_station/pelko_tstr"
fi
win_exe="$out/win64/test_station/pelko_tstr.exe"
win_com="$out/win64/test_station/pelko_tstr.com"
if [ ! -f "$win_exe" ] || [ ! -f "$win_com" ] || [ ! -x "$linux_exe" ]; then die "a program is missing after the build"; fi
say "Built in $((SECONDS - started)) s: $(file -b "$win_exe" | cut -d, -f1-2)"

# --- Wine -----------------------------------------------------------------------
# A prefix of our own in the build tree. No display until step 7: nothing can
# wait for a click, and Wine's Mono and Gecko installers are switched off, so
# that creating the prefix asks nothing.
export WINEPREFIX="$out/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
x_pids=()
cleanup() {
    "$wineserver" -k >/dev/null 2>&1
    [ ${#x_pids[@]} -eq 0 ] || kill "${x_pids[@]}" >/dev/null 2>&1
}
trap cleanup EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    say "== Creating the Wine prefix $WINEPREFIX"
    timeout -k 10 180 "$wine" wineboot --init >"$out/wineboot.log" 2>&1 ||
        { tail -n 20 "$out/wineboot.log" >&2; die "wineboot failed or took over 3 minutes"; }
fi
# The form's face, MS Sans Serif, and the message boxes' Tahoma: without the
# fonts of fonts-wine in the prefix, Wine draws both with Liberation Sans.
cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" || die "cannot copy Wine's fonts into the prefix"

# graphics null|x11: Wine's graphics driver. null: windows exist and draw
# into memory, without a display; x11: the X server of DISPLAY. Wine reads the
# setting when its server starts, so the server is restarted.
graphics() {
    if [ "$1" = null ]; then
        timeout -k 10 120 "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f
    else
        timeout -k 10 120 "$wine" reg delete 'HKCU\Software\Wine\Drivers' /v Graphics /f
    fi >>"$out/wine_reg.log" 2>&1
    "$wineserver" -k >/dev/null 2>&1
    "$wineserver" -w >/dev/null 2>&1
}
graphics null
# Wine's relay trace, when switched on (WINEDEBUG=+relay), logs only calls of
# the message-box functions: that is how step 4 sees a box nobody could click.
box_functions="user32.MessageBoxA;user32.MessageBoxW;user32.MessageBoxExA;user32.MessageBoxExW"
box_functions+=";user32.MessageBoxIndirectA;user32.MessageBoxIndirectW;user32.MessageBoxTimeoutA;user32.MessageBoxTimeoutW"
timeout -k 10 120 "$wine" reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /d "$box_functions" /f \
    >"$out/wine_reg.log" 2>&1 || { cat "$out/wine_reg.log" >&2; die "cannot set Wine's relay filter"; }

# run_win <seconds> <exe> <args...>: the exe under wine64, bounded in time.
run_win() {
    local seconds="$1"
    shift
    timeout -k 5 "$seconds" "$wine" "$@"
}

# --- 3. test suites ---------------------------------------------------------------
say "== Test suites under wine64 (Wine's null graphics driver)"
say "   Not built for Windows: port_access_linux_tests (the Linux back-ends over"
say "   ppdev and ioperm); the Qt window's suites (no Qt for Windows on this host: the"
say "   Win32 window's suite runs instead, through the same table of START scenarios);"
say "   port_access_vcd_test, test_station_production_test, test_station_production_cli_test"
say "   and the program-edge cases of the command-line suite (POSIX only: links, FIFOs,"
say "   file-size limits, fork and a shell; the program's runs are compared below instead)."
mapfile -t suites < <(cd "$out/win64/tests" && find . -name '*.exe' -not -path '*/CMakeFiles/*' | sort)
[ ${#suites[@]} -gt 0 ] || fail "no test suite was built"
for suite in "${suites[@]}"; do
    twin_suite "$out/win64/tests/$suite" "$out/win64/$(basename "$suite" .exe).wine.log" 300
done

# --- 4. the Windows program on hardware ports ---------------------------------------
# Wine has no ZEB_MOT driver, as a PC where it is not installed. A run without a
# window must say so and what to do on standard error, show no message box
# (MessageBoxA is watched through Wine's relay trace) and end on its own: the
# console twin as typed in cmd.exe, and the window program started with its
# standard streams handed over. (The window's own box is step 7's.)
say "== pelko_tstr without the driver"
twin_without_driver "$out/nodriver" 120 "$win_com" "$win_exe"
# Started as from a shortcut or the Run box, with neither console nor
# standard streams: every printing option ends with a box.
say "== pelko_tstr.exe without console or standard streams"
twin_boxes "$out/boxes" 60 "$win_exe" "$win_com" "$out/win64/tools/answer_box.exe" "${twin_box_cases_all[@]}"

# --- 5. the same runs on Linux and on Windows ----------------------------------------------
say "== Simulated runs, Linux build against Windows build"
twin_compare_all "$win_com" 180
# The command line itself: exit statuses of usage errors, --version, and the
# help's option list (the Windows build has no --backend).
twin_command_line "$win_com" 60 "$out/nodriver"
run_win 60 "$win_com" --help >"$out/help_w.txt" 2>&1
help_options="$(twin_normal "$out/help_w.txt" | sed -n 's/^  \(--[a-z-]*\).*/\1/p' | sort -u | tr '\n' ' ')"
rejected=""
for option in $help_options; do
    # With --help after it the option is only parsed; a value it lacks is a
    # different complaint from an option this build does not know.
    # (In a directory of its own: "--trace --help" makes a trace file "--help".)
    (cd "$out/nodriver" && run_win 60 "$win_com" "$option" --help 2>&1 >/dev/null) | tr -d '\r' |
        grep -qE "unknown option|not available on this platform" && rejected+=" $option"
done
if [ -n "$rejected" ]; then
    fail "pelko_tstr.com --help lists options it rejects:$rejected"
else
    say "   ok   pelko_tstr.com --help lists only options it accepts: $help_options"
fi

# --- 6. the setup program ---------------------------------------------------------------
# Installed silently, the program run from where it was installed, then
# uninstalled: nothing of it may be left in the prefix's C: drive (beyond the
# temporary folders), nor in the list of installed programs. The uninstaller
# runs from a temporary copy of itself: wineserver -w waits for it.
say "== The 64-bit setup program: install, run, uninstall"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\PelkoBenchTest'
installed='C:\Program Files\Pelko bench test'
installed_unix="$WINEPREFIX/drive_c/Program Files/Pelko bench test"
menu_unix="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Pelko bench test"
drive_c_files() { (cd "$WINEPREFIX" && find drive_c -path '*/Temp' -prune -o -print | LC_ALL=C sort); }
setup_problems=()
if ! setup="$(BUILD_DIR="$out/win64" "$root/scripts/package_windows.sh" setup --64 2>"$out/package_windows.log" | tail -n 1)" ||
    [ ! -f "$setup" ]; then
    tail -n 20 "$out/package_windows.log"
    fail "the setup program could not be made (log: $out/package_windows.log)"
else
    dir="$out/setup"
    rm -rf "$dir" && mkdir -p "$dir"
    # What an earlier check that failed here may have left in the prefix.
    rm -rf "$installed_unix" "$menu_unix"
    run_win 60 reg delete "$uninstall_key" /reg:64 /f >/dev/null 2>&1
    drive_c_files >"$dir/before.txt"
    run_win 120 "$setup" /S >"$dir/install.log" 2>&1 || setup_problems+=("the setup ended with status $?")
    "$wineserver" -w
    for f in pelko_tstr.exe pelko_tstr.com README.txt LICENSE.txt uninstall.exe; do
        [ -f "$installed_unix/$f" ] || setup_problems+=("not installed: $f")
    done
    [ -f "$menu_unix/Pelko Loopback Test.lnk" ] || setup_problems+=("no Start-menu entry")
    run_win 60 reg query "$uninstall_key" /v DisplayName /reg:64 2>/dev/null | tr -d '\r' |
        grep -q 'Pelko bench test' || setup_problems+=("no entry in the list of installed programs")
    # From the installed place, in a folder of its own (PTEST.LOG, the image).
    (cd "$dir" && run_win 60 "$installed\\pelko_tstr.com" --simulate --run --log >run.txt 2>&1)
    rc=$?
    [ $rc -eq 0 ] && tr -d '\r' <"$dir/run.txt" | grep -qx 'Loopback test complete' && [ -f "$dir/PTEST.LOG" ] ||
        setup_problems+=("the installed pelko_tstr.com --simulate --run: exit $rc")
    (cd "$dir" && run_win 60 "$installed\\pelko_tstr.exe" --simulate --autostart --grab window.png >grab.txt 2>&1)
    rc=$?
    [ $rc -eq 0 ] && [ -s "$dir/window.png" ] ||
        setup_problems+=("the installed window program with --autostart --grab: exit $rc")
    run_win 120 "$installed\\uninstall.exe" /S >"$dir/uninstall.log" 2>&1 || setup_problems+=("the uninstaller ended with status $?")
    "$wineserver" -w
    drive_c_files >"$dir/after.txt"
    if ! diff "$dir/before.txt" "$dir/after.txt" >"$dir/left.txt"; then
        setup_problems+=("left behind or changed on C: (< before, > after):")
        setup_problems+=("$(head -n 10 "$dir/left.txt")")
    fi
    if run_win 60 reg query "$uninstall_key" /reg:64 >/dev/null 2>&1; then
        setup_problems+=("still in the list of installed programs")
    fi
    if [ ${#setup_problems[@]} -eq 0 ]; then
        say "   ok   $(basename "$setup"): installed (files, Start menu, installed programs), ran, uninstalled, nothing left"
    else
        printf '        %s\n' "${setup_problems[@]}"
        fail "the setup program (files in $dir)"
    fi
fi

# --- 6b. the setup program's shortcuts, prompt entry and reinstalls --------------------------
# Its own script (scripts/windows_setup_check.sh), in the same prefix.
if [ -n "${setup:-}" ] && [ -f "$setup" ]; then
    say "== The 64-bit setup program: shortcuts, the prompt entry, reinstalls"
    WINE="$wine" "$root/scripts/windows_setup_check.sh" "$setup" ||
        fail "the setup program's shortcuts, prompt entry or reinstalls (scripts/windows_setup_check.sh)"
fi

# --- 7. the window under a window manager -------------------------------------------------
# Xvfb at 96 dpi with openbox; Wine's X11 driver. xdotool moves the pointer,
# clicks and types through the X server, as a person would; the program's
# windows are found by their titles.
say "== The window under Xvfb and openbox, driven with xdotool"
dir="$out/e2e"
rm -rf "$dir" && mkdir -p "$dir"
graphics x11
Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
x_pids+=($!)
for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
if [ ! -s "$dir/display" ]; then
    fail "Xvfb did not start (log: $dir/xvfb.log)"
else
    export DISPLAY=":$(head -n 1 "$dir/display")"
    openbox --sm-disable >"$dir/openbox.log" 2>&1 &
    x_pids+=($!)
    for _ in $(seq 100); do xdotool get_num_desktops >/dev/null 2>&1 && break; sleep 0.1; done

    # find_window <title regex> [seconds]: the id of a visible window, or nothing.
    find_window() { timeout "${2:-30}" xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
    # close_box <title regex>: Return in the box, as the operator closes it.
    close_box() {
        local box
        box="$(find_window "$1")"
        [ -n "$box" ] || return 1
        xdotool windowactivate --sync "$box" key Return
        for _ in $(seq 50); do xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0; sleep 0.1; done
        return 1
    }
    # start_program <name> <args...>: the window program in the background;
    # its exit status lands in <name>.rc.
    start_program() {
        local name="$1"
        shift
        (cd "$dir" && run_win 120 "$win_exe" "$@" >"$name.out" 2>"$name.err"; echo $? >"$name.rc") &
    }
    # wait_program <name>: its exit status, once it has ended.
    wait_program() {
        for _ in $(seq 300); do [ -s "$dir/$1.rc" ] && break; sleep 0.1; done
        cat "$dir/$1.rc" 2>/dev/null || echo "still running"
    }
    e2e_problems=()

    # Without the driver: its box comes first, then the window.
    start_program driver
    box="$(find_window '^FATAL ERROR$')"
    if [ -z "$box" ]; then
        e2e_problems+=("no \"FATAL ERROR\" box without the driver")
    else
        xdotool search --onlyvisible --name 'PELKO Loopback Test' >/dev/null 2>&1 &&
            e2e_problems+=("the window was up before the driver's box was closed")
        close_box '^FATAL ERROR$' || e2e_problems+=("Return did not close the driver's box")
        main="$(find_window '^PELKO Loopback Test$')"
        [ -n "$main" ] || e2e_problems+=("no window after the driver's box")
        [ -n "$main" ] && xdotool windowactivate --sync "$main" key alt+F4
    fi
    rc="$(wait_program driver)"
    [ "$rc" = 0 ] || e2e_problems+=("without the driver: exit $rc after Alt+F4")

    # A session: START by a click, the box closed with Return; Tab to Log
    # Results and Return; a line typed into the transcript, logged again.
    start_program session --simulate=empty
    main="$(find_window '^\[SIM\] PELKO Loopback Test - empty$')"
    if [ -z "$main" ]; then
        e2e_problems+=("no window titled [SIM] PELKO Loopback Test - empty")
    else
        xdotool windowactivate --sync "$main"
        xdotool mousemove --window "$main" 173 24 click 1  # START (136, 12, 75 x 25)
        close_box '^Pelko_Tester$' || e2e_problems+=("no \"Nothing found on port\" box after a click on START, or Return did not close it")
        sleep 0.5
        # START keeps the focus; Log Results is 11 tab stops on.
        xdotool key --delay 100 Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Return
        close_box '^Pelko_Tester$' || e2e_problems+=("no box after Return on Log Results")
        expected='EPP NOT Checked|PELKO NOT detected|EPP Bios NOT detected||Loopback test|Nothing found on port||     EPP MODE NOT FOUND|1. Make sure Pelko is powered|    and attached to port|2. Check CMOS Setup for EPP Mode||'
        logged="$(tr '\n' '|' <"$dir/PTEST.LOG" 2>/dev/null | tr -d '\r')"
        [ "$logged" = "$expected" ] || e2e_problems+=("PTEST.LOG after the first Log Results: $logged")
        # Back to the transcript (Shift+Tab twice), a new last line typed,
        # then forward to Log Results.
        xdotool key --delay 100 shift+Tab shift+Tab ctrl+End Return
        xdotool type --delay 50 'Unit 17'
        xdotool key --delay 100 Tab Tab Return
        close_box '^Pelko_Tester$' || e2e_problems+=("no box after the second Log Results")
        last="$(tail -n 1 "$dir/PTEST.LOG" 2>/dev/null | tr -d '\r')"
        [ "$last" = "Unit 17" ] || e2e_problems+=("the typed line did not reach PTEST.LOG (last line: '$last')")
        xdotool windowactivate --sync "$main" key alt+F4
    fi
    rc="$(wait_program session)"
    [ "$rc" = 0 ] || e2e_problems+=("the session: exit $rc after Alt+F4")

    # A start-up error without a console (started as by a double-click: no
    # standard streams, which "start /unix" gives it): a box with the error
    # icon and the application's title, closed with Return; the usage
    # error's exit status stays.
    (cd "$dir" && run_win 120 start /wait /unix "$win_exe" --lpt 5 --simulate >startup.out 2>startup.err
     echo $? >startup.rc) &
    box="$(find_window '^Pelko_Tester$')"
    if [ -z "$box" ]; then
        e2e_problems+=("no \"Pelko_Tester\" box for a start-up error without a console")
    else
        close_box '^Pelko_Tester$' || e2e_problems+=("Return did not close the start-up error's box")
    fi
    rc="$(wait_program startup)"
    [ "$rc" = 2 ] || e2e_problems+=("a start-up error without a console: exit $rc, expected 2")

    # Alt+F4 during a run that would take 9 s at a real port's pace: the run
    # ends at its next register access and is reported as interrupted by the
    # operator, then the window closes and the program ends as usual.
    start_program closing --simulate=timeout-timed:1 --sim-access-ns 1000 --report report.jsonl
    main="$(find_window '^\[SIM\] PELKO Loopback Test')"
    if [ -n "$main" ]; then
        xdotool windowactivate --sync "$main"
        xdotool mousemove --window "$main" 173 24 click 1
        sleep 1
        xdotool windowactivate --sync "$main" key alt+F4
    fi
    rc="$(wait_program closing)"
    [ "$rc" = 0 ] || e2e_problems+=("Alt+F4 during a run: exit $rc")
    grep -qE '"kind": *"interrupted"' "$dir/report.jsonl" 2>/dev/null &&
        grep -q 'Run interrupted by the operator' "$dir/report.jsonl" ||
        e2e_problems+=("Alt+F4 during a run: the START is not reported as interrupted by the operator")

    if [ ${#e2e_problems[@]} -eq 0 ]; then
        say "   ok   the driver's box before the window; click, Return, Tab, typing and Alt+F4; a start-up error's box without a console; Alt+F4 during a run"
    else
        command -v xwd >/dev/null && xwd -root -silent >"$dir/screen.xwd" 2>/dev/null
        printf '        %s\n' "${e2e_problems[@]}"
        fail "the window under a window manager (files in $dir)"
    fi
    "$wineserver" -k >/dev/null 2>&1
    kill "${x_pids[@]}" >/dev/null 2>&1
    x_pids=()
    unset DISPLAY
fi

# --- result -----------------------------------------------------------------------
say ""
if [ ${#failures[@]} -eq 0 ]; then
    say "Windows check passed in $((SECONDS - started)) s: ${#suites[@]} suites under wine64, ${#twin_cases[@]} simulated runs the same as on Linux, the setup program, the window under a window manager."
    exit 0
fi
say "Windows check FAILED (${#failures[@]} problems, $((SECONDS - started)) s):"
printf '  %s\n' "${failures[@]}"
exit 1
