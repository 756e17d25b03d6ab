#!/usr/bin/env bash
# Cross-builds the program and its libraries for 32-bit Windows with mingw-w64.
#
#   scripts/cross_windows.sh [target ...]
#
# Without arguments it builds every library and program that the configured
# tree defines among: file_rules, port_access, sim_jtag, controller_link, simulator, and
# every program (.exe, and the console twin .com). A target the tree does not
# define yet is reported as absent, not as a failure. Exit status is 0 only
# when the configure step and every attempted target succeed.
#
# Environment: BUILD_DIR (default build/mingw32), BUILD_TYPE (default Release),
# JOBS (default 2; the machine is shared).
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build/mingw32}"
build_type="${BUILD_TYPE:-Release}"
jobs="${JOBS:-2}"
triple=i686-w64-mingw32

say() { printf '%s\n' "$*"; }
die() { printf 'cross_windows: %s\n' "$*" >&2; exit 1; }

apt_install() {
    local runner=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || die "need root or sudo to install: $*"
        runner=(sudo)
    fi
    # Other installs may hold the package lock: wait for it, at most 10 minutes.
    local apt=("${runner[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
    "${apt[@]}" update -qq || die "apt-get update failed"
    "${apt[@]}" install -y -qq --no-install-recommends "$@" || die "could not install: $*"
}

# --- tools ------------------------------------------------------------------
missing=()
command -v "$triple-g++" >/dev/null || missing+=(g++-mingw-w64-i686)
command -v cmake >/dev/null || missing+=(cmake)
command -v ninja >/dev/null || missing+=(ninja-build)
# The report's JSON header is taken from the host (header-only).
[ -f /usr/include/nlohmann/json.hpp ] || missing+=(nlohmann-json3-dev)
if [ ${#missing[@]} -gt 0 ]; then
    say "Installing: ${missing[*]}"
    apt_install "${missing[@]}"
fi
command -v "$triple-g++" >/dev/null || die "$triple-g++ still missing after install"

# --- configure --------------------------------------------------------------
say "Configuring $build_dir ($build_type)"
# The configure log sits beside the build directory: create its parent first
# (on a clean clone there is no build/ yet).
mkdir -p "$(dirname "$build_dir")" || die "cannot create $(dirname "$build_dir")"
if ! cmake -S "$root" -B "$build_dir" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" \
        -DCMAKE_BUILD_TYPE="$build_type" \
        -DPELKO_BUILD_GUI=OFF -DPELKO_BUILD_TESTS=OFF \
        -DPELKO_BUILD_BENCH=OFF -DPELKO_BUILD_FUZZ=OFF \
        >"$build_dir.configure.log" 2>&1; then
    tail -n 30 "$build_dir.configure.log" >&2
    die "configure failed (full log: $build_dir.configure.log)"
fi

compiler="$(sed -n 's/^MINGW_CXX:[A-Z]*=//p' "$build_dir/CMakeCache.txt")"
say "Compiler: ${compiler:-?} ($("${compiler:-$triple-g++}" -dumpversion 2>/dev/null || echo '?'))"

# --- which targets ----------------------------------------------------------
target_list="$(ninja -C "$build_dir" -t targets all 2>/dev/null | sed -n 's/^\([^:]*\): .*/\1/p')"
defined() { grep -qxF "$1" <<<"$target_list"; }

if [ $# -gt 0 ]; then
    wanted=("$@")
else
    wanted=(file_rules port_access sim_jtag controller_link simulator)
    # Every program linked by the tree: an .exe by its phony name (the path's
    # stem), the console twin pelko_tstr.com by its path.
    while read -r exe; do
        case "$exe" in
            *.exe) wanted+=("$(basename "$exe" .exe)") ;;
            ?*) wanted+=("$exe") ;;
        esac
    done < <(ninja -C "$build_dir" -t targets all 2>/dev/null |
             sed -n 's/^\([^:]*\.\(exe\|com\)\): CXX_EXECUTABLE_LINKER.*/\1/p')
fi

# --- build ------------------------------------------------------------------
built=() failed=() absent=()
for target in "${wanted[@]}"; do
    if ! defined "$target"; then
        absent+=("$target")
        continue
    fi
    say "Building $target"
    log="$build_dir/cross_${target//\//_}.log"
    if ninja -C "$build_dir" -j "$jobs" "$target" >"$log" 2>&1; then
        built+=("$target")
    else
        failed+=("$target")
        grep -E 'error|Error|FAILED' "$log" | head -n 15 >&2
        say "  (full log: $log)"
    fi
done

# --- report -----------------------------------------------------------------
say ""
say "Windows cross-build in $build_dir:"
say "  built : ${built[*]:-none}"
say "  failed: ${failed[*]:-none}"
say "  absent: ${absent[*]:-none}"
while read -r exe; do
    [ -z "$exe" ] && continue
    say "  program $exe: $(file -b "$exe" 2>/dev/null | cut -d, -f1)"
    dlls="$("$triple-objdump" -p "$exe" 2>/dev/null | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')"
    say "    imports: ${dlls:-?}"
done < <(find "$build_dir" \( -name '*.exe' -o -name '*.com' \) -not -path '*/CMakeFiles/*' 2>/dev/null)

[ ${#failed[@]} -eq 0 ]
