#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The built package as an operator gets it: lintian's verdict on the build, its
# dependencies and licence, the desktop files as installed, then the package
# installed, its programs run against each other, a capture of them read by
# tshark with the dissector, and the package removed again, leaving nothing
# behind.
# Usage: package_test.sh tidewell_VERSION_ARCH.changes (the .deb beside it is
# the one tested)
#
# As root with the package not yet installed, it is installed with dpkg -i and
# removed with dpkg -r at the end (also when a step fails). Otherwise (not root,
# or an operator's own installation present) it is unpacked with dpkg -x into a
# temporary root instead, and the installed one is left alone.
set -euo pipefail
changes="$(realpath "$1")"
package=tidewell
deb="$(dirname "$changes")/$(sed -nE 's/^ [0-9a-f]{64} [0-9]+ (tidewell_[^ ]*\.deb)$/\1/p' "$changes" |
    head -1)"
[ -f "$deb" ] || { echo "FAIL: no $package .deb listed in $changes" >&2; exit 1; }
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
installed_here=0
pids=()

cleanup() {
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    if [ "$installed_here" = 1 ]; then timeout 120 dpkg -r "$package" >/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
step() { echo "== $*"; }

# Polls a condition every 100 ms for at most $1 seconds.
wait_for() {
    local seconds="$1"
    shift
    for ((i = 0; i < seconds * 10; i++)); do
        if "$@"; then return 0; fi
        sleep 0.1
    done
    "$@"
}

step "lintian -I -E --pedantic $(basename "$changes") (the source and binary packages)"
grep -qE '^ [0-9a-f]{64} [0-9]+ tidewell_[^ ]*\.dsc$' "$changes" ||
    fail "$(basename "$changes") lists no source package, so lintian would not see it"
lintian_status=0
timeout 600 lintian --fail-on error,warning --display-info --display-experimental --pedantic \
    "$changes" >"$work/lintian" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$work/lintian" || true
[ "$lintian_status" = 0 ] || fail "lintian reports errors or warnings (status $lintian_status)"

step "dependencies"
# A window needs a platform plugin, which the libraries only recommend; the
# dissector is for whoever has a reader of captures.
depends="$(dpkg-deb -f "$deb" Depends)"
grep -qE '(^|, )qt6-qpa-plugins($|,| )' <<<"$depends" || fail "qt6-qpa-plugins not in Depends: $depends"
[ "$(dpkg-deb -f "$deb" Suggests)" = "tshark | wireshark" ] ||
    fail "Suggests is not 'tshark | wireshark': $(dpkg-deb -f "$deb" Suggests)"
echo "Depends: $depends"

# The package's own paths, and which of them were there before (shared
# directories such as /usr/share/man/man1).
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^/\?$' \
    >"$work/paths"
while read -r path; do
    [ -e "$path" ] && echo "$path"
done <"$work/paths" >"$work/present-before" || true

if [ "$(id -u)" = 0 ] && ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
    grep -q "install ok installed"; then
    step "dpkg -i"
    installed_here=1
    timeout 300 dpkg -i "$deb" || fail "dpkg -i"
    root=""
else
    step "dpkg -x into $work/root (not root, or $package already installed)"
    root="$work/root"
    dpkg -x "$deb" "$root"
fi
bin="$root/usr/bin"

step "installed files"
dissector="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/wireshark/plugins/tidewell.lua"
for path in /usr/bin/tidewell /usr/bin/topside-sim /usr/bin/tidewell-decode "$dissector" \
    /usr/share/applications/tidewell.desktop /usr/share/metainfo/org.example.tidewell.metainfo.xml \
    /usr/share/icons/hicolor/scalable/apps/tidewell.svg \
    /usr/share/icons/hicolor/48x48/apps/tidewell.png \
    /usr/share/man/man1/tidewell.1.gz /usr/share/man/man1/topside-sim.1.gz \
    /usr/share/man/man1/tidewell-decode.1.gz /usr/share/doc/tidewell/copyright \
    /usr/share/doc/tidewell/changelog.gz /usr/share/doc/tidewell/screenshot.png; do
    [ -e "$root$path" ] || fail "$path is not installed"
done
desktop-file-validate "$root/usr/share/applications/tidewell.desktop" || fail "desktop entry"
metainfo="$root/usr/share/metainfo/org.example.tidewell.metainfo.xml"
appstreamcli validate --no-net "$metainfo" || fail "metainfo"

step "licence and addresses"
grep -qx '  <project_license>GPL-3.0-or-later</project_license>' "$metainfo" ||
    fail "the metainfo's project_license is not GPL-3.0-or-later"
grep -qx 'License: GPL-3.0-or-later' "$root/usr/share/doc/tidewell/copyright" ||
    fail "the copyright file does not give GPL-3.0-or-later"
# No address that leads nowhere: none at the placeholder domain, in the
# package's fields or in any text it installs.
placeholder='https?://([a-z0-9-]+\.)*example\.(org|com|net)'
dpkg -x "$deb" "$work/contents"
placeholders="$( (dpkg-deb -I "$deb" | grep -Eo "$placeholder" || true)
    grep -rEIl "$placeholder" "$work/contents" || true)"
