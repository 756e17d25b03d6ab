#!/usr/bin/env bash
# Takes docs/window-windows-frame.png and docs/window-windows-frame-150.png:
# the Windows window with its frame, title and icon as a desktop shows them
# (the 64-bit build under wine64, Wine's X11 driver, Xvfb and openbox), after
# one START on the simulated controller; at 96 dpi, then at 144 dpi (150 %),
# the resolution set in the Wine prefix's registry as Windows keeps it. The
# images of scripts/screenshot_windows.sh are the window's client area only.
#
# Uses the Wine prefix of scripts/windows_check.sh and the program that
# scripts/screenshot_windows.sh builds (BUILD_DIR, default
# build/mingw64-package); run that script first. Installs what is missing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build/mingw64-package}"
program="$build_dir/test_station/pelko_tstr.exe"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
"$root/scripts/install_deps.sh" xvfb openbox xdotool x11-utils imagemagick >/dev/null
[ -x "$program" ] || { echo "screenshot_windows_frame: no $program (run scripts/screenshot_windows.sh first)" >&2; exit 1; }

export WINEPREFIX="${WINEPREFIX:-$root/build/windows-check/wineprefix}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work="$(mktemp -d)"
pids=()
finish() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    "$wineserver" -k >/dev/null 2>&1 || true
    timeout -k 10 60 "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1 || true
    timeout -k 10 60 "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f >/dev/null 2>&1 || true
    "$wineserver" -k >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap finish EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do xdotool get_num_desktops >/dev/null 2>&1 && break; sleep 0.1; done
timeout -k 10 60 "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d x11 /f >/dev/null 2>&1

cd "$root"
for shot in 96:docs/window-windows-frame.png 144:docs/window-windows-frame-150.png; do
    timeout -k 10 60 "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "${shot%%:*}" /f \
        >/dev/null 2>&1
    "$wineserver" -k >/dev/null 2>&1 || true
    "$wineserver" -w >/dev/null 2>&1 || true
    "$wine" "$program" --simulate --sim-access-ns 1000 --autostart >/dev/null 2>&1 &
    run=$!
    window="$(timeout 60 xdotool search --sync --onlyvisible --name '^Pelko' | head -n 1)"
    [ -n "$window" ] || { echo "screenshot_windows_frame: the window did not appear" >&2; exit 1; }
    # The START of --autostart ends within seconds at the simulated pace.
    sleep 8
    # The frame: the program's window's ancestor just below the root window.
    frame="$window"
    root_id="$(xwininfo -root | sed -n 's/^xwininfo: Window id: \(0x[0-9a-f]*\).*/\1/p')"
    for _ in 1 2 3 4; do
        parent="$(xwininfo -id "$frame" -tree | sed -n 's/^  Parent window id: \(0x[0-9a-f]*\).*/\1/p')"
        [ -z "$parent" ] || [ "$parent" = "$root_id" ] && break
        frame="$parent"
    done
    import -window "$frame" "${shot#*:}"
    echo "Saved ${shot#*:} (${shot%%:*} dpi, frame $frame)"
    kill "$run" 2>/dev/null || true
    "$wineserver" -k >/dev/null 2>&1 || true
    wait "$run" 2>/dev/null || true
done
