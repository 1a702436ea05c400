#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Remakes docs/screenshot.png: the real console connected to the bundled
# simulator on a virtual X display, grabbed by its window title.
# Usage: scripts/screenshot.sh [bin-dir (build/bin)] [output (docs/screenshot.png)]
#        scripts/screenshot.sh --history [bin-dir] [output (docs/history.png)]
# With --history the simulator runs the training-day scenario (a supply sag, an
# error, link drops, an overflow, a hot deck) for about five minutes, and then
# the Status History window is opened with its shortcut and grabbed instead,
# with the time cursor resting on a plot.
# Port 1700 on 127.0.0.1 must be free: the console connects to its default address.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
history=0
if [ "${1:-}" = --history ]; then
    history=1
    shift
fi
bin="$(realpath "${1:-$root/build/bin}")"
default_out="$root/docs/screenshot.png"
((history)) && default_out="$root/docs/history.png"
out="$(realpath -m "${2:-$default_out}")"
title="Quorvel Demo Interface"
scenario="$root/sim/examples/training-day.scenario"
# The scenario's last event is at 270 s; a little after it the plot shows all of it.
history_seconds="${TIDEWELL_HISTORY_SECONDS:-290}"

# The Debian packages this script uses (the build and the tests need none of them).
packages=(xvfb x11-utils xdotool imagemagick iproute2 qt6-qpa-plugins fonts-dejavu-core)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" = 0 ] || sudo=sudo
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"
fi

for program in tidewell topside-sim; do
    [ -x "$bin/$program" ] || { echo "$bin/$program not found: build first (make build)" >&2; exit 1; }
done

work="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# Polls a condition every 100 ms for at most $1 seconds.
wait_for() {
    local seconds="$1"
    shift
    for ((i = 0; i < seconds * 10; i++)); do
        if "$@"; then return 0; fi
        sleep 0.1
    done
    return 1
}
fail() {
    echo "screenshot: $1" >&2
    for log in "$work"/*.log; do echo "--- $(basename "$log")"; tail -n 20 "$log"; done >&2
    exit 1
}

# Xvfb picks a free display itself and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 1024x1000x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for 10 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$work/display")"

sim_args=()
((history)) && sim_args=(--scenario "$scenario")
"$bin/topside-sim" "${sim_args[@]}" >"$work/sim.log" 2>&1 &
pids+=($!)
listening() { [ -n "$(ss -ltnH 'sport = :1700')" ]; }
wait_for 10 listening || fail "the simulator is not listening on port 1700"

QT_QPA_PLATFORM=xcb "$bin/tidewell" >"$work/console.log" 2>&1 &
pids+=($!)
window_up() { xwininfo -name "$title" >/dev/null 2>&1; }
wait_for 20 window_up || fail "no window titled '$title'"

# Connected, resynchronised, and at least one status report received and shown.
reported() { grep -q 'tx  ' "$work/sim.log"; }
wait_for 20 reported || fail "the console did not get a status report"
sleep 0.5  # the next 200 ms console tick shows the report

if ((history)); then
    echo "Letting the scenario run for ${history_seconds} s, with two operator marks"
    console="$(xwininfo -name "$title" | awk '/Window id:/ { print $4 }')"
    # The operator's marks, typed as an operator would: Ctrl+Shift+M, text, Enter.
    mark() {
        # No window manager runs: the focus is given, not asked for, and the
        # keys go to whatever holds it, as a person's would.
        xdotool windowfocus --sync "$console"
        xdotool key ctrl+shift+m
        wait_for 10 xwininfo -name "Add Mark" >/dev/null 2>&1 || fail "no Add Mark window"
        local question
        question="$(xwininfo -name "Add Mark" | awk '/Window id:/ { print $4 }')"
        xdotool windowfocus --sync "$question"
        xdotool type --delay 40 "$1"
        xdotool key Return
        gone() { ! xwininfo -name "Add Mark" >/dev/null 2>&1; }
        wait_for 10 gone || fail "the Add Mark window stayed open"
    }
    sleep "$((history_seconds * 2 / 5))"
    mark "line 12 start"
    sleep "$((history_seconds * 2 / 5))"
    mark "contact"
    sleep "$((history_seconds - history_seconds * 4 / 5))"
    xdotool windowactivate --sync "$console" 2>/dev/null || xdotool windowfocus --sync "$console"
    xdotool key --window "$console" ctrl+shift+h
    title="Status History"
    wait_for 20 window_up || fail "no window titled '$title'"
    sleep 1  # its first redraw
    # The time cursor and its readout at the error word, a third of the way in.
    history_window="$(xwininfo -name "$title" | awk '/Window id:/ { print $4 }')"
    eval "$(xdotool getwindowgeometry --shell "$history_window")"
    xdotool mousemove --window "$history_window" "$((WIDTH * 3 / 10))" "$((HEIGHT * 2 / 5))"
    sleep 1.5
fi
window="$(xwininfo -name "$title" | awk '/Window id:/ { print $4 }')"
mkdir -p "$(dirname "$out")"
import -window "$window" "$out"
echo "Wrote $out ($(identify -format '%wx%h' "$out"))"
