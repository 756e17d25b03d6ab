#!/usr/bin/env bash
# Debian's OpenOCD drives the controller through --serve, on simulated boards.
#   - chains of 1, 2 and 4 devices: OpenOCD's init must find every device by
#     its IDCODE (-expected-id), irscan/drscan must read each device's
#     IDCODE, and an SVF file made for the chain (its IR capture, each
#     device's IDCODE through the others' BYPASS, a scan through Pause-DR)
#     must pass;
#   - the board faults chain-open, tdo-stuck:1 and chain-flaky: OpenOCD must
#     report them as it reports them on hardware (a failed tdo check, an IR
#     capture error), and the server must serve the next session afterwards
#     and end on SIGINT with 130;
#   - each chain's SVF file played both ways on the same simulated board, by
#     the program's own player (--svf) and by OpenOCD's svf through --serve:
#     the same verdict, and the board's JTAG-level record (--sim-jtag-log)
#     shows the same scans, instruction and data, in the same order (runs of
#     padding clocks in stable states aside; OpenOCD's own init comes first);
#   - OpenOCD's init and a 1,000,000-bit SDR on the EPP path and on the
#     handshake path: the register accesses per shifted bit, from the
#     session's --report.
# OpenOCD's own lines ("JTAG tap: ... tap/device found: 0x...") are printed.
# Usage: scripts/openocd_check.sh   (installs openocd when it is missing)
set -euo pipefail
cd "$(dirname "$0")/.."

command -v openocd >/dev/null || scripts/install_deps.sh openocd
cmake --preset default >/dev/null
cmake --build --preset default --target pelko_tstr -- -j"$(nproc)" >/dev/null
program=$PWD/build/default/test_station/pelko_tstr
work=$(mktemp -d)
server=
cleanup() {
    if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "openocd_check: $*" >&2; exit 1; }

# serve BOARD [OPTIONS...]: the server on $work/pelko.sock (with ADDRESS set:
# on that address), its pid in $server; the settings OpenOCD needs in
# $work/adapter.cfg.
serve() {
    local board=$1
    shift
    rm -f "$work/out" "$work/err" "$work/report.jsonl"
    "$program" --serve "${ADDRESS:-unix:$work/pelko.sock}" --simulate="chain:$board" --report "$work/report.jsonl" "$@" \
        >"$work/out" 2>"$work/err" &
    server=$!
    for _ in $(seq 200); do
        if grep -q "Serving remote_bitbang" "$work/out" 2>/dev/null; then
            # The server names the settings: "OpenOCD: adapter driver ...; ...".
            grep "^OpenOCD: " "$work/out" | sed 's/^OpenOCD: //; s/; /\n/g' >"$work/adapter.cfg"
            echo "transport select jtag" >>"$work/adapter.cfg"
            return 0
        fi
        kill -0 "$server" 2>/dev/null || { cat "$work/out" "$work/err"; fail "the server did not start"; }
        sleep 0.05
    done
    fail "the server did not start in 10 s"
}
unserve() {
    local rc=0
    # OpenOCD quits without waiting for clocks it needs no answer to: the
    # server ends once its sessions have, with all their clocks given.
    for _ in $(seq 600); do
        [ "$(grep -c ' connected$' "$work/out")" -eq "$(grep -c ' ended (' "$work/out")" ] && break
        sleep 0.05
    done
    kill -INT "$server"
    wait "$server" || rc=$?
    server=
    [ "$rc" -eq 130 ] || { cat "$work/out" "$work/err"; fail "the server ended with $rc after SIGINT, not 130"; }
    [ ! -S "$work/pelko.sock" ] || fail "the socket was left behind"
}

# openocd_run NAME TCL: OpenOCD against the server; its log in $work/NAME.log.
openocd_run() {
    printf '%s\n' "$2" >"$work/$1.tcl"
    # A bitstream SDR takes OpenOCD tens of seconds on a busy machine: the
    # bound only keeps a hung client from hanging the step.
    timeout 300 openocd -f "$work/adapter.cfg" -f "$work/$1.tcl" >"$work/$1.log" 2>&1 || true
}

# The TCL that plays an SVF file and prints its verdict: "SVF: ..." (OpenOCD's
# summary) or "SVF failed: ...".
svf_line() {
    echo "if {[catch {svf ${2:-} $1} result]} {echo \"SVF failed: \$result\"} else {echo \"SVF: \$result\"}"
}

