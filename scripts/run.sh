#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts the bundled topside simulator and the console against it; `make run`.
# Ends with the console's exit status, 0 when it is closed by its close box or
# by Ctrl-C.
set -euo pipefail
bin="${1:-build/bin}"

# Job control: each program runs in a process group of its own, and the
# terminal hands Ctrl-C to the one in the foreground only. Without it Ctrl-C
# also reaches make, which then reports the run as failed although the console
# closed as asked.
set -m

if [ ! -x "$bin/tidewell" ]; then
    "$bin/topside-sim"
    exit
fi

"$bin/topside-sim" &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null || true' EXIT

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found: running the console on Qt's offscreen platform (close it with Ctrl-C)."
    export QT_QPA_PLATFORM=offscreen
fi
"$bin/tidewell"
