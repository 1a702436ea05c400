#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The session record as an operator makes it on a real X server (Xvfb): a
# right-click on the console's background opens its context menu, R chooses
# "Record Session...", Enter takes the file dialog's proposal in the home
# folder, and Ctrl+Shift+R stops; the record then holds the frames exchanged
# with topside-sim, as the decoder reads them.
# Usage: record_menu_test.sh TIDEWELL TOPSIDE_SIM TIDEWELL_DECODE
set -euo pipefail
tidewell="$(realpath "$1")"
sim="$(realpath "$2")"
decode="$(realpath "$3")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cat >"$work/run.sh" <<'RUN'
set -euo pipefail
tidewell="$1"
sim="$2"
work="$3"
here="$4"
pids=()
trap 'kill -KILL "${pids[@]}" 2>/dev/null || true' EXIT
source "$here/start_xvfb.sh"
start_xvfb
export HOME="$work/home"
mkdir -p "$HOME"
"$sim" >"$work/sim.log" 2>&1 &
pids+=($!)
QT_QPA_PLATFORM=xcb "$tidewell" >"$work/console.log" 2>&1 &
pids+=($!)

# Every wait below is bounded: 300 looks 0.1 s apart.
wait_for() {
    for ((i = 0; i < 300; i++)); do
        if "$@"; then return 0; fi
        sleep 0.1
    done
    return 1
}
# Standard output carries only the record's name; what went wrong goes to standard error.
fail() {
    echo "FAIL: $*" >&2
    cat "$work/console.log" "$work/sim.log" >&2
    exit 1
}
console_window() { window="$(xdotool search --onlyvisible --name '^Quorvel Demo Interface$' | head -n1)"; [ -n "$window" ]; }
wait_for console_window || fail "no console window appeared"
# The sim has answered a status poll once the console is connected and polling.
polled() { grep -q . "$work/sim.log"; }
wait_for polled || fail "the console never reached topside-sim"

# Waits like wait_for, for at most $1 looks.
wait_looks() {
    local looks="$1"
    shift
    for ((i = 0; i < looks; i++)); do
        if "$@"; then return 0; fi
        sleep 0.1
    done
    return 1
}
menu_shown() { xdotool search --onlyvisible --class 'tidewell' | grep -qv "^$window\$"; }
dialog_shown() { xdotool search --onlyvisible --name '^Record Session$' >/dev/null; }
dialog_found() { dialog="$(xdotool search --onlyvisible --name '^Record Session$' | head -n1)" && [ -n "$dialog" ]; }
record_made() { compgen -G "$HOME/tidewell-*.pcapng" >/dev/null; }
# A right-click on the background (the window's top-left margin, clear of every
# control), then R. A key pressed before the popup has taken the keyboard is
# lost, so the menu is closed by a click beside it and opened again, a few
# times. (Never Escape or Enter into the console: they close it.)
for ((attempt = 0; attempt < 3; attempt++)); do
    xdotool mousemove --window "$window" 3 3 click 3
    wait_for menu_shown || fail "no context menu appeared"
    sleep 0.3
    xdotool key r
    wait_looks 50 dialog_shown && break
    menu_shown && xdotool mousemove --window "$window" 3 3 click 1
done
wait_for dialog_shown || fail "no file dialog appeared"
# Enter in the dialog, once it holds the keyboard focus; again while it stays up.
# A window going away during the search (the menu closing) fails it: searched again.
wait_for dialog_found || fail "the file dialog went away"
for ((attempt = 0; attempt < 3; attempt++)); do
    xdotool windowfocus --sync "$dialog" 2>/dev/null || true
    if [ "$(xdotool getwindowfocus 2>/dev/null)" = "$dialog" ]; then
        xdotool key Return
        wait_looks 50 record_made && break
    fi
    dialog_shown || break
    sleep 0.5
done
wait_for record_made || fail "no record in the home folder"
record="$(compgen -G "$HOME/tidewell-*.pcapng" | head -n1)"
# Two polls and their reports at least, written out by the recorder.
grown() { [ "$(stat -c %s "$record")" -gt 1000 ]; }
wait_for grown || fail "the record did not grow"
xdotool windowfocus --sync "$window" key ctrl+shift+r
# Stopped: the record no longer grows over a whole poll period (2.2 s). The
# keys may take a moment to arrive on a loaded machine, so a few periods are allowed.
stopped=""
for ((period = 0; period < 4; period++)); do
    size="$(stat -c %s "$record")"
    sleep 2.5
    if [ "$(stat -c %s "$record")" = "$size" ]; then
        stopped=yes
        break
    fi
done
[ -n "$stopped" ] || fail "the record still grows after Ctrl+Shift+R"
echo "$record"
RUN
netns_run="$(cd "$(dirname "$0")/../../scripts" && pwd)/netns-run.sh"
if "$netns_run" true 2>/dev/null; then
    namespace=("$netns_run")
else
    namespace=()
fi
record="$(timeout 120 "${namespace[@]}" bash "$work/run.sh" "$tidewell" "$sim" "$work" \
    "$(cd "$(dirname "$0")" && pwd)" | tail -n1)"
[ -f "$record" ] || { echo "FAIL: no record made"; exit 1; }
frames="$("$decode" "$record")"
# Not a pipe from echo: a long record would end it by SIGPIPE once head has its lines.
head -n5 <<<"$frames"
for wanted in "console to topside program .*: status request" "topside program to console .*: status report"; do
    grep -q "$wanted" <<<"$frames" || { echo "FAIL: nothing like \"$wanted\" in the record"; exit 1; }
done
echo "a record made through the context menu and stopped with Ctrl+Shift+R reads back"
