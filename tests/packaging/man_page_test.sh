#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A program's manual page against its --help: every option and, for the
# simulator, every fault (with whether it takes a parameter) and every group of
# faults appears in both, so neither can drift from the other; and every line of
# --help fits 80 columns.
# Usage: man_page_test.sh PROGRAM MAN_PAGE
set -euo pipefail
program="$1"
page="$2"

help_text="$(timeout 10 "$program" --help)"

# Options: "  --port N   text" and "  -h, --help   text" lines; the name with its
# argument word, if any.
help_options() {
    sed -n '/^Options:/,/^$/p' <<<"$help_text" |
        sed -nE 's/^  (-[a-z], )?(--[a-z-]+)( [A-Z]+[^ ]*)?  .*/\2\3/p'
}
# Faults: "  name[:PARAM]   text" lines after "Faults.".
help_faults() {
    sed -n '/^Faults\./,/^Exit status/p' <<<"$help_text" |
        sed -nE 's/^  ([a-z][a-z-]*)(\[:[A-Z]+\])?  .*/\1\2/p'
}
help_groups() {
    sed -n '/^Faults\./,/^Exit status/p' <<<"$help_text" | grep -v '^Faults\.' |
        sed -nE 's/^([A-Z].*):$/\1/p'
}

# The page's source, with roff escapes and font changes taken out; its tagged
# paragraphs (the line after each .TP) name the options and faults.
plain_page="$(sed -E 's/\\-/-/g; s/\\f[BIRP]//g; s/"//g' "$page")"
page_options() {
    sed -n '/^\.SH OPTIONS/,/^\.SH /p' <<<"$plain_page" | awk '/^\.TP/ { getline; print }' |
        sed -E 's/^\.(B|BI|BR) //; s/ +/ /g; s/^-h ?, ?//'
}
page_faults() {
    sed -n '/^\.SH FAULTS/,/^\.SH EXIT/p' <<<"$plain_page" | awk '/^\.TP/ { getline; print }' |
        sed -E 's/^\.(B|BR) //; s/ *\[: *([A-Z]+)\]$/[:\1]/'
}
page_groups() {
    sed -n '/^\.SH FAULTS/,/^\.SH EXIT/p' <<<"$plain_page" | sed -nE 's/^\.SS (.*)$/\1/p'
}

status=0
compare() {
    local what="$1" from_help="$2" from_page="$3"
    if [ -z "$from_help" ]; then
        echo "FAIL: no $what found in --help (has its layout changed?)"
        status=1
        return
    fi
    if ! diff <(sort <<<"$from_help") <(sort <<<"$from_page") >/dev/null; then
        echo "FAIL: the $what differ (< --help, > manual page):"
        diff <(sort <<<"$from_help") <(sort <<<"$from_page") | grep '^[<>]' || true
        status=1
    fi
}
compare options "$(help_options | sed -E 's/^-h, //')" "$(page_options)"
if grep -q '^Faults\.' <<<"$help_text"; then
    compare faults "$(help_faults)" "$(page_faults)"
    compare "fault groups" "$(help_groups)" "$(page_groups)"
elif grep -q '^\.SH FAULTS' "$page"; then
    echo "FAIL: the manual page has faults, --help none"
    status=1
fi

# A terminal of 80 columns shows every line of --help whole.
wide="$(awk 'length($0) > 80 { printf "  %d columns: %s\n", length($0), $0 }' <<<"$help_text")"
if [ -n "$wide" ]; then
    echo "FAIL: --help lines wider than 80 columns:"
    echo "$wide"
    status=1
fi

if [ "$status" = 0 ]; then
    echo "$(help_options | wc -l) options, $(help_faults | wc -l) faults and" \
        "$(help_groups | wc -l) groups agree"
fi
exit "$status"
