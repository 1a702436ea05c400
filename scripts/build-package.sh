#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian packages as a distribution does: the source package from
# the tree with dpkg-source (debian/source/options leaves build output out),
# then dpkg-buildpackage on that source unpacked, so the working tree stays
# clean and no earlier build leaks in. Works the same in a clone and in an
# unpacked tarball. The source package, the .deb files, the .buildinfo and the
# .changes (which lists both, for lintian) land in OUTDIR, emptied first.
# Usage: build-package.sh OUTDIR [JOBS]
#
# SOURCE_DATE_EPOCH is the date of the last debian/changelog entry, which is
# what dpkg-buildpackage takes by itself: every file time in the package is
# that time, so this build and a plain dpkg-buildpackage give the same bytes.
set -euo pipefail
out="$1"
jobs="${2:-$(nproc)}"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

SOURCE_DATE_EPOCH="$(dpkg-parsechangelog -STimestamp)"
export SOURCE_DATE_EPOCH
source="$(dpkg-parsechangelog -SSource)"
version="$(dpkg-parsechangelog -SVersion)"

rm -rf -- "$out"
mkdir -p -- "$out"
out="$(cd "$out" && pwd)"
# Made beside the tree first, so the package being written is never packed
# into itself, whatever OUTDIR is called.
staging="$(mktemp -d)"
trap 'rm -rf -- "$staging"' EXIT
(cd "$staging" && dpkg-source -b "$root")
mv -- "$staging"/* "$out/"

cd "$out"
dpkg-source -x "${source}_${version}.dsc" "$source-$version"
cd "$source-$version"
dpkg-buildpackage -us -uc -J"$jobs"
