#!/usr/bin/env python3
"""A week on a line of four stations, run with the real program, and its
--summary checked figure for figure against the week's own plan.

The plan (fixed seed) says for every START its station, local date and time,
unit, operator, step, simulator scenario and scan time; what each scenario
gives (clean, kind, the failure analysis's kind, scans) is the simulator's
documented behaviour, written down in SCENARIOS. The expected figures are
worked out here from the plan alone, by the definitions of the summary
(docs/production.md), never from the program's output; then the program's
--summary text is parsed and compared with them, table by table.

Usage: line_week.py PROGRAM WORKDIR [--page OUT.html]
       line_week.py --dom DOM.html WORKDIR   (the page as the browser built
       it: its totals and step table against the plan's figures, which the
       first form leaves in WORKDIR/page_figures.json)
       line_week.py --db VIEWS.tsv WORKDIR DUPLICATES NAME   (the line
       database's views, queried by line_week.sh, against
       WORKDIR/summary_db_NAME.txt and .html, the --summary of the files
       uploaded: NAME "midnight" with days from midnight, "day-starts" with
       the week's --day-starts, which line_week.sh sets as pelko.day_starts
       from WORKDIR/day_starts, "no-simulated" with it and --no-simulated
       (pelko.no_simulated on); DUPLICATES: the records --upload found stored
       already)
Exit status 0 when every figure agrees.
"""
import json
import math
import os
import random
import re
import subprocess
import sys
from collections import OrderedDict, defaultdict
from datetime import date, datetime, timedelta

SEED = 20270104
DAYS = [date(2027, 1, 4) + timedelta(days=i) for i in range(7)]  # Monday to Sunday
DAY_STARTS = (6, 0)  # the night shift's STARTs after midnight count for the day before
STATIONS = {  # name: (time zone, offset written, speed item)
    "ST1": ("Europe/Berlin", "+01:00", 0),
    "ST2": ("Europe/Berlin", "+01:00", 0),
    "ST3": ("Europe/Berlin", "+01:00", 2),
    "ST4": ("Europe/Helsinki", "+02:00", 0),
}
OPERATOR = {"ST1": "ana", "ST2": "ben", "ST3": "ben", "ST4": "cho"}
NIGHT_OPERATOR = "cho"
# ST2's scan time per day (ms): a drift on the last day; the others stay at 5.
ST2_SCAN_MS = [5, 5, 6, 5, 6, 6, 12]

# What the simulator does under each scenario (pelko_tstr --help, "Scenarios
# of --simulate"): clean, the outcome's kind, the failure analysis's kind,
# whether the START has timed scans (five iterations).
SCENARIOS = {
    "healthy": (True, "clean", None, True),
    "empty": (False, "nothing found", None, False),
    "fennock": (False, "Fennock cable", None, False),
    "no-epp": (False, "wrong bytes", "no-epp", True),
    "stuck:1": (False, "wrong bytes", "stuck-1", True),
    # stuck:0 is left out: every bit reading 0 is what a port not in EPP mode
    # gives too, and the analysis names it no-epp, a station fault.
    "scattered": (False, "wrong bytes", "scattered", True),
    "data-line:3:1": (False, "wrong bytes", "data-line", True),
    "status-line:4:0": (False, "wrong bytes", "status-line", True),
    "inverted": (False, "wrong bytes", "inverted", True),
    "lost-clocks:2": (False, "wrong bytes", "shifted", True),
}
UNIT_FAULTS = ["stuck:1", "scattered", "data-line:3:1", "status-line:4:0", "inverted", "lost-clocks:2"]
HARD = {"stuck:1", "data-line:3:1"}  # defects that fail every retest too
STATION_FAULTS = {"nothing found", "Fennock cable", "Brisel cable", "port error", "output error"}


class Start:
    def __init__(self, station, when, unit, step, scenario, operator, repeat=1, explicit_step=None):
        self.station, self.when, self.unit, self.step = station, when, unit, step
        self.scenario, self.operator, self.repeat = scenario, operator, repeat
        self.explicit_step = explicit_step  # given with --step; else the program's default
        self.scan_ms = 5
        self.lost = False


