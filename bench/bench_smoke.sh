#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# `make bench BENCH_FLAGS=--quick`: every program starts and every figure can be
# taken, and the table says on its first line that this is all it shows; no
# goal is judged on figures so short a run gives.
# Usage: bench_smoke.sh TIDEWELL_BENCH
set -e
out="$("$1" --quick)"
printf '%s\n' "$out"
first="$(printf '%s\n' "$out" | grep -B1 '^| figure |' | head -n 1)"
case "$first" in
    "quick run: these figures only show that each row can be taken;"*) ;;
    *) echo "FAIL: the table's first line does not say it is a quick run: $first"; exit 1 ;;
esac
if printf '%s\n' "$out" | grep -Eq '\(met\)|missed'; then
    echo "FAIL: a quick run judges goals"
    exit 1
fi
