#!/bin/bash
# A scripted day of a simulated production line, checked three ways.
#
# Three stations test 200 units with the real program (--simulate=SCENARIO
# --run), each unit clean, failing then passing on a retest, or never passing,
# as a plan drawn with a fixed seed says. The stations send their records to
# a real PostgreSQL server (its own user, a scratch folder, a Unix socket
# only; packaging/sql/pelko_records.sql) with --database, all three at once,
# while the day goes through the server stopped and started again, its
# socket gone, a wrong password in the stations' password file, the table
# without INSERT permission and a record the server refuses (and, apart, a
# server that stops answering once connected): each START's
# exit status stays its unit's, the records wait in the stations' outboxes
# and go at a later START, and in the end every record is in the database
# exactly once. Then:
#   1. pelko_tstr --summary over the three stations' reports gives the figures
#      the plan put in (STARTs, units, first-pass and final yield, retests per
#      station, the failure kinds, the units that never passed);
#   2. --upload of the three files (with lines a loader must not be fooled by
#      appended) stores what the stations could not, twice adds nothing, and
#      the views agree with --summary number for number; a small fixture
#      whose per-step figures are known by hand (burn-in repeats, a retest at
#      another station, two STARTs in one second) agrees in the views and in
#      --summary, and its --upload with two records the server refuses tells
#      them by file and line and stores the rest;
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

scripts/install_deps.sh postgresql libpq-dev chromium python3 >/dev/null

prog=${PELKO_TSTR:-$repo/build/default/test_station/pelko_tstr}
if [[ ! -x $prog ]]; then
    export CCACHE_NOHASHDIR=1 CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR=$repo
    cmake --preset default >/dev/null
    cmake --build --preset default -- -j2 pelko_tstr >/dev/null
fi
work=$(mktemp -d /tmp/pelko_line.XXXXXX)
# shellcheck source=scripts/line_pg.sh
source scripts/line_pg.sh
cleanup() {
    pg_cleanup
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

# --- the line database ----------------------------------------------------------
# The stations connect as "station" with a password, which only their
# password file holds (PGPASSFILE); the check itself as the superuser.
pg_init
pg_start
"${psql[@]}" -f packaging/sql/pelko_records.sql
"${psql[@]}" <<'SQL'
create role station login password 'right-password';
grant select, insert on pelko_records, pelko_scans to station;
grant usage on sequence pelko_records_rid_seq to station;
SQL
export PGPASSFILE=$work/pgpass
password_file() { printf '*:*:*:station:%s\n' "$1" >"$PGPASSFILE"; chmod 600 "$PGPASSFILE"; }
password_file right-password
conninfo="host=$work dbname=postgres user=station"

# --- the day: eight parts, the server's state changed between them -------------
# Each station's plan is cut into eight parts, run by the three stations at
# once. What each part's STARTs must tell on standard error ("" for nothing),
# and how the server is before it.
phases=("" "cannot connect" "" "cannot connect" "password authentication failed" \
        "permission denied for table pelko_records" "violates check constraint" "")
refused_unit=$(awk 'NR == 1 + 6 * int((n + 7) / 8) {print $1}' n="$(wc -l <"$work/line-1.plan")" "$work/line-1.plan")
before_phase() {
    case $1 in
    1) pg_stop ;;                                                  # the server stopped mid-day
    2) pg_start ;;                                                 # and started again
    3) rm -f "$work/.s.PGSQL.5432" ;;                              # its socket gone
    4) pg_stop; pg_start; password_file wrong-password ;;          # a wrong password
    5) password_file right-password
       "${psql[@]}" -c "revoke insert on pelko_records from station" ;;   # no INSERT permission
    6) "${psql[@]}" -c "grant insert on pelko_records to station" \
           -c "alter table pelko_records add constraint refuse_one check (unit is distinct from '$refused_unit')" ;;
    7) "${psql[@]}" -c "alter table pelko_records drop constraint refuse_one" ;;
    esac
}
run_part() {
    local station=$1 part=$2 report=$work/$1.jsonl unit scenario speed n rc
    n=$(wc -l <"$work/$station.plan")
    local per=$(((n + 7) / 8))
    sed -n "$((part * per + 1)),$(((part + 1) * per))p" "$work/$station.plan" | while read -r unit scenario speed; do
        rc=0
        "$prog" --simulate="$scenario" --run --speed "$speed" --unit "$unit" --station "$station" \
            --operator "line check" --report "$report" --database "$conninfo" \
            >/dev/null 2>>"$work/$station.part$part.err" || rc=$?
        echo "$unit $scenario $rc" >>"$work/$station.rc"
    done
}
runs_started=$SECONDS
for part in 0 1 2 3 4 5 6 7; do
    before_phase "$part"
    for s in line-1 line-2 line-3; do run_part "$s" "$part" & done
    wait
    want=${phases[$part]}
    for s in line-1 line-2 line-3; do
        if [[ -z $want ]]; then
            # A part after a failing one sends what waited: nothing is left.
            if [[ -s $work/$s.jsonl.outbox ]]; then
                echo "line check: FAIL: part $part: $s still has $(wc -l <"$work/$s.jsonl.outbox") records waiting"
                cat "$work/$s.part$part.err"; exit 1
            fi
        elif [[ $part != 6 || $s == line-1 ]]; then
            if ! grep -q "for the line database: .*$want" "$work/$s.part$part.err"; then
                echo "line check: FAIL: part $part: $s did not tell records waiting ($want):"
                cat "$work/$s.part$part.err" 2>/dev/null; exit 1
            fi
        fi
    done
    waiting=$(cat "$work"/line-*.jsonl.outbox 2>/dev/null | wc -l)
    echo "line check: part $part (${want:-server up}): $waiting records wait in the outboxes"