[ -z "$placeholders" ] || fail "URLs at a placeholder domain: $placeholders"

step "topside-sim --help"
help="$(timeout 10 "$bin/topside-sim" --help)" || fail "topside-sim --help exits non-zero"
grep -q '^Usage: topside-sim' <<<"$help" || fail "topside-sim --help prints no usage"

step "tidewell against topside-sim"
# Both on 127.0.0.1:1700, the console's default, in a network namespace of
# their own where one can be made, so no other console or simulator is met.
cat >"$work/pair.sh" <<'PAIR'
set -euo pipefail
bin="$1"
work="$2"
"$bin/topside-sim" >"$work/sim.log" 2>&1 &
sim=$!
trap 'kill -KILL $sim ${console:-} 2>/dev/null || true' EXIT
for ((i = 0; i < 100; i++)); do
    grep -q "listening on" "$work/sim.log" && break
    sleep 0.1
done
QT_QPA_PLATFORM=offscreen "$bin/tidewell" >"$work/console.log" 2>&1 &
console=$!
# The 27-message resync, then the first status request, within 20 s.
for ((i = 0; i < 200; i++)); do
    grep -q "  rx  status request" "$work/sim.log" && break
    sleep 0.1
done
# SIGTERM closes the console as its close box does.
kill -TERM "$console"
for ((i = 0; i < 100; i++)); do
    kill -0 "$console" 2>/dev/null || break
    sleep 0.1
done
wait "$console" && echo "console exit 0" >>"$work/console.log"
kill -TERM "$sim"
wait "$sim" || true
PAIR
netns_run="$(cd "$(dirname "$0")/../../scripts" && pwd)/netns-run.sh"
if "$netns_run" true 2>/dev/null; then
    namespace=("$netns_run")
else
    echo "no network namespace can be made here: using this machine's 127.0.0.1:1700"
    namespace=()
fi
timeout 60 "${namespace[@]}" bash "$work/pair.sh" "$bin" "$work" || fail "the pair did not run"

mapfile -t received < <(sed -n 's/.*  rx  //p' "$work/sim.log")
if ((${#received[@]} < 28)) || [[ "${received[0]}" != reset* ]] ||
    [[ "${received[26]}" != startup* ]] || [ "${received[27]}" != "status request" ]; then
    cat "$work/sim.log" "$work/console.log"
    fail "the simulator did not see the 27-message resync and a status request"
fi
grep -q "console exit 0" "$work/console.log" || {
    cat "$work/console.log"
    fail "the console did not end with status 0 on SIGTERM"
}
echo "topside-sim received the resync (${received[0]} ... ${received[26]}), then a status request"

step "a capture of the two, read by tshark with the dissector"
# Wireshark loads every script in its global plugin folder by itself; naming
# the installed one again with -X lua_script: would register the protocol twice.
if [ ${#namespace[@]} = 0 ]; then
    echo "skipped: scripts/record-capture.sh needs a network namespace"
else
    TIDEWELL_BIN="$bin" timeout 90 "$here/../../scripts/record-capture.sh" "$work/capture.pcap" 4 ||
        fail "scripts/record-capture.sh"
    if [ -e "$dissector" ]; then lua=(); else lua=(-X "lua_script:$root$dissector"); fi
    timeout 120 tshark -n "${lua[@]}" -r "$work/capture.pcap" -Y 'tidewell.type == 21' \
        >"$work/tshark.out" 2>"$work/tshark.err" || fail "tshark: $(cat "$work/tshark.err")"
    complaints="$(grep -v '^Running as user "root"' "$work/tshark.err" || true)"
    [ -z "$complaints" ] || fail "tshark complains: $complaints"
    resets="$(grep -c 'reset' "$work/tshark.out" || true)"
    ((resets >= 4)) || fail "tshark found $resets of the resync's 4 resets: $(cat "$work/tshark.out")"
    echo "tshark ${lua[*]:-(the installed dissector)}: the resync's $resets resets"
fi

if [ "$installed_here" = 1 ]; then
    step "dpkg -r"
    timeout 120 dpkg -r "$package" || fail "dpkg -r"
    installed_here=0
    left="$(grep -vxF -f "$work/present-before" "$work/paths" | while read -r path; do
        [ -e "$path" ] && echo "$path"
    done || true)"
    [ -z "$left" ] || fail "left behind after dpkg -r: $left"
    echo "nothing of the package is left under /usr"
fi
echo "package test passed"
