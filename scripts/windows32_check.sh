#!/usr/bin/env bash
# The 32-bit Windows check: the files that ship, run under Debian's 32-bit Wine.
#
#   scripts/windows32_check.sh
#
# Runs the programs of build/windows-package/pelko_tstr-VERSION-win32.zip and
# the setup program beside it, both made by `scripts/ci_extra.sh cross`
# (cross_windows.sh, package_windows.sh zip and setup): nothing shipped is
# rebuilt here. This machine cannot execute 32-bit x86 code itself, so the
# 32-bit Wine loader runs under qemu's user-mode i386 emulator:
#   - qemu-user 10 from bookworm-backports (Debian 12's own 7.2 is too slow for
#     Wine), fetched with apt-get download through a private sources list and
#     unpacked with dpkg -x; the system's sources and packages stay untouched.
#     Only qemu-i386 is kept, outside the clone in ~/.cache/pelko/qemu-user
#     (PELKO_CACHE_DIR names another place than ~/.cache/pelko);
#   - the i386 binary format registered in a binfmt_misc mounted inside a
#     private user and mount namespace (Linux 6.7 and later give each such
#     namespace its own binfmt_misc): nothing changes for the rest of the
#     machine, and no root is needed beyond the package installs.
#
# Steps:
#   1. installs what is missing: wine32:i386 (adding the i386 architecture to
#      dpkg), fonts-wine, unzip, mingw-w64 for i686, GoogleTest's sources,
#      CMake, Ninja, g++;
#   2. builds the 32-bit Windows test suites (the test tree only: the suites
#      are built where they run) and, unless LINUX_PROGRAM names one, a
#      window-less Linux program as the reference;
#   3. in the namespace: a 32-bit Wine prefix (made once, reused), then the
#      suites on Wine's null graphics driver, the window's own suite in-process;
#   4. the shipped console twin and window program with --run and no driver:
#      exit 1, the driver's name and what to do on standard error, no box;
#      the shipped window program without console or standard streams: --help,
#      a simulated run with --log and a usage error each end with one box
#      naming the console twin's exit status;
#   5. the shipped console twin through the simulated runs of the 64-bit
#      check (the list is read from scripts/windows_check.sh, so both checks
#      run the same cases), compared with the Linux program as that check
#      does: exit status, transcript, messages, trace, and PTEST.LOG byte for
#      byte, the milliseconds and CR LF line ends of text-mode output aside;
#      and the command line's usage errors, --version and --help;
#   6. the shipped setup program (ANSI NSIS): scripts/windows_setup_check.sh
#      in the Windows XP prefix (shortcuts, another user's Documents, the
#      prompt entry, reinstalls, the folders it made, nothing left);
#   7. the Windows 98 setting: a second prefix, a copy of the first with
#      Wine's version set to win98 (what `winecfg /v win98` writes). There,
#      the suites that touch files and the driver start-up over the real
#      calls (PELKO_WINDOWS_FAMILY=9x: port_access_tests proves the 9x
#      branch), the file layer's suite and PTEST.LOG replaced the 9x way
#      (DeleteFileA, then MoveFileA: win98_file_layer), the shipped window program's start-up (the VxD from the
#      system directory, no NT device, no box: Wine's relay trace), the same
#      simulated runs and command-line cases compared with Linux, the setup
#      installed silently, run and uninstalled; and under the win95 and nt351
#      settings the setup's refusal (its box read, exit status 2, nothing
#      installed). Port instructions themselves cannot run under emulation:
#      they fault, so no case here reaches a port.
#
# Wine's two loaders are called by their full paths: once wine32:i386 is
# installed, /usr/lib/wine/wine is the 32-bit one (used here) and
# /usr/lib/wine/wine64 the 64-bit one (scripts/windows_check.sh). Both use
# the native 64-bit wineserver.
#
# Exit status 0 only when every step passed; the last line says which failed.
# Environment: SUITES, SUITES_98 (the suites run again under the Windows 98
# setting), BUILD_DIR (default build/windows32-check), PACKAGE_DIR (default
# build/windows-package), JOBS (default 2), PELKO_SOAK_RUNS (default 300: every
# access is emulated here), LINUX_PROGRAM, PELKO_CACHE_DIR, DEBIAN_MIRROR (default
# http://deb.debian.org/debian).
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${BUILD_DIR:-$root/build/windows32-check}"
package_dir="${PACKAGE_DIR:-$root/build/windows-package}"
jobs="${JOBS:-2}"
triple=i686-w64-mingw32
gtest_src=/usr/src/googletest
wine=/usr/lib/wine/wine
wineserver=/usr/lib/wine/wineserver
qemu_cache="${PELKO_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/pelko}/qemu-user"
mirror="${DEBIAN_MIRROR:-http://deb.debian.org/debian}"
export PELKO_SOAK_RUNS="${PELKO_SOAK_RUNS:-300}"
# The suites that run here, every one that the 64-bit check runs: port access
# with its Windows layer, the link, the simulator and scan chain, the BSDL
# parser, the procedure, the results log, the command line, the run's
# progress, the summary, the port survey on the driver path, the chain survey
# with manufacturer names and part files, the soak, and the Win32 window
# in-process. SUITES (space-separated) picks some of them by hand.
suites=(port_access_tests controller_link_tests simulator_tests sim_jtag_tests bsdl_parser_test
        test_station_loopback_test test_station_log_test test_station_command_line_test
        test_station_run_progress_test test_station_no_heap_test test_station_summary_test
        test_station_output_box_test
        survey_probe_win_test survey_chain_test survey_jep106_test survey_part_files_test
        soak_tests test_station_win32_window_test)
