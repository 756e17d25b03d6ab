#!/usr/bin/env bash
# The setup program's manners, under Wine: where its shortcuts start, the
# command-prompt entry, and a reinstall or upgrade over an earlier install.
#
#   scripts/windows_setup_check.sh SETUP.exe
#
#   1. installs into another folder than the default (/D=C:\PelkoFirst);
#   2. reads the Start-menu shortcuts (scripts/read_lnk.py): the window's
#      entries start the program from its install folder in the user's own
#      Documents (not the shared Public Documents), the prompt entry opens
#      cmd.exe there, and its command, run as the shortcut runs it, makes
#      "pelko_tstr --version" answer with the installed version;
#   3. the list of installed programs has an estimated size and the icon;
#   4. installs again without /D: it goes into the earlier folder, nothing
#      into the default one;
#   5. installs again into a third folder (/D=C:\PelkoSecond): the earlier
#      folder is gone, the shortcuts point into the new one;
#   6. uninstalls: nothing of it left on C: or in the list of installed programs.
# Runs in the Wine prefix WINEPREFIX (made by scripts/windows_check.sh);
# WINE names Wine's loader (default /usr/lib/wine/wine64). Exit status 0 when
# every check passed; the problems are printed, one a line.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
setup="${1:?usage: windows_setup_check.sh SETUP.exe}"
wine="${WINE:-/usr/lib/wine/wine64}"
wineserver="$(dirname "$wine")/wineserver"
: "${WINEPREFIX:?WINEPREFIX must name an initialised Wine prefix}"
export WINEPREFIX WINEDEBUG="${WINEDEBUG:--all}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

problems=()
problem() { problems+=("$*"); }
run_win() { local seconds="$1"; shift; timeout -k 5 "$seconds" "$wine" "$@"; }
reg_value() {  # reg_value KEY NAME: the value's data, or nothing
    run_win 60 reg query "$1" /v "$2" /reg:64 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$2 *REG_[A-Z_]* *//p" | head -n 1
}
unix_path() { run_win 30 winepath -u "$1" 2>/dev/null | tr -d '\r'; }
drive_c_files() { (cd "$WINEPREFIX" && find drive_c -path '*/Temp' -prune -o -print | LC_ALL=C sort); }
lnk_field() { "$root/scripts/read_lnk.py" "$1" | sed -n "s/^$2=//p"; }

uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\PelkoBenchTest'
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Pelko bench test"
default_unix="$WINEPREFIX/drive_c/Program Files/Pelko bench test"
first='C:\PelkoFirst' second='C:\PelkoSecond'
first_unix="$WINEPREFIX/drive_c/PelkoFirst" second_unix="$WINEPREFIX/drive_c/PelkoSecond"
documents="$(reg_value 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders' Personal)"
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
rm -rf "$first_unix" "$second_unix" "$default_unix" "$menu"
run_win 60 reg delete "$uninstall_key" /reg:64 /f >/dev/null 2>&1
drive_c_files >"$work/before.txt"

# 1.
install "$first"
installed_in "$first_unix" "an install with /D=$first"

# 2. The shortcuts.
for link in "Pelko Loopback Test" "Pelko Loopback Test (simulated)"; do
    file="$menu/$link.lnk"
    if [ ! -f "$file" ]; then problem "no Start-menu entry '$link'"; continue; fi
    target="$(lnk_field "$file" target)" dir="$(lnk_field "$file" working_dir)"
    [ "${target,,}" = "${first,,}\\pelko_tstr.exe" ] || problem "'$link' starts '$target', not $first\\pelko_tstr.exe"
    [ "${dir,,}" = "${documents,,}" ] || problem "'$link' starts in '$dir', not the user's Documents '$documents'"
done
prompt="$menu/Pelko command prompt.lnk"
if [ ! -f "$prompt" ]; then
    problem "no Start-menu entry 'Pelko command prompt'"
else
    target="$(lnk_field "$prompt" target)" dir="$(lnk_field "$prompt" working_dir)"
    arguments="$(lnk_field "$prompt" arguments)"
    [[ "${target,,}" == *'\cmd.exe' ]] || problem "the prompt entry starts '$target', not cmd.exe"
    [ "${dir,,}" = "${documents,,}" ] || problem "the prompt entry starts in '$dir', not the user's Documents"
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
    printf '@cd /d "%s"\r\n@"%s" /c %s\r\n' "$dir" "$target" "$escaped" >"$WINEPREFIX/drive_c/pelko_prompt.bat"
    answer="$(run_win 60 cmd.exe /c 'C:\pelko_prompt.bat' 2>&1 </dev/null | tr -d '\r')"
    rm -f "$WINEPREFIX/drive_c/pelko_prompt.bat"
    version="$(sed -n 's/^pelko_tstr //p' <<<"$answer" | head -n 1)"
    [ -n "$version" ] || problem "the prompt entry's 'pelko_tstr --version' answered: $(head -n 3 <<<"$answer")"
fi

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
target="$(lnk_field "$menu/Pelko Loopback Test.lnk" target 2>/dev/null)"
[ "${target,,}" = "${second,,}\\pelko_tstr.exe" ] || problem "after the install into $second the entry starts '$target'"

# 6. Uninstalled: nothing left.
run_win 120 "$second\\uninstall.exe" /S >>"$work/install.log" 2>&1 || problem "the uninstaller ended with status $?"
"$wineserver" -w
drive_c_files >"$work/after.txt"
diff "$work/before.txt" "$work/after.txt" >"$work/left.txt" ||
    problem "left behind or changed on C: (< before, > after): $(head -n 10 "$work/left.txt" | tr '\n' ' ')"
run_win 60 reg query "$uninstall_key" /reg:64 >/dev/null 2>&1 && problem "still in the list of installed programs"

if [ ${#problems[@]} -eq 0 ]; then
    echo "   ok   shortcuts start in the user's Documents ($documents); the prompt entry runs pelko_tstr $version;" \
        "size $((size)) KB and icon listed; a reinstall stays in its folder, an install elsewhere leaves nothing; uninstalled clean"
    exit 0
fi
printf '        %s\n' "${problems[@]}"
exit 1
