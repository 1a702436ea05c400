#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package as a distribution would, with dpkg-buildpackage and
# debian/, on a copy of the files git knows of (committed or not, ignored ones
# left out), so the working tree stays clean and no earlier build leaks in. The
# .deb, .buildinfo and .changes land in OUTDIR, which is emptied first.
# Usage: build-package.sh OUTDIR [JOBS]
#
# SOURCE_DATE_EPOCH is the time of the last commit: every file time in the
# package is that time, so two builds of one tree give the same bytes.
set -euo pipefail
out="$1"
jobs="${2:-$(nproc)}"
cd "$(dirname "$0")/.."

rm -rf -- "$out"
mkdir -p -- "$out/tidewell"
while IFS= read -r -d '' path; do
    # A file deleted but not yet committed is listed too.
    if [ -e "$path" ] || [ -L "$path" ]; then printf '%s\0' "$path"; fi
done < <(git ls-files -z --cached --others --exclude-standard) |
    tar --null --files-from=- -cf - | tar -xf - -C "$out/tidewell"

SOURCE_DATE_EPOCH="$(git log -1 --format=%ct)"
export SOURCE_DATE_EPOCH
cd "$out/tidewell"
dpkg-buildpackage -b -us -uc -J"$jobs"
