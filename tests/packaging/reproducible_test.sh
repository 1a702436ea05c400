#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The package as a distribution builds it from the tarball: the source package
# `make package` made is unpacked with plain tar, outside any git clone, and
# built with plain `dpkg-buildpackage -b`, which takes its SOURCE_DATE_EPOCH
# from debian/changelog by itself. Every .deb must have the same bytes as
# `make package`'s. On a difference, names the members whose contents or
# listing (times, modes, owners) differ.
# Usage: reproducible_test.sh PACKAGE_DIR
# PACKAGE_DIR is `make package`'s output. The second build runs where the first
# one did (so the compiler cache serves it), and PACKAGE_DIR is left with the
# first build's files.
set -euo pipefail
dir="$(cd "$1" && pwd)"
first="$(mktemp -d)"

shopt -s nullglob
debs=("$dir"/*.deb)
((${#debs[@]} > 0)) || { echo "FAIL: no .deb in $dir" >&2; exit 1; }
tarballs=("$dir"/*.tar.*)
((${#tarballs[@]} == 1)) || { echo "FAIL: not one source tarball in $dir" >&2; exit 1; }
# The first build's files (packages, source package, .changes, .buildinfo).
find "$dir" -maxdepth 1 -type f -exec cp -p -- {} "$first/" \;
restore() {
    find "$first" -maxdepth 1 -type f -exec cp -p -- {} "$dir/" \;
    rm -rf "$first"
}
trap restore EXIT

# The tarball's one top folder, unpacked in place of the first build's tree.
top="$(tar -tf "${tarballs[0]}" | sed -n '1s|/.*||p')"
rm -rf -- "${dir:?}/$top"
echo "== a second build: tar -xf $(basename "${tarballs[0]}"); dpkg-buildpackage -b -us -uc"
tar -xf "${tarballs[0]}" -C "$dir"
[ ! -e "$dir/$top/.git" ] || { echo "FAIL: the tarball holds .git" >&2; exit 1; }
(cd "$dir/$top" && env -u SOURCE_DATE_EPOCH dpkg-buildpackage -b -us -uc -J"$(nproc)")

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
        echo "FAIL: $name differs between make package and dpkg-buildpackage"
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
