#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs each libFuzzer harness of a fuzzing build for a given time and prints
# executions and findings.
# Usage: scripts/fuzz.sh SECONDS [BUILD_DIR]
set -euo pipefail
seconds="${1:-300}"
build="${2:-build-fuzz}"
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/fuzz-out"
mkdir -p "$out"

# The harnesses the build made, as fuzz/CMakeLists.txt lists them.
mapfile -t harnesses <"$build/fuzzers.txt"
((${#harnesses[@]} > 0)) || { echo "no harness listed in $build/fuzzers.txt" >&2; exit 1; }

status=0
for harness in "${harnesses[@]}"; do
    corpus_seed="$root/fuzz/corpus/${harness%_fuzzer}"
    work="$out/$harness"
    mkdir -p "$work/corpus" "$work/crashes"
    log="$work/log.txt"
    echo "== $harness for ${seconds}s"
    set +e
    "$build/bin/$harness" "$work/corpus" "$corpus_seed" \
        -dict="$root/fuzz/frame.dict" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$work/crashes/" -max_len=4096 >"$log" 2>&1
    rc=$?
    set -e
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|stat::new_units_added)' "$log" || true
    grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true
    findings=$(find "$work/crashes" -type f | wc -l)
    echo "findings: $findings (exit $rc)"
    if [ "$rc" -ne 0 ] || [ "$findings" -ne 0 ]; then
        tail -40 "$log"
        status=1
    fi
done
exit $status