# shellcheck disable=SC2206  # split on purpose
[ -z "${SUITES:-}" ] || suites=($SUITES)
# Under the Windows 98 setting, the suites whose code asks Windows which
# family it is (the driver start-up) or goes through the file calls (the
# results log, the command line's outputs, the BSDL folder reader), within
# the step's time budget (the window's suite, 11 s more, is left out: what
# it calls, Wine carries out whatever the version setting).
suites_98=(port_access_tests test_station_log_test test_station_command_line_test survey_part_files_test)
# shellcheck disable=SC2206
[ -z "${SUITES_98:-}" ] || suites_98=($SUITES_98)

say() { printf '%s\n' "$*"; }
die() { printf 'windows32_check: %s\n' "$*" >&2; exit 1; }
failures=()
fail() { failures+=("$1"); printf 'FAIL: %s\n' "$*"; }
# The suites, the runs without the driver and the comparisons with Linux,
# as the 64-bit check does them.
# shellcheck source=scripts/wine_twin.sh
. "$root/scripts/wine_twin.sh"

# Seconds since the start, also after the script re-enters itself.
started="${PELKO_W32_STARTED:-$(date +%s)}"
elapsed() { echo $(($(date +%s) - started)); }

if [ "${PELKO_W32_INSIDE:-}" != 1 ]; then
    # --- 1. tools -----------------------------------------------------------------
    apt_run() {
        local runner=()
        if [ "$(id -u)" -ne 0 ]; then
            command -v sudo >/dev/null || die "need root or sudo for: apt-get $*"
            runner=(sudo)
        fi
        # Other installs may hold the package lock: wait for it, at most 10 minutes.
        "${runner[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"
    }
    missing=()
    [ -x "$wine" ] || missing+=(wine32:i386)
    [ -f /usr/share/wine/fonts/sserife.fon ] || missing+=(fonts-wine)
    command -v unzip >/dev/null || missing+=(unzip)
    command -v "$triple-g++" >/dev/null || missing+=(g++-mingw-w64-i686)
    [ -f "$gtest_src/CMakeLists.txt" ] || missing+=(googletest)
    command -v cmake >/dev/null || missing+=(cmake)
    command -v ninja >/dev/null || missing+=(ninja-build)
    command -v g++ >/dev/null || missing+=(g++)
    [ -f /usr/include/nlohmann/json.hpp ] || missing+=(nlohmann-json3-dev)
    if [ ${#missing[@]} -gt 0 ]; then
        say "Installing: ${missing[*]}"
        if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
            if [ "$(id -u)" -eq 0 ]; then dpkg --add-architecture i386; else sudo dpkg --add-architecture i386; fi ||
                die "cannot add the i386 architecture to dpkg"
        fi
        apt_run update -qq || die "apt-get update failed"
        apt_run install -y -qq --no-install-recommends "${missing[@]}" || die "could not install: ${missing[*]}"
    fi
    [ -x "$wine" ] || die "$wine still missing after installing wine32:i386"

    # qemu-i386 of qemu-user 10 from bookworm-backports, kept in the cache.
    # The private apt tree reads only its own sources list; its lists and
    # downloads stay in the build tree.
    apt_dir="$out/apt"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" || die "cannot create $apt_dir"
    printf 'deb %s bookworm-backports main\n' "$mirror" >"$apt_dir/sources.list"
    private=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent
             -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache::Archives="$apt_dir/archives"
             -o APT::Architectures::=amd64 -o APT::Sandbox::User=root)
    qemu=""
    if apt-get "${private[@]}" update -qq >"$apt_dir/update.log" 2>&1; then
        version="$(apt-cache "${private[@]}" policy qemu-user | sed -n 's/^ *Candidate: //p')"
        case "$version" in
            1:10.*) ;;
            *) die "bookworm-backports offers qemu-user '${version:-none}', not version 10" ;;
        esac
        # No ':' in the path: binfmt_misc's registration separates its fields with it.
        qemu="$qemu_cache/${version//:/_}/qemu-i386"
        if [ ! -x "$qemu" ]; then
            say "== Fetching qemu-user $version from bookworm-backports"
            rm -f "$apt_dir"/*.deb
            (cd "$apt_dir" && apt-get "${private[@]}" download "qemu-user=$version" >download.log 2>&1) ||
                { cat "$apt_dir/download.log" >&2; die "apt-get download qemu-user failed"; }
            rm -rf "$apt_dir/unpacked"
            dpkg -x "$apt_dir"/qemu-user_*.deb "$apt_dir/unpacked" || die "dpkg -x of qemu-user failed"
            { mkdir -p "$(dirname "$qemu")" && cp "$apt_dir/unpacked/usr/bin/qemu-i386" "$qemu"; } ||
                die "cannot keep qemu-i386 in $qemu_cache"
            rm -rf "$apt_dir/unpacked" "$apt_dir"/*.deb
        fi
    else
        # Without the mirror, the newest qemu-i386 kept before will do.
        qemu="$(find "$qemu_cache" -name qemu-i386 -path '*/1_10.*' 2>/dev/null | sort -V | tail -n 1)"
        [ -n "$qemu" ] || { cat "$apt_dir/update.log" >&2; die "cannot reach bookworm-backports, and no qemu-i386 is kept"; }
    fi
    "$qemu" --version | head -n 1 | grep -q '^qemu-i386 version 10\.' || die "$qemu is not qemu-i386 version 10"
    say "Emulator: $("$qemu" --version | head -n 1) ($qemu)"

    # The shipped files.
    zip="$(find "$package_dir" -maxdepth 1 -name 'pelko_tstr-*-win32.zip' | sort -V | tail -n 1)"
    setup="$(find "$package_dir" -maxdepth 1 -name 'pelko_tstr-*-win32-setup.exe' | sort -V | tail -n 1)"
    [ -n "$zip" ] && [ -n "$setup" ] ||
        die "no pelko_tstr-*-win32.zip and -win32-setup.exe in $package_dir: run scripts/ci_extra.sh cross first"
    rm -rf "$out/shipped" && mkdir -p "$out/shipped"
    unzip -q "$zip" -d "$out/shipped" || die "cannot unzip $zip"
    shipped="$(find "$out/shipped" -mindepth 1 -maxdepth 1 -type d | head -n 1)"
    for f in pelko_tstr.exe pelko_tstr.com README.txt LICENSE.txt; do
        [ -f "$shipped/$f" ] || die "$(basename "$zip") lacks $f"
    done
    file -b "$shipped/pelko_tstr.com" | grep -q 'Intel 80386' || die "$(basename "$zip"): pelko_tstr.com is not a 32-bit x86 program"

    # --- 2. builds -------------------------------------------------------------------
    build() {  # build <dir> <what> <targets> <cmake args...>; the logs stay in <dir>.*.log
        local dir="$1" what="$2" targets="$3"
        shift 3
        say "== Building $what in $dir"
        mkdir -p "$(dirname "$dir")"
        if ! cmake -S "$root" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1; then
            tail -n 30 "$dir.configure.log" >&2
            die "configure of $what failed (log: $dir.configure.log)"
        fi
        # shellcheck disable=SC2086  # the targets are split on purpose
        if ! ninja -C "$dir" -j "$jobs" $targets >"$dir.build.log" 2>&1; then
            grep -E 'error|FAILED' "$dir.build.log" | head -n 20 >&2
            die "build of $what failed (log: $dir.build.log)"
        fi
    }
    build "$out/win32" "the 32-bit Windows test suites" "${suites[*]} file_rules_file_system_test answer_box" \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DPELKO_BUILD_GUI=OFF -DPELKO_BUILD_TESTS=ON -DPELKO_BUILD_BENCH=OFF -DPELKO_BUILD_FUZZ=OFF \
        -DPELKO_GTEST_SOURCE_DIR="$gtest_src"
    if [ -n "${LINUX_PROGRAM:-}" ]; then
        linux_exe=$(readlink -f "$LINUX_PROGRAM")
        say "Linux reference: $linux_exe"
    else
        build "$out/linux" "the Linux reference program (no window)" pelko_tstr \
            -DCMAKE_BUILD_TYPE=Release -DPELKO_BUILD_GUI=OFF -DPELKO_BUILD_TESTS=OFF \
            -DPELKO_BUILD_BENCH=OFF -DPELKO_BUILD_FUZZ=OFF
        linux_exe="$out/linux/test_station/pelko_tstr"
    fi
    [ -x "$linux_exe" ] || die "no Linux reference program at $linux_exe"
    say "Prepared in $(elapsed) s"

    # --- into the namespace ----------------------------------------------------------
    say "Kernel $(uname -r): the i386 format is registered in a binfmt_misc of a private namespace"
    PELKO_W32_INSIDE=1 QEMU_I386="$qemu" SHIPPED="$shipped" SETUP="$setup" LINUX_EXE="$linux_exe" \
        PELKO_W32_STARTED="$started" exec unshare --user --map-root-user --mount --fork "$root/scripts/windows32_check.sh"
    die "cannot enter a private namespace (unshare --user --map-root-user --mount)"
