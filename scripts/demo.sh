#!/usr/bin/env bash
# Installs what is missing, builds, and runs the test station on the built-in
# simulated controller, at the pace of a real port (1000 ns per register
# access). Extra arguments go to the program instead, e.g.
#   scripts/demo.sh --simulate=fennock
#   scripts/demo.sh --simulate=timeout-timed:1 --sim-access-ns 1000
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target pelko_tstr -- -j2

program=build/default/test_station/pelko_tstr
args=("$@")
[ ${#args[@]} -eq 0 ] && args=(--simulate --sim-access-ns 1000)

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: running one START headless on the simulated controller instead."
    echo "To see the window, run this script from a desktop session, or under a virtual"
    echo "display: xvfb-run -a $program ${args[*]}"
    echo
    exec "$program" "${args[@]}" --run
fi
exec "$program" "${args[@]}"
