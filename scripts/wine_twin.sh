# Sourced by scripts/windows_check.sh (the 64-bit build under wine64) and
# scripts/windows32_check.sh (the shipped 32-bit files under 32-bit Wine):
# what both checks do alike with a Windows program, so that the two twins are
# held to the same cases in the same way.
#
# The sourcing script provides:
#   out        its build folder (compare/ and the command-line files go there)
#   linux_exe  the Linux program the Windows one is compared with
#   run_win    run_win <seconds> <exe> <args...>: the exe under its Wine
#   say, fail  a line of output; a problem, counted in its failures

# The simulated runs both checks compare: every scenario, on several ports and
# speeds. A trace line per register access: a slow controller's default of
# 100 status reads per transfer would make traces of millions of lines, hence
# small N.
twin_cases=(
    "--simulate"
    "--simulate --speed 3"
    "--simulate --speed 7"
    "--simulate=healthy:2 --lpt 2 --speed 5"
    "--simulate=healthy:3 --lpt 3 --speed 1"
    "--simulate=healthy:2"
    "--simulate=empty"
    "--simulate=empty --lpt 3"
    "--simulate=fennock"
    "--simulate=fennock:3 --lpt 3"
    "--simulate=no-epp"
    "--simulate=no-epp:2 --lpt 2 --speed 2"
    "--simulate=slow:2"
    "--simulate=slow:7 --speed 4"
    "--simulate=timeout-timed:1"
    "--simulate=timeout-timed:5 --speed 6"
    "--simulate=timeout-untimed:3"
    "--simulate=timeout-untimed:5"
    "--simulate=wrong-bytes:2:4096"
    "--simulate=wrong-bytes:5:4097"
    "--simulate=wrong-bytes:1:0,5,9:both --speed 3"
    "--simulate=wrong-bytes:3:4097-4999:untimed"
    "--simulate=stuck:0"
    "--simulate=stuck:1 --speed 7"
)

