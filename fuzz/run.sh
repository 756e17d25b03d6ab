#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each from its committed seed
# corpus fuzz/corpus/<target>.
#   fuzz/run.sh                  every target for its CI time (about 3 minutes)
#   fuzz/run.sh 3600             every target for an hour
#   fuzz/run.sh 600 scan         one target (or several) for ten minutes
#   fuzz/run.sh scan             one target for its CI time
# PELKO_FUZZ_SECONDS stands in for the SECONDS argument; PELKO_FUZZ_SEED sets
# libFuzzer's random seed (default 1, so that a run can be repeated).
# New inputs go to build/fuzz/corpus/<target>, so the committed seeds stay as
# they are. A crash, a broken check, a hang or a memory blow-up fails the
# script, which names the saved input and the command that replays it.
set -euo pipefail
cd "$(dirname "$0")/.."

# target, seconds in CI, largest input (bytes)
all_targets=(
    "link 30 4096"          # the link against a port whose status the input decides
    "scan 45 4096"          # the link against the simulated controller and scan chain
    "command_line 20 1024"  # parse_command_line
    "scenario 20 512"       # parse_scenario
    "kernel_ports 20 4096"  # the parsers of /proc/sys/dev/parport and /proc/ioports texts
    "bsdl 30 8192"          # the BSDL parser
    "svf 15 16384"          # the SVF reader
    "xsvf 15 8192"          # the XSVF reader
    "bitbang_stream 20 8192"  # the remote_bitbang stream against a bit-banged cable
)

seconds=${PELKO_FUZZ_SECONDS:-}
wanted=()
for arg in "$@"; do
    if [[ "$arg" =~ ^[0-9]+$ ]]; then seconds=$arg; else wanted+=("$arg"); fi
done
if [ -n "$seconds" ] && ! [[ "$seconds" =~ ^[0-9]+$ ]]; then
    echo "fuzz/run.sh: PELKO_FUZZ_SECONDS must be a whole number, not '$seconds'" >&2
    exit 2
fi

selected=()
for entry in "${all_targets[@]}"; do
    read -r name _ _ <<<"$entry"
    if [ ${#wanted[@]} -eq 0 ] || [[ " ${wanted[*]} " == *" $name "* ]]; then selected+=("$entry"); fi
done
if [ ${#selected[@]} -eq 0 ]; then
    echo "fuzz/run.sh: no target named ${wanted[*]} (targets: link scan command_line scenario kernel_ports bsdl svf xsvf bitbang_stream)" >&2
    exit 2
fi

scripts/install_deps.sh clang libclang-rt-14-dev
cmake --preset fuzz >/dev/null
build_targets=()
for entry in "${selected[@]}"; do
    read -r name _ _ <<<"$entry"
    build_targets+=("${name}_fuzzer")
done
cmake --build --preset fuzz --target "${build_targets[@]}" -- -j2

artifacts=build/fuzz/artifacts
mkdir -p "$artifacts"
failed=()
for entry in "${selected[@]}"; do
    read -r name ci_seconds max_len <<<"$entry"
    corpus=build/fuzz/corpus/$name
    mkdir -p "$corpus"
    echo "== Fuzzing $name for ${seconds:-$ci_seconds} s"
    before=$(ls -1 "$artifacts" | grep -c "^$name-" || true)
    status=0
    build/fuzz/fuzz/${name}_fuzzer -max_total_time="${seconds:-$ci_seconds}" -max_len="$max_len" -timeout=20 \
        -rss_limit_mb=2048 -seed="${PELKO_FUZZ_SEED:-1}" -artifact_prefix="$artifacts/$name-" \
        -print_final_stats=1 "$corpus" "fuzz/corpus/$name" || status=$?
    if [ "$status" -ne 0 ]; then
        saved=$(ls -1t "$artifacts" | grep "^$name-" | head -n 1 || true)
        if [ -n "$saved" ] && [ "$(ls -1 "$artifacts" | grep -c "^$name-")" -gt "$before" ]; then
            failed+=("$name: exit status $status; input saved as $artifacts/$saved
    replay: build/fuzz/fuzz/${name}_fuzzer $artifacts/$saved")
        else
            failed+=("$name: exit status $status, no input saved (see the output above)")
        fi
    fi
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "== FUZZING FAILED" >&2
    for f in "${failed[@]}"; do echo "  $f" >&2; done
    exit 1
fi
echo "== Fuzzing: ${#selected[@]} target(s), no failures"
