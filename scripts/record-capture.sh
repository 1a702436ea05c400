#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Records the console talking to topside-sim into a pcap file with tcpdump, in a
# network namespace of its own (scripts/netns-run.sh), as the capture tests do:
# nothing else is on its loopback, and its 127.0.0.1:1700 is nobody else's.
# The console runs on Qt's offscreen platform unless QT_QPA_PLATFORM says
# otherwise; after SECONDS it is closed as its close box does, then the
# simulator and tcpdump are stopped.
# Usage: record-capture.sh OUTPUT.pcap [SECONDS [topside-sim option...]]
# The programs come from $TIDEWELL_BIN (build/bin by default; /usr/bin for the
# installed package).
set -euo pipefail
if [ "$#" -lt 1 ]; then
    echo "usage: $0 OUTPUT.pcap [SECONDS [topside-sim option...]]" >&2
    exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
if [ -z "${TIDEWELL_RECORDING_NETNS:-}" ]; then
    exec "$here/netns-run.sh" env TIDEWELL_RECORDING_NETNS=1 "$0" "$@"
fi

out="$1"
seconds="${2:-10}"
shift $(($# > 1 ? 2 : 1))
bin="${TIDEWELL_BIN:-$here/../build/bin}"
logs="$(mktemp -d)"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$logs"' EXIT

# Waits at most 20 s for TEXT to appear in FILE.
await() {
    for ((i = 0; i < 200; i++)); do
        grep -q "$2" "$1" && return 0
        sleep 0.1
    done
    echo "$3 did not start:" >&2
    cat "$1" >&2
    exit 1
}

# -U writes each packet as it comes; -Z root keeps the right to write OUTPUT.
tcpdump -i lo -U -Z root -w "$out" tcp port 1700 2>"$logs/tcpdump" &
dump=$!
pids+=("$dump")
await "$logs/tcpdump" "listening on" tcpdump
"$bin/topside-sim" "$@" >"$logs/sim" 2>&1 &
sim=$!
pids+=("$sim")
await "$logs/sim" "listening on" topside-sim
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$bin/tidewell" >"$logs/console" 2>&1 &
console=$!
pids+=("$console")

sleep "$seconds"
kill -TERM "$console" && wait "$console" || true
kill -TERM "$sim" && wait "$sim" || true
kill -INT "$dump" && wait "$dump" || true
sed -n 's/^\([0-9]* packets captured\)$/\1/p' "$logs/tcpdump" | sed "s|\$| into $out|"
