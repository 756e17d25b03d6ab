#!/usr/bin/env bash
# The real-kernel check: boots Debian 12's own kernel in QEMU (TCG, no KVM
# needed) with an emulated ISA parallel port at 0x378 and runs the window-less
# program through every case of tests/kernel/cases.txt, with the kernel's own
# parport, parport_pc, ppdev and lp modules. For each case it checks the exit
# status, the advice text and the program's --trace against the device log
# QEMU keeps of every access the port receives; it fails on a crash of the
# program and on any oops, BUG, WARNING or panic in the guest's kernel log.
#
#   scripts/kernel_check.sh                   install, build, boot, check
#   scripts/kernel_check.sh --program FILE    check FILE (a static build of
#                                             pelko_tstr) instead of building
#
# Everything it makes goes to build/kernel (the static build) and
# build/kernel/check (kernel, initramfs, console and device logs, one folder
# of results per case). Nothing is installed to /boot.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$(date +%s)

program=
while [ $# -gt 0 ]; do
    case "$1" in
    --program) program=$(realpath "$2"); shift 2 ;;
    *) echo "usage: scripts/kernel_check.sh [--program FILE]" >&2; exit 2 ;;
    esac
done

build=$root/build/kernel
work=$build/check
cases_file=$root/tests/kernel/cases.txt
boot_timeout=${PELKO_KERNEL_BOOT_TIMEOUT:-300}   # seconds for boot and all cases: about 40 here

step() { echo "== kernel check: $*"; }
die() { echo "KERNEL CHECK FAILED: $*" >&2; exit 1; }

# --- Packages -------------------------------------------------------------
step "packages"
scripts/install_deps.sh qemu-system-x86 busybox-static cpio xz-utils gcc libc6-dev

# --- The Debian kernel, unpacked into the build tree ---------------------
mkdir -p "$work"
kernel_dir=$work/linux-image
if [ ! -f "$kernel_dir/.unpacked" ]; then
    step "kernel image"
    image=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
    if [ -z "$image" ]; then
        apt-get -o DPkg::Lock::Timeout=600 update -qq
        image=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
    fi
    [ -n "$image" ] || die "apt-cache names no kernel image for linux-image-amd64"
    rm -rf "$kernel_dir" "$work/deb"
    mkdir -p "$work/deb"
    # apt's download user cannot write into root's build tree: fetch as root.
    (cd "$work/deb" && apt-get -o APT::Sandbox::User=root download "$image") || die "apt-get download $image failed"
    dpkg-deb -x "$work"/deb/*.deb "$kernel_dir"
    rm -rf "$work/deb"
    touch "$kernel_dir/.unpacked"
fi
vmlinuz=$(ls "$kernel_dir"/boot/vmlinuz-* | head -n 1)
modules_dir=$(ls -d "$kernel_dir"/lib/modules/* | head -n 1)
echo "kernel: $(basename "$vmlinuz")"

# --- The static, window-less program and the guest helper ----------------
if [ -z "$program" ]; then
    step "static build of pelko_tstr (no window)"
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELKO_BUILD_GUI=OFF \
          -DPELKO_BUILD_TESTS=OFF -DPELKO_LINE_DATABASE=OFF \
          -DCMAKE_EXE_LINKER_FLAGS=-static >/dev/null
    cmake --build "$build" --target pelko_tstr -- -j2
    program=$build/test_station/pelko_tstr
fi
[ -x "$program" ] || die "no program at $program"
# The initramfs has no C library: a program with an ELF interpreter cannot start.
readelf -l "$program" | grep -q 'Requesting program interpreter' && die "$program is not statically linked"
gcc -static -O2 -Wall -Werror -o "$work/kcheck_helper" tests/kernel/kcheck_helper.c

# --- The initramfs --------------------------------------------------------
step "initramfs"
rootfs=$work/rootfs
rm -rf "$rootfs"
mkdir -p "$rootfs"/{bin,dev,proc,sys,tmp,etc,lib/modules}
cp /bin/busybox "$rootfs/bin/busybox"
ln -s busybox "$rootfs/bin/sh"
cp "$program" "$rootfs/bin/pelko_tstr"
cp "$work/kcheck_helper" "$rootfs/bin/kcheck_helper"
cp tests/kernel/guest_init.sh "$rootfs/init"
chmod 0755 "$rootfs/init"
cp "$cases_file" "$rootfs/cases.txt"
for m in parport parport_pc ppdev lp; do
    ko=$(find "$modules_dir/kernel/drivers" \( -name "$m.ko" -o -name "$m.ko.xz" -o -name "$m.ko.zst" \) | head -n 1)
    [ -n "$ko" ] || die "module $m not found under $modules_dir"
    case "$ko" in
    *.xz) xz -dc "$ko" > "$rootfs/lib/modules/$m.ko" ;;
    *.zst) zstd -dcq "$ko" > "$rootfs/lib/modules/$m.ko" ;;
    *) cp "$ko" "$rootfs/lib/modules/$m.ko" ;;
    esac
done
(cd "$rootfs" && find . | cpio -o -H newc --quiet | gzip -1) > "$work/initramfs.cpio.gz"

# --- Boot -----------------------------------------------------------------
step "boot (TCG) and cases"
console=$work/console.log
devlog=$work/parallel_device.log
rm -f "$console" "$devlog" "$work/parallel.out"
boot_started=$(date +%s)
set +e
timeout --kill-after=10 "$boot_timeout" qemu-system-x86_64 \
    -machine pc -accel tcg -cpu max -smp 1 -m 256 -no-reboot \
    -kernel "$vmlinuz" -initrd "$work/initramfs.cpio.gz" \
    -append "console=ttyS0 panic=-1 oops=panic loglevel=2" \
    -display none -monitor none -serial "file:$console" \
    -parallel "file:$work/parallel.out" \
    -trace 'parallel_ioport_*' -D "$devlog" </dev/null
qemu_status=$?
set -e
echo "boot and cases: $(( $(date +%s) - boot_started )) s"
tr -d '\r' < "$console" > "$work/console.txt" 2>/dev/null || : > "$work/console.txt"

# Whatever went wrong with the guest, the cases it did report are judged too,
# so that the failure shows where it happened.
guest_problem=
if [ $qemu_status -eq 124 ] || [ $qemu_status -eq 137 ]; then
    guest_problem="the guest did not finish within ${boot_timeout} s"
elif [ $qemu_status -ne 0 ]; then
    guest_problem="QEMU exited with status $qemu_status"
elif ! grep -q '^@@DONE' "$work/console.txt"; then
    guest_problem="the guest stopped before the last case"
fi
# Only the gravest kernel messages reach the console while the cases run
# (loglevel=2); the guest dumps its whole kernel log at the end.
if grep -nE 'Oops|BUG:|WARNING:|Kernel panic|general protection fault|Call Trace' "$work/console.txt" >&2; then
    guest_problem="the guest kernel logged the lines above${guest_problem:+; $guest_problem}"
fi

judge_status=0
"$root/tests/kernel/judge.sh" "$cases_file" "$work" "$started" || judge_status=$?
[ -z "$guest_problem" ] || die "$guest_problem (console: $console)"
exit $judge_status
