#!/usr/bin/env bash
# Installs what is missing, builds, and runs the test station on the built-in
# simulated controller. Extra arguments go to the program, e.g.
#   scripts/demo.sh --simulate=fennock
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target pelko_tstr -- -j2

program=build/default/test_station/pelko_tstr
args=("$@")
[ ${#args[@]} -eq 0 ] && args=(--simulate)

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: running one START headless on the simulated controller instead."
    echo "To see the window, run this script from a desktop session, or under a virtual"
    echo "display: xvfb-run -a $program ${args[*]}"
    echo
    exec "$program" "${args[@]}" --run
fi
exec "$program" "${args[@]}"
