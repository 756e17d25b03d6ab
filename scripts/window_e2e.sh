#!/usr/bin/env bash
# End-to-end checks of the window under a real X server with a window manager
# (Xvfb and openbox), for what the offscreen platform of the window tests
# cannot show because the window manager takes part:
#   - closing the window during a run, by the window manager's close request,
#     by Alt+F4 and by the window menu's Close, ends the run at once: the
#     START is reported as interrupted, the port is left in order (the trace
#     is flushed in whole lines at the close), the window closes and the
#     program ends with status 0;
#   - on a screen smaller than the window (800 x 600 at scale factor 2) the
#     window's frame and title bar stay on the screen, and so does a message
#     box; on an ordinary screen the window is centred.
# Installs Xvfb, openbox, xdotool, wmctrl and the X utilities if missing. The
# program is built in build/default unless BUILD_DIR names another build, or
# PELKO_TSTR names the program to check. Ends with "N passed, N failed" and a
# non-zero status when a check failed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_deps.sh xvfb openbox xdotool wmctrl x11-utils

program=${PELKO_TSTR:-}
if [ -z "$program" ]; then
    build_dir=${BUILD_DIR:-build/default}
    if [ -z "${BUILD_DIR:-}" ]; then
        cmake --preset default >/dev/null
    fi
    cmake --build "$build_dir" --target pelko_tstr -- -j2
    program=$build_dir/test_station/pelko_tstr
fi
program=$(realpath "$program")

work=$(mktemp -d /tmp/pelko_window_e2e_XXXXXX)
xvfb_pid=""
wm_pid=""
app_pid=""
stop_display() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    for pid in $app_pid $wm_pid $xvfb_pid; do wait "$pid" 2>/dev/null || true; done
    app_pid="" wm_pid="" xvfb_pid=""
}
trap 'stop_display; rm -rf "$work"' EXIT

# The window manager's keys as its stock configuration has them, whatever
# the machine's own configuration says.
cat >"$work/rc.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <keyboard>
    <keybind key="A-F4"><action name="Close"/></keybind>
    <keybind key="A-space"><action name="ShowMenu"><menu>client-menu</menu></action></keybind>
  </keyboard>
</openbox_config>
EOF

unset QT_QPA_PLATFORM QT_SCALE_FACTOR
passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then
        echo "ok - $what"
        passed=$((passed + 1))
    else
        echo "FAIL - $what"
        failed=$((failed + 1))
    fi
}

# Waits (at most $1 s) until the command that follows succeeds.
wait_until() {
    local limit=$(($1 * 10))
    shift
    for _ in $(seq "$limit"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

start_display() {  # start_display WIDTHxHEIGHT
    rm -f "$work/display"
    Xvfb -displayfd 3 -screen 0 "$1x24" -dpi 96 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    wait_until 10 test -s "$work/display"
    export DISPLAY=":$(head -n1 "$work/display")"
    openbox --config-file "$work/rc.xml" >"$work/openbox.log" 2>&1 &
    wm_pid=$!
    wait_until 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
}

# A window of that name, once it is mapped: the program runs alone on its
# display.
window_of() {  # window_of NAME
    timeout 20 xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -n1
}

# The frame of a window in root coordinates: "left top width height".
frame_of() {
    local wid=$1 x y w h extents l r t b
    x=$(xwininfo -id "$wid" | awk '/Absolute upper-left X/ {print $4}')
    y=$(xwininfo -id "$wid" | awk '/Absolute upper-left Y/ {print $4}')
    w=$(xwininfo -id "$wid" | awk '/Width:/ {print $2}')
    h=$(xwininfo -id "$wid" | awk '/Height:/ {print $2}')
    extents=$(xprop -id "$wid" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ' ')
    IFS=, read -r l r t b <<<"${extents:-0,0,0,0}"
    echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}

# The program runs under `timeout 60`, far longer than any run checked here:
# answers its exit status, 124 when it had to be stopped.
launch() {  # launch DIR [VAR=VALUE...] -- ARGS...
    local dir=$1
    shift
    local env=()
    while [ "$1" != -- ]; do
        env+=("$1")
        shift
    done
    shift
    (cd "$dir" && exec env "${env[@]}" timeout 60 "$program" "$@" >out.txt 2>err.txt) &
    app_pid=$!
}
finish() {
    local status=0
    wait "$app_pid" || status=$?
    app_pid=""
    return "$status"
}

json_field() {  # json_field FILE FIELD: the field of the first report line
    python3 -c 'import json, sys; print(json.loads(open(sys.argv[1]).readline())[sys.argv[2]])' "$1" "$2"
}
last_transcript_line() {
    python3 -c 'import json, sys; print(json.loads(open(sys.argv[1]).readline())["transcript"][-1])' "$1"
}
whole_trace_lines() {  # a trace of "W 0378 BC" lines, the last one complete
    local size
    size=$(stat -c %s "$1")
    [ "$size" -gt 0 ] && [ $((size % 10)) -eq 0 ] && [ "$(tail -c 1 "$1" | od -An -c | tr -d ' ')" = '\n' ]
}

# --- Closing the window during a run --------------------------------------------
start_display 1024x768
for how in "window manager's close" "Alt+F4" "window menu's Close"; do
    dir=$work/close-${how//[^A-Za-z0-9]/_}
    mkdir -p "$dir"
    # A controller lost in the first timed scan: 9 s of register traffic at
    # the pace of a real port before the run would end by itself.
    launch "$dir" -- --simulate=timeout-timed:1 --sim-access-ns 1000 --autostart \
        --report report.jsonl --trace trace.txt
    wid=$(window_of "PELKO Loopback Test" || true)
    # The run is in its scans once the trace has taken its first block.
    if [ -z "$wid" ] || ! wait_until 20 test -s "$dir/trace.txt"; then
        check "$how: the window came up and START ran" false
        stop_display
        start_display 1024x768
        continue
    fi
    begin=$(date +%s%N)
    case $how in
        "window manager's close") wmctrl -i -c "$wid" ;;
        "Alt+F4")
            xdotool windowactivate --sync "$wid"
            xdotool key --clearmodifiers alt+F4
            ;;
        "window menu's Close")
            xdotool windowactivate --sync "$wid"
            xdotool key --clearmodifiers alt+space
            sleep 0.5  # the menu is up
            begin=$(date +%s%N)
            xdotool key c  # its Close item
            ;;
    esac
    status=0
    finish || status=$?
    echo "# $how: the program ended $(( ($(date +%s%N) - begin) / 1000000 )) ms after the close"
    check "$how: the program ends with status 0" test "$status" -eq 0
    kind=$(json_field "$dir/report.jsonl" kind 2>/dev/null || echo "(no report)")
    check "$how: the START is reported as interrupted (got: $kind)" test "$kind" = interrupted
    stage=$(json_field "$dir/report.jsonl" stage 2>/dev/null || echo "(no report)")
    check "$how: in its first timed scan, not after the run's own end (got: $stage)" test "$stage" = "timed scan"
    line=$(last_transcript_line "$dir/report.jsonl" 2>/dev/null || echo "(no report)")
    check "$how: the transcript says why (got: $line)" test "$line" = "Run interrupted by the operator"
    check "$how: the port was left in order (the trace ends on a whole line)" whole_trace_lines "$dir/trace.txt"