# twin_suite <exe> <log> <seconds>: one GoogleTest suite under Wine, in its
# own folder (suites write files into the current one); a line of its counts,
# or the failing cases and a problem. Cases the suite leaves out on Windows
# say why; each reason is shown once.
twin_suite() {
    local exe="$1" log="$2" seconds="$3" name rc t0=$SECONDS summary passed skipped
    name="$(basename "$exe" .exe)"
    (cd "$(dirname "$exe")" && run_win "$seconds" "./$name.exe" >"$log" 2>&1)
    rc=$?
    summary="$(tr -d '\r' <"$log" | grep -E '^\[==========\] [0-9]+ tests? from' | tail -n 1)"
    passed="$(tr -d '\r' <"$log" | sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' | tail -n 1)"
    skipped="$(tr -d '\r' <"$log" | sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\{0,1\},.*/\1/p' | tail -n 1)"
    if [ $rc -eq 0 ] && [ -n "$summary" ] && [ -n "$passed" ]; then
        say "   ok   $name: $passed passed, ${skipped:-0} skipped ($((SECONDS - t0)) s)"
    elif [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
        fail "$name: timed out after $seconds s (log: $log)"
    else
        tr -d '\r' <"$log" | grep -E -A8 '^\[ RUN|Failure|FAILED' | grep -v '^\[ *OK' | tail -n 30
        fail "$name: exit status $rc (log: $log)"
    fi
    tr -d '\r' <"$log" | grep -B1 -E '^\[  SKIPPED \] .*\([0-9]+ ms\)$' | grep -vE '^\[|^--$|: Skipped$' |
        sort -u | sed 's/^/        skipped: /'
}

# twin_without_driver <folder> <seconds> <program...>: Wine has no ZEB_MOT
# driver, as a PC where it is not installed. A run with --run must say so and
# what to do on standard error, show no message box (the message-box calls
# are watched through Wine's relay trace, whose filter the prefix holds) and
# end on its own with status 1.
twin_without_driver() {
    local dir="$1" seconds="$2" program rc boxes what
    shift 2
    rm -rf "$dir" && mkdir -p "$dir"
    for program in "$@"; do
        (cd "$dir" && WINEDEBUG=-all,+relay run_win "$seconds" "$program" --run >out.txt 2>err.txt)
        rc=$?
        boxes="$(grep -aci 'Call user32\.MessageBox' "$dir/err.txt")"
        tr -d '\r' <"$dir/err.txt" | grep -av -E '^[0-9a-f]{4}:|^wine: ' >"$dir/messages.txt"
        what="$(basename "$program") --run"
        if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
            fail "$what: still running after $seconds s (waiting for a click?)"
        elif [ "$boxes" -ne 0 ]; then
            fail "$what: called MessageBox $boxes times"
        elif [ $rc -ne 1 ]; then
            fail "$what: exit status $rc, expected 1"
        elif ! grep -qxF "PORT ACCESS: NT DRIVER NOT FOUND: ZEB_MOT.SYS" "$dir/messages.txt" ||
            ! grep -q "^Install the ZEB_MOT driver" "$dir/messages.txt"; then
            sed 's/^/   | /' "$dir/messages.txt"
            fail "$what: standard error lacks the driver's name or what to do"
        else
            say "   ok   $what: exit 1, no box, advice on standard error"
        fi
    done
}

# Text as both programs mean it: LF line ends, milliseconds left out, and
# without the progress lines that a START taking over a second writes on
# standard error (how many depends on the machine's speed; emulated, the
# time-out scenarios take that long).
twin_normal() {
    tr -d '\r' <"$1" | sed -E -e 's/- [0-9]+ Msec$/- <ms> Msec/' \
        -e '/^pelko_tstr: still running after [0-9]+\.[0-9] s: /d'
}
# PTEST.LOG as bytes, CR LF included; only the milliseconds left out.
twin_log_bytes() { sed -E 's/- [0-9]+ Msec\r$/- <ms> Msec\r/' "$1"; }

# twin_compare <number> <args> <windows program> <seconds>: one simulated run
# with --run --log --trace on Linux and on Windows; the exit status, the
# transcript (standard output), messages and findings (standard error), the
# trace and PTEST.LOG must agree. Only the files of runs that differ are kept,
# in $out/compare/<number>.
twin_compare() {
    local n="$1" args="$2" win="$3" seconds="$4" l="$out/compare/$1/linux" w="$out/compare/$1/windows"
    local problems=() rc_l rc_w f trace=(--trace trace.txt) files=(out.txt err.txt trace.txt)
    # A controller time-out keeps the host polling: about 9 million trace
    # lines, which Wine's C runtime takes minutes to write (3 s on Linux).
    # Those runs are compared without the trace.
    if [[ "$args" == *timeout-* ]]; then trace=() files=(out.txt err.txt); fi
    rm -rf "${out:?}/compare/$n" && mkdir -p "$l" "$w"
    # shellcheck disable=SC2086  # the arguments are split on purpose
    (cd "$l" && timeout -k 5 180 "$linux_exe" $args --run --log "${trace[@]}" >out.txt 2>err.txt)
    rc_l=$?
    # shellcheck disable=SC2086
    (cd "$w" && run_win "$seconds" "$win" $args --run --log "${trace[@]}" >out.txt 2>err.txt)
    rc_w=$?
    [ "$rc_l" -eq "$rc_w" ] || problems+=("exit status $rc_l on Linux, $rc_w on Windows")
    for f in "${files[@]}"; do
        [ -f "$w/$f" ] || { problems+=("no $f from Windows"); continue; }
        if ! cmp -s <(twin_normal "$l/$f") <(twin_normal "$w/$f"); then
            problems+=("$f differs:" "$(diff <(twin_normal "$l/$f") <(twin_normal "$w/$f") | head -n 8)")
        fi
    done
    if [ ! -f "$w/PTEST.LOG" ]; then
        problems+=("no PTEST.LOG from Windows")
    elif ! cmp -s <(twin_log_bytes "$l/PTEST.LOG") <(twin_log_bytes "$w/PTEST.LOG"); then
        problems+=("PTEST.LOG differs in its bytes:"
            "$(cmp <(twin_log_bytes "$l/PTEST.LOG") <(twin_log_bytes "$w/PTEST.LOG") 2>&1 | head -n 2)")
    fi
    if [ ${#problems[@]} -eq 0 ]; then
        if [ ${#trace[@]} -gt 0 ]; then
            say "   same $args (exit $rc_l, $(wc -l <"$l/trace.txt") register accesses)"
        else
            say "   same $args (exit $rc_l; no trace)"
        fi
        rm -rf "${out:?}/compare/$n"
    else
        printf '        %s\n' "${problems[@]}"
        fail "$args: the programs differ (files in $out/compare/$n)"
    fi
}

# twin_compare_all <windows program> <seconds>: every case of twin_cases.
twin_compare_all() {
    local n=0 args
    for args in "${twin_cases[@]}"; do
        n=$((n + 1))
        twin_compare "$n" "$args" "$1" "$2"
    done
}

# twin_command_line <windows program> <seconds> <folder>: the command line
# itself, run in <folder>: the exit statuses of usage errors, --version.
twin_command_line() {
    local win="$1" seconds="$2" dir="$3" args rc_l rc_w
    for args in "--version" "--bogus" "--simulate --run --speed 8" "--log"; do
        # shellcheck disable=SC2086  # the arguments are split on purpose
        (cd "$dir" && timeout 30 "$linux_exe" $args >"$out/cli_l.txt" 2>&1)
        rc_l=$?
        # shellcheck disable=SC2086
        (cd "$dir" && run_win "$seconds" "$win" $args >"$out/cli_w.txt" 2>&1)
        rc_w=$?
        if [ $rc_l -ne $rc_w ] || ! cmp -s <(twin_normal "$out/cli_l.txt") <(twin_normal "$out/cli_w.txt"); then
            fail "pelko_tstr $args: exit $rc_l and $(twin_normal "$out/cli_l.txt" | head -n 1) on Linux, exit $rc_w and $(twin_normal "$out/cli_w.txt" | head -n 1) on Windows"
        else
            say "   same pelko_tstr $args (exit $rc_l)"
        fi
    done
}

# The printing options of the window program started as from a shortcut or
# the Run box: no console and no standard streams ("start /wait /unix").
# Each case: args, then what the box must start with: "help", "version",
# "outcome" (a run's, a survey's: "pelko_tstr ARGS: exit status N") or
# "usage" (the usage error's first line).
twin_box_cases_all=(
    "--help|help" "--version|version" "--probe|outcome" "--chain --simulate|outcome"
    "--simulate --run|outcome" "--simulate --run --log|outcome" "--run|outcome" "--lpt 5 --simulate|usage"
)
twin_box_cases_few=("--help|help" "--simulate --run --log|outcome" "--lpt 5 --simulate|usage")

# The Windows name of a Unix path (Wine's Z: drive).
winepath_of() { printf 'Z:%s' "$(readlink -f "$1" | tr '/' '\\')"; }

# twin_boxes <folder> <seconds> <window program> <console twin> <answer_box> <cases...>:
# each case started without streams, its box read and answered by answer_box
# (its text) and watched in Wine's relay trace (its icon, how many boxes);
# the same arguments given to the console twin with streams must end with the
# exit status the box names and the window program returns, and what the
# twin printed first (help, version, a usage error, a survey) or last (a
# run's transcript) must be in the box.
twin_boxes() {
    local dir="$1" seconds="$2" exe="$3" com="$4" answer="$5" item args kind rc_com rc answered
    local flags icon boxes first expected problems t0
    shift 5
    rm -rf "$dir" && mkdir -p "$dir/com" "$dir/exe"
    for item in "$@"; do
        args="${item%|*}" kind="${item#*|}" problems=() t0=$SECONDS
        rm -f "$dir"/com/* "$dir"/exe/*
        # shellcheck disable=SC2086  # the arguments are split on purpose
        (cd "$dir/com" && run_win "$seconds" "$com" $args >out.txt 2>err.txt)
        rc_com=$?
        # shellcheck disable=SC2086
        # /d: the folder it starts in, as a shortcut's "Start in" names it.
        (cd "$dir/exe" && WINEDEBUG=-all,+relay run_win "$seconds" start /wait /d "$(winepath_of "$dir/exe")" /unix "$exe" $args \
            >out.txt 2>relay.txt; echo $? >rc.txt) &
        (cd "$dir/exe" && run_win "$seconds" "$answer" Pelko_Tester "$seconds" >box.raw 2>answer.txt)
        answered=$?
        wait
        rc="$(cat "$dir/exe/rc.txt")"
        tr -d '\r' <"$dir/exe/box.raw" >"$dir/exe/box.txt"
        boxes="$(grep -ac 'Call user32\.MessageBox' "$dir/exe/relay.txt")"
        flags="$(grep -a 'Call user32\.MessageBoxA(' "$dir/exe/relay.txt" | head -n 1 | sed -nE 's/.*,([0-9a-f]{8})\) ret=.*/\1/p')"
        case "$(( 0x${flags:-0} & 0xF0 ))" in 64) icon=information ;; 48) icon=warning ;; 16) icon=error ;; *) icon="none" ;; esac
        first="$(head -n 1 "$dir/exe/box.txt")"
        [ "$answered" -eq 0 ] || problems+=("no box came ($(cat "$dir/exe/answer.txt"))")
        [ "$boxes" = 1 ] || problems+=("$boxes message boxes, expected 1")
        [ "$rc" = "$rc_com" ] || problems+=("exit status $rc, the console twin's $rc_com")
        case "$kind" in
            help) expected="$(tr -d '\r' <"$dir/com/out.txt" | head -n 1)"
                  [ "$first" = "$expected" ] || problems+=("the box starts '$first', not '$expected'")
                  grep -qF 'pelko_tstr --help" in a command prompt' "$dir/exe/box.txt" ||
                      problems+=("the box does not say where the rest of the help is")
                  [ "$icon" = information ] || problems+=("icon $icon, expected information") ;;
            version) expected="$(tr -d '\r' <"$dir/com/out.txt")"
                  [ "$(cat "$dir/exe/box.txt")" = "$expected" ] || problems+=("the box says '$first', not '$expected'")
                  [ "$icon" = information ] || problems+=("icon $icon, expected information") ;;
            usage) expected="$(tr -d '\r' <"$dir/com/err.txt" | head -n 1)"
                  [ "$first" = "$expected" ] || problems+=("the box starts '$first', not '$expected'")
                  [ "$icon" = error ] || problems+=("icon $icon, expected error") ;;
            outcome)
                [[ "$first" == "pelko_tstr $args: exit status $rc_com"* ]] ||
                    problems+=("the box starts '$first', not with the command and exit status $rc_com")
                if [ "$args" = "--probe" ]; then
                    expected="$(tr -d '\r' <"$dir/com/out.txt" | grep -v '^$' | head -n 1)"
                else
                    expected="$(tr -d '\r' <"$dir/com/out.txt" | grep -v '^$' | tail -n 1 |
                        sed -E 's/- [0-9]+ Msec$/- /')"
                fi
                [ -z "$expected" ] || grep -qF -- "$expected" "$dir/exe/box.txt" ||
                    problems+=("the box lacks the console twin's line '$expected'")
                if [ "$rc_com" = 0 ]; then expected=information; else expected=warning; fi
                [ "$icon" = "$expected" ] || problems+=("icon $icon, expected $expected")
                if [[ "$args" == *--log* ]] && [ ! -f "$dir/exe/PTEST.LOG" ]; then problems+=("no PTEST.LOG"); fi ;;
        esac
        if [ ${#problems[@]} -eq 0 ]; then
            say "   ok   $(basename "$exe") $args without streams: exit $rc, a box ($icon): $first ($((SECONDS - t0)) s)"
        else
            sed 's/^/   | /' "$dir/exe/box.txt" | head -n 12
            printf '        %s\n' "${problems[@]}"
            fail "$(basename "$exe") $args without streams (files in $dir)"
            cp -r "$dir/exe" "$dir/failed-$(echo "$args" | tr -c 'a-z0-9\n' '_')"
        fi
    done
}
