#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian, then installs it the way a
# user does (apt-get install ./pelko-tstr_*.deb) in a fresh minimal Debian 12
# chroot, runs the installed program, its manual page and its desktop entry,
# purges it and checks that nothing is left behind.
#
# Needs root (debootstrap, chroot, mount) and Debian's package mirror. The
# chroot's base system is kept as a tarball for a week outside the clone, in
# ~/.cache/pelko (PELKO_CACHE_DIR names another place), as the compiler cache
# is, so that later runs, CI's fresh clones included, skip debootstrap.
# Environment: PELKO_DEBIAN_MIRROR (default http://deb.debian.org/debian).
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
    echo "package_check.sh: FAILED: $*" >&2
    exit 1
}
step() { echo "-- $*"; }

[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, chroot and mount)"

scripts/install_deps.sh debootstrap lintian desktop-file-utils

mirror=${PELKO_DEBIAN_MIRROR:-http://deb.debian.org/debian}
work=$PWD/build/package-check
cache_dir=${PELKO_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/pelko}
cache=$cache_dir/bookworm-minbase.tar.gz
root=$work/root
mkdir -p "$work" "$cache_dir"

# Unmounts what this script mounted inside the chroot, then removes the chroot;
# never removes it while anything is still mounted there.
cleanup() {
    local status=$?
    if [ -d "$root" ]; then
        for mount_point in "$root/proc"; do
            if mountpoint -q "$mount_point"; then
                umount "$mount_point" || umount -l "$mount_point" || true
            fi
        done
        if findmnt -rn -o TARGET | grep -q "^$root/"; then
            echo "package_check.sh: something is still mounted under $root; not removing it" >&2
            status=1
        else
            rm -rf "$root"
        fi
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'echo "package_check.sh: interrupted" >&2; exit 130' INT
trap 'echo "package_check.sh: terminated" >&2; exit 143' TERM

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C \
    DEBIAN_FRONTEND=noninteractive "$@"; }

step "Building the package"
deb=$(scripts/package.sh | tail -n 1)
[ -f "$deb" ] || fail "scripts/package.sh did not end with the path of a package (got '$deb')"
version=$(dpkg-deb -f "$deb" Version)
echo "$deb"

step "lintian (errors and warnings fail)"
lintian --fail-on error,warning --display-info "$deb" || fail "lintian found errors or warnings in $(basename "$deb")"

step "A fresh minimal Debian 12 chroot"
if [ -d "$root" ]; then
    findmnt -rn -o TARGET | grep -q "^$root/" && fail "$root has mounts from an earlier run; unmount them first"
    rm -rf "$root"
fi
mkdir -p "$root"
if [ -f "$cache" ] && [ -n "$(find "$cache" -mtime -7)" ]; then
    echo "from the cached base system $cache"
    tar -xzf "$cache" -C "$root" --numeric-owner
else
    rm -f "$cache"
    timeout 1200 debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
        { tail -n 20 "$work/debootstrap.log" >&2; fail "debootstrap did not finish (log: $work/debootstrap.log)"; }
    tar -czf "$cache.part" -C "$root" --numeric-owner . && mv "$cache.part" "$cache"
fi
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb ${mirror%/debian}/debian-security bookworm-security main
EOF
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"

in_root timeout 600 apt-get update -q >"$work/update.log" 2>&1 ||
    { tail -n 20 "$work/update.log" >&2; fail "apt-get update in the chroot (mirror $mirror)"; }
# man-db is the checker's tool, not a dependency of the package.
in_root timeout 600 apt-get install -y -q --no-install-recommends man-db >"$work/tools.log" 2>&1 ||
    { tail -n 20 "$work/tools.log" >&2; fail "installing man-db in the chroot"; }

# Everything on the chroot's file system, less the package manager's own state,
# caches, logs and scratch space, whose contents change with every apt-get run.
snapshot() {
    in_root find / -xdev \( -path /proc -o -path /dev -o -path /sys -o -path /run -o -path /tmp \
        -o -path /var/cache -o -path /var/log -o -path /var/lib/apt -o -path /var/lib/dpkg \) -prune -o -print |
        LC_ALL=C sort
}
snapshot >"$work/before.txt"

step "apt-get install ./$(basename "$deb") (dependencies only, no recommended packages)"
cp "$deb" "$root/tmp/"
in_root timeout 900 apt-get install -y -q --no-install-recommends "./tmp/$(basename "$deb")" >"$work/install.log" 2>&1 ||
    { tail -n 20 "$work/install.log" >&2; fail "apt-get install of the package in the chroot"; }
echo "packages set up: $(grep -c '^Setting up ' "$work/install.log" || true)"

step "The installed program"
run_dir=/tmp/pelko-run
mkdir -p "$root$run_dir"
in_sh() { in_root sh -c "cd $run_dir && $1"; }

out=$(in_sh '/usr/bin/pelko_tstr --version') || fail "pelko_tstr --version exited with $?"
# The package's version, and from a git checkout the commit built ("+g" and
# its short hash, cmake/build_version.cmake).
[[ "$out" =~ ^pelko_tstr\ ${version//./\\.}(\+g[0-9a-f]{7,})?$ ]] ||
    fail "pelko_tstr --version says '$out', the package is $version"
echo "--version: $out"

in_sh '/usr/bin/pelko_tstr --help' >"$work/help.txt" || fail "pelko_tstr --help exited with $?"
grep -q '^Usage: pelko_tstr' "$work/help.txt" || fail "pelko_tstr --help printed no usage line"

in_sh 'timeout 120 /usr/bin/pelko_tstr --simulate --run --log' >"$work/run.txt" 2>&1 ||
    { tail -n 20 "$work/run.txt" >&2; fail "pelko_tstr --simulate --run --log exited with a failure"; }
[ -s "$root$run_dir/PTEST.LOG" ] || fail "pelko_tstr --simulate --run --log wrote no PTEST.LOG"
echo "--simulate --run: exit status 0, PTEST.LOG written"

# The window itself, on Qt's offscreen platform: proves that the dependencies
# bring Qt Widgets, its platform plugins and a font.
in_sh 'QT_QPA_PLATFORM=offscreen timeout 120 /usr/bin/pelko_tstr --simulate --autostart --grab window.png' \
    >"$work/window.txt" 2>&1 || { tail -n 20 "$work/window.txt" >&2; fail "the window did not open and close"; }
[ -s "$root$run_dir/window.png" ] || fail "the window saved no picture of itself"
echo "window (offscreen): opened, START pressed, picture saved"
# On a desktop Qt loads its X11 platform plugin instead: all its libraries
# must have come with the dependencies too.
xcb=$(in_root find /usr/lib -path '*/qt6/plugins/platforms/libqxcb.so')
[ -n "$xcb" ] || fail "Qt's X11 platform plugin (libqxcb.so) is not installed"
missing=$(in_root ldd "$xcb" | grep 'not found' || true)
[ -z "$missing" ] || fail "Qt's X11 platform plugin lacks libraries: $missing"
echo "Qt's X11 platform plugin: all its libraries installed"

step "The manual page"
page=/usr/share/man/man1/pelko_tstr.1.gz
in_root man --warnings -l "$page" >"$work/man.txt" 2>"$work/man-warnings.txt" || fail "man -l $page exited with $?"
[ ! -s "$work/man-warnings.txt" ] || { cat "$work/man-warnings.txt" >&2; fail "man -l $page warns"; }
for section in NAME SYNOPSIS DESCRIPTION OPTIONS SCENARIOS "EXIT STATUS" "HARDWARE SET-UP" FILES "SEE ALSO"; do
    grep -q "^$section\$" "$work/man.txt" || fail "the manual page has no section $section"
done
# Every option of --help has its entry in the manual page.
options=$(grep -oE '^  --[a-z][a-z-]*' "$work/help.txt" | sort -u)
[ -n "$options" ] || fail "found no options in pelko_tstr --help"
for option in $options; do
    grep -qE "^ +$option([ =[]|\$)" "$work/man.txt" || fail "the manual page has no entry for $option"
done
# ... and every scenario of --simulate (the list after "Scenarios of ...").
scenarios=$(sed -n '/^Scenarios of/,/^$/s/^  \([a-z][a-z-]*\).*/\1/p' "$work/help.txt")
[ -n "$scenarios" ] || fail "found no scenarios in pelko_tstr --help"
for scenario in $scenarios; do
    grep -qE "^ +$scenario([ :[]|\$)" "$work/man.txt" || fail "the manual page has no entry for scenario $scenario"
done
echo "man -l: no warnings; $(wc -l <"$work/man.txt") lines; entries for $(echo "$options" | wc -l) options" \
     "and $(echo "$scenarios" | wc -l) scenarios"

step "The desktop entry"
entry=$root/usr/share/applications/pelko_tstr.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate $entry"
grep -qx 'Exec=pelko_tstr' "$entry" || fail "the desktop entry does not start pelko_tstr"
icon=$(sed -n 's/^Icon=//p' "$entry")
for size in scalable/apps/$icon.svg 48x48/apps/$icon.png; do
    [ -s "$root/usr/share/icons/hicolor/$size" ] || fail "the desktop entry's icon $size is not installed"
done
echo "desktop-file-validate: valid; icon $icon installed"

step "Purge: nothing left behind"
rm -rf "${root:?}$run_dir"
in_root timeout 600 apt-get purge -y -q --autoremove pelko-tstr >"$work/purge.log" 2>&1 ||
    { tail -n 20 "$work/purge.log" >&2; fail "apt-get purge pelko-tstr"; }
if in_root dpkg-query -W -f='${Status}\n' pelko-tstr 2>/dev/null | grep -q .; then
    fail "dpkg still knows pelko-tstr after the purge"
fi
snapshot >"$work/after.txt"
if ! diff -u "$work/before.txt" "$work/after.txt" >"$work/left.diff"; then
    head -n 40 "$work/left.diff" >&2
    fail "installing and purging the package changed these files in the chroot"
fi
echo "purged with its dependencies: the chroot's files are those from before the installation"

umount "$root/proc"
echo "package_check.sh: $(basename "$deb") passed"