fi

# --- inside the private namespace ---------------------------------------------------
mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc ||
    die "cannot mount binfmt_misc in a user namespace (needs Linux 6.7 or later; this is $(uname -r))"
# ELF, 32-bit, little-endian, version 1, executable or shared object, Intel
# 80386 (the ELF header's e_ident, e_type and e_machine). F: the kernel opens
# the emulator now, so it is found whatever the program's mount view.
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
printf '%s' ":pelko-i386:M::$magic:$mask:$QEMU_I386:F" >/proc/sys/fs/binfmt_misc/register ||
    die "cannot register the i386 format with binfmt_misc"
"$wine" --version >/dev/null 2>&1 || die "the 32-bit Wine loader does not start under $QEMU_I386"

shipped_exe="$SHIPPED/pelko_tstr.exe"
shipped_com="$SHIPPED/pelko_tstr.com"
linux_exe="$LINUX_EXE"

# --- Wine -----------------------------------------------------------------------
# A 32-bit prefix of our own, made once; no display: nothing can wait for a
# click, and Wine's Mono and Gecko installers are switched off.
export WINEPREFIX="$out/wineprefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
trap '"$wineserver" -k >/dev/null 2>&1' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    say "== Creating the 32-bit Wine prefix $WINEPREFIX"
    t0=$SECONDS
    timeout -k 10 600 "$wine" wineboot --init >"$out/wineboot.log" 2>&1 ||
        { tail -n 20 "$out/wineboot.log" >&2; die "wineboot failed or took over 10 minutes"; }
    "$wineserver" -w
    say "   made in $((SECONDS - t0)) s"
