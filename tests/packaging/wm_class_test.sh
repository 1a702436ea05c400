#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The desktop entry's StartupWMClass is the class the console's window really
# carries, read from a real X server (Xvfb), so the desktop can match the
# running window to its launcher.
# Usage: wm_class_test.sh TIDEWELL DESKTOP_FILE
set -euo pipefail
tidewell="$(realpath "$1")"
desktop="$(realpath "$2")"
expected="$(sed -n 's/^StartupWMClass=//p' "$desktop")"
[ -n "$expected" ] || { echo "FAIL: $desktop has no StartupWMClass"; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cat >"$work/run.sh" <<'RUN'
set -euo pipefail
tidewell="$1"
work="$2"
here="$3"
pids=()
trap 'kill -KILL "${pids[@]}" 2>/dev/null || true' EXIT
source "$here/start_xvfb.sh"
start_xvfb
QT_QPA_PLATFORM=xcb "$tidewell" >"$work/console.log" 2>&1 &
pids+=($!)
window=""
for ((i = 0; i < 300; i++)); do
    window="$( (xwininfo -root -tree 2>/dev/null || true) |
        sed -n 's/^ *\(0x[0-9a-f]*\) "Quorvel Demo Interface".*/\1/p' | head -n1)"
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { cat "$work/console.log"; echo "no console window appeared"; exit 1; }
xprop -id "$window" WM_CLASS
RUN
netns_run="$(cd "$(dirname "$0")/../../scripts" && pwd)/netns-run.sh"
if "$netns_run" true 2>/dev/null; then
    namespace=("$netns_run")
else
    namespace=()
fi
line="$(timeout 90 "${namespace[@]}" bash "$work/run.sh" "$tidewell" "$work" \
    "$(cd "$(dirname "$0")" && pwd)")"
echo "$line"
# WM_CLASS(STRING) = "instance", "class"
class="$(sed -n 's/.*= ".*", "\(.*\)"$/\1/p' <<<"$line")"
if [ "$class" != "$expected" ]; then
    echo "FAIL: the window's class is \"$class\", the desktop entry says \"$expected\""
    exit 1
fi
echo "StartupWMClass=$expected matches the window"
