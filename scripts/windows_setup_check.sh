#!/usr/bin/env bash
# The setup program's manners, under Wine: where its shortcuts start, the
# command-prompt entry, a reinstall or upgrade over an earlier install, and
# the folders it made.
#
#   scripts/windows_setup_check.sh SETUP.exe
#
#   1. installs into a folder of a folder that is not there yet
#      (/D=C:\Tools\Pelko, no C:\Tools);
#   2. reads the Start-menu shortcuts (scripts/read_lnk.py), which are every
#      user's: the window's entries start the program in its install folder
#      (not the Documents of the user who installed it) with --in-documents;
#      then, as another user (the shell's Documents folder moved in the
#      registry to a folder of its own), the simulated entry's command with
#      --run --log writes PTEST.LOG into that user's Documents, and the prompt
#      entry's command, run as the shortcut runs it, makes "pelko_tstr
#      --version" answer with the installed version in that user's Documents;
#   3. the list of installed programs has an estimated size and the icon;
#   4. installs again without /D: it goes into the earlier folder, nothing
#      into the default one;
#   5. installs again into a third folder (/D=C:\PelkoSecond): the earlier
#      folder is gone, C:\Tools with it, the shortcuts point into the new one;
#   6. uninstalls: nothing of it left on C: or in the list of installed programs;
#   7. installs into C:\Tools\Pelko again and uninstalls with that folder's
#      uninstaller: C:\Tools, which the setup made, is gone too; and once
#      more with an empty C:\Tools made before: that one stays.
# Runs in the Wine prefix WINEPREFIX (made by scripts/windows_check.sh);
# WINE names Wine's loader (default /usr/lib/wine/wine64), REG_VIEW the
# registry view of reg.exe (default /reg:64; empty in a 32-bit prefix). Exit
# status 0 when every check passed; the problems are printed, one a line.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
setup="${1:?usage: windows_setup_check.sh SETUP.exe}"
wine="${WINE:-/usr/lib/wine/wine64}"
reg_view="${REG_VIEW-/reg:64}"
wineserver="$(dirname "$wine")/wineserver"
: "${WINEPREFIX:?WINEPREFIX must name an initialised Wine prefix}"
export WINEPREFIX WINEDEBUG="${WINEDEBUG:--all}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

problems=()
problem() { problems+=("$*"); }
run_win() { local seconds="$1"; shift; timeout -k 5 "$seconds" "$wine" "$@"; }
reg_value() {  # reg_value KEY NAME: the value's data, or nothing
    # shellcheck disable=SC2086  # no view: no argument
    run_win 60 reg query "$1" /v "$2" $reg_view 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$2 *REG_[A-Z_]* *//p" | head -n 1
}
unix_path() { run_win 30 winepath -u "$1" 2>/dev/null | tr -d '\r'; }
drive_c_files() { (cd "$WINEPREFIX" && find drive_c -path '*/Temp' -prune -o -print | LC_ALL=C sort); }
lnk_field() { "$root/scripts/read_lnk.py" "$1" | sed -n "s/^$2=//p"; }

uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\PelkoBenchTest'
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Pelko bench test"
default_unix="$WINEPREFIX/drive_c/Program Files/Pelko bench test"
first='C:\Tools\Pelko' second='C:\PelkoSecond'
first_unix="$WINEPREFIX/drive_c/Tools/Pelko" second_unix="$WINEPREFIX/drive_c/PelkoSecond"
tools_unix="$WINEPREFIX/drive_c/Tools"
shell_folders='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders'
user_shell_folders='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders'
documents="$(reg_value "$shell_folders" Personal)"
[ -n "$documents" ] || { echo "windows_setup_check: the user's Documents folder is not in the registry" >&2; exit 1; }

install() {  # install [FOLDER]: the setup, silently; into FOLDER with /D=
    local args=(/S)
    [ -n "${1:-}" ] && args+=("/D=$1")
    run_win 120 "$setup" "${args[@]}" >>"$work/install.log" 2>&1 || problem "the setup ${args[*]} ended with status $?"
    "$wineserver" -w
}
installed_in() {  # installed_in UNIX_FOLDER WHAT
    for f in pelko_tstr.exe pelko_tstr.com README.txt LICENSE.txt uninstall.exe; do
        [ -f "$1/$f" ] || { problem "$2: $f not in $1"; return; }
    done
}

# What an earlier failed check may have left.
rm -rf "$tools_unix" "$second_unix" "$default_unix" "$menu" "$WINEPREFIX/drive_c/pelko_other_user"
# shellcheck disable=SC2086
run_win 60 reg delete "$uninstall_key" $reg_view /f >/dev/null 2>&1
drive_c_files >"$work/before.txt"