done
# The START's exit status is its unit's, whatever the database did.
if awk '($2 == "healthy") != ($3 == 0) {print "line check: FAIL: " $1 " (" $2 ") ended with status " $3; bad = 1} END {exit bad}' \
        "$work"/line-*.rc; then :; else exit 1; fi
echo "line check: $(cat "$work"/line-*.jsonl | wc -l) STARTs at three stations in $((SECONDS - runs_started)) s," \
     "sending to the line database at once; every exit status is the unit's"
stored=$("${psql[@]}" -A -t -c "select count(*) || ' ' || count(distinct id) from pelko_records")
in_files=$(cat "$work"/line-*.jsonl | wc -l)
[[ $stored == "$in_files $in_files" ]] || { echo "line check: FAIL: the database holds $stored records (rows, ids), the files $in_files"; exit 1; }
echo "line check: the stations' records landed once each: $in_files records in the files, $stored (rows, ids) in the database"

# Lines that a reader must skip or take with care, at the end of line-3's
# report, each the same for --summary and the database: a cut-short record,
# a wrong type, an hour 24, a speed 1E0, a scan time 1e999 (no JSON number),
# a record whose transcript holds \u0000, one after a byte-order mark, one
# with a NUL-padded tail (a power loss's), a line "\.", a raw 0x1E byte, and
# a record of no unit whose texts hold backslashes and quotes.
python3 - "$work/line-3.jsonl" <<'PY'
import sys
rec = '"host":"x","station":"line-3","unit":null,"speed":0,"clean":true,"kind":"clean","iterations":[{"scan_ms":1}]'
lines = [
    b'{"time":"2026-12-15T10:00:00+00:00","host":"x","speed":0,"clean":fal',
    b'{"time":"2026-12-15T10:00:00+00:00","host":"x","speed":0,"clean":"no","kind":"clean"}',
    ('{"time":"2026-12-15T24:00:00+00:00",' + rec + '}').encode(),
    ('{"time":"2026-12-15T10:00:00+00:00",' + rec.replace('"speed":0', '"speed":1E0') + '}').encode(),
    ('{"time":"2026-12-15T10:00:00+00:00",' + rec.replace('"scan_ms":1', '"scan_ms":1e999') + '}').encode(),
    ('{"time":"2026-12-15T10:00:02+00:00",' + rec + ',"transcript":["a\\u0000b"]}').encode(),
    b'\xef\xbb\xbf' + ('{"time":"2026-12-15T10:00:03+00:00",' + rec + '}').encode(),
    ('{"time":"2026-12-15T10:00:04+00:00",' + rec + '}').encode() + b'\0\0\0\0',
    b'\\.',
    b'{"time":"2026-12-15T10:00:05+00:00","station":"line-3","note":"\x1e"}',
    b'{"time":"2026-12-15T10:00:01+00:00","host":"x","station":"line-3","unit":null,"speed":0,"clean":false,'
    b'"kind":"odd \\\\ \\"kind\\" \\\\\\\\n","iterations":[]}',
]
with open(sys.argv[1], "ab") as f:
    f.write(b"\n".join(lines) + b"\n")
