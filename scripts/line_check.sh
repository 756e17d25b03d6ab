#!/bin/bash
# A scripted day of a simulated production line, checked three ways.
#
# Three stations test 200 units with the real program (--simulate=SCENARIO
# --run), each unit clean, failing then passing on a retest, or never passing,
# as a plan drawn with a fixed seed says. Then:
#   1. pelko_tstr --summary over the three stations' reports gives the figures
#      the plan put in (STARTs, units, first-pass and final yield, retests per
#      station, the failure kinds, the units that never passed);
#   2. a real PostgreSQL server (its own user, a scratch folder, a Unix socket
#      only) loads the reports with packaging/sql/pelko_records.sql and its
#      views agree with --summary number for number;
#   3. --summary-html's page opens in headless Chromium: the charts are in its
#      DOM, it made no network request, and its screenshot is docs/summary.png
#      (with --picture; otherwise in the scratch folder).
# Usage: scripts/line_check.sh [--picture]   (as root or a user who may run
# PostgreSQL's server; installs postgresql and chromium when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
picture=0
[[ "${1:-}" == "--picture" ]] && picture=1
start_seconds=$SECONDS

scripts/install_deps.sh postgresql chromium python3 >/dev/null

prog=${PELKO_TSTR:-$repo/build/default/test_station/pelko_tstr}
if [[ ! -x $prog ]]; then
    export CCACHE_NOHASHDIR=1 CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR=$repo
    cmake --preset default >/dev/null
    cmake --build --preset default -- -j2 pelko_tstr >/dev/null
fi
pgbin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)

