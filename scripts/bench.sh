#!/usr/bin/env bash
# Builds the benchmarks (preset "bench", Release), runs them and prints the
# table of figures for docs/performance.md as markdown on standard output.
# The benchmark library's own report goes to standard error;
# the raw results stay in build/bench/bench_results.json.
#
#   scripts/bench.sh                       # 5 repetitions, medians
#   PELKO_BENCH_REPETITIONS=10 scripts/bench.sh
#   scripts/bench.sh --benchmark_min_time=2   # extra flags go to the benchmark
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_deps.sh libbenchmark-dev python3 >&2
cmake --preset bench >/dev/null
cmake --build --preset bench --target pelko_bench -- -j2 >&2

results=build/bench/bench_results.json
build/bench/bench/pelko_bench \
    --benchmark_repetitions="${PELKO_BENCH_REPETITIONS:-5}" \
    --benchmark_report_aggregates_only=true \
    --benchmark_enable_random_interleaving=true \
    --benchmark_out="$results" --benchmark_out_format=json \
    "$@" >&2

python3 - "$results" "${PELKO_BENCH_REPETITIONS:-5}" <<'PY'
import json
import sys

# One real-port register access (ISA / LPC parallel port) takes about 1 us;
# a bit-banged parallel JTAG cable needs 3 to 4 accesses per bit.
REAL_ACCESS_NS = 1000.0
BITBANG_ACCESSES_PER_BIT = (3, 4)
SCAN_BITS = 40000
TARGET_ACCESS_NS = 10.0
TARGET_RUN_MS = 10.0

with open(sys.argv[1]) as f:
    data = json.load(f)

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
runs = {}  # run name -> {"median": ..., "min": ...}
for b in data["benchmarks"]:
    if b.get("error_occurred"):
        sys.exit(f"benchmark {b['run_name']} failed: {b.get('error_message')}")
    if b.get("run_type") != "aggregate":
        continue
    runs.setdefault(b["run_name"], {})[b["aggregate_name"]] = b

def get(name, stat="median"):
    if name not in runs or stat not in runs[name]:
        sys.exit(f"benchmark {name} ({stat}) missing from the results")
    return runs[name][stat]

def ns(b):
    return b["real_time"] * UNIT_NS[b["time_unit"]]

def fmt_int(x):
    return f"{round(x):,}"

link, link_best = get("BM_AccessLinkSeamSim"), get("BM_AccessLinkSeamSim", "min")
bare, bare_best = get("BM_AccessBareSim"), get("BM_AccessBareSim", "min")
link_ns = ns(link) / link["accesses_per_iteration"]
bare_ns = ns(bare) / bare["accesses_per_iteration"]
link_best_ns = ns(link_best) / link["accesses_per_iteration"]
bare_best_ns = ns(bare_best) / bare["accesses_per_iteration"]

rows = []
def row(figure, value, note=""):
    rows.append((figure, value, note))

verdict = lambda ok: "met" if ok else "NOT met"
row("Register access through link + seam + simulator", f"{link_ns:.1f} ns (best {link_best_ns:.1f})",
    f"target at most {TARGET_ACCESS_NS:.0f} ns ({TARGET_ACCESS_NS / REAL_ACCESS_NS:.0%} of a {REAL_ACCESS_NS / 1000:.0f} us port access): "
    f"{verdict(link_ns <= TARGET_ACCESS_NS)}")
row("Register access, bare loop over the simulator's port model", f"{bare_ns:.1f} ns (best {bare_best_ns:.1f})",
    "same 13-access byte sequence, same controller")
row("Ratio link path / bare loop", f"{link_ns / bare_ns:.2f} x", "")
row("Added by the link and the seam per access", f"{link_ns - bare_ns:.1f} ns", "")

speeds = (("3", "handshake path"), ("0", "EPP path"))
for s, path in speeds:
    b = get(f"BM_Scan40000/speed:{s}")
    best = get(f"BM_Scan40000/speed:{s}", "min")
    row(f"40000-bit scan, speed {s} ({path})",
        f"{ns(b) / 1e6:.3f} ms (best {ns(best) / 1e6:.3f}), {fmt_int(b['accesses'])} accesses",
        f"{ns(b) / b['accesses']:.1f} ns of software per access")