PY
hostile_starts=4 hostile_others=3 hostile_not_json=4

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
import re
steps, step = {}, None
# Columns: STARTs, clean, units, first-pass (n, %), final (n, %), retests,
# simulated STARTs, then the step or, indented, its station.
for l in section("Per step"):
    m = re.match(r"^\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+\S+\s+(\d+)\s+\S+\s+(\d+)\s+\d+  (  )?(\S.*)$", l)
    if not m:
        continue   # the rolled throughput yield's line
    name = re.sub(r" \(\d+ without a unit\)$", "", m.group(8))
    row = dict(zip(["starts", "clean", "units", "first_pass", "final_pass", "retests"], map(int, m.groups()[:6])))
    if m.group(7):
        steps[f"{step}/{name}"] = row
    else:
        step = name
        steps[step] = row
summary["steps"] = steps
summary["operators"] = {(l.split(None, 4)[4] if l.split(None, 4)[4] != "(none)" else ""): list(map(int, l.split()[:3]))
                        for l in section("Per operator")}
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
    extra = 4 if station == "line-3" else 0   # the appended STARTs of no unit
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
expect("bad lines", "7 bad lines skipped" in head, True)
base = sum(1 for p in plan if p["station"] == "line-3")
expect("bad lines told", [l.split(": ", 1)[0].rsplit(":", 1)[1] for l in err.splitlines()],
       [str(base + n) for n in (1, 2, 3, 4, 5, 9, 10)])
for f in faults:
    print("line check: FAIL:", f)
if faults:
    sys.exit(1)
total = len(plan)
print(f"line check: --summary matches the plan: {total + 4} STARTs, {len(by_unit)} units, "
      f"{sum(1 for r in by_unit.values() if r[0]['kind'] is None)} first pass, "
      f"{sum(1 for r in by_unit.values() if r[-1]['kind'] is None)} final, {total - len(by_unit)} retests, "
      f"{sum(kinds.values())} failed STARTs in {len(kinds)} kinds")
PY

# --- the records by --upload, and the views ----------------------------------
# What the stations sent is there already; --upload adds the lines appended
# by hand (those that are records), and a second --upload adds nothing.
"$prog" --upload "${reports[@]}" --database "$conninfo" >"$work/upload1.txt" 2>"$work/upload1.err" ||
    { echo "line check: FAIL: --upload:"; cat "$work/upload1.txt" "$work/upload1.err"; exit 1; }
"$prog" --upload "${reports[@]}" --database "$conninfo" >"$work/upload2.txt" 2>"$work/upload2.err" ||
    { echo "line check: FAIL: --upload again:"; cat "$work/upload2.txt" "$work/upload2.err"; exit 1; }
want1="pelko_tstr: --upload: $((hostile_starts + hostile_others)) records stored, $in_files already in the line database; $hostile_not_json lines without a record"
want2="pelko_tstr: --upload: 0 records stored, $((in_files + hostile_starts + hostile_others)) already in the line database; $hostile_not_json lines without a record"
[[ $(cat "$work/upload1.txt") == "$want1" ]] || { echo "line check: FAIL: --upload said: $(cat "$work/upload1.txt"), not: $want1"; exit 1; }
[[ $(cat "$work/upload2.txt") == "$want2" ]] || { echo "line check: FAIL: --upload again said: $(cat "$work/upload2.txt"), not: $want2"; exit 1; }
stored=$("${psql[@]}" -A -t -c "select count(*) || ' ' || count(distinct id) from pelko_records")
want=$((in_files + hostile_starts + hostile_others))
[[ $stored == "$want $want" ]] || { echo "line check: FAIL: after --upload twice the database holds $stored records (rows, ids), not $want"; exit 1; }
echo "line check: --upload stored the $((hostile_starts + hostile_others)) records appended by hand, told $hostile_not_json lines" \
     "without one, and the second --upload added nothing: $stored (rows, ids)"
