#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs each libFuzzer harness for a given time and prints executions and findings.
# Usage: scripts/fuzz.sh SECONDS [BUILD_DIR]
set -euo pipefail
seconds="${1:-300}"
build="${2:-build-fuzz}"
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/fuzz-out"
mkdir -p "$out"

status=0
for harness in frame_stream_fuzzer message_hex_fuzzer decode_fuzzer sim_model_fuzzer \
    capture_reader_fuzzer; do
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
