#!/usr/bin/env bash
# Judges one boot of scripts/kernel_check.sh: compares what the guest reported
# on its console (console.txt) and what the emulated port received
# (parallel_device.log) with the table of cases.
#   judge.sh CASES_FILE WORK_DIR [START_EPOCH]
set -euo pipefail
cases_file=$1
work=$2
started=${3:-}
out=$work/cases
rm -rf "$out"
touch "$work/console.txt" "$work/parallel_device.log"   # a guest that never started left neither
mkdir -p "$out"

# --- The guest's reports, one folder per case ------------------------------
awk -v out="$out" '
    function to(file) { if (target != "") close(target); target = dir "/" file }
    /^@@CASE / { dir = sprintf("%s/%02d", out, $2); system("mkdir -p " dir); to("setup"); printf "" > target; next }
    /^@@SETUP-FAILED/ || /^@@MARK-FAILED/ { if (dir != "") print > (dir "/setup"); next }
    /^@@IRQ / { if (dir != "") print $2, $3 > (dir "/irq"); next }
    /^@@TRACE-LINES / { if (dir != "") print $2 > (dir "/trace_lines"); next }
    /^@@STDOUT$/ { to("stdout"); printf "" > target; next }
    /^@@STDERR$/ { to("stderr"); printf "" > target; next }
    /^@@TRACE$/ { to("trace"); printf "" > target; next }
    /^@@EXIT / { print $2 > (dir "/exit"); close(dir "/exit"); to("rest"); next }
    /^@@DMESG$/ { dir = ""; target = ""; next }
    target != "" && dir != "" && !/^\[ *[0-9]+\.[0-9]+\]/ { print > target }
' "$work/console.txt"

# --- The device log, cut at the marks into each case's stretch -------------
# "write [SW] addr 0x07 val 0xNN": mark N starts case N, mark 0 ends it.
awk -v out="$out" '
    /parallel_ioport_(read|write)/ {
        addr = 0; val = 0
        for (i = 1; i <= NF; i++) {
            if ($i == "addr") addr = hexval($(i + 1))
            if ($i == "val") val = hexval($(i + 1))
        }
        if ($0 ~ /write/ && addr == 7) { seg = val == 0 ? "" : sprintf("%s/%02d/device", out, val); if (seg != "") printf "" > seg; next }
        if (seg != "") printf "%s %04X %02X\n", ($0 ~ /parallel_ioport_write/ ? "W" : "R"), 888 + addr, val > seg
    }
    function hexval(s,   n, i, c) { n = 0; s = tolower(s); sub(/^0x/, "", s)
        for (i = 1; i <= length(s); i++) { c = index("0123456789abcdef", substr(s, i, 1)); n = n * 16 + c - 1 }
        return n }
' "$work/parallel_device.log"

# Compares a program trace with the device's stretch of the log.
#   compare MODE BASE TRACE DEVICE  -> prints the first disagreement, or nothing
compare() {
    awk -v mode="$1" -v base="$2" -v tracefile="$3" '
        function hexval(s,   n, i, c) { n = 0; s = tolower(s)
            for (i = 1; i <= length(s); i++) { c = index("0123456789abcdef", substr(s, i, 1)); n = n * 16 + c - 1 }
            return n }
        BEGIN {
            b = hexval(base)
            # The program trace, with each address moved from BASE to 0x378.
            while ((getline line < tracefile) > 0) {
                if (line == "") continue
                split(line, f, " ")
                np++; pk[np] = f[1]; pa[np] = hexval(f[2]) - b + 888; pv[np] = hexval(f[3]); ptext[np] = line
            }
        }
        NF == 3 { nd++; dk[nd] = $1; da[nd] = hexval($2); dv[nd] = hexval($3); dtext[nd] = $0 }
        END {
            d = 1
            # The kernel claims the port for ppdev by writing its saved control
            # value (0C, or 1C with the interrupt enabled) before any access.
            if (mode != "direct") while (d <= nd && dk[d] == "W" && da[d] == 890 && (dv[d] == 12 || dv[d] == 28)) d++
            if (mode == "refused" || mode == "elsewhere") {
                if (d <= nd) { print "the port received " dtext[d] " although the program " (mode == "refused" ? "was refused" : "never addressed it"); exit }
                if (mode == "refused" && (np > 1 || (np == 1 && pk[1] != "W"))) print "the program traced " np " accesses although it was refused"
                exit
            }
            for (p = 1; p <= np; p++) {
                # ppdev answers a read of the control register from its own copy.
                if (mode == "ppdev" && pk[p] == "R" && pa[p] == 890 && !(d <= nd && dk[d] == "R" && da[d] == 890)) continue
                if (d > nd) { printf "trace line %d (%s) never reached the port\n", p, ptext[p]; exit }
                same = pk[p] == dk[d] && pa[p] == da[d] && pv[p] == dv[d]
                # Under ppdev the port keeps the interrupt enable (bit 4) the
                # kernel set at the claim, whatever the program writes.
                if (!same && mode == "ppdev" && pk[p] == "W" && dk[d] == "W" && pa[p] == 890 && da[d] == 890 && dv[d] == or16(pv[p])) same = 1
                if (!same) { printf "trace line %d (%s) disagrees with the port, which received %s\n", p, ptext[p], dtext[d]; exit }
                d++
            }
            if (d <= nd) printf "the port received %s (and %d more) that the trace does not show\n", dtext[d], nd - d
        }
        function or16(v) { return (int(v / 16) % 2) ? v : v + 16 }
    ' "$4"
}

