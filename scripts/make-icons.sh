#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the program icon's PNG sizes from its one source image. The PNGs are
# committed, so the build itself needs no converter; run this after editing the SVG.
# Needs rsvg-convert (Debian: librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../resources/icons"

if ! command -v rsvg-convert >/dev/null; then
    echo "rsvg-convert not found: apt-get install librsvg2-bin" >&2
    exit 1
fi

for size in 16 32 48 64 128; do
    rsvg-convert --width "$size" --height "$size" --format png \
        --output "tidewell-$size.png" tidewell.svg
done
echo "Rendered: $(ls tidewell-*.png | tr '\n' ' ')"
