#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the package again and compares: every .deb of the second build must
# have the same bytes as the first one's. On a difference, names the members
# whose contents or listing (times, modes, owners) differ.
# Usage: reproducible_test.sh PACKAGE_DIR BUILD_COMMAND...
# PACKAGE_DIR holds the first build's .deb files; BUILD_COMMAND builds into it
# again from scratch.
set -euo pipefail
dir="$1"
shift
first="$(mktemp -d)"
trap 'rm -rf "$first"' EXIT

shopt -s nullglob
debs=("$dir"/*.deb)
((${#debs[@]} > 0)) || { echo "FAIL: no .deb in $dir" >&2; exit 1; }
cp -- "${debs[@]}" "$first/"

echo "== a second build: $*"
"$@"

status=0
for deb in "$first"/*.deb; do
    name="$(basename "$deb")"
    again="$dir/$name"
    if [ ! -e "$again" ]; then
        echo "FAIL: the second build made no $name"
        status=1
    elif cmp -s "$deb" "$again"; then
        echo "$name: the same bytes, sha256 $(sha256sum <"$deb" | cut -d' ' -f1)"
    else
        echo "FAIL: $name differs between the two builds"
        diff <(dpkg-deb -c "$deb") <(dpkg-deb -c "$again") || true
        diff <(dpkg-deb -I "$deb") <(dpkg-deb -I "$again") || true
        for build in first again; do
            mkdir -p "$first/$build"
            dpkg-deb -x "$([ "$build" = first ] && echo "$deb" || echo "$again")" "$first/$build"
        done
        diff -r "$first/first" "$first/again" || true
        rm -rf "$first/first" "$first/again"
        status=1
    fi
done
exit "$status"
