#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
# The last line is ctest's summary: how many tests ran and how many failed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -- -j2

scripts/run_ctest.sh default