"${psql[@]}" -A -t -F $'\t' >"$work/db.tsv" <<'SQL'
select 'yield', grouping, name, starts, units, first_pass, final_pass, retests
    from pelko_groups where grouping <> 'station-day';
select 'step', step, '', starts, clean_starts, units, first_pass, final_pass, retests from pelko_steps;
select 'step', step, name, starts, clean_starts, units, first_pass, final_pass, retests
    from pelko_yields where grouping = 'station';
select 'operator', coalesce(operator, ''), starts, units, retests from pelko_operators;
select 'pareto', kind, starts from pelko_pareto;
select 'scan', speed, scans, min, p50, p90, p99, max from pelko_scan_times;
select 'never', unit from pelko_never_passed;
select 'read', sum(starts), sum(other_records) from pelko_read;
SQL
python3 - "$work" "$hostile_others" <<'PY'
import json, sys
work = sys.argv[1]
s = json.load(open(f"{work}/summary.json"))
db = {"station": {}, "day": {}, "speed": {}, "pareto": {}, "scan": {}, "never": [], "steps": {}, "operators": {}}
read = None
for line in open(f"{work}/db.tsv", encoding="utf-8"):
    f = line.rstrip("\n").split("\t")
    if f[0] == "yield":
        db[f[1]][f[2]] = dict(zip(["starts", "units", "first_pass", "final_pass", "retests"], map(int, f[3:8])))
    elif f[0] == "step":
        db["steps"][f[1] + ("/" + f[2] if f[2] else "")] = dict(
            zip(["starts", "clean", "units", "first_pass", "final_pass", "retests"], map(int, f[3:9])))
    elif f[0] == "operator":
        db["operators"][f[1]] = list(map(int, f[2:5]))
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
if read != [str(sum(v["starts"] for v in s["station"].values())), sys.argv[2]]:
    faults.append(f"records read: the views count {read}")
for f in faults:
    print("line check: FAIL:", f)
if faults:
    sys.exit(1)
n = sum(len(v) for k, v in db.items() if isinstance(v, dict)) + len(db["never"])
print(f"line check: the PostgreSQL views agree with --summary: {n} figures rows (per step and its stations, "
      f"operator, station, day, speed, failure kinds, scan times, units never passed), {read[0]} STARTs, "
      f"{read[1]} other records")
PY

# --- the definitions on a fixture ----------------------------------------------
# A few STARTs whose figures are known by hand, in a database of their own:
# a burn-in's clean repeats are no retests (only the START after its
# failure is), a unit failing at one station and passing at another counts
# at the first with its retest at the second, two STARTs in the same second
# keep the order they were stored in, each step counts apart; per station,
# day and speed (pelko_groups and --summary's tables) a unit with STARTs at
# two steps counts once, and passes first only when both first STARTs were
# clean (U2: a failed test, a clean audit), where a sum of the steps' rows
# would count it twice.
"${psql[@]}" -c "create database fixture"
fixture=(psql -X -q -v ON_ERROR_STOP=1 -h "$work" -U pelko -d fixture)
"${fixture[@]}" -f packaging/sql/pelko_records.sql
python3 - "$work/fixture.jsonl" <<'PY'
import json, sys
starts = [  # unit, step, station, second, clean
    ("U1", "burn-in", "ST1", 1, True), ("U1", "burn-in", "ST1", 2, True), ("U1", "burn-in", "ST1", 3, False),
    ("U1", "burn-in", "ST1", 4, True),
    ("U2", "test", "ST1", 5, False), ("U2", "test", "ST2", 6, True),
    ("U3", "test", "ST1", 7, False), ("U3", "test", "ST1", 7, True),
    ("U2", "audit", "ST3", 8, True),
]
with open(sys.argv[1], "w") as f:
    for n, (unit, step, station, second, clean) in enumerate(starts, 1):
        f.write(json.dumps({"time": f"2026-12-15T10:00:{second:02d}+01:00", "station": station, "unit": unit,
                            "step": step, "speed": 0, "clean": clean, "kind": "clean" if clean else "wrong bytes",
                            "id": f"fixture-{n}"}) + "\n")