fi
grep -q '^#arch=win32' "$WINEPREFIX/system.reg" || die "$WINEPREFIX is not a 32-bit prefix"
cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" || die "cannot copy Wine's fonts into the prefix"
# Wine's null graphics driver: windows exist and draw into memory. The relay
# trace, when switched on, logs only the message-box functions (step 4).
box_functions="user32.MessageBoxA;user32.MessageBoxW;user32.MessageBoxExA;user32.MessageBoxExW"
box_functions+=";user32.MessageBoxIndirectA;user32.MessageBoxIndirectW;user32.MessageBoxTimeoutA;user32.MessageBoxTimeoutW"
{
    timeout -k 10 300 "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f &&
        timeout -k 10 300 "$wine" reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /d "$box_functions" /f
} >"$out/wine_reg.log" 2>&1 || { cat "$out/wine_reg.log" >&2; die "cannot set up the prefix's registry"; }
"$wineserver" -k >/dev/null 2>&1
"$wineserver" -w >/dev/null 2>&1

# run_win <seconds> <exe> <args...>: the exe under the 32-bit Wine, bounded in time.
run_win() {
    local seconds="$1"
    shift
    timeout -k 5 "$seconds" "$wine" "$@"
}
# win98_file_layer <folder>: the file layer under Wine set to Windows 98, in
# the prefix WINEPREFIX set so (section 7; its relay filter takes the file
# calls below). GetVersion then
# names the 9x family, so the replace of PTEST.LOG takes the 9x way (remove
# the old file, MoveFileA), which the Windows of the main prefix never takes.
# The layer's suite, told to expect the 9x family, runs both ways; then the
# shipped pelko_tstr.com writes PTEST.LOG with --log and a second run with
# another outcome replaces it, watched through Wine's relay trace of the file
# calls: DeleteFileA and MoveFileA of PTEST.LOG, never MoveFileExA.
win98_file_layer() {
    local dir="$1" t0=$SECONDS problems=() rc suite
    suite="$(find "$out/win32/tests" -name file_rules_file_system_test.exe -not -path '*/CMakeFiles/*' | head -n 1)"
    rm -rf "$dir" && mkdir -p "$dir"
    (
        [ -n "$suite" ] || exit 4
        (cd "$dir" && PELKO_EXPECT_WINDOWS_FAMILY=9x run_win 300 "$suite" >suite.log 2>&1) || exit 5
        (cd "$dir" && WINEDEBUG=-all,+relay run_win 300 "$shipped_com" --simulate --run --log >run1.txt 2>relay1.txt) ||
            exit 6
        cp "$dir/PTEST.LOG" "$dir/PTEST.LOG.1" 2>/dev/null || exit 6
        (cd "$dir" && WINEDEBUG=-all,+relay run_win 300 "$shipped_com" --simulate=fennock --run --log \
            >run2.txt 2>relay2.txt)
        [ $? -eq 1 ] || exit 7
        "$wineserver" -k >/dev/null 2>&1
        exit 0
    )
    rc=$?
    case $rc in
        0) ;;
        4) problems+=("file_rules_file_system_test.exe is not built") ;;
        5) problems+=("the file layer's suite failed under Windows 98:" "$(tr -d '\r' <"$dir/suite.log" | grep -E -A4 'Failure|FAILED' | head -n 12)") ;;
        6) problems+=("pelko_tstr.com --simulate --run --log under Windows 98 wrote no PTEST.LOG (exit or file; $dir)") ;;
        7) problems+=("pelko_tstr.com --simulate=fennock --run --log under Windows 98 did not end with status 1") ;;
        *) problems+=("ended with status $rc") ;;
    esac
    if [ $rc -eq 0 ]; then
        cmp -s "$dir/PTEST.LOG.1" "$dir/PTEST.LOG" && problems+=("the second run did not replace PTEST.LOG")
        tr -d '\r' <"$dir/PTEST.LOG" | grep -qx 'PELKO NOT detected' || problems+=("the replaced PTEST.LOG is not the second run's (a Fennock cable)")
        grep -q 'Call KERNEL32.DeleteFileA([0-9a-f]* "PTEST.LOG")' "$dir/relay2.txt" &&
            grep -q 'Call KERNEL32.MoveFileA([0-9a-f]* "PTEST.LOG[^"]*.new",[0-9a-f]* "PTEST.LOG")' "$dir/relay2.txt" ||
            problems+=("the second run did not replace PTEST.LOG the 9x way (DeleteFileA, MoveFileA; $dir/relay2.txt)")
        grep -q 'Call KERNEL32.MoveFileExA' "$dir/relay1.txt" "$dir/relay2.txt" &&
            problems+=("MoveFileExA was called under Windows 98")
    fi
    if [ ${#problems[@]} -eq 0 ]; then
        say "   ok   under Windows 98: the file layer's suite ($(tr -d '\r' <"$dir/suite.log" | sed -n 's/^\[  PASSED  \] \([0-9]*\).*/\1/p') passed), PTEST.LOG written, then replaced by DeleteFileA and MoveFileA ($((SECONDS - t0)) s)"
    else
        printf '        %s\n' "${problems[@]}"
        fail "the file layer under Windows 98 (files in $dir)"
    fi
}

t0=$SECONDS
run_win 300 "$shipped_com" --simulate --run >"$out/first_run.txt" 2>&1 ||
    { tail -n 20 "$out/first_run.txt"; fail "the shipped pelko_tstr.com --simulate --run failed"; }
say "Shipped pelko_tstr.com --simulate --run: $((SECONDS - t0)) s"

# --- 3. test suites ---------------------------------------------------------------
say "== 32-bit test suites under Wine (null graphics driver)"
for name in "${suites[@]}"; do
    exe="$(find "$out/win32/tests" -name "$name.exe" -not -path '*/CMakeFiles/*' | head -n 1)"
    if [ -z "$exe" ]; then
        fail "$name: not built"
        continue
    fi
    # The driver start-up's case over the real calls checks the family.
    PELKO_WINDOWS_FAMILY=nt twin_suite "$exe" "$out/win32/$name.wine.log" 600
done
say "   (suites: $(elapsed) s since the start)"


# --- 4. the shipped programs without the driver -----------------------------------------
say "== The shipped programs without the driver"
dir="$out/nodriver"
twin_without_driver "$dir" 300 "$shipped_com" "$shipped_exe"
say "== The shipped pelko_tstr.exe without console or standard streams"
twin_boxes "$out/boxes" 300 "$shipped_exe" "$shipped_com" "$out/win32/tools/answer_box.exe" "${twin_box_cases_few[@]}"

# --- 5. the same runs on Linux and on 32-bit Windows ---------------------------------------
say "== Simulated runs, Linux build against the shipped 32-bit program"
twin_compare_all "$shipped_com" 600
twin_command_line "$shipped_com" 300 "$dir"
# The 32-bit --help says what the 64-bit one says (the 64-bit check holds it
# to the options it accepts).
run_win 300 "$shipped_com" --help >"$out/help_w.txt" 2>&1
rc=$?
if [ $rc -ne 0 ] || ! grep -q -- '--simulate' <(twin_normal "$out/help_w.txt"); then
    fail "pelko_tstr.com --help: exit $rc, no option list"
else
    say "   ok   pelko_tstr.com --help (exit 0, $(twin_normal "$out/help_w.txt" | grep -c '^  --') options)"
fi

# --- 6. the shipped setup program ------------------------------------------------------------
# setup_install_run_uninstall: silent install, the installed programs (the
# zip's bytes) run, silent uninstall, nothing left; in the prefix WINEPREFIX.
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\PelkoBenchTest'
installed='C:\Program Files\Pelko bench test'
drive_c_files() { (cd "$WINEPREFIX" && find drive_c -path '*/Temp' -prune -o -print | LC_ALL=C sort); }
setup_install_run_uninstall() {
    local what="$1" dir="$2" t0=$SECONDS rc setup_problems=()
    local installed_unix="$WINEPREFIX/drive_c/Program Files/Pelko bench test"
    local menu_unix="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Pelko bench test"
    rm -rf "$dir" && mkdir -p "$dir"
    # What an earlier check that failed here may have left in the prefix.
    rm -rf "$installed_unix" "$menu_unix"
    run_win 120 reg delete "$uninstall_key" /f >/dev/null 2>&1
    drive_c_files >"$dir/before.txt"
    run_win 300 "$SETUP" /S >"$dir/install.log" 2>&1 || setup_problems+=("the setup ended with status $?")
    "$wineserver" -w
    for f in pelko_tstr.exe pelko_tstr.com README.txt LICENSE.txt uninstall.exe; do
        [ -f "$installed_unix/$f" ] || setup_problems+=("not installed: $f")
    done
    for f in pelko_tstr.exe pelko_tstr.com; do
        [ -f "$installed_unix/$f" ] && ! cmp -s "$installed_unix/$f" "$SHIPPED/$f" &&
            setup_problems+=("the installed $f is not the zip's")
    done
    [ -f "$menu_unix/Pelko Loopback Test.lnk" ] || setup_problems+=("no Start-menu entry")
    run_win 120 reg query "$uninstall_key" /v DisplayName 2>/dev/null | tr -d '\r' |
        grep -q 'Pelko bench test' || setup_problems+=("no entry in the list of installed programs")
    (cd "$dir" && run_win 300 "$installed\\pelko_tstr.com" --simulate --run --log >run.txt 2>&1)
    rc=$?
    [ $rc -eq 0 ] && tr -d '\r' <"$dir/run.txt" | grep -qx 'Loopback test complete' && [ -f "$dir/PTEST.LOG" ] ||
        setup_problems+=("the installed pelko_tstr.com --simulate --run --log: exit $rc")
    (cd "$dir" && run_win 300 "$installed\\pelko_tstr.exe" --simulate --autostart --grab window.png >grab.txt 2>&1)
    rc=$?
    [ $rc -eq 0 ] && [ -s "$dir/window.png" ] ||
        setup_problems+=("the installed window program with --autostart --grab: exit $rc")
    run_win 300 "$installed\\uninstall.exe" /S >"$dir/uninstall.log" 2>&1 || setup_problems+=("the uninstaller ended with status $?")
    "$wineserver" -w
    drive_c_files >"$dir/after.txt"
    if ! diff "$dir/before.txt" "$dir/after.txt" >"$dir/left.txt"; then
        setup_problems+=("left behind or changed on C: (< before, > after):" "$(head -n 10 "$dir/left.txt")")
    fi
    run_win 120 reg query "$uninstall_key" >/dev/null 2>&1 && setup_problems+=("still in the list of installed programs")
    if [ ${#setup_problems[@]} -eq 0 ]; then
        say "   ok   $(basename "$SETUP") $what: installed (files, Start menu, installed programs), ran, uninstalled, nothing left ($((SECONDS - t0)) s)"
    else
        printf '        %s\n' "${setup_problems[@]}"
        fail "the setup program $what (files in $dir)"
    fi
}

say "== The shipped 32-bit setup program (ANSI) under Windows XP: shortcuts, users, reinstalls, uninstall"
t0=$SECONDS
if WINE="$wine" REG_VIEW= "$root/scripts/windows_setup_check.sh" "$SETUP" >"$out/setup_check.txt" 2>&1; then
    cat "$out/setup_check.txt"
    say "        ($((SECONDS - t0)) s)"
else
    cat "$out/setup_check.txt"
    fail "scripts/windows_setup_check.sh on $(basename "$SETUP")"
fi
say "   (XP part: $(elapsed) s since the start)"

# --- 7. the Windows 98 setting --------------------------------------------------------------
say "== The Windows 98 setting: a second 32-bit prefix"
t98=$SECONDS
prefix_xp="$WINEPREFIX"
"$wineserver" -k >/dev/null 2>&1
"$wineserver" -w >/dev/null 2>&1
export WINEPREFIX="$out/wineprefix98"
# A copy of the XP prefix (fast, and the same fonts and drivers), set to
# win98 as winecfg /v win98 would: the Version value of Wine's own key.
# The relay filter adds the driver start-up's calls to the boxes'.
rm -rf "$WINEPREFIX" && cp -a "$prefix_xp" "$WINEPREFIX" || die "cannot copy the prefix to $WINEPREFIX"
driver_functions="kernel32.GetVersionExA;kernel32.GetSystemDirectoryA;kernel32.CreateFileA;kernel32.DeleteFileA"
# The replace of PTEST.LOG, watched by win98_file_layer.
file_functions="kernel32.MoveFileA;kernel32.MoveFileExA"
set_version() {
    run_win 120 reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d "$1" /f >"$out/wine_reg98.log" 2>&1 &&
        "$wineserver" -w || { cat "$out/wine_reg98.log" >&2; die "cannot set Wine's version to $1"; }
}
{
    run_win 120 reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /d "$box_functions;$driver_functions;$file_functions" /f
} >"$out/wine_reg98.log" 2>&1 || { cat "$out/wine_reg98.log" >&2; die "cannot set up the Windows 98 prefix"; }
set_version win98
say "   $WINEPREFIX, Version win98 ($((SECONDS - t98)) s)"

say "== The file layer under the Windows 98 setting"
win98_file_layer "$out/win98-files"

for name in "${suites_98[@]}"; do
    exe="$(find "$out/win32/tests" -name "$name.exe" -not -path '*/CMakeFiles/*' | head -n 1)"
    if [ -z "$exe" ]; then
        fail "$name (Windows 98): not built"
        continue
    fi
    PELKO_WINDOWS_FAMILY=9x twin_suite "$exe" "$out/win32/$name.wine98.log" 600
done

# The shipped window program's start-up under the 9x family: the window
# opens the driver as always, here as the VxD from the system directory
# (loaded with delete-on-close, unloaded by the same name), never the NT
# device, and no box; --grab ends it before any port is touched.
dir="$out/win98-startup"
rm -rf "$dir" && mkdir -p "$dir"
(cd "$dir" && WINEDEBUG=-all,+relay run_win 120 "$shipped_exe" --grab window.png >out.txt 2>relay.txt)
rc=$?
# One call a line as the program made it: the name and arguments, a string
# argument's pointer left out and its backslashes no longer doubled.
calls="$(grep -aE '^[0-9a-f]{4}:Call (KERNEL32|kernel32|USER32|user32)\.(GetVersionExA|GetSystemDirectoryA|CreateFileA|DeleteFileA|MessageBox[A-Za-z]*)\(' "$dir/relay.txt" |
    sed -E 's/^[0-9a-f]{4}:Call [A-Za-z0-9]+\.//; s/ ret=[0-9a-f]+$//; s/[0-9a-f]{8} "/"/g; s/\\\\/\\/g')"
printf '%s\n' "$calls" >"$dir/calls.txt"
system_dir="$(run_win 60 cmd /c 'echo %windir%' 2>/dev/null | tr -d '\r')\\system32"
vxd='\\.\'"$system_dir"'\ZEB_MOT.VXD'
startup_problems=()
[ $rc -eq 0 ] && [ -s "$dir/window.png" ] || startup_problems+=("pelko_tstr.exe --grab: exit $rc, no image")
grep -q '^GetSystemDirectoryA(' <<<"$calls" || startup_problems+=("no GetSystemDirectoryA: not the 9x branch")
grep -qiF "CreateFileA(\"$vxd\",00000000,00000000,00000000,00000000,04000000," <<<"$calls" ||
    startup_problems+=("the VxD $vxd was not opened with delete-on-close")
grep -qiF "DeleteFileA(\"$vxd\")" <<<"$calls" || startup_problems+=("the VxD was not unloaded by its name")
grep -qF '\\.\ZEB_MOT"' <<<"$calls" && startup_problems+=('the NT device \\.\ZEB_MOT was opened')
grep -q '^MessageBox' <<<"$calls" && startup_problems+=("a message box was shown")
if [ ${#startup_problems[@]} -eq 0 ]; then
    say "   ok   pelko_tstr.exe --grab under win98: the 9x branch of the driver start-up:"
    grep -E '^(GetSystemDirectoryA|CreateFileA|DeleteFileA)' <<<"$calls" | sed 's/^/          /'
else
    sed 's/^/   | /' "$dir/calls.txt" | head -n 12
    printf '        %s\n' "${startup_problems[@]}"
    fail "the window program's driver start-up under win98 (files in $dir)"
fi

say "== Simulated runs under the Windows 98 setting, Linux build against the shipped 32-bit program"
out_xp="$out"
out="$out/win98" && mkdir -p "$out"
twin_compare_all "$shipped_com" 600
twin_command_line "$shipped_com" 300 "$out_xp/nodriver"
out="$out_xp"

say "== The shipped setup program under the Windows 98 setting"
setup_install_run_uninstall "under win98" "$out/setup98"

# The setup refuses a Windows older than the program's oldest, naming it:
# 95 in the 9x family, NT 3.51 in the NT family. Not silent, so that its
# box comes, read and answered by answer_box; nothing may be installed.
build_version="$(run_win 60 "$shipped_com" --version 2>/dev/null | tr -d '\r' | sed -n 's/^pelko_tstr //p')"
for old in win95 nt351; do
    set_version "$old"
    dir="$out/refusal-$old"
    rm -rf "$dir" && mkdir -p "$dir"
    drive_c_files >"$dir/before.txt"
    (run_win 120 "$SETUP" >/dev/null 2>&1; echo $? >"$dir/rc.txt") &
    run_win 120 "$out/win32/tools/answer_box.exe" "Pelko bench test $build_version Setup" 100 >"$dir/box.raw" 2>"$dir/answer.txt"
    answered=$?
    wait
    "$wineserver" -w
    drive_c_files >"$dir/after.txt"
    text="$(tr -d '\r' <"$dir/box.raw")" rc="$(cat "$dir/rc.txt")"
    if [ $answered -eq 0 ] && [ "$rc" = 2 ] && grep -qF 'needs Windows 98 Second Edition or Windows NT 4.0' <<<"$text" &&
        cmp -s "$dir/before.txt" "$dir/after.txt"; then
        say "   ok   the setup under $old: exit 2, nothing installed, its box: $text"
    else
        say "   | box: ${text:-none} ($(cat "$dir/answer.txt"))"
        fail "the setup under $old: answered $answered, exit $rc, $(diff "$dir/before.txt" "$dir/after.txt" | wc -l) changes on C:"
    fi
done
# The oldest of the NT family it claims is taken: NT 4.0 installs silently.
set_version nt40
dir="$out/accept-nt40"
rm -rf "$dir" && mkdir -p "$dir"
run_win 300 "$SETUP" /S >"$dir/install.log" 2>&1
rc=$?
"$wineserver" -w
if [ $rc -eq 0 ] && [ -f "$WINEPREFIX/drive_c/Program Files/Pelko bench test/pelko_tstr.exe" ]; then
    run_win 300 "$installed\\uninstall.exe" /S >"$dir/uninstall.log" 2>&1
    "$wineserver" -w
    say "   ok   the setup under nt40: installed (exit 0), uninstalled"
else
    fail "the setup under nt40: exit $rc, $(ls "$WINEPREFIX/drive_c/Program Files/Pelko bench test" 2>&1 | head -n 3 | tr '\n' ' ')"
fi
set_version win98
say "   (Windows 98 part: $((SECONDS - t98)) s)"
export WINEPREFIX="$prefix_xp"

# --- result -----------------------------------------------------------------------
say ""
if [ ${#failures[@]} -eq 0 ]; then
    say "32-bit Windows check passed in $(elapsed) s: ${#suites[@]} suites and the shipped programs under 32-bit Wine (qemu-i386), ${#twin_cases[@]} simulated runs the same as on Linux, the shipped setup program; under the Windows 98 setting ${#suites_98[@]} suites, the 9x driver start-up, the ${#twin_cases[@]} runs, the setup, and its refusal of win95 and nt351."
    exit 0
fi
say "32-bit Windows check FAILED (${#failures[@]} problems, $(elapsed) s):"
printf '  %s\n' "${failures[@]}"
exit 1
