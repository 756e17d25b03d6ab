#!/bin/sh
# /init of the test kernel's initramfs (scripts/kernel_check.sh builds it).
# Runs every line of /cases.txt against the emulated parallel port at 0x378
# and reports each on the serial console between @@ lines; the host compares
# the reports with the table and with the port's device log. Only reports,
# never judges: the judging happens on the host, where the device log is.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t securityfs securityfs /sys/kernel/security 2>/dev/null
mkdir -p /tmp && chmod 1777 /tmp
echo 'root:x:0:0:root:/:/bin/sh' > /etc/passwd
# tech is a bench technician outside group lp, tech-lp one inside it.
echo 'tech:x:1000:1000:bench technician:/tmp:/bin/sh' >> /etc/passwd
echo 'tech-lp:x:1001:1001:bench technician in group lp:/tmp:/bin/sh' >> /etc/passwd
printf 'root:x:0:\nlp:x:7:tech-lp\ntech:x:1000:\ntech-lp:x:1001:\n' > /etc/group

say() { echo "$*" > /dev/console; }

# The driver stack, lowest first; unloading goes the other way.
STACK="parport parport_pc ppdev lp"

loaded() { grep -q "^$1 " /proc/modules; }

# Makes exactly the modules in $1 loaded: a comma list of NAME or
# NAME:PARAM=VALUE (a module parameter), or -. When parameters are involved
# and the list changes, the whole stack is loaded afresh.
current=-
use_modules() {
    want=",$1,"
    want_fresh=
    case "$1 $current" in *:*) [ "$1" = "$current" ] || want_fresh=1 ;; esac
    for m in lp ppdev parport_pc parport; do
        loaded "$m" || continue
        case "$want" in *",$m,"*|*",$m:"*) [ -n "$want_fresh" ] && rmmod "$m" ;; *) rmmod "$m" ;; esac
    done
    for m in $STACK; do
        wanted=$(echo "$1" | tr ',' '\n' | grep -E "^$m(:|\$)")
        [ -n "$wanted" ] || continue
        # shellcheck disable=SC2046 # NAME:A=1:B=2 gives the parameters A=1 B=2
        loaded "$m" || insmod "/lib/modules/$m.ko" $(echo "$wanted" | cut -s -d: -f2- | tr ':' ' ') || return 1
    done
    current=$1
    # What the udev rule for parport devices does on a desktop.
    for dev in /dev/parport*; do
        [ -e "$dev" ] && chgrp 7 "$dev" && chmod 0660 "$dev"
    done
    return 0
}

irq_count() {
    awk '/parport/ { n = 0; for (i = 2; i <= NF && $i ~ /^[0-9]+$/; i++) n += $i; print n; found = 1 }
         END { if (!found) print "-" }' /proc/interrupts
}

number=0
while IFS='|' read -r name modules extra user args rest; do
    name=$(echo $name)
    user=$(echo $user)
    case "$name" in ''|'#'*) continue ;; esac
    number=$((number + 1))
    say "@@CASE $number $name"
    # Mark 0 ends the previous case's stretch of the device log before this
    # case's set-up (module loads probe the port) begins.
    /bin/kcheck_helper mark 0 2>/dev/null
    use_modules "$(echo $modules)" > /tmp/setup.log 2>&1 || say "@@SETUP-FAILED $(cat /tmp/setup.log)"
    # The mark separates this case's accesses in the device log.
    /bin/kcheck_helper mark "$number" 2>/dev/null || say "@@MARK-FAILED"
    holder=
    for step in $extra; do
        case "$step" in
        -) ;;
        hold) /bin/kcheck_helper hold /dev/parport0 > /tmp/hold.log 2>&1 &
              holder=$!
              for i in 1 2 3 4 5 6 7 8 9 10; do grep -q holding /tmp/hold.log && break; sleep 0.2; done
              grep -q holding /tmp/hold.log || say "@@SETUP-FAILED holder: $(cat /tmp/hold.log)" ;;
        lockdown) echo integrity > /sys/kernel/security/lockdown || say "@@SETUP-FAILED lockdown" ;;
        *) say "@@SETUP-FAILED unknown step $step" ;;
        esac
    done
    rm -f /tmp/trace.txt /tmp/out.txt /tmp/err.txt
    case "$user" in
    root) as= ;;
    tech|tech-lp) as=$user ;;
    *) say "@@SETUP-FAILED unknown user $user"; as= ;;
    esac
    irq_before=$(irq_count)
    cd /tmp
    # A program that hangs is killed after 15 s (a case takes under 1 s).
    if [ -z "$as" ]; then
        # shellcheck disable=SC2086 # the arguments are words of the table
        timeout -s KILL 15 /bin/pelko_tstr $args --trace /tmp/trace.txt > /tmp/out.txt 2> /tmp/err.txt < /dev/null
    else
        # su from root asks no password and leaves the program no capability.
        su -s /bin/sh "$as" -c "exec timeout -s KILL 15 /bin/pelko_tstr $args --trace /tmp/trace.txt" \
            > /tmp/out.txt 2> /tmp/err.txt < /dev/null
    fi
    status=$?
    cd /
    irq_after=$(irq_count)
    [ -n "$holder" ] && kill "$holder" && wait "$holder" 2>/dev/null
    say "@@IRQ $irq_before $irq_after"
    say "@@STDOUT"; cat /tmp/out.txt > /dev/console; echo > /dev/console
    say "@@STDERR"; cat /tmp/err.txt > /dev/console; echo > /dev/console
    # The serial console is slow under emulation: a runaway program's trace
    # goes out cut short, with its full length.
    touch /tmp/trace.txt
    say "@@TRACE-LINES $(wc -l < /tmp/trace.txt)"
    say "@@TRACE"; head -n 5000 /tmp/trace.txt > /dev/console; echo > /dev/console
    say "@@EXIT $status"
done < /cases.txt

say "@@DMESG"
dmesg > /dev/console
say "@@DONE"
poweroff -f