# --- Each case against the table ------------------------------------------
failures=0
number=0
printf '%-18s %-6s %-10s %-9s %s\n' case exit advice trace "parport IRQs"
while IFS='|' read -r name modules setup user args exit_expected advice trace; do
    name=$(echo $name)
    case "$name" in ''|'#'*) continue ;; esac
    number=$((number + 1))
    dir=$(printf '%s/%02d' "$out" "$number")
    trim() { sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//'; }
    exit_expected=$(echo "$exit_expected" | trim)
    advice=$(echo "$advice" | trim)
    trace=$(echo "$trace" | trim)
    problems=()
    if [ ! -f "$dir/exit" ]; then
        problems+=("the guest never reported this case")
    else
        status=$(cat "$dir/exit")
        if [ "$status" -eq 137 ]; then
            problems+=("THE PROGRAM HUNG: killed after the guest's 15 s limit")
        elif [ "$status" -ge 128 ]; then
            problems+=("THE PROGRAM CRASHED: killed by signal $((status - 128))")
        elif [ "$status" != "$exit_expected" ]; then
            problems+=("exit status $status, expected $exit_expected")
        fi
        grep -q '^@@SETUP-FAILED' "$dir/setup" 2>/dev/null && problems+=("set-up failed: $(grep '^@@SETUP-FAILED' "$dir/setup" | head -n 1)")
        # The advice may span lines: \n in the table stands for a line break.
        if [ "$advice" != "-" ] && ! awk 'BEGIN { ORS = "\\n" } { print }' "$dir/stderr" | grep -qF -- "$advice"; then
            problems+=("standard error lacks the advice: $advice")
        fi
        base=0378
        case "$trace" in *@*) base=${trace#*@}; trace=${trace%@*} ;; esac
        touch "$dir/trace"
        trace_lines=$(cat "$dir/trace_lines" 2>/dev/null || echo 0)
        if [ "$trace_lines" -gt 5000 ]; then
            problems+=("the program made $trace_lines register accesses; with nothing on the port a run makes a few dozen (trace not compared)")
        elif [ "$trace" != "-" ]; then
            if [ -f "$dir/device" ]; then
                disagreement=$(compare "$trace" "$base" "$dir/trace" "$dir/device")
                [ -z "$disagreement" ] || problems+=("trace: $disagreement")
            elif grep -q '^@@MARK-FAILED' "$dir/setup" 2>/dev/null; then
                # Under lockdown the guest cannot mark the log any more; the
                # previous case's stretch then holds this case's accesses too.
                disagreement=$(compare "$trace" "$base" "$dir/trace" /dev/null)
                [ "$trace" = refused ] && [ -n "$disagreement" ] && problems+=("trace: $disagreement")
            else
                problems+=("no stretch of the device log for this case")
            fi
        fi
    fi
    irq=$(cat "$dir/irq" 2>/dev/null || echo "? ?")
    irq_text=$(echo "$irq" | awk '$1 == "-" { print "no IRQ"; next } { print $2 - $1 " raised" }')
    if [ ${#problems[@]} -eq 0 ]; then
        printf '%-18s %-6s %-10s %-9s %s\n' "$name" "$status" "$([ "$advice" = - ] && echo - || echo found)" "$trace" "$irq_text"
    else
        failures=$((failures + 1))
        printf '%-18s FAILED\n' "$name"
        for p in "${problems[@]}"; do echo "    $p"; done
        echo "    (reports: $dir)"
    fi
done < "$cases_file"

[ -n "$started" ] && echo "kernel check total: $(( $(date +%s) - started )) s"
if [ "$failures" -ne 0 ]; then
    echo "KERNEL CHECK FAILED: $failures of $number cases" >&2
    exit 1
fi
echo "kernel check passed: $number cases"
