#!/bin/bash
# --summary at a line's scale: 1,000,000 START records like the program's
# own (a unit's START with five iterations, its transcript and findings),
# drawn with a fixed seed so that every run reads the same bytes: 4 stations,
# 6 operators, 3 steps, 40 days, about 500,000 units, retests after failures.
# The summary is run three times; the wall time and peak resident memory of
# each run (GNU time's -v) are shown, then the best.
# Usage: bench/summary_million.sh [RECORDS]   (default 1000000; the file,
# about 0.9 GB, is kept in ${SUMMARY_BENCH_DIR:-/tmp} and made again only when
# missing). PELKO_TSTR names the program (default: the bench preset's build).
# Not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."
total=${1:-1000000}
prog=${PELKO_TSTR:-$PWD/build/bench/test_station/pelko_tstr}
file=${SUMMARY_BENCH_DIR:-/tmp}/pelko_summary_${total}.jsonl
if [[ ! -s $file ]]; then
    python3 - "$file.part" "$total" <<'PY'
import json, random, sys
path, total = sys.argv[1], int(sys.argv[2])
rng = random.Random(33)
stations = [f"ST{i}" for i in range(1, 5)]
operators = [f"op{i}" for i in range(1, 7)]
kinds = [("wrong bytes", "stuck-1"), ("wrong bytes", "scattered"), ("wrong bytes", None), ("time-out", None),
         ("nothing found", None), ("port error", "no-epp")]
transcript = ["Checking the port...", "EPP enabled", "Pelko detected", "Scanning 10000 bytes", "Pass: 5", "Fail: 0"]
n = 0
unit = 0
seq = {s: 0 for s in stations}
with open(path, "w") as out:
    while n < total:
        unit += 1
        day = 1 + (unit * 40) // (total // 2 + 1)
        steps = ("test", "burn-in", "audit") if unit % 50 == 0 else ("test",) if unit % 4 == 0 else ("test", "burn-in")
        for step in steps:
            failed = True
            while failed and n < total:
                station = rng.choice(stations)
                failed = rng.random() < 0.12
                kind, diag = rng.choice(kinds) if failed else ("clean", None)
                seq[station] += 1
                speed = rng.choice([0, 3, 5, 7])
                r = {"time": f"2027-{1 + day // 28:02d}-{1 + day % 28:02d}T{rng.randrange(6, 22):02d}:"
                             f"{rng.randrange(60):02d}:{rng.randrange(60):02d}+01:00",
                     "program": "pelko_tstr", "version": "0.1.0", "host": "bench", "unit": f"PK-{unit:07d}",
                     "station": station, "operator": rng.choice(operators), "step": step, "backend": "sim",
                     "simulated": unit % 97 == 0, "speed": speed, "clean": not failed, "kind": kind,
                     "status_code": 0, "duration_ms": rng.randrange(800, 3000),
                     "boxes": {"epp_enabled": True, "epp_bios": False, "pelko_detected": True},
                     "iterations": [{"iteration": i + 1, "scan_ms": round(rng.gauss(5 + speed, 0.8), 1),
                                     "timed": {"bytes": 10000, "errors": 0}, "untimed": {"bytes": 10000, "errors": 0}}
                                    for i in range(5)],
                     "transcript": transcript}
                if diag:
                    r["diagnosis"] = {"kind": diag, "lines": ["Every bit of the scan path came back 1."]}
                r["id"] = "%032x" % rng.getrandbits(128)
                r["seq"] = seq[station]
                out.write(json.dumps(r, separators=(",", ":")) + "\n")
                n += 1
                if not failed:
                    break
print(f"units: {unit}")
PY
    mv "$file.part" "$file"
fi
echo "records: $total in $file ($(du -h "$file" | cut -f1))"
best_s= best_kb=
for run in 1 2 3; do
    /usr/bin/time -v "$prog" --summary "$file" >/dev/null 2>"$file.time"
    s=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); print (n == 3 ? p[1] * 3600 + p[2] * 60 + p[3] : p[1] * 60 + p[2])}' "$file.time")
    kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$file.time")
    printf '  run %d: %6.2f s  %6.0f MB peak RSS\n' "$run" "$s" "$(echo "$kb / 1024" | bc -l)"
    if [[ -z $best_s ]] || (( $(echo "$s < $best_s" | bc) )); then best_s=$s; fi
    if [[ -z $best_kb ]] || (( kb < best_kb )); then best_kb=$kb; fi
done
rm -f "$file.time"
printf 'best: %.2f s wall, %.0f MB peak RSS\n' "$best_s" "$(echo "$best_kb / 1024" | bc -l)"