# The TCL for a chain: DEVICES is "IDCODE/IRLEN,..." nearest TDO first.
newtaps() {
    local i=0 item
    for item in ${1//,/ }; do
        i=$((i + 1))
        echo "jtag newtap d$i tap -irlen ${item#*/} -expected-id ${item%/*}"
    done
}

# An SVF file for the chain: the IR capture pattern, then each device's
# IDCODE with the others in BYPASS, once ending in Pause-DR.
make_svf() {
    python3 - "$1" <<'PY'
import sys
devs = [(int(i.split("/")[0], 16), int(i.split("/")[1])) for i in sys.argv[1].split(",")]
irlen = sum(l for _, l in devs)
def ir(select):
    v, capture, mask, at = 0, 0, 0, 0
    for k, (_, l) in enumerate(devs):
        v |= (0b10 if k == select else (1 << l) - 1) << at
        capture |= 1 << at
        mask |= 0b11 << at
        at += l
    return v, capture, mask
w = (irlen + 3) // 4
print("TRST OFF;\nENDIR IDLE;\nENDDR IDLE;\nSTATE RESET;\nSTATE IDLE;")
for k, (idcode, _) in enumerate(devs):
    v, capture, mask = ir(k)
    n = len(devs) - 1 + 32
    d = (n + 3) // 4
    print("SIR %d TDI (%0*X) TDO (%0*X) MASK (%0*X);" % (irlen, w, v, w, capture, w, mask))
    if k == len(devs) - 1:
        print("ENDDR DRPAUSE;")
    print("SDR %d TDI (%0*X) TDO (%0*X) MASK (%0*X);" % (n, d, 0, d, idcode << k, d, 0xFFFFFFFF << k))
    print("RUNTEST 10 TCK;")
print("ENDDR IDLE;\nSTATE RESET;")
PY
}

check_chain() {  # DEVICES
    local devices=$1 i=0 item
    serve "$devices"
    make_svf "$devices" >"$work/chain.svf"
    local tcl
    tcl="$(newtaps "$devices")
init
scan_chain"
    for item in ${devices//,/ }; do
        i=$((i + 1))
        tcl="$tcl
irscan d$i.tap 0x2
echo \"IDCODE d$i: 0x[drscan d$i.tap 32 0]\""
    done
    tcl="$tcl
$(svf_line "$work/chain.svf")
shutdown"
    openocd_run chain "$tcl"
    grep -E "tap/device found|IDCODE d|svf file programmed" "$work/chain.log" | sed 's/^/  openocd: /'
    i=0
    for item in ${devices//,/ }; do
        i=$((i + 1))
        local id=${item%/*}
        grep -q "JTAG tap: d$i.tap tap/device found: $id" "$work/chain.log" || fail "device $i ($id) not found"
        grep -qi "IDCODE d$i: $id" "$work/chain.log" || fail "drscan of device $i did not read $id"
    done
    grep -q "svf file programmed successfully" "$work/chain.log" || { cat "$work/chain.log"; fail "the SVF failed"; }
    if grep -q "^Error" "$work/chain.log"; then cat "$work/chain.log"; fail "OpenOCD reported an error"; fi
    unserve
    grep -o '"ended":"[a-z]*"' "$work/report.jsonl" | grep -q quit || fail "the session did not end with quit"
}

echo "== chains of 1, 2 and 4 devices"
for devices in 0x16413041/4 0x16413041/4,0x0b73b049/6 0x4ba00477/4,0x06413041/5,0x0b73b049/6,0x16413041/4; do
    echo "chain:$devices"
    check_chain "$devices"
done

echo "== the same SVF files by --svf and by OpenOCD's svf through --serve"
# scans FILE: the record's scan lines (what each device's registers took in
# and gave out), without the runs of clocks and the resets' clock counts.
scans() { grep '^scan ' "$1" || true; }
printf '  %-44s %-8s %-8s %s\n' "file (board)" "--svf" "OpenOCD" "same JTAG record"
for devices in 0x16413041/4 0x16413041/4,0x0b73b049/6 0x4ba00477/4,0x06413041/5,0x0b73b049/6,0x16413041/4; do
    make_svf "$devices" >"$work/cross.svf"
    native=passed
    "$program" --svf "$work/cross.svf" --simulate="chain:$devices" --sim-jtag-log "$work/native.log" \
        >"$work/native.out" 2>&1 || native=failed
    serve "$devices" --sim-jtag-log "$work/served.log"
    openocd_run cross "$(newtaps "$devices")
init
$(svf_line "$work/cross.svf")
shutdown"
    unserve
    served=failed
    grep -q "svf file programmed successfully" "$work/cross.log" && served=passed
    scans "$work/native.log" >"$work/native.scans"
    n=$(wc -l <"$work/native.scans")
    scans "$work/served.log" | tail -n "$n" >"$work/served.scans"
    same=yes
    cmp -s "$work/native.scans" "$work/served.scans" || same=no
    printf '  %-44s %-8s %-8s %s (%d scans)\n' "chain $(echo "$devices" | tr , ' ' | wc -w) devices" "$native" "$served" "$same" "$n"
    [ "$native" = "$served" ] || fail "the two players disagree on the SVF for chain:$devices"
    [ "$same" = yes ] || { diff "$work/native.scans" "$work/served.scans" | head -10; fail "the JTAG records differ"; }
done

# The vendor files of the SVF player's tests (../shared/svf-samples, where
# the tests find them), each on a board of the device its first IDCODE check
# names (scripts/svf_board.py): both players read the whole file and stop at
# the same statement (OpenOCD, which checks when its queue flushes, may name
# a later line), and the board's records agree up to the first failed check.
samples=${PELKO_SVF_SAMPLES:-}
for up in .. ../.. ../../..; do
    [ -n "$samples" ] || { [ -f "$up/shared/svf-samples/SOURCES.md" ] && samples=$up/shared/svf-samples; } || true
done
if [ -n "$samples" ] && [ -d "$samples" ]; then
    echo "== vendor SVF files of $samples, both ways"
    printf '  %-28s %-26s %-26s %s\n' file "--svf" "OpenOCD svf" "same JTAG record"
    for file in "$samples"/*.svf; do
        name=$(basename "$file")
        board="bypass/8" irlen=8
        if python3 scripts/svf_board.py "$file" >"$work/part.bsd" 2>"$work/part.txt" && [ -s "$work/part.bsd" ]; then
            board="@$work/part.bsd"
            irlen=$(awk '{print $2}' "$work/part.txt")
        fi
        native=passed
        "$program" --svf "$file" --simulate="chain:$board" --sim-jtag-log "$work/native.log" >"$work/native.out" 2>&1 ||
            native="stops at line $(grep '^pelko_tstr: .*\.svf:[0-9]*: ' "$work/native.out" | head -1 |
                grep -o '\.svf:[0-9]*:' | tr -dc 0-9)"
        ADDRESS=127.0.0.1:0 serve "$board" --sim-jtag-log "$work/served.log"
        openocd_run vendor "jtag newtap d1 tap -irlen $irlen
init
$(svf_line "$file" -quiet)
shutdown"
        unserve
        served=passed
        if ! grep -q "svf file programmed successfully" "$work/vendor.log"; then
            grep -q 'tdo check error at line [0-9]*' "$work/vendor.log" || {
                tail -n 20 "$work/vendor.log" >&2
                fail "$name: OpenOCD ended without a verdict (its log's last lines above)"
            }
            served="stops at line $(grep -o 'tdo check error at line [0-9]*' "$work/vendor.log" | head -1 | tr -dc 0-9)"
        fi
        same=$(python3 - "$work/native.log" "$work/served.log" <<'PY'
import sys
n = [l for l in open(sys.argv[1]) if l.startswith("scan ")]
s = [l for l in open(sys.argv[2]) if l.startswith("scan ")]
print(next(("yes (%d scans)" % len(n) for i in range(len(s) - len(n) + 1) if s[i:i + len(n)] == n), "no"))
PY
)
        printf '  %-28s %-26s %-26s %s\n' "$name" "$native" "$served" "$same"
        case "$native/$served" in
            passed/passed) ;;
            passed/*|*/passed) fail "$name: one player passes it, the other stops" ;;
        esac
        [ "$same" != no ] || fail "$name: the JTAG records differ before the first failed check"
    done
fi

echo "== board faults"
two=0x16413041/4,0x0b73b049/6
make_svf "$two" >"$work/two.svf"
for fault in chain-open tdo-stuck:1 chain-flaky; do
    echo "chain:$two,$fault"
    serve "$two,$fault"
    openocd_run fault "$(newtaps "$two")
init
$(svf_line "$work/two.svf")
shutdown"
    grep -E "^Error" "$work/fault.log" | head -4 | sed 's/^/  openocd: /'
    case $fault in
        chain-open) want="tdo check error" ;;
        tdo-stuck:1) want="IR capture error" ;;
        chain-flaky) want="IR capture error" ;;
    esac
    grep -q "$want" "$work/fault.log" || { cat "$work/fault.log"; fail "$fault: OpenOCD did not report '$want'"; }
    grep -q "SVF failed" "$work/fault.log" || fail "$fault: the SVF passed on a broken chain"
    # The server survives and serves the next client.
    openocd_run again "$(newtaps "$two")
init
shutdown"
    grep -q "tap/device found" "$work/again.log" || [ "$fault" = tdo-stuck:1 ] || fail "$fault: nothing found the second time"
    [ "$(grep -c '"ended":"quit"' "$work/report.jsonl")" -eq 2 ] || fail "$fault: the second session was not served"
    unserve
done

echo "== register accesses per shifted bit"
# OpenOCD's own init on two devices, and a 1,000,000-bit SDR without TDO and
# with it (through BYPASS, which gives back TDI one clock late: TDO is TDI
# moved up one bit, the first being BYPASS's captured 0).
python3 - "$work" <<'PY'
import sys
n = 1000000
open(sys.argv[1] + "/sdr_out.svf", "w").write("SIR 4 TDI (F);\nSDR %d TDI (%s);\n" % (n, "A" * (n // 4)))
open(sys.argv[1] + "/sdr_io.svf", "w").write(
    "SIR 4 TDI (F);\nSDR %d TDI (%s) TDO (%s);\n" % (n, "A" * (n // 4), "5" * (n // 4 - 1) + "4"))
PY
# Over TCP: OpenOCD 0.12 writes to its socket without blocking and gives up
# when a Unix socket's small buffer is full, which a scan this long does.
for path in "EPP 0" "handshake 4"; do
    set -- $path
    ADDRESS=127.0.0.1:0 serve "$two" --speed "$2"
    openocd_run init "$(newtaps "$two")
init
shutdown"
    unserve
    mv "$work/report.jsonl" "$work/sessions.jsonl"
    ADDRESS=127.0.0.1:0 serve 0x16413041/4 --speed "$2"
    for work_item in sdr_out sdr_io; do
        openocd_run big "jtag newtap d1 tap -irlen 4 -expected-id 0x16413041
init
$(svf_line "$work/$work_item.svf" -quiet)
shutdown"
        grep -q "svf file programmed successfully" "$work/big.log" || { tail -c 2000 "$work/big.log"; fail "$work_item failed"; }
    done
    unserve
    cat "$work/report.jsonl" >>"$work/sessions.jsonl"
    python3 - "$work/sessions.jsonl" "$1" <<'PY'
import json, sys
names = ["OpenOCD's init, 2 devices", "1,000,000-bit SDR, no TDO", "1,000,000-bit SDR with TDO"]
for name, line in zip(names, open(sys.argv[1])):
    s = json.loads(line)
    print("  %-9s %-28s %8d bits %8d reads %9d accesses: %.3f per shifted bit" % (
        sys.argv[2], name, s["bits_shifted"], s["reads"], s["accesses"], s["accesses_per_bit"]))
PY
done

# OpenOCD writes a scan's stream at once and without blocking, and ends its
# session when the socket is full: the server must take the stream off the
# socket faster than OpenOCD writes it, whatever the controller's speed.
# Twenty 1,000,000-bit SDRs without TDO, back to back in one session.
echo "== twenty 1,000,000-bit SDRs without TDO in one session (OpenOCD never finds the socket full)"
ADDRESS=127.0.0.1:0 serve 0x16413041/4
openocd_run burst "jtag newtap d1 tap -irlen 4 -expected-id 0x16413041
init
for {set i 0} {\$i < 20} {incr i} {$(svf_line "$work/sdr_out.svf" -quiet)}
shutdown"
unserve
passed=$(grep -c "svf file programmed successfully" "$work/burst.log" || true)
full=$(grep -c "errno==11" "$work/burst.log" || true)
echo "  $passed of 20 passed; OpenOCD found the socket full $full times"
[ "$passed" -eq 20 ] || { grep -m3 -E "^Error" "$work/burst.log" >&2; fail "OpenOCD's long scans failed"; }
echo "openocd_check: passed"