done
stop_display

# --- Where the window and its message boxes go -----------------------------------
on_area() {  # on_area "LEFT TOP WIDTH HEIGHT" AREA_WIDTH AREA_HEIGHT: the frame's top-left on the screen
    local l t w h
    read -r l t w h <<<"$1"
    [ "$l" -ge 0 ] && [ "$t" -ge 0 ] && [ "$l" -le "$2" ] && [ "$t" -le "$3" ]
}
inside() {  # inside "LEFT TOP WIDTH HEIGHT" AREA_WIDTH AREA_HEIGHT
    local l t w h
    read -r l t w h <<<"$1"
    [ "$l" -ge 0 ] && [ "$t" -ge 0 ] && [ $((l + w)) -le "$2" ] && [ $((t + h)) -le "$3" ]
}
centred_across() {  # centred_across "LEFT TOP WIDTH HEIGHT" AREA_WIDTH: within 8 pixels
    local l t w h
    read -r l t w h <<<"$1"
    local off=$((2 * l + w - $2))
    [ "${off#-}" -le 16 ]
}

start_display 800x600
dir=$work/small
mkdir -p "$dir"
launch "$dir" QT_SCALE_FACTOR=2 -- --simulate
if wid=$(window_of "PELKO Loopback Test") && [ -n "$wid" ]; then
    sleep 0.5  # framed and placed
    frame=$(frame_of "$wid")
    echo "# at scale factor 2 on 800 x 600 the frame is at $frame (left top width height)"
    check "scale factor 2 on 800 x 600: the title bar is on the screen" on_area "$frame" 800 600
    check "scale factor 2 on 800 x 600: the window is centred across" centred_across "$frame" 800
    wmctrl -i -c "$wid"
else
    check "scale factor 2 on 800 x 600: the window came up" false
fi
finish || true

dir=$work/small-box
mkdir -p "$dir"
launch "$dir" QT_SCALE_FACTOR=2 -- --simulate=empty --autostart
if wid=$(window_of "Pelko_Tester") && [ -n "$wid" ]; then
    sleep 0.5
    frame=$(frame_of "$wid")
    echo "# the message box's frame is at $frame"
    check "scale factor 2 on 800 x 600: the message box is on the screen" inside "$frame" 800 600
    xdotool windowactivate --sync "$wid" key Return 2>/dev/null || true
    main=$(window_of "PELKO Loopback Test" || true)
    [ -n "$main" ] && wmctrl -i -c "$main"
else
    check "scale factor 2 on 800 x 600: the message box came up" false
fi
finish || true
stop_display

start_display 1024x768
dir=$work/ordinary
mkdir -p "$dir"
launch "$dir" -- --simulate
if wid=$(window_of "PELKO Loopback Test") && [ -n "$wid" ]; then
    sleep 0.5
    frame=$(frame_of "$wid")
    echo "# on 1024 x 768 the frame is at $frame"
    check "1024 x 768: the whole window is on the screen" inside "$frame" 1024 768
    check "1024 x 768: the window is centred across" centred_across "$frame" 1024
    wmctrl -i -c "$wid"
else
    check "1024 x 768: the window came up" false
fi
finish || true
stop_display

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
