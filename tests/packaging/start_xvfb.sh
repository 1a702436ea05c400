# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced: starts Xvfb on a free display, exports DISPLAY once the server
# answers (within 30 s), and adds its process to the caller's `pids` array.
# Writes its log to "$work/xvfb.log".
start_xvfb() {
    local displayfile="$work/display"
    : >"$displayfile"
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$displayfile" \
        >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    for ((i = 0; i < 300; i++)); do
        if [ -s "$displayfile" ]; then
            export DISPLAY=":$(head -n1 "$displayfile")"
            if xdpyinfo >/dev/null 2>&1; then return 0; fi
        fi
        sleep 0.1
    done
    echo "Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    return 1
}