def plan():
    rng = random.Random(SEED)
    starts = []
    serial = [0]

    def new_unit():
        serial[0] += 1
        return "SN27-%04d" % serial[0]

    passed_units = []
    for d, day in enumerate(DAYS):
        at = {s: datetime(day.year, day.month, day.day, 6, 5) for s in STATIONS}
        for s in STATIONS:  # the daily self-check, no unit: step self-check by default
            starts.append(Start(s, at[s], None, "self-check", "healthy", OPERATOR[s]))
            at[s] = at[s].replace(hour=7, minute=0)
        retests = []
        faults_today = {2: ("ST3", "fennock", 3), 4: ("ST2", "empty", 2), 1: ("ST1", "no-epp", 1)}.get(d)
        station_fault_left = faults_today[2] if faults_today else 0
        for i in range(rng.randint(26, 34)):
            unit = new_unit()
            s = ["ST1", "ST2", "ST3"][rng.randrange(3)]
            when = at[s]
            at[s] += timedelta(minutes=6)
            if faults_today and s == faults_today[0] and station_fault_left:
                scenario = faults_today[1]
                station_fault_left -= 1
            elif rng.random() < 0.12:
                scenario = rng.choice(UNIT_FAULTS)
            else:
                scenario = "healthy"
            starts.append(Start(s, when, unit, "test", scenario, OPERATOR[s]))
            if scenario != "healthy":
                other = rng.random() < 0.5 or SCENARIOS[scenario][1] in STATION_FAULTS or scenario == "no-epp"
                again = rng.choice([x for x in ("ST1", "ST2", "ST3") if x != s]) if other else s
                retests.append((unit, again, scenario))
            else:
                passed_units.append((unit, d))
        # Retests in the afternoon: a hard defect fails again (and once more at
        # a third station), the rest pass.
        for unit, s, scenario in retests:
            when = max(at[s], datetime(day.year, day.month, day.day, 13, 0))
            at[s] = when + timedelta(minutes=6)
            if scenario in HARD:
                starts.append(Start(s, when, unit, "test", scenario, OPERATOR[s]))
                third = [x for x in ("ST1", "ST2", "ST3") if x != s][0]
                w3 = max(at[third], datetime(day.year, day.month, day.day, 13, 0))
                at[third] = w3 + timedelta(minutes=6)
                starts.append(Start(third, w3, unit, "test", scenario, OPERATOR[third]))
            else:
                starts.append(Start(s, when, unit, "test", "healthy", OPERATOR[s]))
                passed_units.append((unit, d))
        # Burn-in at ST4: two units a day, three STARTs each (--repeat 3); on
        # odd days the first of them is scattered (its first START fails).
        today = [u for u, pd in passed_units if pd == d]
        rng.shuffle(today)
        when = datetime(day.year, day.month, day.day, 15, 0)
        for k, unit in enumerate(today[:2]):
            scenario = "scattered" if d % 2 and k == 0 else "healthy"
            starts.append(Start("ST4", when, unit, "burn-in", scenario, OPERATOR["ST4"], repeat=3))
            when += timedelta(minutes=30)
        # Audits at ST4 of units of earlier days; on Saturday the cable is wrong.
        earlier = [u for u, pd in passed_units if pd < d]
        when = datetime(day.year, day.month, day.day, 17, 0)
        for k, unit in enumerate(rng.sample(earlier, min(3, len(earlier)))):
            scenario = "fennock" if d == 5 and k == 0 else "healthy"
            starts.append(Start("ST4", when, unit, "audit", scenario, OPERATOR["ST4"], explicit_step="audit"))
            when += timedelta(minutes=10)
        # The night shift on ST2, after midnight: new units, tested by cho.
        night = datetime(day.year, day.month, day.day, 0, 30) + timedelta(days=1)
        for k in range(3):
            unit = new_unit()
            scenario = "inverted" if k == 1 and d == 3 else "healthy"
            starts.append(Start("ST2", night + timedelta(minutes=20 * k), unit, "test", scenario, NIGHT_OPERATOR))
            if scenario == "healthy":
                passed_units.append((unit, d))
    for st in starts:
        if st.station == "ST2":
            st.scan_ms = ST2_SCAN_MS[DAYS.index(day_of(st))]
    starts.sort(key=lambda st: (utc(st), st.station))
    return starts


def offset_minutes(station):
    o = STATIONS[station][1]
    return (1 if o[0] == "+" else -1) * (int(o[1:3]) * 60 + int(o[4:6]))


def utc(st):
    return st.when - timedelta(minutes=offset_minutes(st.station))


def day_of(st, day_starts=DAY_STARTS):
    return (st.when - timedelta(hours=day_starts[0], minutes=day_starts[1])).date()


# --- running the plan -----------------------------------------------------------

