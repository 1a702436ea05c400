#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The console's accessible names as a screen reader gets them: the real window
# on an X server (Xvfb), its accessibility bridge on the desktop's
# accessibility bus (at-spi2-core) in a session bus of its own, walked from the
# registry down. (A combo box is named there by its current entry, so its full
# name is its description; an editable one's field carries the full name.)
# Usage: atspi_test.sh TIDEWELL
set -euo pipefail
tidewell="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat >"$work/run.sh" <<'RUN'
set -euo pipefail
tidewell="$1"
here="$2"
work="$3"
pids=()
trap 'kill -KILL "${pids[@]}" 2>/dev/null || true' EXIT
source "$here/start_xvfb.sh"
start_xvfb
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb "$tidewell" >"$work/console.log" 2>&1 &
pids+=($!)
# The bridge registers once the window is up: ask again until it answers.
for ((i = 0; i < 40; i++)); do
    if timeout 20 /usr/bin/python3 "$here/atspi_walk.py" \
        "Quorvel Demo Interface=dialog" \
        "Sub-Bottom, Range=text" \
        "High Frequency Sidescan, Power=slider" \
        "System Controls, Recording On=check box" \
        "NMEA Sample Message, Sentence=text" \
        "High Frequency Sidescan, Trigger=combo box" \
        "Connection Status=text" >"$work/walk.log" 2>&1; then
        cat "$work/walk.log"
        exit 0
    fi
    sleep 0.25
done
cat "$work/walk.log" "$work/console.log"
exit 1
RUN
# A runtime folder of its own: the accessibility bus's socket lives there, and
# another run's bus launcher, ending, tidies a shared one away.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
netns_run="$(cd "$(dirname "$0")/../../scripts" && pwd)/netns-run.sh"
if "$netns_run" true 2>/dev/null; then
    namespace=("$netns_run")
else
    namespace=()
fi
timeout 120 "${namespace[@]}" dbus-run-session -- bash "$work/run.sh" "$tidewell" "$here" "$work" \
    2> >(grep -v -e 'fd limit' -e 'Activating service' -e 'Successfully activated' \
        -e 'SpiRegistry daemon' >&2)
