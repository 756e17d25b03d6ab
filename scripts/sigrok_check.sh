#!/usr/bin/env bash
# Checks that libsigrok (the reader of PulseView and sigrok-cli) reads the
# program's default waveform whole: one simulated START at speed 0 is written
# with --vcd and --trace, sigrok-cli reads the VCD and writes it out again, and
# the changes of data line D0 are counted three ways, which must agree:
#   - in the program's own VCD,
#   - in what sigrok-cli wrote back,
#   - from the register trace (bit 0 of every data write, at 0x378 and 0x37C).
# Also checks that sigrok takes the timescale as one sample per access.
# Installs sigrok-cli if missing. The program is built in build/default unless
# BUILD_DIR names another build (then it must be built already).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_deps.sh sigrok-cli

build_dir=${BUILD_DIR:-build/default}
if [ -z "${BUILD_DIR:-}" ]; then
    cmake --preset default >/dev/null
    cmake --build "$build_dir" --target pelko_tstr -- -j2
fi
program="$build_dir/test_station/pelko_tstr"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$program" --simulate --run --vcd "$work/one.vcd" --trace "$work/one.trace" >/dev/null 2>"$work/err.txt" || {
    cat "$work/err.txt" >&2
    exit 1
}

# Changes of the single-bit signal named $2 in the VCD $1 after time 0, with
# x and z taken as 0 as libsigrok takes them. Reads either layout: one value
# a line (the program) or a time and its values on one line (sigrok-cli).
count_changes() {
    awk -v name="$2" '
        !defs && $1 == "$var" && $5 == name { id = $4 }
        !defs && $1 == "$enddefinitions" { defs = 1; next }
        !defs { next }
        {
            for (i = 1; i <= NF; i++) {
                t = $i
                if (t ~ /^#[0-9]+$/) { time = substr(t, 2) + 0; continue }
                if (substr(t, 2) != id || t !~ /^[01xXzZ]/) continue
                v = substr(t, 1, 1) == "1" ? 1 : 0
                if (time > 0 && v != level) n++
                level = v
            }
        }
        END { print n + 0 }' "$1"
}

sigrok-cli -I vcd -i "$work/one.vcd" -O vcd -o "$work/sigrok.vcd"

ours=$(count_changes "$work/one.vcd" D0)
theirs=$(count_changes "$work/sigrok.vcd" D0)
from_trace=$(awk '
    $1 == "W" && ($2 == "0378" || $2 == "037C") {
        v = index("13579BDF", substr($3, 2, 1)) > 0 ? 1 : 0
        if (seen && v != level) n++
        level = v; seen = 1
    }
    END { print n + 0 }' "$work/one.trace")
accesses=$(wc -l <"$work/one.trace")
samplerate=$(awk '$1 == "$timescale" { print $2 $3 }' "$work/sigrok.vcd")

echo "D0 changes: program's VCD $ours, read back by sigrok-cli $theirs, from the register trace $from_trace"
echo "Accesses: $accesses; sigrok's timescale: $samplerate"
status=0
if [ "$ours" -lt 10000 ]; then
    echo "FAIL: too few changes of D0 in the program's VCD" >&2
    status=1
fi
if [ "$ours" != "$theirs" ] || [ "$ours" != "$from_trace" ]; then
    echo "FAIL: the counts of D0's changes differ" >&2
    status=1
fi
if [ "$samplerate" != "1us" ]; then
    echo "FAIL: sigrok does not sample once per access (1 us)" >&2
    status=1
fi
[ "$status" -eq 0 ] && echo "sigrok check passed"
exit "$status"
