#!/usr/bin/env bash
# Takes docs/pulseview_scan.png: PulseView on a virtual X display (Xvfb)
# showing the default --vcd waveform of one simulated START (speed 0): the
# ten scans as bands on the data and control lines. Installs pulseview, xvfb
# and imagemagick if missing. The program is built in build/default unless
# BUILD_DIR names another build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_deps.sh pulseview xvfb imagemagick

build_dir=${BUILD_DIR:-build/default}
if [ -z "${BUILD_DIR:-}" ]; then
    cmake --preset default >/dev/null
    cmake --build "$build_dir" --target pelko_tstr -- -j2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build_dir/test_station/pelko_tstr" --simulate --run --vcd "$work/scan.vcd" >/dev/null 2>&1

cat >"$work/shoot.sh" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
pulseview -i "$1/scan.vcd" -I vcd >"$1/pulseview.log" 2>&1 &
pid=$!
sleep 25  # loading and drawing 400,125 samples
import -window root "$1/screen.png"
kill "$pid"
INNER
chmod +x "$work/shoot.sh"
xvfb-run -a -s "-screen 0 1400x800x24" "$work/shoot.sh" "$work"
mkdir -p docs
convert "$work/screen.png" -crop 1000x720+0+0 +repage docs/pulseview_scan.png
echo "Saved docs/pulseview_scan.png"