PY
# A record the server refuses (here: a check constraint on U3) is told with
# its file and line and keeps none of the others out; once the server takes
# it, the next --upload stores it and only it.
"${fixture[@]}" -c "alter table pelko_records add constraint refuse_u3 check (unit is distinct from 'U3')"
rc=0
"$prog" --upload "$work/fixture.jsonl" --database "host=$work dbname=fixture user=pelko" \
    >"$work/fixture.up1" 2>"$work/fixture.err1" || rc=$?
"${fixture[@]}" -c "alter table pelko_records drop constraint refuse_u3"
"$prog" --upload "$work/fixture.jsonl" --database "host=$work dbname=fixture user=pelko" >"$work/fixture.up2"
refused=$(grep -o 'fixture.jsonl:[0-9]*: the line database refused the record' "$work/fixture.err1" | cut -d: -f2 | tr '\n' ' ')
if [[ $rc != 1 || $refused != "7 8 " ||
      $(cat "$work/fixture.up1") != "pelko_tstr: --upload: 7 records stored, 0 already in the line database, 2 refused" ||
      $(cat "$work/fixture.up2") != "pelko_tstr: --upload: 2 records stored, 7 already in the line database" ]]; then
    echo "line check: FAIL: --upload with a refused record (status $rc, lines $refused):"
    cat "$work/fixture.up1" "$work/fixture.err1" "$work/fixture.up2"; exit 1
fi
echo "line check: --upload told the two records the server refused by file and line (7, 8), stored the other 7, and the 2 once the server took them"
"$prog" --summary "$work/fixture.jsonl" >"$work/fixture.txt"
"${fixture[@]}" -A -t -F ' ' >"$work/fixture.db" <<'SQL'
select step, '', starts, clean_starts, units, first_pass, final_pass, retests from pelko_steps;
select step, name, starts, clean_starts, units, first_pass, final_pass, retests from pelko_yields
    where grouping = 'station' order by step, name;
SQL
"${fixture[@]}" -A -t -F $'\t' >"$work/fixture_groups.db" <<'SQL'
select grouping, name, starts, units, first_pass, final_pass, retests from pelko_groups;
SQL
python3 - "$work" <<'PY'
import re, sys
work = sys.argv[1]
want = {  # step or step/station: STARTs, clean, units, first pass, final, retests
    "burn-in": [4, 3, 1, 1, 1, 1], "burn-in/ST1": [4, 3, 1, 1, 1, 1],
    "test": [4, 2, 2, 0, 2, 2], "test/ST1": [3, 1, 2, 0, 2, 1], "test/ST2": [1, 1, 0, 0, 0, 1],
    "audit": [1, 1, 1, 1, 1, 0], "audit/ST3": [1, 1, 1, 1, 1, 0],
}
db = {}
for l in open(f"{work}/fixture.db"):
    f = l.split(" ")
    db[f[0] + ("/" + f[1] if f[1] else "")] = list(map(int, f[2:]))
text = open(f"{work}/fixture.txt").read().splitlines()
summary, step = {}, None
i = next(n for n, l in enumerate(text) if l.startswith("Per step"))
for l in text[i + 2:]:
    m = re.match(r"^\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+\S+\s+(\d+)\s+\S+\s+(\d+)\s+\d+  (  )?(\S.*)$", l)
    if not m:
        break
    name = re.sub(r" \(\d+ without a unit\)$", "", m.group(8))
    if m.group(7):
        summary[f"{step}/{name}"] = list(map(int, m.groups()[:6]))
    else:
        step = name
        summary[step] = list(map(int, m.groups()[:6]))
want_groups = {  # grouping/name: STARTs, units, first pass, final, retests
    "station/ST1": [7, 3, 1, 3, 2], "station/ST2": [1, 0, 0, 0, 1], "station/ST3": [1, 1, 1, 1, 0],
    "day/2026-12-15": [9, 3, 1, 3, 3], "speed/0": [9, 3, 1, 3, 3],
    "station-day/ST1 2026-12-15": [7, 3, 1, 3, 2], "station-day/ST2 2026-12-15": [1, 0, 0, 0, 1],
    "station-day/ST3 2026-12-15": [1, 1, 1, 1, 0],
}
for l in open(f"{work}/fixture_groups.db"):
    f = l.rstrip("\n").split("\t")
    db[f[0] + "/" + f[1]] = list(map(int, f[2:]))
