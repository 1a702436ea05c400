#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts the bundled topside simulator and the console against it; `make run`.
# When something already listens on port 1700 (a simulator started by hand,
# with a scenario say, or a real topside program), the console uses it and no
# simulator is started. Ends with the console's exit status, 0 when it is
# closed by its close box or by Ctrl-C.
set -euo pipefail
bin="${1:-build/bin}"
port=1700

# Job control: each program runs in a process group of its own, and the
# terminal hands Ctrl-C to the one in the foreground only. Without it Ctrl-C
# also reaches make, which then reports the run as failed although the console
# closed as asked.
set -m

if [ ! -x "$bin/tidewell" ]; then
    "$bin/topside-sim"
    exit
fi

# Asks the kernel for a listening socket rather than connecting: a connection
# would count as the simulator's first console and start its scenario's clock.
listener() {
    ss -Hltn "sport = :$port" 2>/dev/null | awk 'NR == 1 { print $4 }'
}

in_use="$(listener)"
if [ -n "$in_use" ]; then
    echo "Something already listens on $in_use: the console uses it; no simulator started."
else
    "$bin/topside-sim" &
    sim=$!
    # The simulator may have ended already (a failed start, a signal of its
    # own); the run's status is the console's all the same.
    trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true' EXIT
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found: running the console on Qt's offscreen platform (close it with Ctrl-C)."
    export QT_QPA_PLATFORM=offscreen
fi
"$bin/tidewell"