work=$(mktemp -d /tmp/pelko_line.XXXXXX)
chmod 755 "$work"
pg_user=$(id -un)
if [[ $(id -u) == 0 ]]; then pg_user=postgres; fi
as_pg() { if [[ $(id -u) == 0 ]]; then runuser -u "$pg_user" -- "$@"; else "$@"; fi; }
cleanup() {
    [[ -f $work/db/postmaster.pid ]] && as_pg "$pgbin/pg_ctl" -D "$work/db" -m immediate stop >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

# --- the plan and the runs ----------------------------------------------------
python3 - "$work" <<'PY'
import json, random, sys
work = sys.argv[1]
rng = random.Random(27)
stations = ["line-1", "line-2", "line-3"]
failures = [("timeout-timed:3", "time-out"), ("stuck:0", "wrong bytes"), ("empty", "nothing found")]
plan = []   # per station: list of (unit, scenario, speed, kind or None)
for i in range(1, 201):
    unit = f"PK-{i:04d}"
    station = stations[(i - 1) % 3]
    speed = rng.choice([0, 3, 5])
    r = rng.random()
    fails = 0 if r < 0.70 else 1 if r < 0.85 else 2 if r < 0.90 else -1
    runs = []
    if fails == -1:          # never passes: one or two failing STARTs
        for _ in range(rng.choice([1, 2])):
            runs.append(rng.choice(failures))
    else:
        for _ in range(fails):
            runs.append(rng.choice(failures))
        runs.append(("healthy", None))
    for scenario, kind in runs:
        plan.append({"station": station, "unit": unit, "scenario": scenario, "speed": speed, "kind": kind})
json.dump(plan, open(f"{work}/plan.json", "w"))
for s in stations:
    with open(f"{work}/{s}.plan", "w") as f:
        for p in plan:
            if p["station"] == s:
                f.write(f'{p["unit"]} {p["scenario"]} {p["speed"]}\n')
PY

# Whether the program writes the unit and the station itself; if not, they
# are added to each record here, after the program wrote it.
"$prog" --help >"$work/help.txt"
if grep -q -- '--unit ID' "$work/help.txt"; then own_ids=1; else own_ids=0; fi
run_station() {
    local station=$1 report=$work/$1.jsonl unit scenario speed
    while read -r unit scenario speed; do
        if ((own_ids)); then
            "$prog" --simulate="$scenario" --run --speed "$speed" --unit "$unit" --station "$station" \
                --operator "line check" --report "$report" >/dev/null 2>&1 || true
        else
            "$prog" --simulate="$scenario" --run --speed "$speed" --report "$report.plain" >/dev/null 2>&1 || true
        fi
    done <"$work/$station.plan"
    if ((!own_ids)); then
        # The n-th record is the n-th START of the station's plan.
        python3 -c 'import json,sys
plan = [l.split()[0] for l in open(sys.argv[2])]
records = [json.loads(l) for l in open(sys.argv[1])]
assert len(plan) == len(records), (len(plan), len(records))
with open(sys.argv[4], "w") as out:
    for unit, r in zip(plan, records):
        o = {}
        for k, v in r.items():
            o[k] = v
            if k == "host":
                o["unit"], o["station"], o["operator"] = unit, sys.argv[3], "line check"
        out.write(json.dumps(o, separators=(",", ":")) + "\n")' "$report.plain" "$work/$station.plan" "$station" "$report"
    fi
}
runs_started=$SECONDS
for s in line-1 line-2 line-3; do run_station "$s" & done
wait
echo "line check: $(cat "$work"/line-*.jsonl | wc -l) STARTs at three stations in $((SECONDS - runs_started)) s" \
     "(unit and station $( ((own_ids)) && echo 'written by the program' || echo 'added to the records by this script'))"

# Lines that a reader must skip or take with care, at the end of line-3's
# report: a cut-short record, a wrong type, a record of no unit whose texts
# hold backslashes and quotes (which \copy's text format would mangle).
{
    printf '%s\n' '{"time":"2026-12-15T10:00:00+00:00","host":"x","speed":0,"clean":fal'
    printf '%s\n' '{"time":"2026-12-15T10:00:00+00:00","host":"x","speed":0,"clean":"no","kind":"clean"}'
    printf '%s\n' '{"time":"2026-12-15T10:00:01+00:00","host":"x","station":"line-3","unit":null,"speed":0,"clean":false,"kind":"odd \\ \"kind\" \\\\n","iterations":[]}'
} >>"$work/line-3.jsonl"

# --- --summary ----------------------------------------------------------------
reports=("$work/line-1.jsonl" "$work/line-2.jsonl" "$work/line-3.jsonl")
"$prog" --summary "${reports[@]}" --summary-html "$work/summary.html" >"$work/summary.txt" 2>"$work/summary.err"
python3 - "$work" <<'PY'
import json, sys, collections
work = sys.argv[1]
plan = json.load(open(f"{work}/plan.json"))
text = open(f"{work}/summary.txt").read().splitlines()
err = open(f"{work}/summary.err").read()

def section(title):
    i = next(n for n, l in enumerate(text) if l.startswith(title))
    rows = []
    for l in text[i + 2:]:
        if not l.strip():
            break
        rows.append(l)
    return rows

def groups(title):
    out = {}
    for l in section(title):
        f = l.split(None, 7)
        out[f[7]] = {"starts": int(f[0]), "units": int(f[1]), "first_pass": int(f[2]),
                     "final_pass": int(f[4]), "retests": int(f[6])}
    return out

summary = {"station": groups("Per station:"), "day": groups("Per day:"), "speed": groups("Per speed:")}
summary["pareto"] = {l.split(None, 3)[3]: int(l.split()[0]) for l in section("Failure kinds")}
summary["scan"] = {l.split()[0]: [float(x) for x in l.split()[1:]] for l in section("Scan time per speed")}
never = [l for l in text[next(n for n, l in enumerate(text) if l.startswith("Units that never passed")) + 1:] if l.strip()]
summary["never"] = sorted(l.split()[1] for l in never)
head = text[0]
json.dump(summary, open(f"{work}/summary.json", "w"))

# What the plan put in.
faults = []
def expect(what, got, want):
    if got != want:
        faults.append(f"{what}: --summary says {got}, the plan put in {want}")
by_unit = collections.OrderedDict()
for p in plan:
    by_unit.setdefault(p["unit"], []).append(p)
for station in ["line-1", "line-2", "line-3"]:
    units = [u for u, runs in by_unit.items() if runs[0]["station"] == station]
    starts = sum(len(by_unit[u]) for u in units)
    first = sum(1 for u in units if by_unit[u][0]["kind"] is None)
    final = sum(1 for u in units if by_unit[u][-1]["kind"] is None)
    extra = 1 if station == "line-3" else 0   # the record of no unit
    got = summary["station"].get(station, {})
    expect(f"{station} STARTs", got.get("starts"), starts + extra)
    expect(f"{station} units", got.get("units"), len(units))
    expect(f"{station} first pass", got.get("first_pass"), first)
    expect(f"{station} final pass", got.get("final_pass"), final)
    expect(f"{station} retests", got.get("retests"), starts - len(units))
kinds = collections.Counter(p["kind"] for p in plan if p["kind"])
kinds['odd \\ "kind" \\\\n'] += 1
expect("failure kinds", summary["pareto"], dict(kinds))
expect("units that never passed", summary["never"],
       sorted(u for u, runs in by_unit.items() if all(r["kind"] for r in runs)))
expect("bad lines", "2 bad lines skipped" in head, True)
expect("bad lines told", [l.split(": ", 1)[0].rsplit(":", 1)[1] for l in err.splitlines()],
       [str(sum(1 for p in plan if p["station"] == "line-3") + 1), str(sum(1 for p in plan if p["station"] == "line-3") + 2)])
for f in faults:
    print("line check: FAIL:", f)
if faults:
    sys.exit(1)
total = len(plan)
print(f"line check: --summary matches the plan: {total + 1} STARTs, {len(by_unit)} units, "
      f"{sum(1 for r in by_unit.values() if r[0]['kind'] is None)} first pass, "
      f"{sum(1 for r in by_unit.values() if r[-1]['kind'] is None)} final, {total - len(by_unit)} retests, "
      f"{sum(kinds.values())} failed STARTs in {len(kinds)} kinds")
PY

# --- PostgreSQL -----------------------------------------------------------------
chown "$pg_user" "$work"
as_pg "$pgbin/initdb" -D "$work/db" -A trust -U pelko -E UTF8 --locale=C.UTF-8 >/dev/null
as_pg "$pgbin/pg_ctl" -D "$work/db" -l "$work/db.log" -w \
    -o "-k $work -c listen_addresses='' -c fsync=off" start >/dev/null
psql=(psql -X -q -v ON_ERROR_STOP=1 -h "$work" -U pelko -d postgres)
"${psql[@]}" -f packaging/sql/pelko_records.sql
for r in "${reports[@]}"; do
    "${psql[@]}" -c "\\copy pelko_staging(line) from '$r' with (format csv, delimiter E'\\x1f', quote E'\\x1e')" \
        -c "select pelko_load('$(basename "$r")')" >/dev/null
done
"${psql[@]}" -A -t -F $'\t' >"$work/db.tsv" <<'SQL'
select 'yield', grouping, name, starts, units, first_pass, final_pass, retests from pelko_yields where grouping <> 'all';
select 'pareto', kind, starts from pelko_pareto;
select 'scan', speed, scans, min, p50, p90, p99, max from pelko_scan_times;
select 'never', unit from pelko_never_passed;
select 'read', sum(starts), sum(other_records), sum(bad_lines) from pelko_read;
SQL
python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
s = json.load(open(f"{work}/summary.json"))
db = {"station": {}, "day": {}, "speed": {}, "pareto": {}, "scan": {}, "never": []}
read = None
for line in open(f"{work}/db.tsv", encoding="utf-8"):
    f = line.rstrip("\n").split("\t")
    if f[0] == "yield":
        db[f[1]][f[2]] = dict(zip(["starts", "units", "first_pass", "final_pass", "retests"], map(int, f[3:8])))
    elif f[0] == "pareto":
        db["pareto"][f[1]] = int(f[2])
    elif f[0] == "scan":
        db["scan"][f[1]] = [float(x) for x in f[2:]]
    elif f[0] == "never":
        db["never"].append(f[1])
    elif f[0] == "read":
        read = f[1:]
db["never"].sort()
faults = [f"{k}: --summary {s[k]} but the views {db[k]}" for k in s if s[k] != db[k]]
if read != [str(sum(v["starts"] for v in s["station"].values())), "0", "2"]:
    faults.append(f"records read: the views count {read}")
for f in faults:
    print("line check: FAIL:", f)
if faults:
    sys.exit(1)
n = sum(len(v) for k, v in db.items() if isinstance(v, dict)) + len(db["never"])
print(f"line check: the PostgreSQL views agree with --summary: {n} figures rows "
      f"(per station, day, speed, failure kinds, scan times, units never passed), read {read[0]} STARTs, {read[2]} bad lines")
PY

# --- the page in a browser -------------------------------------------------------
profile=$work/chromium-profile
mkdir -p "$profile"
shot=$work/summary.png
((picture)) && shot=$repo/docs/summary.png
chromium_flags=(--headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking
    --disable-component-update --disable-sync --user-data-dir="$profile" --proxy-server=127.0.0.1:9
    --log-net-log="$work/net.json" --window-size=1000,2200 --hide-scrollbars)
chromium "${chromium_flags[@]}" --dump-dom "file://$work/summary.html" >"$work/dom.html" 2>/dev/null
chromium "${chromium_flags[@]}" --screenshot="$shot" "file://$work/summary.html" >/dev/null 2>&1
for id in chart-yield chart-pareto chart-scan pareto scan-times never-passed; do
    grep -q "id=\"$id\"" "$work/dom.html" || { echo "line check: FAIL: the browser's DOM has no #$id"; exit 1; }
done
bars=$(grep -o '<rect class="bar"' "$work/dom.html" | wc -l)
# The browser's own traffic (its clock, updates) goes to a dead proxy; a
# request of the page carries the page's file:// origin in its isolation key.
if ! python3 - "$work/net.json" <<'PY'
import json, sys
events = json.load(open(sys.argv[1]))["events"]
page = sorted({e["params"]["url"] for e in events
               if "url" in e.get("params", {}) and not e["params"]["url"].startswith(("file:", "data:"))
               and "file://" in e["params"].get("network_isolation_key", "")})
for url in page:
    print("line check: FAIL: the page requested", url)
sys.exit(1 if page else 0)
PY
then
    exit 1
fi
[[ -s $shot ]] || { echo "line check: FAIL: no screenshot"; exit 1; }
echo "line check: Chromium rendered the page: 3 charts, $bars bars, no network request; screenshot $shot"
echo "line check: passed in $((SECONDS - start_seconds)) s"