for title, grouping in (("Per station", "station"), ("Per day", "day"), ("Per speed", "speed"),
                        ("Station trend", "station-day")):
    i = next(n for n, l in enumerate(text) if l.startswith(title))
    for l in text[i + 2:]:
        if not re.match(r"^\s+\d", l):
            break
        f = l.split()
        summary[grouping + "/" + " ".join(f[7:])] = [int(f[0]), int(f[1]), int(f[2]), int(f[4]), int(f[6])]
want.update(want_groups)
faults = [f"{k}: the views {db.get(k)}, by hand {v}" for k, v in want.items() if db.get(k) != v]
faults += [f"{k}: --summary {summary.get(k)}, by hand {v}" for k, v in want.items() if summary.get(k) != v]
for f in faults:
    print("line check: FAIL: fixture:", f)
if faults or set(db) != set(want) or set(summary) != set(want):
    sys.exit(1)
print(f"line check: the fixture's {len(want) - len(want_groups)} step and station rows and {len(want_groups)} rows "
      "per station, day, speed and station and day are the same by hand, in the views and in --summary")
PY

# --- a database of the earlier form, upgraded ----------------------------------
# A database made by the SQL file before the day's start, the drift flag and
# the simulated STARTs, holding records as the program of then stored them
# (no "simulated", scans without the time of day), gets the new columns from
# the current file run over it (twice: it is run again at any time), and so do
# the records that a program of then stores after. Then the day's start:
# unset, '' and a database's setting for new sessions, and values that are no
# HH:MM refused by name.
"${psql[@]}" -c "create database upgrade"
upgrade=(psql -X -q -v ON_ERROR_STOP=1 -h "$work" -U pelko -d upgrade)
"${upgrade[@]}" -f tests/line_database/pelko_records_earlier.sql
earlier_store() {  # ID LOCAL_TIME DAY JSON SCANS...: a START as the earlier program stored it
    local id=$1 at=$2 day=$3 json=$4
    shift 4
    "${upgrade[@]}" -v id="$id" -v at="$at" -v day="$day" -v json="$json" -v scans="{$(IFS=,; echo "$*")}" <<'SQL'
with r as (
    insert into pelko_records (id, is_start, station, unit, step, utc, local_time, day, speed, clean, kind, cause,
                               station_fault, source, line, json)
    values (:'id', true, 'ST1', :'id', 'test', :'at'::timestamptz, :'at', :'day', 0, true, 'clean', 'clean', false,
            'f.jsonl', 1, :'json')
    returning rid, speed, station, day)
insert into pelko_scans (rid, iteration, ms, speed, station, day)
select r.rid, s.n, s.ms, r.speed, r.station, r.day from r, unnest(:'scans'::float8[]) with ordinality as s(ms, n);
SQL
}
earlier_store A 2027-01-08T05:59:59+01:00 2027-01-08 '{"simulated":true}' 5 6
earlier_store B 2027-01-08T06:00:00+01:00 2027-01-08 '{"simulated":true,"simulated":false}' 5
"${upgrade[@]}" -c "insert into pelko_records (id, is_start, station, source, line, json) values ('C', false, 'ST1', 'f.jsonl', 2, '{}')"
"${upgrade[@]}" -f packaging/sql/pelko_records.sql
"${upgrade[@]}" -f packaging/sql/pelko_records.sql
earlier_store D 2027-01-09T00:00:00+01:00 2027-01-09 '{"simulated": true}' 7
got=$("${upgrade[@]}" -A -t -F ' ' <<'SQL'
select 'record', id, coalesce(minute::text, '-'), coalesce(simulated::text, '-') from pelko_records order by id;
select 'scans', r.id, string_agg(s.minute || '/' || s.simulated, ',' order by s.iteration)
    from pelko_scans s join pelko_records r using (rid) group by r.id order by r.id;
select 'unset', string_agg(id || '=' || day, ',' order by id) from pelko_starts;
set pelko.day_starts = '';
select 'empty', string_agg(id || '=' || day, ',' order by id) from pelko_starts;
set pelko.day_starts = '06:00';
select 'six', string_agg(id || '=' || day || '/' || local_date, ',' order by id) from pelko_starts;
select 'drift', string_agg(day || ':' || scans, ',' order by day) from pelko_drift;
set pelko.day_starts = '23:59';
select 'late', string_agg(id || '=' || day, ',' order by id) from pelko_starts;
set pelko.no_simulated = 'on';
select 'real', string_agg(id, ',' order by id), (select sum(scans) from pelko_scan_times) from pelko_starts;
SQL
)
want="record A 359 true
record B 360 false
record C - -
record D 0 true
scans A 359/true,359/true
scans B 360/false
scans D 0/true
unset A=2027-01-08,B=2027-01-08,D=2027-01-09
empty A=2027-01-08,B=2027-01-08,D=2027-01-09
six A=2027-01-07/2027-01-08,B=2027-01-08/2027-01-08,D=2027-01-08/2027-01-09
drift 2027-01-07:2,2027-01-08:2
late A=2027-01-07,B=2027-01-07,D=2027-01-08
real B 1"
if [[ $got != "$want" ]]; then
    echo "line check: FAIL: the database of the earlier form, upgraded:"; diff <(echo "$want") <(echo "$got"); exit 1
