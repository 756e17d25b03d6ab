#!/bin/sh
# Records the client streams the translation's tests replay: Debian's
# OpenOCD talks to record_stream.py, which answers as a bit-banged cable on a
# small chain and keeps every byte OpenOCD sent in streams/NAME.rbb.
# Usage: tests/jtag_server/record_fixtures.sh   (needs openocd and python3)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
record() {  # NAME DEVICES
    SOCKET=$work/$1.sock SESSION_DIR=$here/sessions
    export SOCKET SESSION_DIR
    python3 "$here/record_stream.py" "$SOCKET" "$here/streams/$1.rbb" "$2" &
    server=$!
    while [ ! -S "$SOCKET" ]; do sleep 0.05; done
    openocd -f "$here/sessions/adapter.cfg" -f "$here/sessions/$1.tcl" >"$work/$1.log" 2>&1 || {
        cat "$work/$1.log"; exit 1; }
    wait "$server"
    grep -E "tap/device found|Error|svf|d[0-9] " "$work/$1.log" | sed "s/^/$1: /" || true
}
record init_2dev 0x16413041/4,0x0b73b049/6
record scans_2dev 0x16413041/4,0x0b73b049/6
record svf_1dev 0x16413041/4
record init_4dev 0x4ba00477/4,0x06413041/5,bypass/8,0x16413041/4
