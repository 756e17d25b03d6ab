#!/usr/bin/env bash
# Builds the link fuzzer with clang and runs it from the committed seed corpus.
#   fuzz/run.sh            about a minute (what CI runs)
#   fuzz/run.sh 3600       an hour
# New inputs go to build/fuzz/corpus, so the committed seeds stay as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

scripts/install_deps.sh clang libclang-rt-14-dev
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target link_fuzzer -- -j2

mkdir -p build/fuzz/corpus
build/fuzz/fuzz/link_fuzzer -max_total_time="$seconds" -max_len=4096 -timeout=20 \
    -print_final_stats=1 build/fuzz/corpus fuzz/corpus