fi
"${psql[@]}" -c "alter database upgrade set pelko.day_starts = '06:00'"
got=$("${upgrade[@]}" -A -t -c "select string_agg(id || '=' || day, ',' order by id) from pelko_starts")
[[ $got == "A=2027-01-07,B=2027-01-08,D=2027-01-08" ]] ||
    { echo "line check: FAIL: the database's pelko.day_starts in a new session: $got"; exit 1; }
for bad in 6:00 24:00 12:60 "06:00 " 0600 x; do
    for view in pelko_groups pelko_drift; do
        if err=$("${upgrade[@]}" -c "set pelko.day_starts = '$bad'" -c "select * from $view" 2>&1 >/dev/null); then
            echo "line check: FAIL: pelko.day_starts '$bad' was taken by $view"; exit 1
        fi
        [[ $err == *"pelko.day_starts is \"$bad\": it takes the local time a day begins, HH:MM (00:00 to 23:59)"* ]] ||
            { echo "line check: FAIL: pelko.day_starts '$bad' in $view: $err"; exit 1; }
    done
done
err=$("${upgrade[@]}" -c "set pelko.no_simulated = 'yes'" -c "select * from pelko_scan_times" 2>&1 >/dev/null) ||
    [[ $err == *'pelko.no_simulated is "yes": it takes on or off'* ]] ||
    { echo "line check: FAIL: pelko.no_simulated 'yes': $err"; exit 1; }
[[ -n $err ]] || { echo "line check: FAIL: pelko.no_simulated 'yes' was taken"; exit 1; }
echo "line check: a database of the earlier form, upgraded by the SQL file run twice, holds the time of day and the simulated flag of its records and of those an earlier program stores after; pelko.day_starts unset, '', 06:00 (for the session and the database), 23:59 move the days as --day-starts; 6 malformed values refused; pelko.no_simulated on leaves the simulated STARTs and their scans out, 'yes' refused"

# --- two programs of one station, one record file ------------------------------
# Two windows or runs of a station share its record file and so its outbox:
# both append to it and both send it at once. The database first refuses the
# station's role, then takes it: every record lands once and nothing is left.
"${psql[@]}" -c "create database shared"
shared=(psql -X -q -v ON_ERROR_STOP=1 -h "$work" -U pelko -d shared)
"${shared[@]}" -f packaging/sql/pelko_records.sql
"${shared[@]}" -c "grant select on pelko_records, pelko_scans to station" \
    -c "grant usage on sequence pelko_records_rid_seq to station"
shared_run() {
    local n
    for n in $(seq "$2" "$3"); do
        "$prog" --simulate --run --unit "SH-$1-$n" --station line-4 --report "$work/shared.jsonl" \
            --database "host=$work dbname=shared user=station" >/dev/null 2>>"$work/shared.err" || true
    done
}
shared_run a 1 8 & shared_run b 1 8 & wait
waited=$(wc -l <"$work/shared.jsonl.outbox")
"${shared[@]}" -c "grant insert on pelko_records, pelko_scans to station"
shared_run a 9 12 & shared_run b 9 12 & wait
in_shared=$(wc -l <"$work/shared.jsonl")
got=$("${shared[@]}" -A -t -c "select count(*) || ' ' || count(distinct id) from pelko_records")
if [[ $waited != 16 || $in_shared != 24 || $got != "24 24" || -s $work/shared.jsonl.outbox ]]; then
    echo "line check: FAIL: one file, two programs: $waited waited, $in_shared records, the database $got," \
         "$(wc -l <"$work/shared.jsonl.outbox") left in the outbox"; exit 1