# 1.
install "$first"
installed_in "$first_unix" "an install with /D=$first"

# 2. The shortcuts.
for link in "Pelko Loopback Test" "Pelko Loopback Test (simulated)"; do
    file="$menu/$link.lnk"
    if [ ! -f "$file" ]; then problem "no Start-menu entry '$link'"; continue; fi
    target="$(lnk_field "$file" target)" dir="$(lnk_field "$file" working_dir)"
    arguments="$(lnk_field "$file" arguments)"
    [ "${target,,}" = "${first,,}\\pelko_tstr.exe" ] || problem "'$link' starts '$target', not $first\\pelko_tstr.exe"
    # Shared by all users: never one user's folder.
    [ "${dir,,}" = "${first,,}" ] || problem "'$link' starts in '$dir', not the install folder $first"
    [[ " $arguments " == *' --in-documents '* ]] || problem "'$link' does not pass --in-documents: '$arguments'"
done

# Another user: the shell names another Documents folder (as it does for
# each user); the entries' commands must land there, not in the Documents of
# the user who installed, nor in the install folder.
other='C:\pelko_other_user\Documents'
other_unix="$WINEPREFIX/drive_c/pelko_other_user/Documents"
mkdir -p "$other_unix"
user_documents="$(reg_value "$user_shell_folders" Personal)"
as_user() {  # as_user FOLDER: the shell's Documents of this user is FOLDER
    run_win 60 reg add "$shell_folders" /v Personal /t REG_SZ /d "$1" /f >/dev/null 2>&1 &&
        run_win 60 reg add "$user_shell_folders" /v Personal /t REG_EXPAND_SZ /d "$2" /f >/dev/null 2>&1 ||
        problem "cannot set the Documents folder to $1"
}
as_user "$other" "$other"
file="$menu/Pelko Loopback Test (simulated).lnk"
if [ -f "$file" ]; then
    target="$(lnk_field "$file" target)" dir="$(lnk_field "$file" working_dir)"
    arguments="$(lnk_field "$file" arguments)"
    dir_unix="$(unix_path "$dir")"
    # shellcheck disable=SC2086  # the shortcut's arguments, split as Windows splits these
    (cd "$dir_unix" && run_win 120 "$target" $arguments --run --log >"$work/other_run.txt" 2>&1)
    rc=$?
    if [ $rc -ne 0 ] || [ ! -f "$other_unix/PTEST.LOG" ]; then
        problem "the simulated entry's command as another user (exit $rc): no PTEST.LOG in that user's $other"
    fi
    [ ! -f "$dir_unix/PTEST.LOG" ] || problem "the simulated entry's command wrote PTEST.LOG into its start folder $dir"
    [ -z "$(unix_path "$documents")" ] || [ ! -f "$(unix_path "$documents")/PTEST.LOG" ] ||
        problem "the simulated entry's command as another user wrote into the installing user's Documents"
    rm -f "$other_unix/PTEST.LOG" "$dir_unix/PTEST.LOG"
fi
prompt="$menu/Pelko command prompt.lnk"
if [ ! -f "$prompt" ]; then
    problem "no Start-menu entry 'Pelko command prompt'"
else
    target="$(lnk_field "$prompt" target)" dir="$(lnk_field "$prompt" working_dir)"
    arguments="$(lnk_field "$prompt" arguments)"
    [[ "${target,,}" == *'\cmd.exe' ]] || problem "the prompt entry starts '$target', not cmd.exe"
    # The shortcut's command line as cmd.exe gets it, with /c for /k so that
    # the prompt ends after its command. A batch line passes it on: its own
    # special characters escaped (% doubled, & | < > ^ outside quotes behind
    # a caret), so that the inner cmd.exe reads the shortcut's text as it is.
    [[ "$arguments" == '/k '* ]] || problem "the prompt entry's arguments do not start with /k: $arguments"
    escaped="$(python3 -c '
import sys
out, quoted = [], False
for c in sys.argv[1]:
    if c == "\"":
        quoted = not quoted
    out.append("%%" if c == "%" else "^" + c if c in "&|<>^" and not quoted else c)