for s, path in speeds:
    b = get(f"BM_StartRun/speed:{s}")
    best = get(f"BM_StartRun/speed:{s}", "min")
    ms = ns(b) / 1e6
    row(f"START run (start-up, TAP reset, 5 x 2 scans), speed {s} ({path})",
        f"{ms:.2f} ms (best {ns(best) / 1e6:.2f}), {fmt_int(b['accesses'])} accesses",
        f"target under {TARGET_RUN_MS:.0f} ms on one core: {verdict(ms < TARGET_RUN_MS)}")
for s, path in speeds:
    b = get(f"BM_Scan40000/speed:{s}")
    row(f"Register accesses per scanned bit, speed {s} ({path})", f"{b['accesses_per_bit']:.3f}", "")
for s, path in speeds:
    b = get(f"BM_Scan40000/speed:{s}")
    real_ms = b["accesses"] * REAL_ACCESS_NS / 1e6
    row(f"Same 40000-bit scan on a real port, speed {s}", f"{real_ms:.1f} ms",
        f"at {REAL_ACCESS_NS / 1000:.0f} us per access; the simulator takes {ns(b) / 1e6 / real_ms:.2%} of that")
for s, path in speeds:
    b = get(f"BM_StartRun/speed:{s}")
    row(f"Same START run on a real port, speed {s}", f"{b['accesses'] * REAL_ACCESS_NS / 1e9:.2f} s",
        f"at {REAL_ACCESS_NS / 1000:.0f} us per access")
stream_targets = {"3": 1.7, "0": 1.05}
for s, path in speeds:
    b = get(f"BM_StreamedShift1M/speed:{s}")
    row(f"Streamed 1,000,000-bit DR shift in 65536-bit pieces, speed {s} ({path})",
        f"{ns(b) / 1e6:.2f} ms, {b['accesses_per_bit']:.4f} accesses per bit, {fmt_int(b['allocations'])} allocations",
        f"{ns(b) / b['accesses']:.1f} ns of software per access; target at most {stream_targets[s]} per bit: "
        f"{verdict(b['accesses_per_bit'] <= stream_targets[s])}")
lo, hi = BITBANG_ACCESSES_PER_BIT
row(f"40000-bit scan through a bit-banged cable ({lo} to {hi} accesses per bit)",
    f"{SCAN_BITS * lo * REAL_ACCESS_NS / 1e6:.0f} to {SCAN_BITS * hi * REAL_ACCESS_NS / 1e6:.0f} ms",
    f"{fmt_int(SCAN_BITS * lo)} to {fmt_int(SCAN_BITS * hi)} accesses at {REAL_ACCESS_NS / 1000:.0f} us")
for s, path in speeds:
    b = get(f"BM_Scan40000/speed:{s}")
    row(f"Heap allocations during one 40000-bit scan, speed {s}", fmt_int(b["allocations"]),
        "counted with the operator new counter")
for s, path in speeds:
    b = get(f"BM_StartRun/speed:{s}")
    row(f"Heap allocations during one START run, speed {s}", fmt_int(b["allocations"]),
        f"of which {fmt_int(b['allocations_link'])} in start-up, TAP reset, scans and comparisons, "
        f"{fmt_int(b['allocations'] - b['allocations_link'])} in the procedure's transcript and counts")

print("| Figure | Measured | Note |")
print("|---|---|---|")
for r in rows:
    print("| " + " | ".join(r) + " |")
ctx = data.get("context", {})
print()
reps = sys.argv[2]
print(f"Medians of {reps} repetitions (best repetition in parentheses), interleaved at random, Release build "
      f"(preset bench), one thread, on a {ctx.get('num_cpus', '?')}-CPU host at {ctx.get('mhz_per_cpu', '?')} MHz; "
      "targets are judged on the medians. Command: scripts/bench.sh")
PY