fi
echo "line check: two programs of one station sharing a file and its outbox: 16 records waited, all 24 landed once"

# --- a server that stops answering ---------------------------------------------
# The station's connection stays open and takes its bytes, but no answer
# comes (a hung server host, a network gone beyond the station's own side):
# a proxy passes the start-up on and swallows everything from the first
# statement on. Each START ends on time with its unit's status and the
# records wait; with the server reachable again they land once.
"${psql[@]}" -c "create database silent"
silent=(psql -X -q -v ON_ERROR_STOP=1 -h "$work" -U pelko -d silent)
"${silent[@]}" -f packaging/sql/pelko_records.sql
mkdir "$work/silent"
python3 - "$work/silent" "$work/.s.PGSQL.5432" <<'PY' &
import os, socket, sys, threading
folder, target = sys.argv[1], sys.argv[2]
listener = socket.socket(socket.AF_UNIX)
listener.bind(os.path.join(folder, ".s.PGSQL.5432"))
listener.listen(8)
open(os.path.join(folder, "ready"), "w").close()
def back(server, client):
    try:
        while data := server.recv(65536):
            client.sendall(data)
    except OSError:
        pass
def serve(client):
    server = socket.socket(socket.AF_UNIX)
    server.connect(target)
    threading.Thread(target=back, args=(server, client), daemon=True).start()
    held, started, silent = b"", False, False
    while data := client.recv(65536):
        if silent:
            continue  # taken, never passed on
        held += data
        out = b""
        while True:
            if not started:  # the start-up message: a length, no type
                n = int.from_bytes(held[:4], "big") if len(held) >= 4 else 1 << 30
                if len(held) < n:
                    break
                started = True
            else:
                if held[:1] in (b"P", b"Q"):  # a statement: silence from now on
                    silent = True
                    break
                n = int.from_bytes(held[1:5], "big") + 1 if len(held) >= 5 else 1 << 30
                if len(held) < n:
                    break
            out, held = out + held[:n], held[n:]
        if out:
            server.sendall(out)
while True:
    threading.Thread(target=serve, args=(listener.accept()[0],), daemon=True).start()
PY
proxy=$!
for _ in $(seq 100); do [[ -e $work/silent/ready ]] && break; sleep 0.05; done
silent_run() {  # UNIT HOST
    local rc=0
    PELKO_TSTR_DATABASE_WAIT_MS=2000 timeout -k 5 120 "$prog" --simulate --run --unit "$1" --station line-5 \
        --report "$work/silent.jsonl" --database "host=$2 dbname=silent user=pelko gssencmode=disable sslmode=disable" \
        >/dev/null 2>>"$work/silent.err" || rc=$?
    echo "$rc"
}
silent_started=$SECONDS
rc1=$(silent_run SI-1 "$work/silent")
rc2=$(silent_run SI-2 "$work/silent")
silent_seconds=$((SECONDS - silent_started))
waited=$(wc -l <"$work/silent.jsonl.outbox")
rc3=$(silent_run SI-3 "$work")
kill "$proxy" 2>/dev/null || true
wait "$proxy" 2>/dev/null || true
got=$("${silent[@]}" -A -t -c "select count(*) || ' ' || count(distinct id) from pelko_records")
if [[ "$rc1 $rc2 $rc3" != "0 0 0" || $waited != 2 || $got != "3 3" || -s $work/silent.jsonl.outbox ]] ||
    ! grep -q "1 record waits for the line database: no answer from the line database in 2 s" "$work/silent.err" ||
    ! grep -q "2 records wait for the line database: no answer from the line database in 2 s" "$work/silent.err"; then
    echo "line check: FAIL: a server that stops answering: exit statuses $rc1 $rc2 $rc3, $waited waited," \
         "the database $got"; cat "$work/silent.err"; exit 1
fi
echo "line check: a server that stops answering: two STARTs ended in $silent_seconds s with their records waiting" \
     "(no answer in 2 s), then all 3 landed once"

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