print("".join(out))' "${arguments#/k }")"
    # Then "cd" names the folder the prompt is in: the other user's Documents.
    printf '@cd /d "%s"\r\n@"%s" /c %s ^& cd\r\n' "$dir" "$target" "$escaped" >"$WINEPREFIX/drive_c/pelko_prompt.bat"
    answer="$(run_win 60 cmd.exe /c 'C:\pelko_prompt.bat' 2>&1 </dev/null | tr -d '\r')"
    rm -f "$WINEPREFIX/drive_c/pelko_prompt.bat"
    version="$(sed -n 's/^pelko_tstr //p' <<<"$answer" | head -n 1)"
    [ -n "$version" ] || problem "the prompt entry's 'pelko_tstr --version' answered: $(head -n 3 <<<"$answer")"
    prompt_dir="$(tail -n 1 <<<"$answer")"
    [ "${prompt_dir,,}" = "${other,,}" ] || problem "the prompt entry opened in '$prompt_dir', not that user's Documents $other"
fi
# Back to the user who installed.
as_user "$documents" "${user_documents:-$documents}"
rm -rf "$WINEPREFIX/drive_c/pelko_other_user"

# 3. The list of installed programs.
size="$(reg_value "$uninstall_key" EstimatedSize)"
[[ "${size,,}" =~ ^0x[0-9a-f]+$ ]] && [ $((size)) -gt 0 ] || problem "no estimated size in the list of installed programs ($size)"
icon="$(reg_value "$uninstall_key" DisplayIcon)"
[ "${icon,,}" = "${first,,}\\pelko_tstr.exe,0" ] || problem "the list's icon is '$icon'"

# 4. Again, without a folder: into the earlier one.
install
installed_in "$first_unix" "a reinstall without /D"
[ ! -e "$default_unix" ] || problem "a reinstall without /D put files into the default folder"

# 5. Again, into a third folder: the earlier install goes.
install "$second"
installed_in "$second_unix" "an install with /D=$second over one in $first"
[ ! -e "$first_unix" ] || problem "an install into $second left $first behind: $(ls "$first_unix" | tr '\n' ' ')"
[ ! -e "$tools_unix" ] || problem "an install into $second left C:\\Tools behind, which the first setup made"
target="$(lnk_field "$menu/Pelko Loopback Test.lnk" target 2>/dev/null)"
[ "${target,,}" = "${second,,}\\pelko_tstr.exe" ] || problem "after the install into $second the entry starts '$target'"

# 6. Uninstalled: nothing left.
run_win 120 "$second\\uninstall.exe" /S >>"$work/install.log" 2>&1 || problem "the uninstaller ended with status $?"
"$wineserver" -w
drive_c_files >"$work/after.txt"
diff "$work/before.txt" "$work/after.txt" >"$work/left.txt" ||
    problem "left behind or changed on C: (< before, > after): $(head -n 10 "$work/left.txt" | tr '\n' ' ')"
# shellcheck disable=SC2086
run_win 60 reg query "$uninstall_key" $reg_view >/dev/null 2>&1 && problem "still in the list of installed programs"

# 7. The folders the setup made go with the uninstall, the others stay.
install "$first"
run_win 120 "$first\\uninstall.exe" /S >>"$work/install.log" 2>&1 || problem "the uninstaller in $first ended with status $?"
"$wineserver" -w
[ ! -e "$tools_unix" ] || problem "the uninstall of $first left C:\\Tools, which the setup made: $(find "$tools_unix" | head -n 3 | tr '\n' ' ')"
mkdir -p "$tools_unix"
install "$first"
run_win 120 "$first\\uninstall.exe" /S >>"$work/install.log" 2>&1 || problem "the uninstaller in $first ended with status $?"
"$wineserver" -w
[ -d "$tools_unix" ] || problem "the uninstall of $first took away C:\\Tools, which was there before the setup"
[ ! -e "$first_unix" ] || problem "the uninstall left $first"
rmdir "$tools_unix" 2>/dev/null
drive_c_files >"$work/after7.txt"
diff "$work/before.txt" "$work/after7.txt" >"$work/left7.txt" ||
    problem "left behind after the installs into $first: $(head -n 10 "$work/left7.txt" | tr '\n' ' ')"

if [ ${#problems[@]} -eq 0 ]; then
    echo "   ok   shortcuts (every user's) start in $first with --in-documents: another user's PTEST.LOG lands in his" \
        "Documents ($other), his prompt opens there and runs pelko_tstr $version; size $((size)) KB and icon listed;" \
        "a reinstall stays in its folder, an install elsewhere leaves nothing (C:\\Tools included); uninstalled clean;" \
        "C:\\Tools goes with the uninstall when the setup made it, stays when it was there"
    exit 0
fi
printf '        %s\n' "${problems[@]}"
exit 1
