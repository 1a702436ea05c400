#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts the bundled topside simulator and the console against it.
set -euo pipefail
bin="${1:-build/bin}"

if [ ! -x "$bin/tidewell" ]; then
    exec "$bin/topside-sim"
fi

"$bin/topside-sim" &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null || true' EXIT

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found: running the console on Qt's offscreen platform (close it with Ctrl-C)."
    export QT_QPA_PLATFORM=offscreen
fi
"$bin/tidewell" || true
