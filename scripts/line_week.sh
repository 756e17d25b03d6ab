#!/bin/bash
# A scripted week of a line, run with the real program and checked against
# its own plan.
#
# Four stations (ST1 to ST3 test, ST4 burns in and audits; ST4 in another
# time zone), three operators, a night shift past midnight, daily
# self-checks, retests at the same and at other stations, units that never
# pass, station faults (a Fennock cable, nothing found, a port not in EPP
# mode) and a scan time that drifts at ST2 on the last day: every START is one
# run of pelko_tstr --simulate=SCENARIO --run, its day and clock set with
# faketime (whose per-call clock step also sets each scan's time). Then
# scripts/line_week.py compares --summary with the figures it works out from
# the plan alone (per step and station, rolled throughput yield, operators,
# stations, days by --day-starts, speeds, causes, station faults, drift, the
# gap of a record cut out, duplicates, the selection options and simulated
# records apart), and the page --summary-html writes is opened in headless
# Chromium 1280 px wide: its charts and tables must be in the DOM, its totals
# and step table must hold the plan's figures, and it must make no network
# request.
# Usage: scripts/line_week.sh [--picture]   (--picture: the screenshot is
# docs/summary.png; otherwise it stays in the scratch folder)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
picture=0
[[ "${1:-}" == "--picture" ]] && picture=1
start_seconds=$SECONDS

scripts/install_deps.sh faketime chromium python3 >/dev/null

prog=${PELKO_TSTR:-$repo/build/default/test_station/pelko_tstr}
if [[ ! -x $prog ]]; then
    export CCACHE_NOHASHDIR=1 CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR=$repo
    cmake --preset default >/dev/null
    cmake --build --preset default -- -j2 pelko_tstr >/dev/null
fi

work=$(mktemp -d /tmp/pelko_week.XXXXXX)
trap 'rm -rf "$work"' EXIT

python3 scripts/line_week.py "$prog" "$work/records" --page "$work/summary.html"

# --- the page in a browser, 1280 px wide --------------------------------------------
shot=$work/summary.png
((picture)) && shot=$repo/docs/summary.png
mkdir -p "$work/chromium-profile"
flags=(--headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking
    --disable-component-update --disable-sync --user-data-dir="$work/chromium-profile" --proxy-server=127.0.0.1:9
    --log-net-log="$work/net.json" --window-size=1280,3000 --hide-scrollbars)
chromium "${flags[@]}" --dump-dom "file://$work/summary.html" >"$work/dom.html" 2>/dev/null
chromium "${flags[@]}" --screenshot="$shot" "file://$work/summary.html" >/dev/null 2>&1
for id in chart-yield chart-drift chart-pareto chart-scan steps station-trend operators drift unit-causes \
    station-faults never-passed; do
    grep -q "id=\"$id\"" "$work/dom.html" || { echo "line week: FAIL: the browser's DOM has no #$id"; exit 1; }
done
python3 scripts/line_week.py --dom "$work/dom.html" "$work/records"
bars=$(grep -o '<rect class="bar"' "$work/dom.html" | wc -l)
values=$(grep -o '<text class="value"' "$work/dom.html" | wc -l)
# The browser's own traffic goes to a dead proxy; a request of the page
# carries the page's file:// origin in its isolation key.
python3 - "$work/net.json" <<'PY' || exit 1
import json, sys
events = json.load(open(sys.argv[1]))["events"]
page = sorted({e["params"]["url"] for e in events
               if "url" in e.get("params", {}) and not e["params"]["url"].startswith(("file:", "data:"))
               and "file://" in e["params"].get("network_isolation_key", "")})
for url in page:
    print("line week: FAIL: the page requested", url)
sys.exit(1 if page else 0)
PY
[[ -s $shot ]] || { echo "line week: FAIL: no screenshot"; exit 1; }
echo "line week: Chromium rendered the page at 1280 px: 4 charts, $bars bars, $values value labels, no network request; screenshot $shot"
echo "line week: passed in $((SECONDS - start_seconds)) s"
