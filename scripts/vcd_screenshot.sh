#!/usr/bin/env bash
# Takes docs/vcd_scan.png: GTKWave on a virtual X display (Xvfb) showing the
# port's pins and the decoded controller writes at the start of the first
# scan of a simulated START (speed 0, the EPP path), from --vcd with
# --vcd-vectors (the buses; the default dump has single-bit wires only).
# Installs gtkwave, Xvfb, xauth, xdotool, x11-apps (xwd) and netpbm if missing.
# The program is built in build/default unless BUILD_DIR names another build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_deps.sh gtkwave xvfb xauth xdotool x11-apps netpbm

build_dir=${BUILD_DIR:-build/default}
if [ -z "${BUILD_DIR:-}" ]; then
    cmake --preset default >/dev/null
fi
cmake --build "$build_dir" --target pelko_tstr -- -j2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build_dir/test_station/pelko_tstr" --simulate --run --vcd "$work/scan.vcd" --vcd-vectors >/dev/null

# Accesses 15 to 75 at 1 us each: the TAP move into Shift-DR and the first
# data bytes, each an EPP write followed by a two-nibble read.
cat >"$work/view.tcl" <<'TCL'
gtkwave::addSignalsFromList {lpt.D[7:0] lpt.nStrobe lpt.nAutoFd lpt.nInit lpt.nSelectIn lpt.Busy lpt.nAck lpt.PError lpt.Select lpt.nFault}
gtkwave::addSignalsFromList {pelko.sel_command pelko.sel_data pelko.sel_tap_move pelko.nibble_read pelko.epp_write pelko.strobe pelko.command[7:0] pelko.data[7:0] pelko.tap_move[7:0]}
gtkwave::setZoomRangeTimes 15000 75000
TCL

mkdir -p docs
cat >"$work/shoot.sh" <<'SH'
#!/usr/bin/env bash
set -euo pipefail
gtkwave -S "$1/view.tcl" "$1/scan.vcd" >"$1/gtkwave.log" 2>&1 &
pid=$!
for _ in $(seq 1 60); do
    win=$(xdotool search --onlyvisible --name 'GTKWave' 2>/dev/null | head -n 1 || true)
    [ -n "$win" ] && break
    sleep 0.5
done
[ -n "${win:-}" ] || { echo "GTKWave did not open a window" >&2; kill "$pid"; exit 1; }
xdotool windowmove "$win" 0 0 windowsize "$win" 1200 640
sleep 3
xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$2"
kill "$pid"
SH
chmod +x "$work/shoot.sh"
xvfb-run -a -s "-screen 0 1200x640x24 -dpi 96" "$work/shoot.sh" "$work" docs/vcd_scan.png
echo "Saved docs/vcd_scan.png"
