#!/usr/bin/env bash
# Takes docs/window-windows.png and docs/window-windows-150.png: the Windows
# window (the 64-bit build, under wine64) as a person sees it, with its frame:
# title bar, the program's icon and the close button, drawn by the openbox
# window manager on an Xvfb screen through Wine's X11 driver. Each shot is of
# the window after one START on the simulated controller at the pace of a
# real port (1000 ns per access), so that the scan times are those of
# hardware; first at 96 dpi, then at 144 dpi (150 %), the resolution set for
# the X screen and in the Wine prefix's registry as Windows keeps it
# (HKCU\Control Panel\Desktop, LogPixels), put back to 96 afterwards.
# The START has ended when its report line is written; the frame is then
# saved with ImageMagick's import and the window closed with Alt+F4.
#
# Uses the Wine prefix of scripts/windows_check.sh (build/windows-check/
# wineprefix), made here when it is missing, and builds the program in
# BUILD_DIR (default build/mingw64-package). Installs what is missing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build/mingw64-package}"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

missing=()
command -v x86_64-w64-mingw32-g++ >/dev/null || missing+=(g++-mingw-w64-x86-64)
[ -x "$wine" ] || missing+=(wine64)
[ -f /usr/share/wine/fonts/sserife.fon ] || missing+=(fonts-wine)
command -v Xvfb >/dev/null || missing+=(xvfb)
command -v openbox >/dev/null || missing+=(openbox)
command -v xdotool >/dev/null || missing+=(xdotool)
command -v import >/dev/null || missing+=(imagemagick)
command -v ninja >/dev/null || missing+=(ninja-build)
if [ ${#missing[@]} -gt 0 ]; then
    runner=()
    [ "$(id -u)" -ne 0 ] && runner=(sudo)
    "${runner[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq
    "${runner[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
        --no-install-recommends "${missing[@]}"
fi

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DPELKO_BUILD_GUI=OFF -DPELKO_BUILD_TESTS=OFF >/dev/null
fi
ninja -C "$build_dir" -j "${JOBS:-2}" pelko_tstr >/dev/null

export WINEPREFIX="${WINEPREFIX:-$root/build/windows-check/wineprefix}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$(dirname "$WINEPREFIX")"
[ -f "$WINEPREFIX/system.reg" ] || timeout -k 10 180 "$wine" wineboot --init >/dev/null 2>&1
cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
# Wine's X11 driver (windows_check.sh may have left the null one set).
timeout -k 10 120 "$wine" reg delete 'HKCU\Software\Wine\Drivers' /v Graphics /f >/dev/null 2>&1 || true

# dpi <N>: the screen's resolution as the program will read it; Wine reads
# the setting when its server starts.
dpi() {
    timeout -k 10 120 "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f \
        >/dev/null 2>&1
    "$wineserver" -k >/dev/null 2>&1 || true
    "$wineserver" -w >/dev/null 2>&1 || true
}
work="$(mktemp -d)"
x_pids=()
stop_x() {
    [ ${#x_pids[@]} -eq 0 ] || kill "${x_pids[@]}" >/dev/null 2>&1 || true
    x_pids=()
}
trap 'stop_x; dpi 96; rm -rf "$work"' EXIT
die() { printf 'screenshot_windows: %s\n' "$*" >&2; exit 1; }

# shot <dpi> <file>: one framed shot on a fresh X screen.
shot() {
    local dots="$1" file="$2" run="$work/$1" id
    mkdir -p "$run"
    dpi "$dots"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi "$dots" -nolisten tcp 3>"$run/display" >"$run/xvfb.log" 2>&1 &
    x_pids+=($!)
    for _ in $(seq 100); do [ -s "$run/display" ] && break; sleep 0.1; done
    [ -s "$run/display" ] || die "Xvfb did not start (log: $run/xvfb.log)"
    export DISPLAY=":$(head -n 1 "$run/display")"
    openbox --sm-disable >"$run/openbox.log" 2>&1 &
    x_pids+=($!)
    for _ in $(seq 100); do xdotool get_num_desktops >/dev/null 2>&1 && break; sleep 0.1; done
    (cd "$run" && timeout -k 5 300 "$wine" "$build_dir/test_station/pelko_tstr.exe" --simulate --sim-access-ns 1000 \
        --autostart --report report.jsonl >out.txt 2>err.txt; echo $? >rc) &
    id="$(timeout 120 xdotool search --sync --onlyvisible --name '^\[SIM\] PELKO Loopback Test' 2>/dev/null | head -n 1)"
    [ -n "$id" ] || die "no window at $dots dpi (log: $run/err.txt)"
    for _ in $(seq 1200); do [ -s "$run/report.jsonl" ] && break; sleep 0.1; done
    [ -s "$run/report.jsonl" ] || die "the START did not end within 2 minutes at $dots dpi"
    xdotool mousemove 0 0  # no pointer over the window
    sleep 1                # the results are drawn after the report line
    import -window "$id" -frame "$root/$file" || die "import could not save $file"
    xdotool windowactivate --sync "$id" key alt+F4
    for _ in $(seq 300); do [ -s "$run/rc" ] && break; sleep 0.1; done
    [ "$(cat "$run/rc" 2>/dev/null)" = 0 ] || die "the program did not end with status 0 after Alt+F4 at $dots dpi"
    stop_x
    unset DISPLAY
    echo "Saved $file ($dots dpi, $(identify -format '%wx%h' "$root/$file") with its frame)"
}
shot 96 docs/window-windows.png
shot 144 docs/window-windows-150.png
