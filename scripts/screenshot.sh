#!/usr/bin/env bash
# Takes docs/window.png: the test window on a virtual X display (Xvfb) after
# one START on the simulated controller. Installs Xvfb and xauth if missing.
# The program is built in build/default unless BUILD_DIR names another build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_deps.sh xvfb xauth

build_dir=${BUILD_DIR:-build/default}
if [ -z "${BUILD_DIR:-}" ]; then
    cmake --preset default >/dev/null
fi
cmake --build "$build_dir" --target pelko_tstr -- -j2

mkdir -p docs
# 96 dpi, the resolution the form was laid out for. The window grabs its own
# image once START has run and then quits; the simulated ports run at the pace
# of a real port (1000 ns per access), so the scan times are those of hardware.
# The START keeps a record, in a file of its own, so that the note under the
# transcript shows what the record names.
records=$(mktemp -d)
trap 'rm -rf "$records"' EXIT
unset QT_QPA_PLATFORM
xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" \
    "$build_dir/test_station/pelko_tstr" --simulate --sim-access-ns 1000 --autostart --grab docs/window.png \
    --report "$records/window.jsonl"
echo "Saved docs/window.png"
