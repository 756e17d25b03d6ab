#!/bin/bash
# The line database at a line's scale: --upload of 100,000 records into an
# empty database, then of 900,000 more (the load time of 1,000,000), and each
# view over the 1,000,000 records (best of three runs, psql's \timing), with
# pelko.day_starts unset and set.
# Records like the program's own (a unit's START with five iterations, its
# transcript and findings), drawn with a fixed seed: 4 stations, 3 steps,
# 6 operators, 40 days, retests after failures. A real PostgreSQL server is
# started as its own user in a scratch folder, on a Unix socket, with the
# settings of a fresh Debian install (fsync on).
# Usage: bench/line_database_bench.sh [RECORDS]   (default 1000000; needs
# about 4 GB in /tmp; not part of CI). KEEP=1 leaves the server running on
# its scratch folder, for a look at the plans.
set -euo pipefail
cd "$(dirname "$0")/.."
total=${1:-1000000}
first=$((total / 10))
prog=${PELKO_TSTR:-$PWD/build/default/test_station/pelko_tstr}
pgbin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
work=$(mktemp -d /tmp/pelko_dbbench.XXXXXX)
chmod 755 "$work"
pg_user=$(id -un)
if [[ $(id -u) == 0 ]]; then pg_user=postgres; fi
as_pg() { if [[ $(id -u) == 0 ]]; then runuser -u "$pg_user" -- "$@"; else "$@"; fi; }
cleanup() {
    if [[ ${KEEP:-0} == 1 ]]; then echo "kept: psql -h $work -U pelko -d postgres"; return; fi
    [[ -f $work/db/postmaster.pid ]] && as_pg "$pgbin/pg_ctl" -D "$work/db" -m immediate stop >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

python3 - "$work" "$total" "$first" <<'PY'
import json, random, sys
work, total, first = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(33)
stations = [f"ST{i}" for i in range(1, 5)]
operators = [f"op{i}" for i in range(1, 7)]
kinds = [("wrong bytes", "stuck-1"), ("wrong bytes", "scattered"), ("time-out", None), ("nothing found", None)]
transcript = ["Checking the port...", "EPP enabled", "Pelko detected", "Scanning 10000 bytes", "Pass: 5", "Fail: 0"]
out = [open(f"{work}/first.jsonl", "w"), open(f"{work}/rest.jsonl", "w")]
n = 0
unit = 0
seq = {s: 0 for s in stations}
while n < total:
    unit += 1
    day = 1 + (unit * 40) // (total // 2 + 1)
    for step in ("test", "burn-in", "audit") if unit % 50 == 0 else ("test", "burn-in") if unit % 3 == 0 else ("test",):
        failed = True
        while failed and n < total:
            station = rng.choice(stations)
            failed = rng.random() < 0.12
            kind, diag = rng.choice(kinds) if failed else ("clean", None)
            seq[station] += 1
            speed = rng.choice([0, 3, 5, 7])
            r = {"time": f"2027-{1 + day // 28:02d}-{1 + day % 28:02d}T{rng.randrange(6, 22):02d}:{rng.randrange(60):02d}:{rng.randrange(60):02d}+01:00",
                 "program": "pelko_tstr", "version": "0.1.0", "host": "bench", "unit": f"PK-{unit:07d}",
                 "station": station, "operator": rng.choice(operators), "step": step, "backend": "sim",
                 "speed": speed, "clean": not failed, "kind": kind, "status_code": 0, "duration_ms": rng.randrange(800, 3000),
                 "boxes": {"epp_enabled": True, "epp_bios": False, "pelko_detected": True},
                 "iterations": [{"iteration": i + 1, "scan_ms": round(rng.gauss(5 + speed, 0.8), 1),
                                 "timed": {"bytes": 10000, "errors": 0}, "untimed": {"bytes": 10000, "errors": 0}} for i in range(5)],
                 "transcript": transcript}
            if diag:
                r["diagnosis"] = {"kind": diag, "lines": ["Every bit of the scan path came back 1."]}
            r["id"] = "%032x" % rng.getrandbits(128)
            r["seq"] = seq[station]
            out[0 if n < first else 1].write(json.dumps(r, separators=(",", ":")) + "\n")
            n += 1
            if not failed:
                break
for f in out:
    f.close()
PY
echo "records: $total ($(du -h "$work/first.jsonl" | cut -f1) for the first $first, $(du -h "$work/rest.jsonl" | cut -f1) the rest)"

chown "$pg_user" "$work"
as_pg "$pgbin/initdb" -D "$work/db" -A trust -U pelko -E UTF8 --locale=C.UTF-8 >/dev/null
as_pg "$pgbin/pg_ctl" -D "$work/db" -l "$work/db.log" -w -o "-k $work -c listen_addresses='' -c shared_buffers=1GB -c work_mem=64MB" start >/dev/null
psql=(psql -X -q -v ON_ERROR_STOP=1 -h "$work" -U pelko -d postgres)
"${psql[@]}" -f packaging/sql/pelko_records.sql
conninfo="host=$work user=pelko dbname=postgres"

t0=$(date +%s.%N)
"$prog" --upload "$work/first.jsonl" --database "$conninfo"
t1=$(date +%s.%N)
"$prog" --upload "$work/rest.jsonl" --database "$conninfo"
t2=$(date +%s.%N)
"$prog" --upload "$work/first.jsonl" --database "$conninfo"
t3=$(date +%s.%N)
"${psql[@]}" -c "vacuum analyze pelko_records" -c "vacuum analyze pelko_scans"
printf 'upload: first %d records %.1f s; the other %d %.1f s (load of %d: %.1f s); the first %d again (no change) %.1f s\n' \
    "$first" "$(echo "$t1 - $t0" | bc)" "$((total - first))" "$(echo "$t2 - $t1" | bc)" "$total" "$(echo "$t2 - $t0" | bc)" \
    "$first" "$(echo "$t3 - $t2" | bc)"
echo "database size: $("${psql[@]}" -A -t -c "select pg_size_pretty(pg_database_size('postgres'))")"

# Each view with the day's start unset and at 12:00 (the records' STARTs run
# from 06:00 to 22:00: noon moves half of each day's to the day before), and
# at 12:00 with pelko.no_simulated on (the records are none of them
# simulated: what the test costs).
echo "view                 unset (rows)          pelko.day_starts 12:00 (rows)   and pelko.no_simulated on (rows)"
for view in pelko_steps pelko_yields pelko_groups pelko_rty pelko_operators pelko_causes pelko_pareto pelko_scan_times pelko_drift \
            pelko_never_passed pelko_gaps pelko_read; do
    line=$(printf '  %-20s' "$view")
    for setting in "" 12:00 "12:00 on"; do
        read -r day_starts no_simulated <<<"$setting"
        settings=(-c "set pelko.day_starts = '$day_starts'" -c "set pelko.no_simulated = '${no_simulated:-}'")
        best=
        for _ in 1 2 3; do
            ms=$("${psql[@]}" "${settings[@]}" -c '\timing on' -c "select * from $view" -o /dev/null |
                awk '/^Time:/ {print $2}' | tail -1)
            if [[ -z $best ]] || (( $(echo "$ms < $best" | bc) )); then best=$ms; fi
        done
        rows=$("${psql[@]}" -A -t "${settings[@]}" -c "select count(*) from $view")
        line+=$(printf ' %8.0f ms (%5d rows)' "$best" "$rows")
    done
    echo "$line"
done
