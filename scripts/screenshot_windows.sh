#!/usr/bin/env bash
# Takes docs/window-windows.png and docs/window-windows-150.png: the Windows
# window (the 64-bit build, under wine64 on its null graphics driver, no
# display needed) after one START on the simulated controller at the pace of
# a real port (1000 ns per access), so that the scan times are those of
# hardware; first at 96 dpi, then at 144 dpi (150 %), the resolution set in
# the Wine prefix's registry as Windows keeps it (HKCU\Control Panel\Desktop,
# LogPixels) and put back to 96 afterwards. The window saves its own client
# area (--grab) and quits.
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
timeout -k 10 120 "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f >/dev/null 2>&1
"$wineserver" -k >/dev/null 2>&1 || true
"$wineserver" -w >/dev/null 2>&1 || true

# dpi <N>: the screen's resolution as the program will read it; Wine reads
# the setting when its server starts.
dpi() {
    timeout -k 10 120 "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f \
        >/dev/null 2>&1
    "$wineserver" -k >/dev/null 2>&1 || true
    "$wineserver" -w >/dev/null 2>&1 || true
}
trap 'dpi 96' EXIT

cd "$root"
for shot in 96:docs/window-windows.png 144:docs/window-windows-150.png; do
    dpi "${shot%%:*}"
    timeout -k 5 120 "$wine" "$build_dir/test_station/pelko_tstr.exe" --simulate --sim-access-ns 1000 \
        --autostart --grab "${shot#*:}"
    echo "Saved ${shot#*:} (${shot%%:*} dpi)"
done
