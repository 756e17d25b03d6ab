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
# records apart). The week's files (ST4's given twice) and the bench's go
# into a line database of their own (a PostgreSQL server as in
# scripts/line_check.sh: scripts/line_pg.sh) by --upload, and every view with
# a --summary counterpart must equal --summary of the same files, with
# pelko.day_starts unset against days from midnight and set against the
# week's --day-starts: per step and its stations with the simulated STARTs,
# the rolled throughput yield, per station, day, speed and station and day
# (pelko_groups, with the simulated STARTs of the page's tables), operators,
# causes and station faults, failure kinds, scan times per speed and per
# station and day with the drift judgement, units that never passed, the
# gap, and each record stored once. The page --summary-html writes is opened in headless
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

scripts/install_deps.sh faketime postgresql libpq-dev chromium python3 >/dev/null

prog=${PELKO_TSTR:-$repo/build/default/test_station/pelko_tstr}
if [[ ! -x $prog ]]; then
    export CCACHE_NOHASHDIR=1 CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR=$repo
    cmake --preset default >/dev/null
    cmake --build --preset default -- -j2 pelko_tstr >/dev/null
fi

work=$(mktemp -d /tmp/pelko_week.XXXXXX)
# shellcheck source=scripts/line_pg.sh
source scripts/line_pg.sh
# The server starts while the week runs.
(pg_init && pg_start && "${psql[@]}" -f packaging/sql/pelko_records.sql) >"$work/pg_setup.log" 2>&1 &
pg_setup=$!
trap 'wait "$pg_setup" 2>/dev/null; pg_cleanup; rm -rf "$work"' EXIT

python3 scripts/line_week.py "$prog" "$work/records" --page "$work/summary.html"

# --- the week in the line database ---------------------------------------------------
wait "$pg_setup" || { echo "line week: FAIL: the PostgreSQL server did not start:"; cat "$work/pg_setup.log"; exit 1; }
files=("$work"/records/ST{1,2,3,4}.jsonl "$work/records/ST4.jsonl" "$work/records/bench.jsonl")
"$prog" --upload "${files[@]}" --database "host=$work dbname=postgres user=pelko" >"$work/upload.txt" 2>&1 ||
    { echo "line week: FAIL: --upload:"; cat "$work/upload.txt"; exit 1; }
already=$(sed -n 's/^pelko_tstr: --upload: [0-9]* records stored, \([0-9]*\) already in the line database$/\1/p' "$work/upload.txt")
[[ -n $already ]] || { echo "line week: FAIL: --upload said: $(cat "$work/upload.txt")"; exit 1; }
views() {  # DAY_STARTS NO_SIMULATED
    "${psql[@]}" -A -t -F $'\t' <<SQL
set pelko.day_starts = '$1';
set pelko.no_simulated = '$2';
select 'step', step, '', starts, clean_starts, units, first_pass, final_pass, retests, simulated from pelko_steps;
select 'step', step, name, starts, clean_starts, units, first_pass, final_pass, retests, simulated
    from pelko_yields where grouping = 'station';
select 'rty', steps, rolled_throughput_yield from pelko_rty;
select 'group', grouping, name, starts, units, first_pass, final_pass, retests, simulated from pelko_groups;
select 'operator', coalesce(operator, '(none)'), starts, units, retests from pelko_operators;
select 'cause', station_fault, cause, kind, starts, units from pelko_causes;
select 'pareto', kind, starts from pelko_pareto;
select 'scan', speed, scans, min, p50, p90, p99, max from pelko_scan_times;
select 'drift', station, day, scans, p50, p90, earlier_days, mean_before, sd_before, drift from pelko_drift;
select 'never', unit, starts, last_kind from pelko_never_passed;
select 'gap', station, missing, after, before from pelko_gaps;
select 'records', count(*), count(distinct id), count(*) filter (where is_start), count(*) filter (where not is_start)
    from pelko_records;
select 'simulated', sum(simulated) from pelko_read;
SQL
}
# The views unset (days from midnight), by the week's day start, and by it
# without the simulated STARTs, after the SQL file is run a second time over
# the stored records.
"${psql[@]}" -f packaging/sql/pelko_records.sql
views "" "" >"$work/views_midnight.tsv"
views "$(cat "$work/records/day_starts")" "" >"$work/views_day-starts.tsv"
views "$(cat "$work/records/day_starts")" on >"$work/views_no-simulated.tsv"
for name in midnight day-starts no-simulated; do
    python3 scripts/line_week.py --db "$work/views_$name.tsv" "$work/records" "$already" "$name"
done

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