def run(program, work, starts):
    os.makedirs(work, exist_ok=True)
    for st in starts:
        tz, _, speed = STATIONS[st.station]
        report = os.path.join(work, st.station + ".jsonl")
        args = ["faketime", "-f", st.when.strftime("@%Y-%m-%d %H:%M:%S") + " i%.3f" % (st.scan_ms / 1000.0),
                program, "--simulate=" + st.scenario, "--run", "--station", st.station, "--operator", st.operator,
                "--speed", str(speed), "--report", report]
        if st.unit:
            args += ["--unit", st.unit]
        if st.repeat > 1:
            args += ["--repeat", str(st.repeat)]
        if st.explicit_step:
            args += ["--step", st.explicit_step]
        env = dict(os.environ, TZ=tz)
        r = subprocess.run(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if r.returncode not in (0, 1):
            sys.exit("line week: %s exited %d: %s" % (" ".join(args), r.returncode, r.stderr.decode()[-300:]))


# --- the records each START leaves, from the plan ----------------------------------

class Rec:
    """One record as the plan expects it."""

    def __init__(self, st, n, seq):
        clean, kind, diagnosis, scans = SCENARIOS[st.scenario]
        # "scattered" hits the first START of a run only: the repeats are clean.
        if st.scenario == "scattered" and n > 0:
            clean, kind, diagnosis = True, "clean", None
        self.station, self.when, self.unit, self.step = st.station, st.when, st.unit, st.step
        self.operator, self.speed, self.seq = st.operator, STATIONS[st.station][2], seq
        self.clean, self.kind, self.cause = clean, kind, diagnosis or kind
        self.scans = [st.scan_ms] * 5 if scans else []
        self.utc = utc(st)
        self.simulated = True
        self.order = 0


def records_of(starts):
    seq = defaultdict(int)
    recs = []
    for st in starts:
        for n in range(st.repeat):
            seq[st.station] += 1
            recs.append(Rec(st, n, seq[st.station]))
    for i, r in enumerate(recs):
        r.order = i
    return recs


# --- the expected figures, by the definitions --------------------------------------

def pct(part, whole):
    return "-" if whole == 0 else "%.1f%%" % (100.0 * part / whole)


def nearest_rank(values, percent):
    v = sorted(values)
    rank = max(1, min(len(v), -(-percent * len(v) // 100)))
    return v[rank - 1]


def expected(recs, day_starts=DAY_STARTS, steps_order=None):
    recs = sorted(recs, key=lambda r: (r.utc, r.order))
    e = OrderedDict()
    day = {id(r): (r.when - timedelta(hours=day_starts[0], minutes=day_starts[1])).date().isoformat() for r in recs}
    # Per (unit, step): first START, last START; retests.
    first, last, failed, retest = {}, {}, set(), set()
    for r in recs:
        if r.unit is None:
            continue
        k = (r.unit, r.step)
        if k not in first:
            first[k] = r
        elif k in failed:
            retest.add(id(r))
        if not r.clean:
            failed.add(k)
        last[k] = r

    def group_figures(group_of):
        g = defaultdict(lambda: [0, 0, 0, 0, 0, 0])  # starts units first final retests sim
        for r in recs:
            f = g[group_of(r)]
            f[0] += 1
            f[4] += id(r) in retest
            f[5] += r.simulated
        units = defaultdict(lambda: [True, True])
        for k, r in first.items():
            u = units[(group_of(r), k[0])]
            u[0] &= r.clean
            u[1] &= last[k].clean
        for (name, _), (fp, fin) in units.items():
            f = g[name]
            f[1] += 1
            f[2] += fp
            f[3] += fin
        return {name: tuple(v) for name, v in g.items()}

    e["all"] = group_figures(lambda r: "all")["all"]
    e["station"] = {k: v[:5] for k, v in group_figures(lambda r: r.station).items()}
    e["day"] = {k: v[:5] for k, v in group_figures(lambda r: day[id(r)]).items()}
    e["speed"] = {k: v[:5] for k, v in group_figures(lambda r: str(r.speed)).items()}
    e["station-day"] = {k: v[:5] for k, v in group_figures(lambda r: r.station + " " + day[id(r)]).items()}
    # Per step and its stations.
    steps = []
    for r in recs:
        if r.step not in steps:
            steps.append(r.step)
    per_step = OrderedDict()
    for step in steps:
        rows = {}
        for where in ["all"] + sorted({r.station for r in recs if r.step == step}):
            here = [r for r in recs if r.step == step and (where == "all" or r.station == where)]
            ks = [k for k in first if k[1] == step and (where == "all" or first[k].station == where)]
            rows[where] = (len(here), sum(r.clean for r in here), len(ks), sum(first[k].clean for k in ks),
                           sum(last[k].clean for k in ks), sum(id(r) in retest for r in here),
                           sum(r.simulated for r in here))
        per_step[step] = rows
    e["steps"] = per_step
    rty = 1.0
    order = steps_order or steps
    used = []
    for step in order:
        row = per_step.get(step, {}).get("all")
        if row and row[2]:
            rty *= row[3] / row[2]
            used.append(step)
    e["rty"] = "Rolled throughput yield over %s: %.1f%%" % (", ".join(used), 100 * rty)
    ops = defaultdict(lambda: [0, set(), 0])
    for r in recs:
        o = ops[r.operator or "(none)"]
        o[0] += 1
        if r.unit:
            o[1].add(r.unit)
        o[2] += id(r) in retest
    e["operators"] = {n: (o[0], len(o[1]), o[2]) for n, o in ops.items()}
    unit_causes, station_causes = {}, {}
    for r in recs:
        if r.clean:
            continue
        table = station_causes if (r.kind in STATION_FAULTS or r.cause == "no-epp") else unit_causes
        c = table.setdefault((r.cause, r.kind), [0, set()])
        c[0] += 1
        if r.unit:
            c[1].add(r.unit)
    e["unit_causes"] = {k: (v[0], len(v[1])) for k, v in unit_causes.items()}
    e["station_causes"] = {k: (v[0], len(v[1])) for k, v in station_causes.items()}
    # Drift: medians per station and day, judged from five earlier days on.
    by = defaultdict(list)
    for r in recs:
        if r.scans:
            by[(r.station, day[id(r)])] += r.scans
    drift = {}
    for station in sorted({s for s, _ in by}):
        days = sorted(d for s, d in by if s == station)
        medians = []
        for d in days:
            m = nearest_rank(by[(station, d)], 50)
            flagged = None
            if len(medians) >= 5:
                mean = sum(medians) / len(medians)
                sd = math.sqrt(sum((x - mean) ** 2 for x in medians) / (len(medians) - 1))
                flagged = m > mean + 3 * sd or m < mean - 3 * sd
            drift[(station, d)] = (len(by[(station, d)]), m, flagged)
            medians.append(m)
    e["drift"] = drift
    return e


# --- the program's text, parsed ------------------------------------------------------

def parse(text):
    p = OrderedDict()
    lines = text.splitlines()
    m = re.search(r"^STARTs (\d+)(?: \((\d+) simulated\))?", text, re.M)
    p["starts"], p["simulated"] = int(m.group(1)), int(m.group(2) or 0)
    m = re.search(r"^Units (\d+)\s+first-pass yield \S+ \((\d+)\)\s+final yield \S+ \((\d+)\)\s+retests (\d+)", text, re.M)
    p["units"] = tuple(int(x) for x in m.groups())
    m = re.search(r"^(\d+) duplicate record", text, re.M)
    p["duplicates"] = int(m.group(1)) if m else 0
    p["gaps"] = re.findall(r"^(\S+): (\d+) records? missing between (\d+) and (\d+)$", text, re.M)
    m = re.search(r"^(\d+) STARTs? outside the selection left out", text, re.M)
    p["left_out"] = int(m.group(1)) if m else 0
    p["rty"] = re.search(r"^Rolled throughput yield.*$", text, re.M).group(0)

    def section(title):
        out, on = [], False
        for line in lines:
            if line.startswith(title):
                on = True
                continue
            if on:
                if not line.startswith("  "):
                    break
                out.append(line)
        return out[1:]  # without the heading row

    steps, step = OrderedDict(), None
    for line in section("Per step"):
        # The name starts at column 77; a station's name two further in.
        f = line[:77].split()
        name = re.sub(r" \(\d+ without a unit\)$", "", line[77:])
        row = (int(f[0]), int(f[1]), int(f[2]), int(f[3]), int(f[5]), int(f[7]), int(f[8]))
        if name.startswith("  "):
            steps[step][name[2:]] = row
        else:
            step = name
            steps[step] = {"all": row}
    p["steps"] = steps
    p["operators"] = {" ".join(l.split()[4:]): tuple(int(x) for x in l.split()[:3]) for l in section("Per operator")}
    for title, key in (("Per station", "station"), ("Per day", "day"), ("Per speed", "speed")):
        rows = {}
        for line in section(title):
            f = line.split()
            if not f[0].isdigit():
                continue  # the note below the speeds
            rows[" ".join(f[7:])] = (int(f[0]), int(f[1]), int(f[2]), int(f[4]), int(f[6]))
        p[key] = rows

    rows = {}
    for line in section("Station trend"):
        f = line.split()
        rows[" ".join(f[7:])] = (int(f[0]), int(f[1]), int(f[2]), int(f[4]), int(f[6]))
    p["station-day"] = rows

    def causes(title):
        rows = {}
        for line in section(title):
            f = line.split(None, 4)
            m = re.match(r"^(.*?)(?: \((.*)\))?$", f[4])
            rows[(m.group(1), m.group(2) or m.group(1))] = (int(f[0]), int(f[3]))
        return rows

    p["unit_causes"] = causes("Causes at the unit")
    p["station_causes"] = causes("Station faults")
    drift = {}
    for line in section("Scan time per station and day"):
        f = line.split()
        flagged = None if f[3] == "-" else (len(f) > 7 and f[7] == "DRIFT")
        drift[(f[5], f[6])] = (int(f[0]), float(f[1]), flagged)
    p["drift"] = drift
    # The judgement as printed: earlier days (the station's days listed
    # before), mean and sigma of their medians (two decimals, "-" before five).
    judged, seen = {}, defaultdict(int)
    for f in map(str.split, section("Scan time per station and day")):
        judged[(f[5], f[6])] = (seen[f[5]], f[3], f[4], len(f) > 7 and f[7] == "DRIFT" if f[3] != "-" else None)
        seen[f[5]] += 1
    p["drift_judged"] = judged
    # For the line database's views: the 90th percentiles beside, the failure
    # kinds, the scan times per speed, the units that never passed.
    p["drift_p90"] = {(f[5], f[6]): float(f[2]) for f in map(str.split, section("Scan time per station and day"))}
    p["pareto"] = {l.split(None, 3)[3]: int(l.split()[0]) for l in section("Failure kinds")}
    p["scan"] = {int(f[0]): tuple([int(f[1])] + [float(x) for x in f[2:7]])
                 for f in map(str.split, section("Scan time per speed"))}
    p["never"] = {re.match(r"^\s*\d+  (.*)  \(last: (.*)\)$", l).group(1):
                  (int(l.split()[0]), re.match(r"^\s*\d+  (.*)  \(last: (.*)\)$", l).group(2))
                  for l in [x for x in lines[next(i for i, x in enumerate(lines)
                                                  if x.startswith("Units that never passed")) + 1:] if x.strip()]}
    m = re.search(r"^Read \d+ files?, \d+ lines: (\d+) STARTs, (\d+) other records", text, re.M)
    p["read"] = (int(m.group(1)), int(m.group(2)))
    return p


def compare(name, want, got, problems):
    if want != got:
        if isinstance(want, dict) and isinstance(got, dict):
            for k in sorted(set(want) | set(got), key=str):
                if want.get(k) != got.get(k):
                    problems.append("%s %s: plan %s, --summary %s" % (name, k, want.get(k), got.get(k)))
        else:
            problems.append("%s: plan %s, --summary %s" % (name, want, got))


def check(label, text, recs, duplicates=0, gaps=(), left_out=0, steps_order=None, drift_flags=None,
          day_starts=DAY_STARTS):
    e = expected(recs, day_starts=day_starts, steps_order=steps_order)
    p = parse(text)
    problems = []
    a = e["all"]
    compare("STARTs", (a[0], a[5]), (p["starts"], p["simulated"]), problems)
    compare("units, first pass, final pass, retests", (a[1], a[2], a[3], a[4]), p["units"], problems)
    compare("duplicates", duplicates, p["duplicates"], problems)
    compare("gaps", list(gaps), p["gaps"], problems)
    compare("left out", left_out, p["left_out"], problems)
    compare("rolled throughput yield", e["rty"], p["rty"], problems)
    compare("per step", {k: dict(v) for k, v in e["steps"].items()}, {k: dict(v) for k, v in p["steps"].items()},
            problems)
    compare("per operator", e["operators"], p["operators"], problems)
    for key in ("station", "day", "speed", "station-day"):
        compare("per " + key, e[key], p[key], problems)
    compare("causes at the unit", e["unit_causes"], p["unit_causes"], problems)
    compare("station faults", e["station_causes"], p["station_causes"], problems)
    compare("drift (scans, median, flagged)", e["drift"], p["drift"], problems)
    if drift_flags is not None:
        got = sorted(k for k, v in p["drift"].items() if v[2])
        compare("drifted days", drift_flags, got, problems)
    figures = (2 + 4 + sum(len(v) * 7 for v in e["steps"].values()) + 3 * len(e["operators"]) +
               5 * sum(len(e[k]) for k in ("station", "day", "speed", "station-day")) +
               2 * (len(e["unit_causes"]) + len(e["station_causes"])) + 3 * len(e["drift"]))
    if problems:
        print("line week: FAIL (%s):" % label)
        for x in problems[:40]:
            print("  " + x)
        return False
    print("line week: %s: --summary equals the plan, %d figures (%d STARTs, %d units, %d steps, %d station-days "
          "of scan time)" % (label, figures, a[0], a[1], len(e["steps"]), len(e["drift"])))
    return True


def main():
    program, work = sys.argv[1], sys.argv[2]
    page = sys.argv[sys.argv.index("--page") + 1] if "--page" in sys.argv else None
    starts = plan()
    run(program, work, starts)
    recs = records_of(starts)
    # A record lost: ST3's tenth line is cut out of its file (a copy that
    # missed it); the summary must tell the gap and count without it.
    st3 = os.path.join(work, "ST3.jsonl")
    with open(st3) as f:
        lines = f.readlines()
    assert json.loads(lines[9])["seq"] == 10, "ST3's tenth record is its tenth"
    del lines[9]
    with open(st3, "w") as f:
        f.writelines(lines)
    recs = [r for r in recs if not (r.station == "ST3" and r.seq == 10)]
    files = [os.path.join(work, s + ".jsonl") for s in STATIONS]
    n_st4 = sum(1 for r in recs if r.station == "ST4")
    # A few records of real hardware (a bench outside the line), written here
    # as a real station writes them, to tell the simulated ones apart.
    real = os.path.join(work, "bench.jsonl")
    with open(real, "w") as f:
        for k, clean in enumerate([True, False, True]):
            f.write(json.dumps({"time": "2027-01-05T10:0%d:00+01:00" % k, "station": "BENCH", "unit": "RB-%d" % k,
                                "operator": "ana", "step": "test", "speed": 0, "clean": clean,
                                "kind": "clean" if clean else "wrong bytes", "simulated": False,
                                "diagnosis": None if clean else {"kind": "stuck-1"},
                                "iterations": [{"scan_ms": 5}] * 5}) + "\n")
    real_recs = []
    for k, clean in enumerate([True, False, True]):
        class R: pass
        r = R()
        r.station, r.when, r.unit, r.step, r.operator, r.speed, r.seq = (
            "BENCH", datetime(2027, 1, 5, 10, k), "RB-%d" % k, "test", "ana", 0, 0)
        r.clean, r.kind, r.cause = clean, "clean" if clean else "wrong bytes", "clean" if clean else "stuck-1"
        r.scans, r.utc, r.simulated, r.order = [5] * 5, r.when - timedelta(hours=1), False, 10 ** 6 + k
        real_recs.append(r)

    def summary(*args):
        r = subprocess.run([program, "--summary", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if r.returncode != 0:
            sys.exit("line week: --summary %s exited %d: %s" % (" ".join(args), r.returncode, r.stderr))
        return r.stdout

    ok = True
    day_starts = ["--day-starts", "%02d:%02d" % DAY_STARTS]
    steps = ["--steps", "test,burn-in,audit"]
    page_args = ["--summary-html", page] if page else []
    text = summary(*files, files[3], *day_starts, *steps, *page_args)
    with open(os.path.join(work, "summary.txt"), "w") as f:
        f.write(text)
    ok &= check("the week", text, recs, duplicates=n_st4, gaps=[("ST3", "1", "9", "11")],
                steps_order=["test", "burn-in", "audit"], drift_flags=[("ST2", "2027-01-10")])
    week = expected(recs)
    no_unit = sum(1 for r in recs if r.unit is None)
    a = week["all"]
    with open(os.path.join(work, "page_figures.json"), "w") as f:
        json.dump({"totals": [a[0], a[5], no_unit, a[1], a[2], a[3], a[4]],
                   "steps": {"%s %s" % (step, where): list(row) for step, rows in week["steps"].items()
                             for where, row in rows.items()}}, f)
    # The selection: one station's tests over three days; the gap is still told.
    sel = [r for r in recs if r.station == "ST2" and r.step == "test" and
           "2027-01-06" <= day_of_rec(r) <= "2027-01-08"]
    text = summary(*files, "--station", "ST2", "--step", "test", "--from", "2027-01-06", "--to", "2027-01-08",
                   *day_starts)
    ok &= check("ST2's tests, 2027-01-06 to 08", text, sel, left_out=len(recs) - len(sel))
    # A date and time: from Wednesday 12:00 to Thursday 12:00, local times.
    sel = [r for r in recs if datetime(2027, 1, 6, 12) <= r.when <= datetime(2027, 1, 7, 12)]
    text = summary(*files, "--from", "2027-01-06T12:00", "--to", "2027-01-07 12:00", *day_starts)
    ok &= check("Wednesday noon to Thursday noon", text, sel, gaps=[("ST3", "1", "9", "11")],
                left_out=len(recs) - len(sel))
    # Without the day's start, the night shift's STARTs count for the date they ran on.
    text = summary(*files)
    e_midnight = expected(recs, day_starts=(0, 0))["day"]
    got = parse(text)["day"]
    if e_midnight != got:
        print("line week: FAIL: days from midnight: plan %s, --summary %s" % (e_midnight, got))
        ok = False
    else:
        print("line week: days from midnight: %d days, as planned (the night shift on its own date)" % len(got))
    # What the line database gets: the four files with ST4's twice and the
    # bench's records of real hardware. Its --summary, from midnight and by
    # the week's day start, is checked against the plan here, the views
    # against it by line_week.sh (--db), unset and with pelko.day_starts.
    with open(os.path.join(work, "day_starts"), "w") as f:
        f.write("%02d:%02d\n" % DAY_STARTS)
    for name, extra, at in (("midnight", [], (0, 0)), ("day-starts", day_starts, DAY_STARTS),
                            ("no-simulated", day_starts + ["--no-simulated"], DAY_STARTS)):
        out = os.path.join(work, "summary_db_%s" % name)
        text = summary(*files, files[3], real, *extra, "--summary-html", out + ".html")
        with open(out + ".txt", "w") as f:
            f.write(text)
        real_only = name == "no-simulated"
        ok &= check("the line database's files, %s" % name, text, real_recs if real_only else recs + real_recs,
                    duplicates=n_st4, gaps=[("ST3", "1", "9", "11")], day_starts=at,
                    left_out=len(recs) if real_only else 0,
                    drift_flags=[("ST2", "2027-01-10")] if name == "day-starts" else None)
    # Simulated records apart: all of the week's; only the bench's stay with --no-simulated.
    text = summary(*files, real, "--no-simulated", *day_starts)
    ok &= check("--no-simulated", text, real_recs, gaps=[("ST3", "1", "9", "11")], left_out=len(recs))
    text = summary(*files, real, *day_starts)
    p = parse(text)
    if (p["starts"], p["simulated"]) != (len(recs) + 3, len(recs)):
        print("line week: FAIL: simulated counted apart: %s" % ((p["starts"], p["simulated"]),))
        ok = False
    return 0 if ok else 1


def day_of_rec(r):
    return (r.when - timedelta(hours=DAY_STARTS[0], minutes=DAY_STARTS[1])).date().isoformat()


def dom_check(dom, work):
    """The totals and the step table of the page as Chromium built it."""
    want = json.load(open(os.path.join(work, "page_figures.json")))
    html = open(dom).read()

    def rows(table_id):
        m = re.search(r'<table id="%s">(.*?)</table>' % table_id, html, re.S)
        out = []
        for tr in re.findall(r"<tr>(.*?)</tr>", m.group(1), re.S):
            cells = [re.sub(r"<[^>]+>", "", c) for c in re.findall(r"<td[^>]*>(.*?)</td>", tr, re.S)]
            if cells:
                out.append(cells)
        return out

    def number(cell):  # "1,234" or "85.5% (201)": the count
        m = re.search(r"\((\d[\d,]*)\)", cell)
        return int((m.group(1) if m else cell).replace(",", ""))

    problems = []
    t = rows("totals")[0]
    got = [number(c) for c in t[:7]]
    if got != want["totals"]:
        problems.append("totals: plan %s, page %s" % (want["totals"], got))
    steps = {}
    for c in rows("steps"):
        # step, station, STARTs, clean, without a unit, units, first-pass, final, retests, simulated
        steps["%s %s" % (c[0], c[1])] = [number(c[2]), number(c[3]), number(c[5]), number(c[6]) if c[6][0] != "-"
                                         else 0, number(c[7]) if c[7][0] != "-" else 0, number(c[8]), number(c[9])]
    if steps != want["steps"]:
        for k in sorted(set(steps) | set(want["steps"])):
            if steps.get(k) != want["steps"].get(k):
                problems.append("step %s: plan %s, page %s" % (k, want["steps"].get(k), steps.get(k)))
    if problems:
        print("line week: FAIL: the page in the browser:")
        for p in problems:
            print("  " + p)
        return 1
    print("line week: the page in the browser holds the plan's totals and its %d step rows" % len(steps))
    return 0


def html_groups(html):
    """The simulated STARTs of the page's tables per station, day and speed."""
    out = {}
    for title in ("station", "day", "speed"):
        m = re.search(r"<h2>Per %s</h2>\s*<table>(.*?)</table>" % title, html, re.S)
        for tr in re.findall(r"<tr>(.*?)</tr>", m.group(1), re.S):
            cells = [re.sub(r"<[^>]+>", "", c) for c in re.findall(r"<td[^>]*>(.*?)</td>", tr, re.S)]
            if cells:
                out[(title, cells[0].replace("&amp;", "&"))] = int(cells[-1].replace(",", ""))
    return out


def db_check(tsv, work, already, name):
    """The line database's views against --summary of the files uploaded,
    figure for figure."""
    p = parse(open(os.path.join(work, "summary_db_%s.txt" % name)).read())
    page = open(os.path.join(work, "summary_db_%s.html" % name)).read()
    db = defaultdict(dict)
    step_order = []
    for line in open(tsv, encoding="utf-8"):
        f = line.rstrip("\n").split("\t")
        tag, f = f[0], f[1:]
        if tag == "step":
            if not f[1]:
                step_order.append(f[0])
            db["steps"].setdefault(f[0], {})[f[1] or "all"] = tuple(map(int, f[2:9]))
        elif tag == "rty":
            db["rty"] = "Rolled throughput yield over %s: %s%%" % (f[0].replace(",", ", "), f[1])
        elif tag == "group":
            db[f[0]][f[1]] = tuple(map(int, f[2:7]))
            if f[0] != "station-day":
                db["simulated per group"][(f[0], f[1])] = int(f[7])
        elif tag == "operator":
            db["operators"][f[0]] = tuple(map(int, f[1:4]))
        elif tag == "cause":
            db["station_causes" if f[0] == "t" else "unit_causes"][(f[1], f[2])] = (int(f[3]), int(f[4]))
        elif tag == "pareto":
            db["pareto"][f[0]] = int(f[1])
        elif tag == "scan":
            db["scan"][int(f[0])] = tuple([int(f[1])] + [float(x) for x in f[2:7]])
        elif tag == "drift":
            db["drift"][(f[0], f[1])] = (int(f[2]), float(f[3]), float(f[4]))
            judged = f[6] != ""
            db["drift judged"][(f[0], f[1])] = (int(f[5]), "%.2f" % float(f[6]) if judged else "-",
                                                "%.2f" % float(f[7]) if judged else "-",
                                                {"t": True, "f": False, "": None}[f[8]])
        elif tag == "simulated":
            db["simulated"] = int(f[0])
        elif tag == "never":
            db["never"][f[0]] = (int(f[1]), f[2])
        elif tag == "gap":
            db["gaps"] = db.get("gaps") or []
            db["gaps"].append(tuple(f))
        elif tag == "records":
            db["records"] = tuple(map(int, f))
    s = {
        "steps": {k: {w: row[:7] for w, row in v.items()} for k, v in p["steps"].items()},
        "step order": list(p["steps"]),
        "rty": p["rty"],
        "station": p["station"], "day": p["day"], "speed": p["speed"], "station-day": p["station-day"],
        "operators": p["operators"],
        "unit_causes": p["unit_causes"], "station_causes": p["station_causes"],
        "pareto": p["pareto"], "scan": p["scan"],
        "drift": {k: (v[0], v[1], p["drift_p90"][k]) for k, v in p["drift"].items()},
        "drift judged": p["drift_judged"],
        "simulated": p["simulated"],
        "simulated per group": html_groups(page),
        "never": p["never"],
        "gaps": [tuple(g) for g in p["gaps"]],
        # rows, ids, STARTs, other records; the records found stored already
        "records": (sum(p["read"]), sum(p["read"]), p["read"][0], p["read"][1], p["duplicates"]),
    }
    if name == "no-simulated":
        # What is stored and what came from each file do not depend on the
        # reader's choice; --summary counts only what it kept.
        del s["records"], s["simulated"]
    db["step order"] = step_order
    db["records"] = tuple(db.get("records", ())) + (already,)
    db.setdefault("gaps", [])
    problems = []
    for k, want in s.items():
        got = db.get(k, {} if isinstance(want, dict) else None)
        if isinstance(want, dict) and isinstance(got, dict):
            for key in sorted(set(want) | set(got), key=str):
                if want.get(key) != got.get(key):
                    problems.append("%s %s: --summary %s, the views %s" % (k, key, want.get(key), got.get(key)))
        elif want != got:
            problems.append("%s: --summary %s, the views %s" % (k, want, got))
    if problems:
        print("line week: FAIL: the line database (%s) against --summary:" % name)
        for x in problems[:60]:
            print("  " + x)
        return 1

    def figures(v):
        if isinstance(v, dict):
            return sum(figures(x) for x in v.values())
        if isinstance(v, (list, tuple)):
            return sum(figures(x) for x in v) if v and isinstance(v[0], (list, tuple, dict)) else len(v)
        return 1
    counts = {k: figures(v) for k, v in s.items()}
    print("line week: the line database's views (%s) equal --summary of the same files, %d figures: %s" %
          (name, sum(counts.values()), ", ".join("%s %d" % (k, n) for k, n in counts.items())))
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "--db":
        sys.exit(db_check(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]))
    if sys.argv[1] == "--dom":
        sys.exit(dom_check(sys.argv[2], sys.argv[3]))
    sys.exit(main())
