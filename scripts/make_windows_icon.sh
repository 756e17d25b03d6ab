#!/usr/bin/env bash
# Makes packaging/windows/pelko_tstr.ico from packaging/pelko_tstr.svg: the
# Windows icon of the program, its window, Start-menu entries and setup, in
# the sizes Windows asks for (16, 32 and 48 pixels as bitmaps, which every
# Windows reads; 256 pixels as PNG, which Vista and later read and XP skips).
# The .ico is committed; run this again after the SVG changes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install_deps.sh" librsvg2-bin icoutils
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for size in 16 32 48 256; do
    rsvg-convert -w "$size" -h "$size" -o "$work/$size.png" "$root/packaging/pelko_tstr.svg"
done
icotool -c -o "$root/packaging/windows/pelko_tstr.ico" \
    "$work/16.png" "$work/32.png" "$work/48.png" -r "$work/256.png"
icotool -l "$root/packaging/windows/pelko_tstr.ico"
