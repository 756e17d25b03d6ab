#!/usr/bin/env bash
# Makes the Windows download: the zip, or the setup program made with NSIS.
#
#   scripts/package_windows.sh zip|setup [--64]
#
#   zip    pelko_tstr-VERSION-win32.zip: pelko_tstr.exe (the window),
#          pelko_tstr.com (its console twin), README.txt and LICENSE.txt, both
#          with CR LF line ends, in a folder pelko_tstr-VERSION;
#   setup  pelko_tstr-VERSION-win32-setup.exe: installs the same files into
#          Program Files, with a Start-menu entry, an entry in the list of
#          installed programs and an uninstaller (packaging/windows/pelko_tstr.nsi).
#   --64   the 64-bit twin instead of the 32-bit build that ships: the same
#          files named ...-win64..., for the check under wine64 on hosts that
#          cannot run 32-bit programs.
#
# The programs are built (Release, stripped) in BUILD_DIR, default
# build/mingw32 or build/mingw64-package; a tree configured there before is
# built incrementally. The files go to build/windows-package. The last line of
# output is the path of what was made. Installs what is missing (mingw-w64,
# NSIS, zip) with apt-get.
#
# Environment: BUILD_DIR, JOBS (default 2), LICENSE_FILE (default LICENSE at
# the top of the sources).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${JOBS:-2}"
die() { printf 'package_windows: %s\n' "$*" >&2; exit 1; }

kind="${1:-}"
bits=32
case "${2:-}" in
    --64) bits=64 ;;
    "") ;;
    *) die "unknown option '$2' (usage: package_windows.sh zip|setup [--64])" ;;
esac
case "$kind" in
    zip | setup) ;;
    *) die "usage: package_windows.sh zip|setup [--64]" ;;
esac

if [ "$bits" = 64 ]; then
    triple=x86_64-w64-mingw32 compiler_package=g++-mingw-w64-x86-64 toolchain=toolchain-mingw64.cmake
    build_dir="${BUILD_DIR:-$root/build/mingw64-package}"
else
    triple=i686-w64-mingw32 compiler_package=g++-mingw-w64-i686 toolchain=toolchain-mingw32.cmake
    build_dir="${BUILD_DIR:-$root/build/mingw32}"
fi
licence="${LICENSE_FILE:-$root/LICENSE}"
[ -f "$licence" ] || die "no licence file at $licence (LICENSE_FILE names another)"

# --- tools ------------------------------------------------------------------
missing=()
command -v "$triple-g++" >/dev/null || missing+=("$compiler_package")
command -v cmake >/dev/null || missing+=(cmake)
command -v ninja >/dev/null || missing+=(ninja-build)
[ -f /usr/include/nlohmann/json.hpp ] || missing+=(nlohmann-json3-dev)
if [ "$kind" = zip ]; then
    command -v zip >/dev/null || missing+=(zip)
else
    command -v makensis >/dev/null || missing+=(nsis)
fi
if [ ${#missing[@]} -gt 0 ]; then
    printf 'Installing: %s\n' "${missing[*]}" >&2
    runner=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || die "need root or sudo to install: ${missing[*]}"
        runner=(sudo)
    fi
    apt=("${runner[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
    "${apt[@]}" update -qq >&2 || die "apt-get update failed"
    "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" >&2 || die "could not install: ${missing[*]}"
fi

# --- the programs -------------------------------------------------------------
mkdir -p "$(dirname "$build_dir")"
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build_dir" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DPELKO_BUILD_GUI=OFF -DPELKO_BUILD_TESTS=OFF -DPELKO_BUILD_BENCH=OFF -DPELKO_BUILD_FUZZ=OFF \
        >"$build_dir.configure.log" 2>&1 || { tail -n 30 "$build_dir.configure.log" >&2; die "configure failed"; }
fi
ninja -C "$build_dir" -j "$jobs" pelko_tstr test_station/pelko_tstr.com >"$build_dir.package.log" 2>&1 ||
    { grep -E 'error|FAILED' "$build_dir.package.log" | head -n 20 >&2; die "build failed (log: $build_dir.package.log)"; }
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")"
[ -n "$version" ] || die "no project version in $build_dir/CMakeCache.txt"
# The version with the commit built (cmake/build_version.cmake): README.txt
# and the setup's entry in the installed programs name it; the file names
# keep the plain version.
build_version="$(sed -n 's/^PELKO_BUILD_VERSION_USED:INTERNAL=//p' "$build_dir/CMakeCache.txt")"
build_number="$(sed -n 's/^PELKO_BUILD_NUMBER_USED:INTERNAL=//p' "$build_dir/CMakeCache.txt")"
build_version="${build_version:-$version}" build_number="${build_number:-0}"

# --- the files ------------------------------------------------------------------
out="$root/build/windows-package"
name="pelko_tstr-$version"
stage="$out/win$bits/$name"
rm -rf "$out/win$bits" && mkdir -p "$stage"
# strip writes the time into the PE header: the last commit's time instead, so
# that the zip and the setup hold the same bytes of the same build.
SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 0)}"
export SOURCE_DATE_EPOCH
for program in pelko_tstr.exe pelko_tstr.com; do
    "$triple-strip" -o "$stage/$program" "$build_dir/test_station/$program"
done
# Windows' Notepad before 2018 shows LF-only text as one line.
crlf() { sed -e 's/\r$//' -e 's/$/\r/' "$1" >"$2"; }
sed "s/@VERSION@/$build_version/g" "$root/packaging/windows/README.txt" >"$stage/README.lf"
crlf "$stage/README.lf" "$stage/README.txt" && rm "$stage/README.lf"
crlf "$licence" "$stage/LICENSE.txt"
# The same dates for the same sources: the files carry the last commit's time.
stamp="$(git -C "$root" log -1 --format=%cd --date=format:%Y%m%d%H%M.%S 2>/dev/null || true)"
[ -n "$stamp" ] && touch -t "$stamp" "$stage"/*

if [ "$kind" = zip ]; then
    result="$out/$name-win$bits.zip"
    rm -f "$result"
    (cd "$out/win$bits" && zip -q -X -r "$result" "$name") || die "zip failed"
else
    result="$out/$name-win$bits-setup.exe"
    rm -f "$result"
    makensis -V2 -DVERSION="$version" -DBUILD_VERSION="$build_version" -DBUILD_NUMBER="$build_number" -DBITS="$bits" -DFILES="$stage" -DOUT_FILE="$result" \
        "$root/packaging/windows/pelko_tstr.nsi" >"$out/makensis-win$bits.log" 2>&1 ||
        { cat "$out/makensis-win$bits.log" >&2; die "makensis failed"; }
fi
printf '%s\n' "$result"
